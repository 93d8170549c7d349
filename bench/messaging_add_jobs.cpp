// add_jobs on a real database file: validation, one transaction for the
// batch and all its jobs, and the JSON reply as the dispatcher writes it.
#include <filesystem>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "db/clock.hpp"
#include "db/open.hpp"
#include "jobs/jobs.hpp"
#include "records/json_text.hpp"
#include "runtime/random.hpp"
#include "support/fake_shell.hpp"

namespace {

// Times jobs::add_jobs plus the writing of its reply as JSON, against a database in a fresh
// temporary folder. One set of arguments is built up front and reused in each iteration; the rows
// it creates are deleted with the timer paused, so each iteration starts from empty job tables.
// The registered runs differ only in targets and rounds.
void add_jobs(benchmark::State& st, int targets, int rounds) {
  std::random_device rd;
  // The random suffix keeps separate runs from sharing a folder and its database.
  const auto dir = std::filesystem::temp_directory_path() / ("quorvane-bench-jobs-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  {
    auto conn = db::open((dir / "quorvane.db").string());
    if (!conn) {
      st.SkipWithError(conn.error().c_str());
      return;
    }
    jobs::Db store(std::move(*conn));
    support::FakeShell shell(dir);
    jobs::AddJobsArgs a;
    a.account_id = "acc";
    a.text = "{Chào|Xin chào} {name}, shop có ưu đãi mới hôm nay!";
    for (int i = 0; i < targets; ++i)
      a.targets.push_back({"uid" + std::to_string(100000000 + i), "Khách " + std::to_string(i), {}, {}, {}});
    // A single round leaves the repeat fields at their defaults; otherwise the rounds are 86400
    // seconds, one day, apart.
    if (rounds > 1) {
      a.repeat = rounds;
      a.repeat_every_secs = 86400;
    }
    for (auto _ : st) {
      auto r = jobs::add_jobs(store, shell, a, db::now_secs(), runtime::thread_random());
      if (!r) {
        st.SkipWithError(r.error().c_str());
        break;
      }
      auto reply = records::json_text(*r);
      benchmark::DoNotOptimize(reply);
      st.PauseTiming();
      store.with([](db::Connection& c) { db::exec_batch(c, "DELETE FROM jobs; DELETE FROM batches;"); });
      st.ResumeTiming();
    }
    // Computed from the arguments, not counted in the table: 20 targets times 1000 rounds gives
    // 20000.
    st.counters["jobs"] = static_cast<double>(targets) * rounds;
  }
  // The inner block has ended, so the store and its connection are destroyed before their files
  // are deleted.
  std::filesystem::remove_all(dir);
}

void BM_AddJobs10k(benchmark::State& st) { add_jobs(st, 10000, 1); }
void BM_AddJobs20kLimit(benchmark::State& st) { add_jobs(st, 20000, 1); }
// Asks for as many jobs as the 20,000 target run, but from 20 targets, which sets the cost of
// rounds against that of targets.
void BM_AddJobs20x1000Rounds(benchmark::State& st) { add_jobs(st, 20, 1000); }

BENCHMARK(BM_AddJobs10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddJobs20kLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddJobs20x1000Rounds)->Unit(benchmark::kMillisecond);

} // namespace
