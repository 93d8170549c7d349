// The post queue: scheduling, the steering commands, the listing limit,
// recording an outcome and the per-account posting state.
#include <fstream>

#include <gtest/gtest.h>

#include "facebook/posts.hpp"
#include "fbcore_fixture.hpp"
#include "queue/gate.hpp"

namespace {

using fbtest::Env;
using runtime::json;

// Holds what the queue tests share: Facebook account a1 with groups g1 to g3, a base request and
// two small helpers. A test takes req(), changes the fields it is about, calls a facebook::fb_*
// command on env.state, then checks the returned rows, the stored rows and the recorded events.
// Expected times are computed from env.now(), so they are compared exactly and not within a
// tolerance.
struct Queue : ::testing::Test {
  Env env;
  support::ScriptedRandom rng;
  std::vector<std::string> three;

  void SetUp() override {
    env.account("a1");
    for (const char* id : {"g1", "g2", "g3"}) {
      env.group(id, "a1", std::string("Nhóm ") + id);
      three.push_back(id);
    }
  }
  // Start time, gap and jitter stay unset, so a test that doesn't set them gets the defaults. The
  // text is padded on purpose: scheduling trims it but keeps {name} unexpanded, as the row test
  // checks.
  facebook::SchedulePosts req(std::vector<std::string> groups) {
    facebook::SchedulePosts r;
    r.account_id = "a1";
    r.group_ids = std::move(groups);
    r.text = "  Chào {name}  ";
    return r;
  }
  // One byte of text is enough, because the accepted case in the refusal test shows that
  // scheduling doesn't look at the file's contents.
  std::string image(const std::string& name) {
    auto p = env.dir / name;
    std::ofstream(p) << "x";
    return p.string();
  }
  std::vector<std::int64_t> run_ats(const std::vector<records::FbPost>& posts) {
    std::vector<std::int64_t> out;
    for (const auto& p : posts) out.push_back(p.run_at);
    return out;
  }
};

TEST_F(Queue, GapAndJitterRules) {
  // The request gives gap and jitter in minutes, while the expected values and the draws are in
  // seconds: a gap of 5000 becomes 300,000.
  struct Case {
    const char* what;
    std::optional<std::int64_t> gap_min, jitter_min;
    std::vector<std::int64_t> draws; // scripted jitter values
    std::int64_t gap_secs;
    std::optional<std::int64_t> jitter_hi; // range asked of the random source; none: no draw
  };
  // A gap of 0 or less is raised to 60 s and a negative jitter becomes 0. A jitter of 5000 minutes
  // would be 300,000 s, so it is cut to 86,400. With the defaults and draws of 100 and 1200, the
  // posts run at t0, t0 + 2800 and t0 + 6700.
  const std::vector<Case> cases = {
      {"defaults", std::nullopt, std::nullopt, {100, 1200}, 2700, 1200},
      {"gap 0 and no jitter", 0, 0, {}, 60, std::nullopt},
      {"negative gap and jitter", -5, -3, {}, 60, std::nullopt},
      {"large gap has no cap", 5000, 0, {}, 300'000, std::nullopt},
      {"jitter held to a day", 1, 5000, {86'400, 0}, 60, 86'400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own random source, so draws() holds this call's draws and not those of
    // earlier cases.
    support::ScriptedRandom r;
    for (auto d : c.draws) r.push(d);
    auto q = req(three);
    q.gap_min = c.gap_min;
    q.jitter_min = c.jitter_min;
    // Rows from earlier cases are still queued for the same groups, yet each call starts at the
    // current time again: a new batch isn't placed behind an older one.
    auto posts = facebook::fb_schedule_posts(*env.state, q, r);
    ASSERT_TRUE(posts) << posts.error();
    const auto t0 = env.now();
    const std::int64_t d1 = c.draws.size() > 0 ? c.draws[0] : 0, d2 = c.draws.size() > 1 ? c.draws[1] : 0;
    // Delays add up: the draw for the second post also moves the third, so posts keep their order
    // and at least the gap between them.
    EXPECT_EQ(run_ats(*posts), (std::vector<std::int64_t>{t0, t0 + c.gap_secs + d1, t0 + 2 * c.gap_secs + d1 + d2}));
    if (c.jitter_hi) {
      // Three posts need two draws, because the first one runs at t0 without jitter. The upper
      // bound can itself be drawn, as the scripted 1200 and 86,400 show.
      ASSERT_EQ(r.draws().size(), 2u);
      EXPECT_EQ(r.draws()[0], (std::pair<std::int64_t, std::int64_t>{0, *c.jitter_hi}));
    } else {
      // With zero jitter the random source must not be asked at all, not even for a range of 0 to
      // 0.
      EXPECT_TRUE(r.draws().empty());
    }
  }
}

TEST_F(Queue, ScheduledRowsCarryTheGroupTheProfileAndOneBatch) {
  // g2 comes first to show that rows follow the order of the request, not that of the ids.
  auto q = req({"g2", "g1"});
  q.start_at = env.now() + 3600;
  q.jitter_min = 0;
  auto posts = facebook::fb_schedule_posts(*env.state, q, rng);
  ASSERT_TRUE(posts) << posts.error();
  ASSERT_EQ(posts->size(), 2u);
  const auto& p = (*posts)[0];
  EXPECT_EQ(p.group_id, std::optional<std::string>("g2"));
  EXPECT_EQ(p.group_name, "Nhóm g2");
  EXPECT_EQ(p.group_url, "https://www.facebook.com/groups/fb-g2/");
  EXPECT_EQ(p.text, "Chào {name}");
  EXPECT_EQ(p.status, "queued");
  EXPECT_EQ(p.run_at, env.now() + 3600);
  // The request names no profile, so these values come from stored data. The post keeps its own
  // copy of them.
  EXPECT_EQ(p.profile_id, std::optional<std::string>("100"));
  EXPECT_EQ(p.profile_name, std::optional<std::string>("Lan Anh"));
  EXPECT_EQ(p.attempts, 0);
  ASSERT_TRUE(p.batch_id);
  // Both posts of one call share a batch id.
  EXPECT_EQ((*posts)[1].batch_id, p.batch_id);
  // Compares the whole stored record with the returned one, so a field that is returned but not
  // saved, or the reverse, fails here.
  EXPECT_EQ(env.read_post(p.id), std::optional<records::FbPost>(p));
  // One event for the call, not one per post, and it names the account.
  EXPECT_EQ(env.shell.events().payloads("fb-posts-changed"), (std::vector<json>{{{"accountId", "a1"}}}));
}

TEST_F(Queue, StartInThePastMeansNow) {
  auto q = req({"g1"});
  // A start one hour back is raised to the current time, so run_at never shows a moment before the
  // call.
  q.start_at = env.now() - 3600;
  auto posts = facebook::fb_schedule_posts(*env.state, q, rng);
  ASSERT_TRUE(posts);
  EXPECT_EQ(posts->at(0).run_at, env.now());
}

TEST_F(Queue, GroupsThatCannotTakeThePostAreLeftOutWithoutASlot) {
  // Three groups are unfit for different reasons: private and not joined, seen under another
  // profile (200, not 100), and closed to posting. "privjoined" is private too but still joined,
  // so privacy alone doesn't exclude a group.
  env.group("priv", "a1", "Riêng", [](auto& g) { g.privacy = "private"; g.joined = false; });
  env.group("other", "a1", "Hồ sơ khác", [](auto& g) { g.profile_id = "200"; });
  env.group("closed", "a1", "Không đăng", [](auto& g) { g.postable = false; });
  env.group("privjoined", "a1", "Riêng đã vào", [](auto& g) { g.privacy = "private"; });
  auto q = req({"priv", "other", "closed", "g1", "privjoined"});
  q.jitter_min = 0;
  auto posts = facebook::fb_schedule_posts(*env.state, q, rng);
  ASSERT_TRUE(posts) << posts.error();
  ASSERT_EQ(posts->size(), 2u);
  EXPECT_EQ(posts->at(0).group_id, std::optional<std::string>("g1"));
  EXPECT_EQ(posts->at(0).run_at, env.now()); // the first accepted one gets t0
  // One default gap of 45 minutes after g1. If the three groups left out had used slots, g1 itself
  // would have been at t0 + 8100.
  EXPECT_EQ(posts->at(1).run_at, env.now() + 2700);

  env.shell.events().clear();
  // When no group is fit the call still succeeds with an empty list, and it still sends the change
  // event. An unknown group id, in contrast, is an error.
  auto none = facebook::fb_schedule_posts(*env.state, req({"priv", "other"}), rng);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(env.shell.events().count("fb-posts-changed"), 1u);
}

// All of a call's posts or none: the user fixes the list and calls again, and
// the groups before the unknown one must not get the post twice.
TEST_F(Queue, MissingGroupRefusesTheWholeCall) {
  // The unknown id stands after two good ones, so a version that inserted rows as it went would
  // leave g1 and g2 queued.
  auto r = facebook::fb_schedule_posts(*env.state, req({"g1", "g2", "nope", "g3"}), rng);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Không tìm thấy nhóm nope, đồng bộ lại danh sách");
  auto listed = facebook::fb_list_posts(*env.state, "a1", std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(env.shell.events().count("fb-posts-changed"), 0u);

  auto again = facebook::fb_schedule_posts(*env.state, req({"g1", "g2", "g3"}), rng);
  ASSERT_TRUE(again) << again.error();
  listed = facebook::fb_list_posts(*env.state, "a1", std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 3u);
}

TEST_F(Queue, RefusalsInTheirOrder) {
  // A Zalo account lets the wrong-kind refusal be told apart from the one for a missing account.
  env.account("z1", "zalo");
  const std::string img = image("a.jpg");
  // The same path is repeated, so the limit of 10 counts entries and not distinct files.
  std::vector<std::string> eleven(11, img), ten(10, img);
  struct Case {
    const char* what;
    std::function<void(facebook::SchedulePosts&)> edit;
    std::string error; // empty: accepted
  };
  // Cases that break two rules fix which check answers first: the image limit comes before the
  // empty group list, and the file check before the account lookup. In the folder case the first
  // image is fine, so the error must name the entry that failed and not simply the first one.
  const std::vector<Case> cases = {
      {"blanks only", [](auto& q) { q.text = " \n\t "; }, "Nhập nội dung hoặc chọn ảnh"},
      {"11 images, no text", [&](auto& q) { q.text = ""; q.images = eleven; }, "Tối đa 10 ảnh một bài"},
      {"11 images and no groups", [&](auto& q) { q.images = eleven; q.group_ids.clear(); }, "Tối đa 10 ảnh một bài"},
      {"no groups", [](auto& q) { q.group_ids.clear(); }, "Chọn ít nhất một nhóm"},
      {"a folder", [&](auto& q) { q.images = {img, env.dir.string()}; }, "Không thấy file ảnh " + env.dir.string()},
      {"a missing file", [](auto& q) { q.images = {"/nope/b.png"}; }, "Không thấy file ảnh /nope/b.png"},
      {"missing file before the account", [](auto& q) { q.images = {"x.png"}; q.account_id = "none"; },
       "Không thấy file ảnh x.png"},
      {"no account", [](auto& q) { q.account_id = "none"; }, "Không tìm thấy tài khoản"},
      {"a Zalo account", [](auto& q) { q.account_id = "z1"; }, "Tài khoản này không phải Facebook"},
      {"10 images, no text", [&](auto& q) { q.text = ""; q.images = ten; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    env.shell.events().clear();
    auto q = req({"g1"});
    c.edit(q);
    auto r = facebook::fb_schedule_posts(*env.state, q, rng);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->at(0).images.size(), 10u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(env.shell.events().count("fb-posts-changed"), 0u);
    }
  }
}

TEST_F(Queue, SteeringCommandsByStatus) {
  auto g = env.read_group("a1", "g1");
  // now_moves and cancels are the row counts returned by fb_post_now and fb_cancel_post, so 0
  // means that the status didn't allow the change, not that the call failed.
  struct Case {
    const char* status;
    bool at_page; // in posting, its run has asked the page to publish it
    std::int64_t now_moves, cancels;
    bool delete_refused;
  };
  // A post in posting whose run still waits for its page is cancelled and
  // deleted like a queued one; once the page is asked, it is left to finish.
  const std::vector<Case> cases = {
      {"queued", false, 1, 1, false},  {"failed", false, 1, 0, false},   {"cancelled", false, 1, 0, false},
      {"skipped", false, 1, 0, false}, {"posting", false, 1, 1, false},  {"posting", true, 1, 0, true},
      {"posted", false, 0, 0, false},  {"pending_approval", false, 0, 0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.at_page ? " at the page" : ""));
    const std::string id = "p" + std::to_string(++n);
    const std::string other = id + "x";
    // Two equal rows per case: fb_post_now acts on id, while cancel and delete act on other. With
    // a single row, posting now would requeue it and cancel would no longer see the status under
    // test.
    for (const auto& pid : {id, other})
      env.post(pid, "a1", g, env.now() + 900, [&](auto& p) {
        p.status = c.status;
        p.error = "[lần 2 · x] lỗi";
        p.attempts = 2;
      });
    // Only other is handed to the page; id stays a plain row in posting. The result of 1 confirms
    // that the handover matched a row, since a silent miss would turn this into the case before
    // it.
    if (c.at_page)
      env.state->with_db([&](db::Connection& conn) { ASSERT_EQ(db::hand_fb_post_to_page(conn, other, env.now()), 1); });
    env.shell.events().clear();

    auto moved = facebook::fb_post_now(*env.state, id);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, c.now_moves);
    auto row = env.read_post(id);
    if (c.now_moves) {
      // Posting now requeues the row at the current time and clears the old error, but keeps the
      // attempts at 2 instead of starting the count afresh.
      EXPECT_EQ(row->status, "queued");
      EXPECT_EQ(row->run_at, env.now());
      EXPECT_EQ(row->error, std::nullopt);
      EXPECT_EQ(row->attempts, 2);
    } else {
      EXPECT_EQ(row->status, c.status);
    }

    auto cancelled = facebook::fb_cancel_post(*env.state, other);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, c.cancels);
    // Both commands send an event even when they changed no row, as for "posted". The payload is
    // an empty object, unlike the one from scheduling, which names the account.
    EXPECT_EQ(env.shell.events().payloads("fb-posts-changed"), (std::vector<json>{json::object(), json::object()}));

    auto deleted = facebook::fb_delete_post(*env.state, other);
    // A cancel that worked has already changed the row by now, so delete sees "cancelled" there.
    // Only the row that the page was asked to publish refuses and stays stored.
    if (c.delete_refused) {
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error(), "Bài đang được đăng, chờ xong rồi xoá");
      EXPECT_TRUE(env.read_post(other));
    } else {
      ASSERT_TRUE(deleted);
      EXPECT_EQ(*deleted, 1);
      EXPECT_FALSE(env.read_post(other));
    }
  }
  // An unknown id is no error; it just deletes 0 rows.
  auto none = facebook::fb_delete_post(*env.state, "no-such-post");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
}

TEST_F(Queue, ListingLimit) {
  auto g = env.read_group("a1", "g1");
  // Rows are inserted directly, in one transaction. 2001 is one more than the largest listing, so
  // the cap can be seen, and created_at rises with i, which makes p2000 the newest.
  env.state->with_db([&](db::Connection& c) {
    db::Tx tx(c);
    for (int i = 0; i < 2001; ++i) {
      records::FbPost p;
      p.id = "p" + std::to_string(i);
      p.account_id = "a1";
      p.group_name = g.name;
      p.group_url = g.url;
      p.created_at = 1000 + i;
      ASSERT_TRUE(db::insert_fb_post(c, p));
    }
    tx.commit();
  });
  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t rows;
  };
  // The limit is held between 1 and 2000 and defaults to 200. So 0 and -4 both give one row, not
  // none and not everything.
  for (const auto& c : std::vector<Case>{{std::nullopt, 200}, {0, 1}, {-4, 1}, {5000, 2000}, {7, 7}}) {
    auto rows = facebook::fb_list_posts(*env.state, "a1", c.limit);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), c.rows);
  }
  EXPECT_EQ(facebook::fb_list_posts(*env.state, "a1", 2)->at(0).id, "p2000"); // newest first
}

TEST_F(Queue, RecordingOutcomes) {
  // The last fields describe the group after recording: joined, postable, and whether its
  // last-posted time was set.
  struct Case {
    const char* what;
    facebook::PostOutcome outcome;
    std::string status;
    std::optional<std::string> error, url;
    bool posted_at;
    std::optional<bool> joined, postable;
    bool last_posted;
  };
  const json ok_pending = {{"posted", true}, {"pending", true}, {"postUrl", "https://fb/p/1"}};
  // Leading SKIP: marks and outer spaces are stripped, even when doubled, while a plain failure
  // keeps its text. A skip also fills posted_at and marks the group as not postable; a failure
  // leaves both unset. The last case is strict about types: "true" as text isn't a pending flag,
  // and the number 5 isn't an address, so the post counts as posted without a url.
  const std::vector<Case> cases = {
      {"skip", std::unexpected(std::string("SKIP: nhóm riêng tư, chưa tham gia")), "skipped",
       "nhóm riêng tư, chưa tham gia", std::nullopt, true, false, false, false},
      {"skip twice", std::unexpected(std::string("SKIP:SKIP:  nhóm riêng tư, chưa tham gia ")), "skipped",
       "nhóm riêng tư, chưa tham gia", std::nullopt, true, false, false, false},
      {"failure", std::unexpected(std::string("[lần 3 · t] hỏng")), "failed", "[lần 3 · t] hỏng", std::nullopt,
       false, false, std::nullopt, false},
      {"pending approval", ok_pending, "pending_approval", std::nullopt, "https://fb/p/1", true, true, true, true},
      {"pending as text", json{{"posted", true}, {"pending", "true"}, {"postUrl", 5}}, "posted", std::nullopt,
       std::nullopt, true, true, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string gid = "r" + std::to_string(++n);
    // The group starts as not joined, so a success has to turn joined to true: having posted there
    // proves membership.
    auto g = env.group(gid, "a1", "Nhóm " + gid, [](auto& g) { g.joined = false; });
    auto p = env.post("post-" + gid, "a1", g, env.now(), [](auto& p) { p.status = "posting"; });
    // Moves the clock away from the time the row was made, so the recorded times must come from
    // the moment of recording.
    env.clock.advance_secs(10);
    facebook::record_post_result(*env.state, p, c.outcome);
    auto row = env.read_post(p.id);
    EXPECT_EQ(row->status, c.status);
    EXPECT_EQ(row->error, c.error);
    EXPECT_EQ(row->post_url, c.url);
    EXPECT_EQ(row->posted_at, c.posted_at ? std::optional<std::int64_t>(env.now()) : std::nullopt);
    auto after = env.read_group("a1", gid);
    EXPECT_EQ(after.joined, c.joined);
    EXPECT_EQ(after.postable, c.postable);
    EXPECT_EQ(after.last_posted_at, c.last_posted ? std::optional<std::int64_t>(env.now()) : std::nullopt);
  }
}

TEST_F(Queue, SchedulerInfo) {
  auto g = env.read_group("a1", "g1");
  // Two queued rows, one ahead and one overdue by 20 s. The next run is the earliest of them, even
  // when it lies in the past.
  env.post("q1", "a1", g, env.now() + 50);
  env.post("q2", "a1", g, env.now() - 20);
  env.post("done", "a1", g, env.now(), [&](auto& p) { p.status = "posted"; p.posted_at = env.now(); });
  // Posted exactly one day earlier, so it doesn't count for today. The "run" row below does count
  // although it is still in posting, because its posted_at is set: together with "done" that makes
  // 2.
  env.post("old", "a1", g, env.now(), [&](auto& p) { p.status = "posted"; p.posted_at = env.now() - 86'400; });
  env.post("run", "a1", g, env.now(), [&](auto& p) { p.status = "posting"; p.posted_at = env.now(); });
  // The cap equals today's count, so 2 of 2 is already capped. Quiet hours are switched off to
  // keep quietNow independent of the clock.
  env.setting("a1", "fb_daily_cap", "2");
  env.setting("a1", "quiet_enabled", "0");

  auto info = facebook::fb_scheduler_info(*env.state, "a1");
  // The comparison is on the dumped text, so key names, key order and value types are all fixed by
  // it.
  EXPECT_EQ(records::to_json(info).dump(),
            R"({"paused":false,"quietNow":false,"dailyCap":2,"postedToday":2,"capped":true,"queued":2,)"
            R"("nextRunAt":)" + std::to_string(env.now() - 20) + R"(,"busy":false})");

  env.setting("a1", "fb_daily_cap", "0");
  env.setting("a1", "scheduler_paused", "1");
  // Holding the gate by hand is what makes the account busy; no command is running. Resetting the
  // guard gives it back.
  auto guard = queue::try_take(env.state->gate, "a1", "khác");
  info = facebook::fb_scheduler_info(*env.state, "a1");
  EXPECT_FALSE(info.capped) << "cap 0 means no cap";
  EXPECT_TRUE(info.paused);
  EXPECT_TRUE(info.busy);
  guard.reset();
  EXPECT_FALSE(facebook::fb_scheduler_info(*env.state, "a1").busy);

  // Quiet hours are on by default for a Facebook account; no such account
  // gives the defaults and zero counts.
  env.setting("a1", "quiet_enabled", "1");
  // The fixture clock's time of day must fall inside this window, so a change of its start time
  // means changing these bounds as well.
  env.setting("a1", "quiet_from", "09:00");
  env.setting("a1", "quiet_to", "11:00");
  EXPECT_TRUE(facebook::fb_scheduler_info(*env.state, "a1").quiet_now);
  EXPECT_EQ(records::to_json(facebook::fb_scheduler_info(*env.state, "nobody")).dump(),
            R"({"paused":false,"quietNow":false,"dailyCap":50,"postedToday":0,"capped":false,"queued":0,)"
            R"("nextRunAt":null,"busy":false})");
}

} // namespace
