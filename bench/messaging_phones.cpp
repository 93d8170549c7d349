// Reading a phone list of 100,000 lines; and `import_phone_targets`
// through the dispatcher, from the call to its answer text, for a list of
// 1 million numbers (goal: at most 3 s).
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "command_call.hpp"
#include "phones/phones.hpp"
#include "support/state_env.hpp"

namespace {

// Times the phone list parser on text held in memory, then the whole import command on a file. The
// in-memory list starts with a byte order mark and a header and cycles through four line shapes:
// plain, international with a quoted name holding a comma, apostrophe-quoted, and one without a
// phone number. The second run writes its file first and reports CPU time beside the wall time.
void BM_ParsePhoneList100k(benchmark::State& st) {
  std::string text = "\xEF\xBB\xBFSố điện thoại,Họ và tên,Ghi chú\r\n";
  for (int i = 0; i < 100000; ++i) {
    // Stays at eight digits up to 12445677, so "09" plus n is a ten-digit number, as 0912345678
    // for i = 0.
    const int n = 12345678 + i;
    switch (i % 4) {
      case 0: text += "09" + std::to_string(n) + ",Nguyễn Văn " + std::to_string(i) + ",khách cũ\r\n"; break;
      case 1: text += "+84 9" + std::to_string(n) + ",\"Trần, Thị\",\r\n"; break;
      case 2: text += "'09" + std::to_string(n) + "',Lê " + std::to_string(i) + "\r\n"; break;
      default: text += "abc" + std::to_string(i) + ",x\r\n"; break;
    }
  }
  std::size_t entries = 0;
  for (auto _ : st) {
    auto r = phones::parse_phone_list(text);
    // Holds the count of the last iteration, or 0 if parsing failed.
    entries = r ? r->entries.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  st.counters["entries"] = static_cast<double>(entries);
}

void BM_ImportPhoneTargetsCommand1M(benchmark::State& st) {
  support::StateEnv env("bench-phones", {.workers = 1});
  if (!env.open_error.empty()) {
    st.SkipWithError(env.open_error.c_str());
    return;
  }
  const std::string path = (env.dir / "phones.csv").string();
  {
    // The enclosing block closes the stream, so the list is fully written before the command reads
    // it.
    std::ofstream out(path, std::ios::binary);
    bench::write_phone_lines(out, 1000000);
  }
  const runtime::json args = {{"path", path}};
  std::size_t bytes = 0;
  double cpu = 0;
  for (auto _ : st) {
    const double before = bench::process_cpu_secs();
    auto r = bench::call_command(*env.state, "import_phone_targets", args);
    // Only the call lies between the two readings; the sum is divided by the iteration count
    // through kAvgIterations, so 6 s over 3 iterations shows as 2.
    cpu += bench::process_cpu_secs() - before;
    if (!r) st.SkipWithError(r.error().c_str());
    else bytes = r->size();
  }
  st.counters["answer_bytes"] = static_cast<double>(bytes);
  st.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_ParsePhoneList100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPhoneTargetsCommand1M)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
