// Peak memory of `import_phone_targets` for a phone list just under the
// 64 MiB import limit (6.1 million numbers, one per line), through the
// dispatcher up to the answer text (goal: under 1 GiB). The process's peak
// resident size is reported as the counter peak_rss_mib; run this program on
// its own (the list is written to disk line by line, so it adds little).
//
// Then a list of the same size that is all line ends but for one number,
// through `import_phone_targets` and `friend_import_phones`: the readers size
// their tables by the numbers they read, so these take little more than the
// file itself. For these the peak is the one of the call alone (the
// kernel's peak is set back to the resident size before it), reported as
// call_peak_rss_mib: what the call added at most to the resident size.
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "command_call.hpp"
#include "db/accounts.hpp"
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

// A field of /proc/self/status, in MiB.
double status_mib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
    std::getline(status, key);
  }
  return 0;
}

// Sets the peak resident size back to the resident size now.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_BlankLines64MiB(benchmark::State& st) {
  support::StateEnv env("bench-blank", {.workers = 1, .friend_requests = true});
  if (!env.open_error.empty()) {
    st.SkipWithError(env.open_error.c_str());
    return;
  }
  records::Account a;
  a.id = "a1";
  a.name = "Shop";
  a.kind = "zalo";
  a.status = "logged_in";
  if (auto r = env.state->with_db([&](db::Connection& c) { return db::insert_account(c, a); }); !r) {
    st.SkipWithError(r.error().c_str());
    return;
  }
  const std::string path = (env.dir / "blank.csv").string();
  {
    std::ofstream out(path, std::ios::binary);
    const std::string chunk(1 << 20, '\n');
    for (int i = 0; i < 63; ++i) out << chunk;
    out << std::string((1 << 20) - 11, '\n') << "0912345678\n";
  }
  const bool friends_import = st.range(0) != 0;
  const runtime::json args = friends_import ? runtime::json{{"accountId", "a1"}, {"path", path}}
                                            : runtime::json{{"path", path}};
  double peak_rss = 0;
  for (auto _ : st) {
    st.PauseTiming();
    env.state->with_db([](db::Connection& c) { db::exec_batch(c, "DELETE FROM friend_requests"); });
    reset_peak_rss();
    const double rss_before = status_mib("VmRSS:");
    st.ResumeTiming();
    auto r = bench::call_command(*env.state, friends_import ? "friend_import_phones" : "import_phone_targets", args);
    if (!r) st.SkipWithError(r.error().c_str());
    st.PauseTiming();
    peak_rss = status_mib("VmHWM:") - rss_before;
    st.ResumeTiming();
  }
  st.SetLabel(friends_import ? "friend_import_phones" : "import_phone_targets");
  st.counters["call_peak_rss_mib"] = peak_rss;
}

BENCHMARK(BM_BlankLines64MiB)->ArgName("friends")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
