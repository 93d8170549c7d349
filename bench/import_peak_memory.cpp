// Peak memory of `import_phone_targets` for a phone list just under the
// 64 MiB import limit (6.1 million numbers, one per line), through the
// dispatcher up to the answer text (goal: under 1 GiB). The process's peak
// resident size is reported as the counter peak_rss_mib; run this program on
// its own (the list is written to disk line by line, so it adds little).
#include <sys/resource.h>

#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "command_call.hpp"
#include "support/state_env.hpp"

namespace {

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ImportPhoneTargets64MiB(benchmark::State& st) {
  support::StateEnv env("bench-peak", {.workers = 1});
  if (!env.open_error.empty()) {
    st.SkipWithError(env.open_error.c_str());
    return;
  }
  const std::string path = (env.dir / "phones.csv").string();
  {
    std::ofstream out(path, std::ios::binary);
    bench::write_phone_lines(out, 6100000);
  }
  const double before = peak_rss_mib();
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto r = bench::call_command(*env.state, "import_phone_targets", {{"path", path}});
    if (!r) st.SkipWithError(r.error().c_str());
    else bytes = r->size();
  }
  st.counters["rss_before_mib"] = before;
  st.counters["peak_rss_mib"] = peak_rss_mib();
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_ImportPhoneTargets64MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
