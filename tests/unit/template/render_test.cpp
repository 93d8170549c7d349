// The message renderer: placeholders at UTC+7, spintax order and draws,
// literal braces and names, reserved bytes.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/time.hpp"
#include "support/fake_clock.hpp"
#include "support/scripted_random.hpp"
#include "template/render.hpp"

namespace {

// 2026-03-01 17:05 UTC = Monday 02/03/2026 00:05 at UTC+7.
constexpr std::int64_t kNow = support::FakeClock::kDefaultWallSecs;

struct Case {
  std::string text;
  std::string name;
  std::vector<std::int64_t> picks;  // scripted draws, in order
  std::string want;
  std::vector<std::int64_t> option_counts;  // options of each draw, in order
};

class Render : public ::testing::TestWithParam<Case> {};

TEST_P(Render, Table) {
  // The scripted draws are pushed before rendering, so each row fixes which option every group
  // takes.
  const auto& c = GetParam();
  support::ScriptedRandom rng;
  for (auto p : c.picks) rng.push(p);
  EXPECT_EQ(template_::render_message_at(c.text, c.name, rng, kNow), c.want) << c.text;
  std::vector<std::int64_t> counts;
  // A draw is an inclusive range from 0 to the last option, so hi + 1 is the number of options.
  // Comparing the whole list also catches a draw that is missing or one too many.
  for (auto [lo, hi] : rng.draws()) {
    EXPECT_EQ(lo, 0);
    counts.push_back(hi + 1);
  }
  EXPECT_EQ(counts, c.option_counts) << c.text;
}

// A placeholder must fill its braces completely, so in "{name|bạn}" the word name is a plain
// option. Blanks around the key and ASCII case are ignored, but accented forms such as {Tên} are
// no keys. An inner group is drawn even if the outer draw drops it: "{A|{B|C}}" with draws 0, 0
// takes B, then A. Empty options count, so "{a||b}" has three.
INSTANTIATE_TEST_SUITE_P(
    Examples, Render,
    ::testing::Values(
        Case{"Chào {Ten}, hôm nay là {thu} {ngay} lúc {gio}.", "An", {},
             "Chào An, hôm nay là Thứ Hai 02/03/2026 lúc 00:05.", {}},
        Case{"{ Name }", "An", {}, "An", {}},
        Case{"{ NAME }", "An", {}, "An", {}},
        Case{"{\xC2\xA0name\t}", "An", {}, "An", {}},  // Unicode white space around the key
        Case{"{Chào|Xin chào} {name}!", "An", {0}, "Chào An!", {2}},
        Case{"{Chào|Xin chào} {name}!", "An", {1}, "Xin chào An!", {2}},
        // inner group first, then the outer one
        Case{"{A|{B|C}}", "An", {1, 1}, "C", {2, 2}},
        Case{"{A|{B|C}}", "An", {0, 0}, "A", {2, 2}},
        Case{"{A|{B|C}}", "An", {0, 1}, "B", {2, 2}},
        Case{"{{name}|bạn}", "An", {0}, "An", {2}},
        Case{"{{name}|bạn}", "An", {1}, "bạn", {2}},
        Case{"{name|bạn}", "An", {0}, "name", {2}},
        Case{"{{name}}", "An", {}, "{An}", {}},
        Case{"{Tên}, x {abc} y, {}", "An", {}, "{Tên}, x {abc} y, {}", {}},
        Case{"{Ngày} {Thứ}", "An", {}, "{Ngày} {Thứ}", {}},
        Case{"Giá {100, a}b{c, {x|y", "An", {}, "Giá {100, a}b{c, {x|y", {}},
        Case{"{date}{time}", "An", {}, "02/03/202600:05", {}},
        Case{"{weekday} {DATE} {Time}", "An", {}, "Thứ Hai 02/03/2026 00:05", {}},
        Case{"không có ngoặc", "An", {}, "không có ngoặc", {}},
        Case{"a } b { c", "An", {}, "a } b { c", {}},
        Case{"{x|y", "An", {}, "{x|y", {}},
        Case{"{a||b}", "An", {1}, "", {3}},
        Case{"{a||b}", "An", {2}, "b", {3}},
        Case{"{a|}", "An", {1}, "", {2}},
        Case{"{a|}", "An", {0}, "a", {2}},
        // leftmost group first
        Case{"{a|b} {c|d|e}", "An", {1, 2}, "b e", {2, 3}},
        // names are inserted literally, after spintax
        Case{"Chào {name}", "An {Bình|Chi}", {}, "Chào An {Bình|Chi}", {}},
        Case{"{ten} {name}", "{ngay}", {}, "{ngay} {ngay}", {}},
        // a group without "|" keeps its braces even around a resolved group
        Case{"{x {a|b} y}", "An", {1}, "{x b y}", {2}},
        // reserved bytes already in the text
        Case{std::string("\x03") + "x" + "\x04", "An", {}, "{x}", {}},
        Case{std::string("\x01") + "4" + "\x02!", "An", {}, "An!", {}},
        Case{std::string("\x01") + "9" + "\x02", "An", {}, std::string("\x01") + "9" + "\x02", {}}));

TEST(Render, DateAndWeekdayAreThoseOfUtcPlusSeven) {
  support::ScriptedRandom rng;
  // 2026-03-07 23:59 UTC is Sunday 08/03/2026 06:59 at UTC+7.
  const auto t = runtime::unix_from_civil(2026, 3, 7, 23, 59, 0, 0);
  // The seven hours push the time over midnight, so the weekday and the date must both move on,
  // not just the clock.
  EXPECT_EQ(template_::render_message_at("{thu} {ngay} {gio}", "", rng, t), "Chủ nhật 08/03/2026 06:59");
  // Seven hours earlier it is 16:59 UTC, which is 23:59 on Saturday the 7th at UTC+7: the last
  // minute before the day changes.
  EXPECT_EQ(template_::render_message_at("{thu}", "", rng, t - 7 * 3600), "Thứ Bảy");
}

// The text as the rescanning description reads it: find the leftmost group
// that holds no other brace, replace it, start again from the beginning.
std::string rescan_spintax(std::string s, runtime::Random& rng) {
  // Every pass removes one pair of braces and puts in text that has none, so the loop ends.
  for (;;) {
    std::optional<std::size_t> open;
    std::optional<std::pair<std::size_t, std::size_t>> group;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Each new opening brace replaces the one before, so the first closing brace after it ends
      // an innermost group. In "{A|{B|C}}" open moves from 0 to 3 and the group found is 3 to 7.
      if (s[i] == '{') open = i;
      else if (s[i] == '}' && open) {
        group = {*open, i};
        break;
      }
    }
    if (!group) break;
    const std::string body = s.substr(group->first + 1, group->second - group->first - 1);
    std::string repl;
    if (body.find('|') == std::string::npos) {
      // The braces are swapped for reserved bytes, since a literal group left as it is would be
      // found again on every pass.
      repl = "\x03" + body + "\x04";
    } else {
      // Starting with one empty option makes n bars give n + 1 options: "a||b" becomes "a", "" and
      // "b".
      std::vector<std::string> opts{""};
      for (char c : body) {
        if (c == '|') opts.emplace_back();
        else opts.back().push_back(c);
      }
      repl = opts[static_cast<std::size_t>(rng.uniform(0, static_cast<std::int64_t>(opts.size()) - 1))];
    }
    s.replace(group->first, group->second - group->first + 1, repl);
  }
  // Real braces return only after all groups are resolved, so they cannot take part in another
  // match.
  for (char& c : s) {
    if (c == '\x03') c = '{';
    if (c == '\x04') c = '}';
  }
  return s;
}

// A deterministic source that records its draws.
struct Counter final : runtime::Random {
  std::uint64_t k = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> draws;
  // The result depends only on the range and on how many draws came before, so two counters asked
  // for the same ranges give the same values. With three options the first draws are 0, 2, 1.
  std::int64_t uniform(std::int64_t lo, std::int64_t hi) override {
    draws.emplace_back(lo, hi);
    return lo + static_cast<std::int64_t>((k++ * 7919) % static_cast<std::uint64_t>(hi - lo + 1));
  }
  double unit() override { return 0; }
};

TEST(Render, OneWalkGivesTheSameTextAndDrawsAsRescanning) {
  // A fixed seed gives the same 3000 texts on each run, so a failure can be repeated.
  std::mt19937 gen(12345);
  // Mostly braces and bars, to get nested and unbalanced groups often. The letters cannot spell a
  // placeholder key, which matters because rescan_spintax does not know placeholders.
  const std::string alphabet = "{}|ab ";
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    const int len = 1 + static_cast<int>(gen() % 24);
    for (int i = 0; i < len; ++i) s.push_back(alphabet[gen() % alphabet.size()]);
    // Each side has its own counter starting at zero; sharing one would give the second side
    // different picks.
    Counter a, b;
    const auto fast = template_::render_message_at(s, "An", a, kNow);
    const auto slow = rescan_spintax(s, b);
    ASSERT_EQ(fast, slow) << "text: " << s;
    // Equal text is not enough: the draws must also match in number, order and range, even for
    // groups whose result is dropped.
    ASSERT_EQ(a.draws, b.draws) << "text: " << s;
  }
}

TEST(Render, LongTextWithManyGroupsKeepsEveryLiteral) {
  support::ScriptedRandom rng;
  std::string text, want;
  for (int i = 0; i < 2000; ++i) {
    // No draws are scripted here, and the expected text relies on the source then giving the
    // lowest value, the first option. {k} is no key, so it keeps its braces and takes no draw.
    text += "{x|y} {k} ";
    want += "x {k} ";
  }
  EXPECT_EQ(template_::render_message_at(text, "An", rng, kNow), want);
  EXPECT_EQ(rng.draws().size(), 2000u);
}

} // namespace
