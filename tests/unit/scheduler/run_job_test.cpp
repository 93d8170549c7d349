// Running one job against a fake page and a scripted ready-waiter: the
// parameters the page gets, the outcome row, notifications, the event and
// the pause before the gate is released.
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "accounts/readiness.hpp"
#include "bridge/bridge.hpp"
#include "db/contacts.hpp"
#include "db/jobs.hpp"
#include "desktop/desktop.hpp"
#include "fixture.hpp"
#include "support/async_test.hpp"
#include "support/scripted_random.hpp"

namespace {

using namespace std::chrono_literals;
using schedtest::Env;

struct JobEnv : Env {
  std::shared_ptr<support::FakePage> page;
  support::ScriptedRandom rng;
  std::vector<std::string> ready_calls;
  std::expected<void, std::string> ready_result{};
  // Runs while the run waits for the page (what the user does meanwhile).
  std::function<void()> while_waiting;

  JobEnv() {
    account("a1");
    shell::WebViewSpec spec;
    spec.label = "zalo-a1";
    EXPECT_TRUE(shell.create_webview(spec));
    page = shell.attach_page("zalo-a1");
    shell.use_clock(clock);
    shell.on_bridge_result_from([this](const std::string& label, const std::string& id, bool ok,
                                       const runtime::json& data) {
      app::BridgeReply r = ok ? app::BridgeReply(data) : std::unexpected(data.get<std::string>());
      bridge::resolve_pending(*state, id, label, std::move(r));
    });
    page->on("sendMessage", support::PageReply::ok({{"ok", true}, {"verified", true}}));
  }

  scheduler::JobSeams seams() {
    scheduler::JobSeams s;
    s.wait_ready = [this](records::Account a, bridge::StillWanted) -> asio::awaitable<std::expected<void, std::string>> {
      ready_calls.push_back(a.id);
      if (while_waiting) while_waiting();
      co_return ready_result;
    };
    s.rng = &rng;
    return s;
  }

  // Marks the job running, takes its gate and starts run_job.
  std::future<void> start(const records::Job& job) {
    state->with_db([&](db::Connection& c) {
      // As the pick marks it: running, not at its page.
      db::Stmt(c, "UPDATE jobs SET status = 'running' WHERE id = ?1").bind(1, job.id).run();
      db::Stmt(c, "UPDATE jobs SET page_called_at = NULL WHERE id = ?1 AND page_called_at IS NOT NULL")
          .bind(1, job.id)
          .run();
    });
    auto guard = queue::try_take(state->gate, job.account_id, std::string(scheduler::kGateNote));
    EXPECT_TRUE(guard);
    auto picked = job;
    picked.status = "running";
    return support::start(rt.executor(), scheduler::run_job(state, picked, std::move(*guard), seams()));
  }

  // Waits until the task sleeps its pause, checks it, ends it and the task.
  void finish_pause(std::future<void>& f, std::uint64_t expect_ms = 1500) {
    ASSERT_TRUE(sleeper.wait_for_pending(1));
    ASSERT_FALSE(sleeper.requested().empty());
    EXPECT_EQ(sleeper.requested().back(), expect_ms);
    EXPECT_TRUE(queue::is_account_busy(state->gate, "a1")) << "the gate is held through the pause";
    EXPECT_EQ(f.wait_for(0ms), std::future_status::timeout);
    sleeper.advance_ms(static_cast<std::int64_t>(expect_ms));
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    f.get();
    EXPECT_FALSE(queue::is_account_busy(state->gate, "a1"));
  }

  void run(const records::Job& job) {
    auto f = start(job);
    finish_pause(f);
  }

  std::vector<support::Notification> notes() {
    desktop::wait_notifications_idle();
    return shell.notifications();
  }
};

// The jobs tab asks before running again a job whose error starts with one
// of these words (the message may already be with the recipient); a job put
// back at start without having reached its page runs again without a question.
TEST(RunJob, MayHaveArrivedTextsStartAsTheJobsTabReadsThem) {
  constexpr std::string_view kInterrupted = "Gián đoạn khi app tắt lúc đang gửi";
  constexpr std::string_view kMaybe = "Có thể tin đã đến người nhận";
  EXPECT_TRUE(db::kInterruptedWhileSending.starts_with(kInterrupted));
  EXPECT_TRUE(scheduler::kMaybeSentNote.starts_with(kMaybe));
  EXPECT_FALSE(db::kInterruptedResent.starts_with(kInterrupted));
  EXPECT_FALSE(db::kInterruptedResent.starts_with(kMaybe));
}

TEST(RunJob, DoneWithoutBracesKeepsNoSentTextAndReleasesAfterThePause) {
  JobEnv env;
  env.rng.push(2345); // the pause
  auto job = env.job("j1", "a1", env.now() - 5);
  const auto sent = env.now();
  auto f = env.start(job);
  env.finish_pause(f, 2345);

  auto row = env.read("j1");
  EXPECT_EQ(row.status, "done");
  EXPECT_EQ(row.result, std::optional<std::string>(R"({"ok":true,"verified":true})"));
  EXPECT_EQ(row.sent_text, std::nullopt);
  EXPECT_EQ(row.error, std::nullopt);
  EXPECT_EQ(row.sent_at, std::optional<std::int64_t>(sent));
  EXPECT_EQ(row.attempts, 0);
  EXPECT_EQ(env.ready_calls, std::vector<std::string>{"a1"});

  auto calls = env.page->calls("sendMessage");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].params, (runtime::json{{"query", "Người j1"},
                                             {"targetId", "u-j1"},
                                             {"text", "Chào bạn"},
                                             {"images", runtime::json::array()},
                                             {"splitImages", false},
                                             {"hidden", false},
                                             {"hiddenPin", nullptr},
                                             {"viaGroupId", nullptr},
                                             {"viaGroupName", nullptr},
                                             {"phone", nullptr}}));
  EXPECT_EQ(env.shell.events().count("jobs-changed"), 1u);
  EXPECT_EQ(env.rng.draws().back(), (std::pair<std::int64_t, std::int64_t>{1500, 3999}));
  EXPECT_TRUE(env.notes().empty());
}

TEST(RunJob, DoneWithBracesKeepsTheRenderedText) {
  JobEnv env;
  auto job = Env::make_job("j1", "a1", env.now());
  job.text = "Chào {name}";
  job.split_images = true;
  job.via_group_id = "g1";
  job.via_group_name = "Nhóm A";
  job.phone = "0912345678";
  env.job(job);
  env.run(job);
  auto row = env.read("j1");
  EXPECT_EQ(row.status, "done");
  EXPECT_EQ(row.sent_text, std::optional<std::string>("Chào Người j1"));
  auto p = env.page->calls("sendMessage").at(0).params;
  EXPECT_EQ(p["text"], "Chào Người j1");
  EXPECT_EQ(p["splitImages"], true);
  EXPECT_EQ(p["viaGroupId"], "g1");
  EXPECT_EQ(p["viaGroupName"], "Nhóm A");
  EXPECT_EQ(p["phone"], "0912345678");
}

TEST(RunJob, TwoRetriesThenFailedWithTheNotification) {
  JobEnv env;
  env.page->on("sendMessage", support::PageReply::fail("Error: composer mất tiêu\n    at send (zalo_bridge.js:1:1)"));
  env.job("j1", "a1", env.now() - 5);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    env.rng.push(60 + 60 * (attempt - 1)); // retry delay: 60, then 120
    const auto before = env.now();
    env.run(env.read("j1"));
    auto row = env.read("j1");
    EXPECT_EQ(row.status, "pending") << attempt;
    EXPECT_EQ(row.attempts, attempt);
    EXPECT_EQ(row.run_at, before + (attempt == 1 ? 60 : 120));
    ASSERT_TRUE(row.error);
    EXPECT_NE(row.error->find("composer mất tiêu"), std::string::npos);
    EXPECT_TRUE(env.notes().empty());
  }
  env.run(env.read("j1"));
  auto row = env.read("j1");
  EXPECT_EQ(row.status, "failed");
  EXPECT_EQ(row.attempts, 3);
  auto n = env.notes();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].title, "Quorvane: gửi tin lỗi");
  EXPECT_EQ(n[0].body, "Người j1: Error: composer mất tiêu\n    at send (zalo_bridge.js:1:1)");
  EXPECT_EQ(env.shell.events().count("jobs-changed"), 3u);
}

TEST(RunJob, DeletedAccountFailsAtOnceAndStillPauses) {
  JobEnv env;
  auto job = env.job("j1", "a1", env.now());
  env.state->with_db([&](db::Connection& c) { db::Stmt(c, "DELETE FROM accounts WHERE id = 'a1'").run(); });
  env.run(job);
  auto row = env.read("j1");
  EXPECT_EQ(row.status, "failed");
  EXPECT_EQ(row.error, std::optional<std::string>("Tài khoản của lệnh này đã bị xoá"));
  EXPECT_EQ(row.attempts, 1);
  EXPECT_TRUE(env.ready_calls.empty());
  EXPECT_TRUE(env.page->calls("sendMessage").empty());
  ASSERT_EQ(env.notes().size(), 1u);
}

TEST(RunJob, PageTimeoutWaitsLongerThroughAGroupAndIsFinal) {
  for (bool via_group : {true, false}) {
    JobEnv env;
    env.page->on("sendMessage", support::PageReply::silence());
    auto job = Env::make_job("j1", "a1", env.now());
    if (via_group) job.via_group_id = "g1";
    env.job(job);
    auto f = env.start(job);
    const std::uint64_t wait = via_group ? 240'000 : 120'000;
    ASSERT_TRUE(env.sleeper.wait_for_pending(1));
    EXPECT_EQ(env.sleeper.requested().back(), wait);
    env.sleeper.advance_ms(static_cast<std::int64_t>(wait));
    env.finish_pause(f);
    auto row = env.read("j1");
    EXPECT_EQ(row.status, "failed") << "a send that timed out may have gone out: never sent again by itself";
    EXPECT_EQ(row.error, std::string(scheduler::kMaybeSentNote) + bridge::timeout_text(wait / 1000, "sendMessage"));
  }
}

// An exception anywhere in the run (here memory exhausted while waiting for
// the page; reading a huge image ends the same way) records a final failure
// with its own text and lets everything go, like every other failure: the job
// is no longer running, the user is told, the UI reloads, the gate is free.
TEST(RunJob, AnExceptionEndsTheJobLikeEveryFailure) {
  JobEnv env;
  env.rng.push(1500); // the pause
  auto job = env.job("j1", "a1", env.now());
  scheduler::JobSeams seams = env.seams();
  seams.wait_ready = [](records::Account, bridge::StillWanted) -> asio::awaitable<std::expected<void, std::string>> {
    throw std::bad_alloc();
    co_return std::expected<void, std::string>{};
  };
  env.state->with_db([&](db::Connection& c) {
    db::Stmt(c, "UPDATE jobs SET status = 'running' WHERE id = 'j1'").run();
  });
  auto guard = queue::try_take(env.state->gate, "a1", std::string(scheduler::kGateNote));
  ASSERT_TRUE(guard);
  job.status = "running";
  auto f = support::start(env.rt.executor(), scheduler::run_job(env.state, job, std::move(*guard), seams));
  env.finish_pause(f);

  const std::string error = "Lỗi bất thường khi chạy lệnh gửi (std::bad_alloc); lệnh này không tự gửi lại.";
  auto row = env.read("j1");
  EXPECT_EQ(row.status, "failed");
  EXPECT_EQ(row.error, std::optional<std::string>(error));
  EXPECT_EQ(row.attempts, 1);
  EXPECT_TRUE(env.page->calls("sendMessage").empty());
  EXPECT_EQ(env.shell.events().count("jobs-changed"), 1u);
  auto shown = env.notes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Quorvane: gửi tin lỗi");
  EXPECT_EQ(shown[0].body, "Người j1: " + error);
}

// A page reply holding bytes that are not UTF-8 is stored (replaced), not
// left to stop the run after the message went out.
TEST(RunJob, AReplyThatIsNotUtf8IsStillRecorded) {
  JobEnv env;
  env.page->on("sendMessage", support::PageReply::ok({{"ok", true}, {"name", std::string("Lan\xff")}}));
  auto job = env.job("j1", "a1", env.now());
  env.run(job);
  auto row = env.read("j1");
  EXPECT_EQ(row.status, "done");
  EXPECT_EQ(row.result, std::optional<std::string>("{\"name\":\"Lan\xef\xbf\xbd\",\"ok\":true}"));
  EXPECT_EQ(env.shell.events().count("jobs-changed"), 1u);
}

TEST(RunJob, HiddenChatByIdWithAndWithoutPin) {
  JobEnv env;
  env.page->on("sendMessage", [](const support::BridgeCall& call) {
    if (call.params["hidden"] == true && call.params["hiddenPin"].is_null())
      return support::PageReply::fail("Error: chat ẩn cần mã ẩn (đặt ở tab Tài khoản)");
    return support::PageReply::ok(true);
  });
  auto job = Env::make_job("j1", "a1", env.now());
  job.target_id = "h:abc";
  env.job(job);
  env.run(job);
  auto row = env.read("j1");
  EXPECT_EQ(row.status, "failed");
  EXPECT_EQ(row.attempts, 1);
  EXPECT_EQ(env.page->calls("sendMessage").at(0).params["hidden"], true);

  env.setting("a1", "hidden_pin", "2468");
  auto job2 = Env::make_job("j2", "a1", env.now());
  job2.target_id = "h:def";
  env.job(job2);
  env.run(job2);
  EXPECT_EQ(env.read("j2").status, "done");
  EXPECT_EQ(env.page->calls("sendMessage").at(1).params["hiddenPin"], "2468");
}

TEST(RunJob, BatchNotificationOnlyForBatchesOfMoreThanOneOnceAllEnded) {
  JobEnv env;
  env.state->with_db([&](db::Connection& c) {
    ASSERT_TRUE(db::insert_batch(c, "single", "a1", "Một tin"));
    ASSERT_TRUE(db::insert_batch(c, "pair", "a1", "Khuyến mãi"));
    ASSERT_TRUE(db::insert_batch(c, "mixed", "a1", "Hỗn hợp"));
  });
  auto in_batch = [&](const std::string& id, const std::string& batch) {
    auto j = Env::make_job(id, "a1", env.now());
    j.batch_id = batch;
    env.job(j);
    return j;
  };
  env.run(in_batch("s1", "single"));
  EXPECT_TRUE(env.notes().empty());

  auto p1 = in_batch("p1", "pair");
  auto p2 = in_batch("p2", "pair");
  env.run(p1);
  EXPECT_TRUE(env.notes().empty());
  env.run(p2);
  auto n = env.notes();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].title, "Quorvane: chiến dịch xong");
  EXPECT_EQ(n[0].body, "Khuyến mãi: đã gửi xong 2 tin");

  auto m1 = in_batch("m1", "mixed");
  auto m2 = in_batch("m2", "mixed");
  env.run(m1);
  env.page->on("sendMessage", support::PageReply::fail("Error: nội dung trống"));
  env.run(m2);
  n = env.notes();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[1].title, "Quorvane: gửi tin lỗi");
  EXPECT_EQ(n[2].body, "Hỗn hợp: 1 đã gửi, 1 lỗi");
}

TEST(RunJob, CancelledWhileSendingStaysCancelled) {
  for (const char* page_error : {"Error: lỗi mạng", "Error: nội dung trống"}) {
    JobEnv env;
    env.page->on("sendMessage", [&](const support::BridgeCall&) {
      env.state->with_db([&](db::Connection& c) {
        db::Stmt(c, "UPDATE jobs SET status = 'cancelled' WHERE id = 'j1'").run();
      });
      return support::PageReply::fail(page_error);
    });
    auto job = env.job("j1", "a1", env.now());
    env.run(job);
    auto row = env.read("j1");
    EXPECT_EQ(row.status, "cancelled") << page_error;
    EXPECT_EQ(row.error, std::optional<std::string>(page_error));
    EXPECT_EQ(row.attempts, 1);
    EXPECT_EQ(row.run_at, job.run_at);
  }
}

TEST(RunJob, FailedOutcomeWriteIsTriedOnceMore) {
  JobEnv env;
  auto job = env.job("j1", "a1", env.now());
  env.state->with_db([&](db::Connection& c) {
    db::Stmt(c,
             "CREATE TRIGGER busy BEFORE UPDATE OF status ON jobs WHEN NEW.status = 'done' "
             "BEGIN SELECT RAISE(ABORT, 'database is locked'); END")
        .run();
  });
  auto f = env.start(job);
  ASSERT_TRUE(env.sleeper.wait_for_pending(1));
  EXPECT_EQ(env.sleeper.requested().back(), 500u); // the short delay before the second write
  EXPECT_EQ(env.read("j1").status, "running");
  env.state->with_db([&](db::Connection& c) { db::Stmt(c, "DROP TRIGGER busy").run(); });
  env.sleeper.advance_ms(500);
  env.finish_pause(f);
  EXPECT_EQ(env.read("j1").status, "done");
}

TEST(RunJob, ImagesGoToThePageAndTheirErrorsEndOrRetry) {
  JobEnv env;
  const auto img = env.dir / "Ảnh.JPG";
  std::ofstream(img, std::ios::binary) << "abc";
  auto job = Env::make_job("j1", "a1", env.now());
  job.images = {img.string()};
  env.job(job);
  env.run(job);
  EXPECT_EQ(env.page->calls("sendMessage").at(0).params["images"],
            (runtime::json::array({{{"name", "Ảnh.JPG"}, {"mime", "image/jpeg"}, {"b64", "YWJj"}}})));

  auto missing = Env::make_job("j2", "a1", env.now());
  missing.images = {(env.dir / "none.png").string()};
  env.job(missing);
  env.run(missing);
  auto row = env.read("j2");
  EXPECT_EQ(row.status, "pending");
  EXPECT_EQ(row.error.value_or("").rfind("đọc ảnh " + missing.images[0] + ": ", 0), 0u);
  EXPECT_EQ(env.page->calls("sendMessage").size(), 1u);
}

// The page has pressed send when it reports one of these: the message may be
// with the recipient, so the job ends on the first such failure with a note
// saying so, and is never run again by itself. An error before the press
// keeps its retries.
TEST(RunJob, AFailureAfterTheSendWasPressedIsNeverRunAgain) {
  struct Row {
    const char* page_error;
    bool final;
  };
  const Row rows[] = {
      {"Error: đã soạn xong nhưng không thấy tin mới trong hội thoại (có thể chưa gửi được)\n"
       "    at sendMessage (zalo_bridge.js:9:9)",
       true},
      {"Error: đã đính kèm ảnh nhưng không thấy tin ảnh mới trong hội thoại (có thể chưa gửi được)\n"
       "    at sendMessage (zalo_bridge.js:9:9)",
       true},
      {"Error: đã gửi ảnh nhưng không thấy tin chữ mới trong hội thoại (có thể chưa gửi được)\n"
       "    at sendMessage (zalo_bridge.js:9:9)",
       true},
      {"Error: đã gửi ảnh nhưng không gửi được phần chữ: không nhập được nội dung vào ô soạn tin\n"
       "    at sendMessage (zalo_bridge.js:9:9)",
       true},
      {"Error: không nhập được nội dung vào ô soạn tin\n    at typeText (zalo_bridge.js:9:9)", false},
  };
  for (const auto& r : rows) {
    JobEnv env;
    env.page->on("sendMessage", support::PageReply::fail(r.page_error));
    auto job = env.job("j1", "a1", env.now());
    if (!r.final) env.rng.push(90); // the retry delay
    env.run(job);
    auto row = env.read("j1");
    if (!r.final) {
      EXPECT_EQ(row.status, "pending") << r.page_error;
      EXPECT_EQ(row.error, std::optional<std::string>(r.page_error));
      EXPECT_TRUE(env.notes().empty());
      continue;
    }
    const std::string error = std::string(scheduler::kMaybeSentNote) + r.page_error;
    EXPECT_EQ(row.status, "failed") << r.page_error;
    EXPECT_EQ(row.attempts, 1);
    EXPECT_EQ(row.error, std::optional<std::string>(error));
    EXPECT_EQ(row.error->rfind("Có thể tin đã đến người nhận dù báo lỗi", 0), 0u);
    auto shown = env.notes();
    ASSERT_EQ(shown.size(), 1u) << r.page_error;
    EXPECT_EQ(shown[0].body, "Người j1: " + error);
  }
}

// The row says the page was asked before the page is asked: a start after a
// crash in the middle of the call then knows the message may be out. A job
// that never reached its page says nothing of the kind.
TEST(RunJob, TheRowIsMarkedBeforeThePageIsAsked) {
  auto called_at = [](JobEnv& env) {
    return env.state->with_db([&](db::Connection& c) {
      db::Stmt st(c, "SELECT page_called_at FROM jobs WHERE id = 'j1'");
      EXPECT_TRUE(st.step());
      return st.opt_i64(0);
    });
  };
  {
    JobEnv env;
    std::optional<std::int64_t> seen;
    env.page->on("sendMessage", [&](const support::BridgeCall&) {
      seen = called_at(env);
      return support::PageReply::ok(true);
    });
    const auto t = env.now();
    env.run(env.job("j1", "a1", t));
    EXPECT_EQ(seen, std::optional<std::int64_t>(t));
  }
  {
    JobEnv env;
    env.ready_result = std::unexpected(std::string("Cửa sổ Zalo không sẵn sàng sau 60s"));
    auto f = env.start(env.job("j1", "a1", env.now()));
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(env.read("j1").status, "pending");
    EXPECT_EQ(called_at(env), std::nullopt);
  }
  {
    // The mark cannot be written: the page is not asked, the job retries.
    JobEnv env;
    env.state->with_db([&](db::Connection& c) {
      db::Stmt(c,
               "CREATE TRIGGER busy BEFORE UPDATE OF page_called_at ON jobs "
               "BEGIN SELECT RAISE(ABORT, 'database is locked'); END")
          .run();
    });
    env.rng.push(60);
    env.run(env.job("j1", "a1", env.now()));
    auto row = env.read("j1");
    EXPECT_EQ(row.status, "pending");
    EXPECT_EQ(row.error.value_or("").rfind("db: ", 0), 0u);
    EXPECT_NE(row.error.value_or("").find("database is locked"), std::string::npos);
    EXPECT_TRUE(env.page->calls("sendMessage").empty());
  }
}

// A page that is not ready was asked nothing: the job waits again (not
// failed, no attempt counted, its time kept, what the page needs as its
// error), the gate is let go at once, the account is held and the user told
// once per outage.
TEST(RunJob, APageThatIsNotReadyLeavesTheJobUntried) {
  struct Case {
    std::string error;
    std::string need; // in the notification
    std::string wait; // what an untried job shows while it waits
  };
  const Case cases[] = {
      {"Tài khoản chưa đăng nhập (đang ở trang QR)", "cần đăng nhập lại",
       "Đang chờ trang sẵn sàng: trang Zalo đang ở màn hình đăng nhập, cần đăng nhập lại (mở tab Zalo)"},
      {"Cửa sổ Zalo không sẵn sàng sau 60s (bridge không trả lời: Bridge không trả lời sau 3s (method status). Trang "
       "Zalo có thể chưa tải xong hoặc chưa đăng nhập.). Nếu Zalo đang tải, thử lại sau; nếu không, bấm 'Mở cửa sổ "
       "Zalo' hoặc tải lại trang Zalo.",
       "kiểm tra mạng", "Đang chờ trang sẵn sàng: trang Zalo không tải được hoặc không trả lời, hãy kiểm tra mạng"},
      {"Cửa sổ chính chưa sẵn sàng", "không mở được cửa sổ",
       "Đang chờ trang sẵn sàng: không mở được cửa sổ Zalo của tài khoản, mở tab Zalo để mở lại"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.need);
    JobEnv env;
    env.ready_result = std::unexpected(c.error);
    auto j1 = env.make_job("j1", "a1", env.now() - 30);
    j1.error = "Gián đoạn khi app tắt, sẽ gửi lại";
    env.job(j1);
    env.job("j2", "a1", env.now() - 20);
    // a job that failed once before keeps that failure
    auto j3 = env.make_job("j3", "a1", env.now() - 10);
    j3.attempts = 1;
    j3.error = "Không tìm thấy người nhận";
    env.job(j3);
    for (const char* id : {"j1", "j2", "j3"}) {
      auto f = env.start(env.read(id));
      ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << "no pause: nothing was sent";
      f.get();
      EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
    }
    EXPECT_TRUE(env.sleeper.requested().empty());
    auto row = env.read("j1");
    EXPECT_EQ(row.status, "pending");
    EXPECT_EQ(row.attempts, 0);
    EXPECT_EQ(row.run_at, j1.run_at);
    EXPECT_EQ(row.error, c.wait);
    EXPECT_EQ(env.read("j2").status, "pending");
    EXPECT_EQ(env.read("j2").error, c.wait);
    EXPECT_EQ(env.read("j3").status, "pending");
    EXPECT_EQ(env.read("j3").attempts, 1);
    EXPECT_EQ(env.read("j3").error, j3.error);
    EXPECT_TRUE(env.page->calls("sendMessage").empty());
    EXPECT_EQ(env.shell.events().count("jobs-changed"), 3u);
    EXPECT_TRUE(accounts::page_held(*env.state, "a1"));

    auto notes = env.notes();
    ASSERT_EQ(notes.size(), 1u) << "once for the outage, not once per job";
    EXPECT_EQ(notes[0].title, "Quorvane: tài khoản cần bạn xử lý");
    EXPECT_EQ(notes[0].body.rfind("Acc a1: ", 0), 0u) << notes[0].body;
    EXPECT_NE(notes[0].body.find(c.need), std::string::npos) << notes[0].body;

    // Once a run gets past the page, the outage is over: the next one is told.
    env.ready_result = {};
    env.run(env.read("j1"));
    EXPECT_EQ(env.read("j1").status, "done");
    EXPECT_EQ(env.read("j1").error, std::nullopt);
    EXPECT_FALSE(accounts::page_held(*env.state, "a1"));
    env.ready_result = std::unexpected(c.error);
    auto f = env.start(env.read("j2"));
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(env.notes().size(), 2u);
  }
}

// The user cancels or deletes the job while its run waits for the page: the
// page is not asked, and the row stays as the user left it.
TEST(RunJob, AJobCancelledOrDeletedWhileWaitingForThePageIsNotSent) {
  for (const char* sql : {"UPDATE jobs SET status = 'cancelled' WHERE id = 'j1'", "DELETE FROM jobs WHERE id = 'j1'"}) {
    SCOPED_TRACE(sql);
    JobEnv env;
    env.while_waiting = [&] { env.state->with_db([&](db::Connection& c) { db::Stmt(c, sql).run(); }); };
    auto f = env.start(env.job("j1", "a1", env.now()));
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    f.get();
    EXPECT_TRUE(env.page->calls("sendMessage").empty());
    EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
    auto rows = env.state->with_db([](db::Connection& c) { return *db::list_jobs(c, std::nullopt, std::nullopt, 10); });
    if (std::string(sql).starts_with("DELETE")) {
      EXPECT_TRUE(rows.empty());
    } else {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].status, "cancelled");
      EXPECT_EQ(rows[0].attempts, 0);
      EXPECT_EQ(rows[0].result, std::nullopt);
      EXPECT_EQ(rows[0].error, std::nullopt);
    }
    EXPECT_FALSE(accounts::page_held(*env.state, "a1"));
    EXPECT_TRUE(env.notes().empty());
  }
}

// What holds the account back, come while the run waited for its page, is
// looked at again when the page is ready, as the pick looked at it: the job
// goes back to pending untried with what it waits for as its error, the page
// is not asked, the gate is let go at once. A job the hold does not concern
// is sent.
TEST(RunJob, AnAccountHeldBackWhenThePageIsReadyKeepsTheJobUntried) {
  struct Case {
    std::string name;
    std::function<void(JobEnv&)> meanwhile;
    bool by_phone;
    std::optional<std::string> reason; // none: sent
  };
  auto sent_today = [](JobEnv& env, const char* id, bool by_phone) {
    auto j = env.make_job(id, "a1", env.now() - 600);
    j.status = "done";
    j.sent_at = env.now() - 60;
    if (by_phone) j.phone = "0912345678";
    env.job(j);
  };
  const std::vector<Case> cases = {
      {"paused", [](JobEnv& env) { env.setting("a1", "scheduler_paused", "1"); }, false,
       "Lịch gửi đang tạm dừng, chờ tiếp tục"},
      // quiet from 10:01; the page took a minute to be ready
      {"quiet hours begin", [](JobEnv& env) { env.clock.advance_secs(60); }, false,
       "Đang trong khung giờ im lặng, chờ hết giờ"},
      {"daily cap lowered",
       [&](JobEnv& env) {
         sent_today(env, "d1", false);
         env.setting("a1", "daily_cap", "1");
       },
       false, "Đã gửi đủ 1 tin hôm nay, chờ sang ngày mai"},
      {"phone cap lowered",
       [&](JobEnv& env) {
         sent_today(env, "d1", true);
         env.setting("a1", "phone_daily_cap", "1");
       },
       true, "Đã gửi đủ 1 tin tới số điện thoại hôm nay, chờ sang ngày mai"},
      {"phone cap, job without a phone",
       [&](JobEnv& env) {
         sent_today(env, "d1", true);
         env.setting("a1", "phone_daily_cap", "1");
       },
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobEnv env;
    env.setting("a1", "quiet_enabled", "1");
    env.setting("a1", "quiet_from", "10:01");
    env.setting("a1", "quiet_to", "07:00");
    auto j1 = env.make_job("j1", "a1", env.now() - 30);
    if (c.by_phone) j1.phone = "0912345679";
    env.job(j1);
    env.while_waiting = [&] { c.meanwhile(env); };
    auto f = env.start(env.read("j1"));
    if (!c.reason) {
      env.finish_pause(f);
      EXPECT_EQ(env.read("j1").status, "done");
      continue;
    }
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << "no pause: nothing was sent";
    f.get();
    EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
    EXPECT_TRUE(env.sleeper.requested().empty());
    EXPECT_TRUE(env.page->calls("sendMessage").empty());
    auto row = env.read("j1");
    EXPECT_EQ(row.status, "pending");
    EXPECT_EQ(row.attempts, 0);
    EXPECT_EQ(row.run_at, j1.run_at);
    EXPECT_EQ(row.error, c.reason);
    EXPECT_EQ(env.shell.events().count("jobs-changed"), 1u);
    EXPECT_FALSE(accounts::page_held(*env.state, "a1")) << "the page was ready";
    // Not handed to the page: a start after a crash would send it again.
    env.state->with_db([&](db::Connection& conn) {
      db::Stmt st(conn, "SELECT page_called_at FROM jobs WHERE id = 'j1'");
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.opt_i64(0), std::nullopt);
    });
  }
}

// The window went away between the wait and the send: the script never ran,
// so nothing was sent and the job waits again, untried.
TEST(RunJob, ASendThatCouldNotReachThePageLeavesTheJobUntried) {
  JobEnv env;
  env.while_waiting = [&] { ASSERT_TRUE(env.shell.close_webview("zalo-a1")); };
  auto job = env.job("j1", "a1", env.now());
  auto f = env.start(job);
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  auto row = env.read("j1");
  EXPECT_EQ(row.status, "pending");
  EXPECT_EQ(row.attempts, 0);
  EXPECT_EQ(row.run_at, job.run_at);
  EXPECT_TRUE(accounts::page_held(*env.state, "a1"));
  // It was not handed to the page: a start after a crash would send it.
  env.state->with_db([&](db::Connection& c) {
    db::Stmt st(c, "SELECT page_called_at FROM jobs WHERE id = 'j1'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.opt_i64(0), std::nullopt);
  });
}

TEST(RunJob, RealReadyWaitPollsThePageStatus) {
  JobEnv env;
  env.page->on("status", support::PageReply::ok({{"loggedIn", true}, {"host", "chat.zalo.me"}}));
  auto job = env.job("j1", "a1", env.now());
  env.state->with_db([&](db::Connection& c) {
    db::Stmt(c, "UPDATE jobs SET status = 'running' WHERE id = 'j1'").run();
  });
  auto guard = queue::try_take(env.state->gate, "a1", std::string(scheduler::kGateNote));
  ASSERT_TRUE(guard);
  auto seams = scheduler::default_job_seams(env.state);
  seams.rng = &env.rng;
  auto f = support::start(env.rt.executor(), scheduler::run_job(env.state, job, std::move(*guard), seams));
  env.finish_pause(f);
  EXPECT_EQ(env.page->calls("status").size(), 1u);
  EXPECT_EQ(env.read("j1").status, "done");
}

} // namespace
