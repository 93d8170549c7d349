// Matching one incoming message against an account's rules: 20 rules of 10
// keywords each, a 500-character Vietnamese message that matches none of
// them (the worst case: every keyword of every rule is tried).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "autoreply/autoreply.hpp"
#include "runtime/text.hpp"

namespace {

std::vector<records::AutoReply> make_rules() {
  static const char* words[] = {"giá",   "ship",   "địa chỉ", "mấy giờ", "chuyển khoản", "đặt hàng",
                                "bảo hành", "cảm ơn", "khuyến mãi", "size", "màu",  "đổi trả",
                                "hết hàng", "còn hàng", "order", "stk", "cod", "freeship", "voucher", "sale"};
  const char* modes[] = {"contains", "contains", "starts", "exact"};
  std::vector<records::AutoReply> rules;
  for (int r = 0; r < 20; ++r) {
    records::AutoReply a;
    a.id = "r" + std::to_string(r);
    std::string kw;
    for (int k = 0; k < 10; ++k) {
      if (k) kw += ", ";
      kw += std::string(words[(r + k) % 20]) + " x" + std::to_string(k); // never in the message
    }
    a.keywords = kw;
    a.match_mode = modes[r % 4];
    a.scope = "all";
    rules.push_back(a);
  }
  return rules;
}

std::string make_message() {
  const std::string piece = "Chào shop, cho mình hỏi giá sản phẩm này bao nhiêu và phí ship về Hà Nội ạ? ";
  std::string m;
  while (runtime::text::char_count(m) < 500) m += piece;
  return runtime::text::take_chars(m, 500);
}

// 20 calls of match_rule: each normalises the message and splits the rule's
// keywords itself.
void BM_MatchRule20x10(benchmark::State& st) {
  const auto rules = make_rules();
  const std::string msg = make_message();
  for (auto _ : st) {
    int hits = 0;
    for (const auto& r : rules) hits += autoreply::match_rule(r, "friend", msg);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_MatchRule20x10)->Unit(benchmark::kMicrosecond);

// What the loop does per message: the message normalised once, the rules'
// keywords split once per pass.
void BM_LoopMatch20x10(benchmark::State& st) {
  const auto rules = make_rules();
  std::vector<std::vector<std::string>> keywords;
  for (const auto& r : rules) keywords.push_back(autoreply::split_keywords(r.keywords));
  const std::string msg = make_message();
  for (auto _ : st) {
    const std::string t = autoreply::normalize_text(msg);
    int hits = 0;
    for (std::size_t i = 0; i < rules.size(); ++i) hits += autoreply::match_prepared(rules[i], keywords[i], "friend", t);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_LoopMatch20x10)->Unit(benchmark::kMicrosecond);

} // namespace
