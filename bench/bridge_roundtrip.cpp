// Bridge round trip through the core (call_page -> page -> bridge_result ->
// caller) on the fake shell, whose page answers inside the evaluation; and
// the gate's take and release.
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include "accounts/accounts.hpp"
#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/open.hpp"
#include "app/state.hpp"
#include "queue/gate.hpp"
#include "runtime/async.hpp"
#include "runtime/time.hpp"
#include "support/async_test.hpp"
#include "support/fake_shell.hpp"

namespace {

// The members are built in declared order: `dir` must exist before `shell` takes it, and `state`
// is filled last, in the constructor body, from `shell` and `rt`.
struct Bench {
  std::filesystem::path dir;
  support::FakeShell shell;
  runtime::Runtime rt{2, 1};
  std::shared_ptr<app::AppState> state;

  static std::filesystem::path make_dir() {
    std::random_device rd;
    auto d = std::filesystem::temp_directory_path() / ("quorvane-bench-bridge-" + std::to_string(rd()));
    std::filesystem::create_directories(d);
    return d;
  }
  Bench() : dir(make_dir()), shell(dir) {
    auto conn = db::open((dir / "quorvane.db").string());
    state = std::make_shared<app::AppState>(
        std::move(*conn), app::Seams{shell, rt, runtime::real_wall_clock(), runtime::real_mono_clock(),
                                     runtime::real_sleeper()});
    // The account whose page is asked (every page call checks that it exists).
    records::Account a;
    a.id = "a1";
    a.name = "Bench";
    a.kind = "zalo";
    a.status = "logged_in";
    (void)state->with_db([&](db::Connection& c) { return db::insert_account(c, a); });
    shell::WebViewSpec spec;
    spec.label = "zalo-a1";
    (void)shell.create_webview(spec);
    // A canned answer, so the page does no work of its own and the figure is the cost of the path
    // to it and back.
    shell.attach_page("zalo-a1")->on("status", support::PageReply::ok(runtime::json{{"loggedIn", true}}));
    // This closes the loop: without the hand-over to `bridge_result`, the page's answer would not
    // reach the waiting `call_page`. It captures `this`, so a `Bench` must stay where it was
    // built.
    shell.on_bridge_result_from([this](const std::string& label, const std::string& id, bool ok,
                                       const runtime::json& data) {
      (void)accounts::bridge_result(*state, label, id, ok, data);
    });
  }
  // The order matters: the workers are stopped and joined first, so none still runs on the state
  // when it is dropped, and the folder goes last, after the state that was given the database in
  // it. The `error_code` form keeps a failed removal from throwing out of a destructor.
  ~Bench() {
    rt.stop();
    rt.join();
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_BridgeRoundTrip(benchmark::State& s) {
  Bench b;
  for (auto _ : s) {
    // The coroutine runs on the runtime's executor while this thread waits, so the hand-over
    // between the threads is part of the time.
    auto r = support::run_sync(b.rt.executor(),
                               bridge::call_page(*b.state, bridge::for_account("a1"), "status", nullptr, bridge::kStatusTimeout));
    if (!r) s.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BridgeRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_GateTryTakeRelease(benchmark::State& s) {
  Bench b;
  for (auto _ : s) {
    // The guard dies at the end of the loop body, so each pass times the release too and the next
    // one finds the gate free again.
    auto g = queue::try_take(b.state->gate, "a1", "bench");
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_GateTryTakeRelease)->Unit(benchmark::kNanosecond);

} // namespace
