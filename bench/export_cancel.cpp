// How long "Huỷ" takes to end a conversation export, from the cancel
// request to the export's answer, in each place where the export waits:
// behind another automation that holds the page, for a page that never
// reports ready, and for a page call that is never answered. The real
// runtime, the fake shell's page, and a clock that does not move (the waits
// would last until their timeouts: only the cancel ends them).
#include <chrono>
#include <filesystem>
#include <future>

#include <benchmark/benchmark.h>

#include "accounts/accounts.hpp"
#include "app/state.hpp"
#include "db/accounts.hpp"
#include "export_cmd/export_cmd.hpp"
#include "queue/gate.hpp"
#include "runtime/async.hpp"
#include "support/async_test.hpp"
#include "support/state_env.hpp"

namespace {

enum class Phase { gate, ready, page_call };

struct Bench : support::StateEnv {
  std::shared_ptr<support::FakePage> page;

  explicit Bench(Phase phase) : support::StateEnv("bench-export") {
    std::filesystem::create_directories(dir / "out");
    records::Account a;
    a.id = "a1";
    a.name = "a1";
    a.kind = "zalo";
    a.status = "logged_in";
    (void)state->with_db([&](db::Connection& c) { return db::insert_account(c, a); });
    shell::WebViewSpec spec;
    spec.label = "zalo-a1";
    (void)shell.create_webview(spec);
    page = shell.attach_page("zalo-a1");
    page->on("status", phase == Phase::ready ? support::PageReply::silence()
                                             : support::PageReply::ok(runtime::json{{"loggedIn", true}}));
    page->on("exportConversation", support::PageReply::silence());
    shell.on_bridge_result_from([this](const std::string& label, const std::string& id, bool ok,
                                       const runtime::json& data) {
      (void)accounts::bridge_result(*state, label, id, ok, data);
    });
  }
};

void BM_CancelEndsTheExport(benchmark::State& s) {
  const auto phase = static_cast<Phase>(s.range(0));
  Bench b(phase);
  export_cmd::ConversationRequest req;
  req.account_id = "a1";
  req.target_id = "1";
  req.target_name = "Khách";
  req.out_dir = (b.dir / "out").string();
  req.with_images = true;
  for (auto _ : s) {
    std::optional<queue::GateGuard> holder;
    if (phase == Phase::gate)
      holder = support::run_sync(b.rt.executor(), queue::acquire(b.state->gate, "a1", "Đang gửi tin nhắn theo lịch"));
    const auto asked = b.page->calls().size();
    auto f = support::start(b.rt.executor(), export_cmd::export_conversation(*b.state, req));
    const bool waiting = support::eventually([&] {
      if (phase == Phase::gate) {
        for (const auto& acc : queue::snapshot(b.state->gate).accounts)
          if (acc.account_id == "a1") return acc.waiting.size() == 1;
        return false;
      }
      const auto calls = b.page->calls();
      return calls.size() > asked &&
             calls.back().method == (phase == Phase::ready ? "status" : "exportConversation");
    });
    if (!waiting) {
      s.SkipWithError("the export did not reach the phase");
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    b.state->export_cancel.store(true);
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      s.SkipWithError("the export did not end after the cancel");
      break;
    }
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0);
    s.SetIterationTime(elapsed.count());
    if (auto r = f.get(); r || r.error() != "Đã huỷ xuất hội thoại") {
      s.SkipWithError("the export did not end with the cancel text");
      break;
    }
  }
}
BENCHMARK(BM_CancelEndsTheExport)
    ->ArgName("phase") // 0 behind a holder, 1 page not ready, 2 unanswered page call
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
