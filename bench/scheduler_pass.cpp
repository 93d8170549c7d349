// One scheduler pass over 100,000 pending, overdue jobs of 20 accounts, 5 of
// them paused: the time the pass holds the database lock (manual time; the
// reset between passes is not counted).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "db/db.hpp"
#include "app/state.hpp"
#include "records/rows.hpp"
#include "runtime/async.hpp"
#include "scheduler/scheduler.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"

namespace {

// Seeds a temporary database with accounts and overdue jobs, then runs the scheduler pass on it
// again and again. World owns the database, the fake clock and shell, and the runtime; the
// benchmark hands the pass a start callback that merely notes job ids. The lock time the pass
// reports is used as the iteration time, and the noted jobs are set back to pending before the
// next pass.
constexpr int kAccounts = 20;
// Accounts 0 to 4 are paused, so a pass is expected to start 15 jobs, one for each of the others.
constexpr int kPaused = 5;
constexpr int kJobs = 100'000;

// Member order matters: sleeper is built from clock, and state refers to the shell, runtime, clock
// and sleeper declared before it.
struct World {
  std::filesystem::path dir;
  support::FakeClock clock;
  support::FakeSleeper sleeper{clock};
  std::unique_ptr<support::FakeShell> shell;
  runtime::Runtime rt{1, 1};
  std::unique_ptr<app::AppState> state;

  World() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qschedXXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real path afterwards.
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    shell = std::make_unique<support::FakeShell>(dir);
    db::set_wall_clock(&clock);
    auto c = db::open((dir / "quorvane.db").string());
    if (!c) std::abort();
    const std::int64_t now = clock.now_secs();
    {
      // One transaction around all the inserts spares a commit for each of the 100,000 rows; its
      // scope ends before the connection is moved into the state.
      db::Tx tx(*c);
      for (int a = 0; a < kAccounts; ++a) {
        records::Account acc;
        acc.id = "acc" + std::to_string(a);
        acc.name = acc.id;
        acc.created_at = now;
        if (!db::insert_account(*c, acc)) std::abort();
        if (a < kPaused && !db::kv_put(*c, "scheduler_paused:" + acc.id, "1")) std::abort();
      }
      // The fixed seed gives the same spread of due times on each run.
      std::mt19937 gen(7);
      for (int i = 0; i < kJobs; ++i) {
        records::Job j;
        j.id = "job" + std::to_string(i);
        j.account_id = "acc" + std::to_string(i % kAccounts);
        j.target_id = "t" + std::to_string(i);
        j.target_name = "Người " + std::to_string(i);
        j.text = "Chào {name}";
        // The offset is 0 to 85,999, so each job is between 401 and 86,400 seconds overdue.
        j.run_at = now - 86'400 + static_cast<std::int64_t>(gen() % 86'000);
        j.created_at = j.run_at;
        if (i % 7 == 0) j.phone = "09" + std::to_string(10'000'000 + i);
        if (!db::insert_job(*c, j)) std::abort();
      }
      tx.commit();
    }
    state = std::make_unique<app::AppState>(std::move(*c), app::Seams{*shell, rt, clock, clock, sleeper});
  }
  ~World() {
    // The state goes first because it refers to the runtime and fakes; the global clock pointer is
    // cleared before clock itself is destroyed.
    state.reset();
    rt.stop();
    rt.join();
    db::set_wall_clock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_SchedulerPassLockHeld(benchmark::State& st) {
  World w;
  std::vector<std::string> started;
  // The callback keeps just the id; its guard parameter is destroyed when the call ends, so
  // nothing is held over to the next pass.
  scheduler::PassSeams seams{w.state->db, w.state->gate, w.clock,
                             [&](records::Job j, queue::GateGuard) { started.push_back(std::move(j.id)); },
                             [](std::string_view) {}, [](bool) {}};
  double worst = 0;
  for (auto _ : st) {
    started.clear();
    const auto report = scheduler::run_pass(seams);
    const double secs = std::chrono::duration<double>(report.db_held).count();
    worst = std::max(worst, secs);
    st.SetIterationTime(secs);
    // A different count would mean the pass did other work than the one being measured.
    if (report.started != kAccounts - kPaused) st.SkipWithError("unexpected number of started jobs");
    // Put the picked jobs back so every pass sees the same table.
    w.state->with_db([&](db::Connection& c) {
      for (const auto& id : started) db::Stmt(c, "UPDATE jobs SET status = 'pending' WHERE id = ?1").bind(1, id).run();
    });
  }
  st.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_SchedulerPassLockHeld)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
