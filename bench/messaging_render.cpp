// The message renderer on a short and a long text full of spintax groups.
#include <string>

#include <benchmark/benchmark.h>

#include "runtime/random.hpp"
#include "template/render.hpp"

namespace {

constexpr std::int64_t kNow = 1772384700;

// About `bytes` of text with `groups` spintax groups (one in five nested)
// and placeholders, the rest Vietnamese filler.
std::string make_text(std::size_t bytes, int groups) {
  const std::string filler = "Cảm ơn anh chị đã ủng hộ shop trong thời gian qua ";
  const char* kinds[] = {"{Hi|Yo}{name}", "{a|{b|c}}", "{x|y|z}", "{ngay}{m|n}", "{u|v}"};
  std::string out;
  out.reserve(bytes + 64);
  for (int g = 0; g < groups; ++g) {
    out += kinds[g % 5];
    const std::size_t target = bytes * static_cast<std::size_t>(g + 1) / static_cast<std::size_t>(groups);
    for (std::size_t i = 0; out.size() < target; i = (i + 1) % filler.size()) out.push_back(filler[i]);
  }
  return out;
}

void render(benchmark::State& st, std::size_t bytes, int groups) {
  const std::string text = make_text(bytes, groups);
  auto& rng = runtime::thread_random();
  for (auto _ : st) {
    auto out = template_::render_message_at(text, "Nguyễn Văn An", rng, kNow);
    benchmark::DoNotOptimize(out);
  }
  st.counters["bytes"] = static_cast<double>(text.size());
}

void BM_Render1KB20Groups(benchmark::State& st) { render(st, 1024, 20); }
void BM_Render100KB10000Groups(benchmark::State& st) { render(st, 100 * 1024, 10000); }

BENCHMARK(BM_Render1KB20Groups)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render100KB10000Groups)->Unit(benchmark::kMillisecond);

} // namespace
