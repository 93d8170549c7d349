// A batch interrupted while one of its jobs is running (the program ends
// without recording an outcome). A job whose page was not asked yet is
// pending again at the next start with its note; one whose page was asked
// may have gone out and is failed, never sent a second time. The others are
// untouched, and the batch then completes.
#include <future>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "db/jobs.hpp"
#include "desktop/desktop.hpp"
#include "lib/api.hpp"
#include "fixture.hpp"
#include "support/log_capture.hpp"
#include "support/async_test.hpp"

namespace {

using schedtest::Env;

struct Program {
  std::filesystem::path dir = schedtest::fresh_dir();
  support::FakeClock clock{1772420400};
  support::FakeSleeper sleeper{clock};
  // Never freed: the keep-awake thread that each start leaves behind keeps
  // using the shell for the rest of the process.
  support::FakeShell& shell = *new support::FakeShell(dir);
  runtime::Runtime rt{2, 1};

  ~Program() {
    rt.stop();
    rt.join();
    db::set_wall_clock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::shared_ptr<app::AppState> start() {
    auto st = lib::setup_app(shell, lib::SetupEnv{rt, clock, clock, sleeper, false});
    EXPECT_TRUE(st.has_value()) << st.error();
    return *st;
  }
  std::vector<records::Job> jobs(app::AppState& s) {
    return s.with_db([](db::Connection& c) { return *db::list_jobs(c, std::nullopt, std::nullopt, 100); });
  }
};

records::Job find(const std::vector<records::Job>& all, const std::string& id) {
  for (const auto& j : all)
    if (j.id == id) return j;
  ADD_FAILURE() << id;
  return {};
}

struct Sent {
  std::size_t page_calls;
  std::vector<support::Notification> notes;
};

// Starts the program again and lets its scheduler run `passes` passes
// against a page that answers every send.
Sent run_passes(Program& p, const std::shared_ptr<app::AppState>& state, int passes) {
  shell::WebViewSpec spec;
  spec.label = "zalo-a1";
  EXPECT_TRUE(p.shell.create_webview(spec));
  auto page = p.shell.attach_page("zalo-a1");
  page->on("sendMessage", support::PageReply::ok(true));
  p.shell.on_bridge_result_from([&](const std::string& label, const std::string& id, bool ok, const runtime::json& d) {
    bridge::resolve_pending(*state, id, label, ok ? app::BridgeReply(d) : std::unexpected(d.get<std::string>()));
  });
  std::vector<std::future<void>> sends;
  scheduler::PassSeams seams = scheduler::app_pass_seams(state);
  seams.spawn = [&](records::Job job, queue::GateGuard guard) {
    scheduler::JobSeams js;
    js.wait_ready = [](records::Account, bridge::StillWanted) -> asio::awaitable<std::expected<void, std::string>> { co_return std::expected<void, std::string>{}; };
    sends.push_back(support::start(p.rt.executor(), scheduler::run_job(state, std::move(job), std::move(guard), js)));
  };
  for (int pass = 0; pass < passes; ++pass) {
    EXPECT_EQ(scheduler::run_pass(seams).started, 1u) << pass;
    EXPECT_TRUE(p.sleeper.wait_for_pending(1));
    p.sleeper.advance_ms(4000); // past the longest pause
    EXPECT_EQ(sends.back().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    sends.back().get();
  }
  EXPECT_EQ(scheduler::run_pass(seams).started, 0u) << "nothing left to send";
  desktop::wait_notifications_idle();
  return Sent{page->calls("sendMessage").size(), p.shell.notifications()};
}

// The first run: a batch of three jobs, the first pass marks j0 running;
// with `page_asked`, j0's page has been asked to send it too. The run ends
// there (no outcome is written, the hold goes with it). Returns the jobs as
// the run left them.
std::vector<records::Job> first_run(Program& p, bool page_asked) {
  auto state = p.start();
  records::Account a;
  a.id = "a1";
  a.name = "Shop";
  a.kind = "zalo";
  state->with_db([&](db::Connection& c) {
    EXPECT_TRUE(db::insert_account(c, a));
    EXPECT_TRUE(db::insert_batch(c, "b1", "a1", "Tết"));
    for (int i = 0; i < 3; ++i) {
      auto j = Env::make_job("j" + std::to_string(i), "a1", p.clock.now_secs() - 30 + i);
      j.batch_id = "b1";
      EXPECT_TRUE(db::insert_job(c, j));
    }
  });
  schedtest::RecordingPass rec;
  scheduler::run_pass(rec.seams(*state));
  EXPECT_EQ(rec.ids(), std::vector<std::string>{"j0"});
  // What the run does just before it asks the page.
  if (page_asked)
    state->with_db([&](db::Connection& c) { EXPECT_EQ(db::mark_job_handed_to_page(c, "j0", p.clock.now_secs()), 1); });
  return p.jobs(*state);
}

TEST(Restart, AJobThatHadNotReachedItsPageIsSentAfterTheRestart) {
  Program p;
  const auto before = first_run(p, false);

  auto state = p.start();
  auto after = p.jobs(*state);
  const auto j0 = find(after, "j0");
  EXPECT_EQ(j0.status, "pending");
  EXPECT_EQ(j0.error, std::optional<std::string>("Gián đoạn khi app tắt, sẽ gửi lại"));
  EXPECT_EQ(find(after, "j1"), find(before, "j1"));
  EXPECT_EQ(find(after, "j2"), find(before, "j2"));

  // The account's page comes back and the batch goes out, one job a pass.
  const auto sent = run_passes(p, state, 3);
  for (const auto& j : p.jobs(*state)) EXPECT_EQ(j.status, "done") << j.id;
  EXPECT_EQ(sent.page_calls, 3u);
  ASSERT_EQ(sent.notes.size(), 1u);
  EXPECT_EQ(sent.notes[0].body, "Tết: đã gửi xong 3 tin");
}

TEST(Restart, AJobWhosePageWasAskedIsNeverSentASecondTime) {
  Program p;
  const auto before = first_run(p, true); // the program ends while the page is sending

  support::LogCapture cap("");
  auto state = p.start();
  auto after = p.jobs(*state);
  const auto j0 = find(after, "j0");
  EXPECT_EQ(j0.status, "failed");
  EXPECT_EQ(j0.attempts, 1);
  EXPECT_EQ(j0.error, std::optional<std::string>(db::kInterruptedWhileSending));
  EXPECT_EQ(find(after, "j1"), find(before, "j1"));
  EXPECT_EQ(find(after, "j2"), find(before, "j2"));
  EXPECT_EQ(cap.matching("left running").size(), 0u);
  auto warns = cap.matching("being sent when");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0], "warning 1 job(s) were being sent when a previous run ended; failed, not sent again");

  const auto sent = run_passes(p, state, 2);
  EXPECT_EQ(sent.page_calls, 2u);
  EXPECT_EQ(find(p.jobs(*state), "j0").status, "failed");
  ASSERT_EQ(sent.notes.size(), 1u);
  EXPECT_EQ(sent.notes[0].body, "Tết: 2 đã gửi, 1 lỗi");
}

} // namespace
