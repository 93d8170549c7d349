// The immediate post and the post-to-group routine under it, against a fake
// Facebook page: what the page is asked, what is stored, what is returned.
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "facebook/create_post.hpp"
#include "facebook/routine.hpp"
#include "fbcore_fixture.hpp"
#include "queue/gate.hpp"
#include "support/files.hpp"

namespace {

using namespace std::chrono_literals;
using fbtest::Env;
using runtime::json;

// Baseline for the tests here: a logged-in account, one group read under the same profile id as
// the page reports, and an open view, so create(req()) succeeds unless a test changes something. A
// failure in a test therefore comes from the one thing it altered.
struct Post : ::testing::Test {
  Env env;
  records::Account acc;
  records::FbGroup g;
  void SetUp() override {
    acc = env.account("a1");
    // Profile id 100 equals the account's default and the page's fbProfileId. With another id,
    // such as the 555 used further down, the request is refused before a row is stored.
    g = env.group("g1", "a1", "Hội Yêu Hoa", [](auto& g) { g.profile_id = "100"; });
    env.open_page("a1");
  }
  // The text carries outer spaces and a {name} placeholder on purpose. The stored row keeps the
  // trimmed "Chào {name}", while the page receives "Chào Hội Yêu Hoa", so trimming and
  // substitution can be checked apart.
  facebook::CreatePost req(bool dry = false) {
    return facebook::CreatePost{"a1", "g1", "  Chào {name}  ", {}, dry};
  }
  std::expected<records::FbPost, std::string> create(facebook::CreatePost r) {
    return env.run(facebook::fb_create_post(*env.state, std::move(r)));
  }
  // Overlays the given fields on a reply for a joined, public, postable group and replaces the
  // whole previous reply. Changes don't add up across calls: group_state({}) brings back the plain
  // joined group. The lock is the one the page's handlers take when they read the reply.
  void group_state(json fields) {
    json st = {{"url", g.url}, {"privacy", "public"}, {"members", "3,6K"}, {"joined", true},
               {"pending", false}, {"canPost", true}, {"unavailable", false}};
    for (auto& [k, v] : fields.items()) st[k] = v;
    std::lock_guard lock(env.fb.mu);
    env.fb.group_state = support::PageReply::ok(st);
  }
  // Method names in call order, so a test can assert both which steps ran and that no extra one
  // slipped in between.
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& c : env.page->calls()) out.push_back(c.method);
    return out;
  }
};

TEST_F(Post, RealPostIsStoredPostingThenPosted) {
  auto r = create(req());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, "posted");
  EXPECT_EQ(r->post_url, std::optional<std::string>("https://www.facebook.com/groups/g1/posts/9"));
  // The fake clock moves only when something sleeps, so equality with now() after the call means
  // the time was stamped after the last sleep that changed the second.
  EXPECT_EQ(r->posted_at, std::optional<std::int64_t>(env.now()));
  EXPECT_EQ(r->text, "Chào {name}");
  EXPECT_EQ(r->batch_id, std::nullopt);
  // The returned row must equal the stored one in full; a field set only on the returned copy, or
  // only in the database, fails here.
  EXPECT_EQ(env.read_post(r->id), std::optional<records::FbPost>(*r));
  // Status is asked both before and after the navigation, and the group state is read before
  // anything is typed. The exact list also proves that a joined group gets no joinGroup and a
  // matching identity no switchProfile.
  EXPECT_EQ(methods(), (std::vector<std::string>{"status", "navigate", "status", "groupState", "createPost"}));
  const auto params = env.page->calls("createPost").at(0).params;
  EXPECT_EQ(params, (json{{"text", "Chào Hội Yêu Hoa"},
                          {"images", json::array()},
                          {"dryRun", false},
                          {"profileUrl", "https://www.facebook.com/me/"},
                          {"profileName", "Lan Anh"}}));
  // The first posts event announces the row stored as "posting", the second its outcome. The
  // groups event follows because the post also changes the group's own row.
  EXPECT_EQ(env.shell.events().names(),
            (std::vector<std::string>{"fb-posts-changed", "fb-posts-changed", "fb-groups-changed"}));
  auto grp = env.read_group("a1", "g1");
  EXPECT_EQ(grp.last_posted_at, std::optional<std::int64_t>(env.now()));
  EXPECT_EQ(grp.postable, std::optional<bool>(true));
  // The gate must already be free when the coroutine returns, or the account's next job would find
  // it busy.
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
}

// A post waiting for a group admin still counts as made: posted_at and the group's last_posted_at
// are both set, although the page gave no address. Only the status tells it apart from a visible
// post.
TEST_F(Post, PendingApprovalReturnsTheStoredRow) {
  {
    std::lock_guard lock(env.fb.mu);
    env.fb.create = support::PageReply::ok({{"posted", true}, {"pending", true}, {"postUrl", nullptr}});
  }
  auto r = create(req());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, "pending_approval");
  EXPECT_EQ(r->posted_at, std::optional<std::int64_t>(env.now()));
  auto grp = env.read_group("a1", "g1");
  EXPECT_EQ(grp.last_posted_at, std::optional<std::int64_t>(env.now()));
  EXPECT_TRUE(grp.joined);
}

// A dry run returns a row that is not saved and sends no posts event. Its summary travels in the
// error field even though the call succeeds, so a filled error alone does not mean failure.
TEST_F(Post, DryRuns) {
  {
    std::lock_guard lock(env.fb.mu);
    env.fb.create = support::PageReply::ok({{"dryRun", true}, {"typedChars", 14}, {"attached", 2}, {"closed", true}});
  }
  auto ok = create(req(true));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, "dry_run");
  // The numbers come straight from the reply: typedChars 14 and attached 2 give "gõ 14 ký tự, đính
  // 2 ảnh". They need not match the request, which has no images.
  EXPECT_EQ(ok->error, std::optional<std::string>("Thử khô: gõ 14 ký tự, đính 2 ảnh, nút Đăng sáng, đã đóng hộp soạn"));
  EXPECT_EQ(env.page->calls("createPost").at(0).params["dryRun"], true);
  EXPECT_FALSE(env.read_post(ok->id));
  EXPECT_EQ(env.shell.events().count("fb-posts-changed"), 0u);

  // Not joined: never joins; the reason without "SKIP:".
  group_state({{"joined", false}});
  auto public_group = create(req(true));
  ASSERT_FALSE(public_group);
  EXPECT_EQ(public_group.error(), "chưa tham gia nhóm (thử khô không tự tham gia)");
  // The private case gives a different reason from the public one: a real run would also stop
  // there, whereas for the public group only the dry run holds back from joining.
  group_state({{"joined", false}, {"privacy", "private"}});
  auto private_group = create(req(true));
  ASSERT_FALSE(private_group);
  EXPECT_EQ(private_group.error(), "nhóm riêng tư, chưa tham gia");
  EXPECT_TRUE(env.page->calls("joinGroup").empty());

  // A reply without the counts.
  group_state({});
  {
    std::lock_guard lock(env.fb.mu);
    // typedChars has the wrong type and attached is absent. Both must read as 0 in the summary
    // instead of throwing or failing the run.
    env.fb.create = support::PageReply::ok({{"dryRun", true}, {"typedChars", "x"}});
  }
  auto bare = create(req(true));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->error, std::optional<std::string>("Thử khô: gõ 0 ký tự, đính 0 ảnh, nút Đăng sáng, đã đóng hộp soạn"));
  EXPECT_EQ(env.shell.events().count("fb-posts-changed"), 0u);
}

// The same reason takes two forms: the caller gets it with the "SKIP: " prefix, while the row
// drops the prefix and holds status "skipped". The group is also marked not postable, which is
// what raises the single groups event.
TEST_F(Post, UnavailableGroupFailsWithTheSkipTextAndStoresSkipped) {
  group_state({{"unavailable", true}});
  auto r = create(req());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SKIP: nhóm không tồn tại hoặc không xem được");
  auto rows = env.state->with_db([&](db::Connection& c) { return *db::list_fb_posts(c, "a1", 10); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "skipped");
  EXPECT_EQ(rows[0].error, std::optional<std::string>("nhóm không tồn tại hoặc không xem được"));
  EXPECT_EQ(env.read_group("a1", "g1").postable, std::optional<bool>(false));
  EXPECT_EQ(env.shell.events().count("fb-groups-changed"), 1u);
}

// These refusals come before the row is inserted, so they leave no row, no event and no page call.
// The order of checks matters too: the first case has both too many images and an unknown group,
// and the image limit must win.
TEST_F(Post, RefusedBeforeAnythingIsStored) {
  env.account("z1", "zalo");
  env.group("other", "a1", "Nhóm khác", [](auto& g) { g.profile_id = "555"; });
  // Eleven is one over the limit of ten. The path does not exist, so getting the limit message
  // also shows that the count is checked before any file is opened.
  std::vector<std::string> eleven(11, "/nope.png");
  struct Case {
    const char* what;
    facebook::CreatePost r;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"11 images before the group", {"a1", "missing", "x", eleven, false}, "Tối đa 10 ảnh một bài"},
      {"nothing to post", {"a1", "g1", "  ", {}, false}, "Nhập nội dung hoặc chọn ảnh"},
      {"no account", {"nobody", "g1", "x", {}, false}, "Không tìm thấy tài khoản"},
      {"a Zalo account", {"z1", "g1", "x", {}, false}, "Tài khoản này không phải Facebook"},
      {"no such group", {"a1", "missing", "x", {}, false}, "Không tìm thấy nhóm, đồng bộ lại danh sách nhóm"},
      {"read under another identity", {"a1", "other", "x", {}, false},
       "Nhóm này được đọc dưới hồ sơ khác (id 555); Facebook đang dùng \"Lan Anh\". Chuyển hồ sơ trong tab "
       "Facebook hoặc đọc lại danh sách nhóm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = create(c.r);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(env.shell.events().all().empty());
  EXPECT_TRUE(env.page->calls().empty());
  EXPECT_TRUE(env.state->with_db([&](db::Connection& c) { return db::list_fb_posts(c, "a1", 10)->empty(); }));
}

// Unlike the refusals above, an unreadable image is found after the row is stored, so the row
// stays behind as "failed" with no posted_at.
TEST_F(Post, MissingImageFailsBeforeThePageIsTouched) {
  // The view is closed first so that has_webview below can reveal whether the run reopened it. The
  // fixture's own pointer keeps the fake page's call list readable after the close.
  ASSERT_TRUE(env.shell.close_webview("zalo-a1"));
  auto r = create(facebook::CreatePost{"a1", "g1", "x", {"/nope/a.png"}, false});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("đọc ảnh /nope/a.png: ")) << r.error();
  EXPECT_FALSE(env.shell.has_webview("zalo-a1"));
  EXPECT_TRUE(env.page->calls().empty());
  auto rows = env.state->with_db([&](db::Connection& c) { return *db::list_fb_posts(c, "a1", 10); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "failed");
  EXPECT_EQ(rows[0].posted_at, std::nullopt);
}

// Each path would do harm if simply read: /dev/zero has no end, a directory has no contents to
// load, and the large file would fill memory. They must be turned down by type or size alone.
TEST_F(Post, DevicesFoldersAndHugeImagesAreRefusedWithoutBeingRead) {
  const auto huge = env.dir / "huge.jpg";
  // 1 << 40 bytes is 1 TiB, far above the 40MB total, so only a check of the size made before
  // loading can answer in reasonable time.
  support::sparse_file(huge, 1ull << 40);
  const struct {
    std::string path, error;
  } cases[] = {
      {"/dev/zero", "đọc ảnh /dev/zero: không phải tệp thông thường"},
      {env.dir.string(), "đọc ảnh " + env.dir.string() + ": Is a directory"},
      {huge.string(), "Tổng dung lượng ảnh vượt 40MB"},
  };
  for (const auto& c : cases) {
    auto r = create(facebook::CreatePost{"a1", "g1", "x", {c.path}, false});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(env.page->calls("createPost").empty());
}

// Empty text is accepted when there is an image. The three bytes "abc" become the four base64
// characters "YWJj", and the upper-case .JPG extension must still map to image/jpeg while the name
// keeps its case.
TEST_F(Post, ImagesGoToThePageAsData) {
  const auto path = env.dir / "hoa.JPG";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // post reads the file.
  std::ofstream(path) << "abc";
  auto r = create(facebook::CreatePost{"a1", "g1", "", {path.string()}, false});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(env.page->calls("createPost").at(0).params["images"],
            (json::array({{{"b64", "YWJj"}, {"mime", "image/jpeg"}, {"name", "hoa.JPG"}}})));
}

// The row is stored before the account's gate is taken. A user who posts while another job runs
// sees a "posting" row at once, and the page stays untouched until that job lets go.
TEST_F(Post, WaitsBehindTheAutomationHoldingTheGate) {
  auto held = queue::try_take(env.state->gate, "a1", "Đang đồng bộ");
  ASSERT_TRUE(held);
  auto f = support::start(env.rt.executor(), facebook::fb_create_post(*env.state, req()));
  // The event is the signal that the row exists; checking the table without waiting for it would
  // race with the coroutine on the runtime's threads.
  ASSERT_TRUE(env.shell.events().wait_for("fb-posts-changed"));
  // A short wait in real time: the future must still be pending, which shows the coroutine is held
  // by the gate and not by a simulated sleep, since those end at once.
  EXPECT_EQ(f.wait_for(100ms), std::future_status::timeout);
  auto rows = env.state->with_db([&](db::Connection& c) { return *db::list_fb_posts(c, "a1", 10); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "posting");
  EXPECT_TRUE(env.page->calls().empty());
  // Dropping the hold frees the gate, and the waiting post goes on from here.
  held.reset();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  auto r = f.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, "posted");
  // The front entry must be the post's, since it was the last to hold the gate, and its note
  // carries the group's name.
  auto history = queue::snapshot(env.state->gate).history;
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.front().note, "Đang đăng bài vào nhóm Hội Yêu Hoa");
}

// ---- the routine's own steps

struct Routine : Post {
  // Scripted draws stand in for randomness, so a test can push a value and then look for its
  // effect.
  support::ScriptedRandom rng;
  // Stores a row that is already "posting", the state the immediate post gives its row. The id is
  // p1 unless edit changes it, so a test that calls this again first deletes the earlier row.
  records::FbPost make(std::function<void(records::FbPost&)> edit = {}) {
    return env.post("p1", "a1", g, env.now(), [&](auto& p) {
      p.status = "posting";
      if (edit) edit(p);
    });
  }
  // Calls the routine directly, so errors arrive as the routine forms them, with the "SKIP:"
  // prefix or the step note still attached.
  facebook::PostOutcome run(const records::FbPost& p, bool dry = false) {
    return env.run(facebook::post_to_group(*env.state, acc, p, dry, rng));
  }
};

TEST_F(Routine, JoinsAPublicGroupFirst) {
  group_state({{"joined", false}, {"privacy", "public"}});
  // Samples the stored joined flag from inside createPost. Reading it after the run could not tell
  // whether the join was saved before the post or together with its outcome.
  auto seen_joined = std::make_shared<std::optional<bool>>();
  env.page->on("createPost", [&, seen_joined](const support::BridgeCall&) {
    *seen_joined = env.read_group("a1", "g1").joined;
    return support::PageReply::ok({{"posted", true}});
  });
  rng.push(2100);
  auto r = run(make());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*seen_joined, std::optional<bool>(true));
  EXPECT_EQ(methods(), (std::vector<std::string>{"status", "navigate", "status", "groupState", "joinGroup",
                                                 "createPost"}));
  // The pushed draw of 2100 must turn up among the requested sleeps, which ties the random value
  // to a pause in the join path. Other sleeps may surround it, so only its presence is checked.
  auto sleeps = env.sleeper.requested();
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 2100u), sleeps.end());
}

// Walks the choice made after the group state is read: post, skip or join first. An unavailable
// group, a waiting request and a private unjoined group stop without a joinGroup call; only a
// public unjoined group is joined.
TEST_F(Routine, GroupDecisions) {
  struct Case {
    const char* what;
    json state;
    // When empty, the page answers "joined". Cases that must not join leave it empty, and
    // joined_call then proves the method was not used.
    std::optional<support::PageReply> join;
    std::string error; // empty: posted
    bool joined_call;
    std::optional<bool> joined_after;
    std::string privacy_after;
  };
  // The states are overlays on group_state's joined, public reply, so {"joined", false} alone
  // means a public group not yet joined. Skips come back bare, while a failed join call carries
  // the step note.
  const std::vector<Case> cases = {
      {"joined: posted without a join", {{"joined", true}, {"privacy", "private"}}, {}, "", false, true, "private"},
      {"no privacy keeps the stored one", {{"joined", true}, {"privacy", nullptr}}, {}, "", false, true, "public"},
      {"unknown keeps the stored one", {{"joined", true}, {"privacy", "unknown"}}, {}, "", false, true, "public"},
      {"gone", {{"unavailable", true}, {"joined", false}}, {}, "SKIP: nhóm không tồn tại hoặc không xem được", false,
       false, "public"},
      {"request waiting", {{"pending", true}, {"joined", false}}, {},
       "SKIP: đã gửi yêu cầu tham gia, chờ quản trị viên duyệt", false, false, "public"},
      {"private, not joined", {{"joined", false}, {"privacy", "private"}}, {}, "SKIP: nhóm riêng tư, chưa tham gia",
       false, false, "private"},
      {"join pending", {{"joined", false}}, support::PageReply::ok("pending"),
       "SKIP: đã gửi yêu cầu tham gia, chờ quản trị viên duyệt", true, false, "public"},
      {"join questions", {{"joined", false}}, support::PageReply::ok("questions"),
       "SKIP: nhóm hỏi câu hỏi khi tham gia, bạn vào nhóm bằng tay trước", true, false, "public"},
      {"join not a text", {{"joined", false}}, support::PageReply::ok(json{{"x", 1}}),
       "SKIP: không tham gia được nhóm", true, false, "public"},
      {"join fails", {{"joined", false}}, support::PageReply::fail("hỏng"), "hỏng\n• bước: bấm Tham gia nhóm", true,
       false, "public"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the reused post id and puts the group back to not joined and public, so joined_after
    // and privacy_after can only come from the current case.
    env.state->with_db([&](db::Connection& conn) {
      db::Stmt(conn, "DELETE FROM fb_posts").run();
      db::Stmt(conn, "UPDATE fb_groups SET joined = 0, privacy = 'public'").run();
    });
    group_state(c.state);
    {
      std::lock_guard lock(env.fb.mu);
      env.fb.join = c.join.value_or(support::PageReply::ok("joined"));
    }
    // The page's call list grows over the whole loop, so each case compares the count before and
    // after its own run.
    const auto joins = env.page->calls("joinGroup").size();
    auto r = run(make());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(env.page->calls("joinGroup").size() - joins, c.joined_call ? 1u : 0u);
    auto grp = env.read_group("a1", "g1");
    EXPECT_EQ(grp.joined, c.joined_after);
    EXPECT_EQ(grp.privacy, c.privacy_after);
  }
}

// A group stored as private and not joined, whose page cannot tell its
// privacy this time: the stored privacy stays, so scheduling still leaves the
// group out.
TEST_F(Routine, UnknownPrivacyNeverReplacesAKnownOne) {
  env.state->with_db([&](db::Connection& c) {
    db::Stmt(c, "UPDATE fb_groups SET privacy = 'private', joined = 0").run();
  });
  // A page that reports "unknown" is not treated as private: the routine goes on to joinGroup,
  // which is why the next step sets a reply for it.
  group_state({{"joined", false}, {"privacy", "unknown"}});
  {
    std::lock_guard lock(env.fb.mu);
    env.fb.join = support::PageReply::ok("pending");
  }
  auto r = run(make());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SKIP: đã gửi yêu cầu tham gia, chờ quản trị viên duyệt");
  auto grp = env.read_group("a1", "g1");
  EXPECT_EQ(grp.privacy, "private");
  EXPECT_FALSE(grp.joined);

  // The stored "private" and not joined must keep the group out of scheduling. With g1 as the only
  // group asked for, the call succeeds with an empty list and is not an error.
  facebook::SchedulePosts q;
  q.account_id = "a1";
  q.group_ids = {"g1"};
  q.text = "Chào";
  auto queued = facebook::fb_schedule_posts(*env.state, q, rng);
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_TRUE(queued->empty());
}

// A failure gets a line naming the step it happened in, while a "SKIP:" reason passes through
// unchanged. The routine works from the record it is given, so the same p can be run several
// times.
TEST_F(Routine, StepNotes) {
  auto p = make();
  env.page->on("groupState", support::PageReply::fail("lỗi trang"));
  auto gs = run(p);
  ASSERT_FALSE(gs);
  EXPECT_EQ(gs.error(), "lỗi trang\n• bước: đọc trạng thái nhóm (công khai / đã tham gia / có ô soạn)");

  // groupState still fails at this point, so getting the login message shows that login is checked
  // before the group is read.
  env.fb.set("loginPage", true);
  auto ready = run(p);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), "Tài khoản chưa đăng nhập Facebook: mở tab Facebook và đăng nhập\n• bước: mở Facebook "
                           "của tài khoản");
  env.fb.set("loginPage", false);

  // This address has no scheme or host, so it is refused at the navigation step. Only the start
  // and end of the message are compared; the text between them is left open.
  auto bad = env.post("p2", "a1", g, env.now(), [](auto& p) {
    p.group_url = "groups/abc";
    p.status = "posting";
  });
  auto nav = run(bad);
  ASSERT_FALSE(nav);
  EXPECT_TRUE(nav.error().text.starts_with("URL nhóm không hợp lệ: ")) << nav.error();
  EXPECT_TRUE(nav.error().text.ends_with("\n• bước: mở trang nhóm groups/abc")) << nav.error();

  env.page->on("groupState", support::PageReply::ok({{"joined", true}}));
  // The skip can also come from the page itself, in the middle of createPost, and must keep its
  // exact text with no step note added.
  env.page->on("createPost", support::PageReply::fail("SKIP: nhóm không cho bạn đăng bài (không có ô soạn bài)"));
  auto skip = run(p);
  ASSERT_FALSE(skip);
  EXPECT_EQ(skip.error(), "SKIP: nhóm không cho bạn đăng bài (không có ô soạn bài)");
}

TEST_F(Routine, Identity) {
  env.fb.identities["Tiệm Hoa"] = {{"fbName", "Tiệm Hoa"}, {"fbProfileId", "900"},
                                   {"fbProfileUrl", "https://www.facebook.com/profile.php?id=900"}};
  // The same identity: no switch, the post's profile name goes to the page.
  auto same = run(make([](auto& p) { p.profile_name = "Lan Anh (tên cũ)"; }));
  ASSERT_TRUE(same) << same.error();
  EXPECT_TRUE(env.page->calls("switchProfile").empty());
  // Identities are compared by id: 100 matches, so the differing name causes no switch. The name
  // sent to the page is the one saved on the post, not the page's current one.
  EXPECT_EQ(env.page->calls("createPost").back().params["profileName"], "Lan Anh (tên cũ)");

  // No profile on the post: no switch; the page's name is passed.
  env.state->with_db([&](db::Connection& c) { db::Stmt(c, "DELETE FROM fb_posts").run(); });
  auto none = run(make([](auto& p) { p.profile_id.reset(); p.profile_name.reset(); }));
  ASSERT_TRUE(none);
  EXPECT_TRUE(env.page->calls("switchProfile").empty());
  EXPECT_EQ(env.page->calls("createPost").back().params["profileName"], "Lan Anh");

  // Scheduled under the Page: switch first, then the Page's profile address.
  env.state->with_db([&](db::Connection& c) { db::Stmt(c, "DELETE FROM fb_posts").run(); });
  auto page = run(make([](auto& p) { p.profile_id = "900"; p.profile_name = "Tiệm Hoa"; }));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(env.page->calls("switchProfile").back().params, (json{{"name", "Tiệm Hoa"}}));
  // The address comes from the status read after the switch; one kept from before it would still
  // point at the personal profile.
  EXPECT_EQ(env.page->calls("createPost").back().params["profileUrl"],
            "https://www.facebook.com/profile.php?id=900");

  // The page then reports yet another id: mismatch, the group is not opened.
  env.fb.set("fbName", "Lan Anh");
  // The earlier switch left the page as the other profile. Both name and id must go back, because
  // the fake answers "already" and changes nothing when the requested name is the current one.
  env.fb.set("fbProfileId", "100");
  // The same menu name now leads to id 901 while the post expects 900, so the switch itself
  // succeeds and only the check of the id afterwards can catch it.
  env.fb.identities["Tiệm Hoa"]["fbProfileId"] = "901";
  env.state->with_db([&](db::Connection& c) { db::Stmt(c, "DELETE FROM fb_posts").run(); });
  const auto navs = env.page->calls("navigate").size();
  auto other = run(make([](auto& p) { p.profile_id = "900"; p.profile_name = "Tiệm Hoa"; }));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Đã chuyển sang \"Tiệm Hoa\" nhưng Facebook báo hồ sơ id 901 thay vì 900; đọc lại danh "
                           "sách nhóm dưới hồ sơ này rồi lên lịch lại\n• bước: chuyển hồ sơ");
  // The count is unchanged, so the run stopped before opening the group and nothing could be
  // posted under the wrong identity.
  EXPECT_EQ(env.page->calls("navigate").size(), navs);

  // A profile id without a name: the page refuses the empty name.
  env.fb.set("fbName", "Lan Anh");
  env.fb.set("fbProfileId", "100");
  env.state->with_db([&](db::Connection& c) { db::Stmt(c, "DELETE FROM fb_posts").run(); });
  auto noname = run(make([](auto& p) { p.profile_id = "900"; p.profile_name.reset(); }));
  ASSERT_FALSE(noname);
  // The empty name is still sent to the page, and its refusal "thiếu tên hồ sơ" ends up in the
  // brackets of the longer message.
  EXPECT_EQ(noname.error(),
            "Facebook đang dùng hồ sơ \"Lan Anh\" nhưng bài này được lên lịch dưới \"\" và không tự chuyển hồ sơ được "
            "(thiếu tên hồ sơ). Mở tab Facebook, chuyển hồ sơ bằng tay; bài sẽ tự chạy lại sau 30 phút hoặc khi bạn "
            "bấm Đăng ngay\n• bước: chuyển hồ sơ");
}

} // namespace

namespace {

// "Đăng ngay" pressed on the row while it is being posted puts it back in the
// queue. The post scheduler may take the account the moment the gate is
// free; by then the row must already hold the outcome, or the group would
// get the post twice.
TEST_F(Post, OutcomeIsWrittenBeforeTheGateIsFree) {
  std::mutex mu;
  std::vector<std::string> seen_on_release;
  // Looks at the table at the exact moment a1's gate is released, which is the earliest point
  // another job could take the account. Notices of the gate being taken, or for other accounts,
  // are ignored.
  queue::set_notifier(env.state->gate, [&](const std::string& id, bool busy, const std::string&) {
    if (busy || id != "a1") return;
    auto rows = env.state->with_db([&](db::Connection& c) { return *db::list_fb_posts(c, "a1", 10); });
    std::lock_guard lock(mu);
    for (const auto& r : rows) seen_on_release.push_back(r.status);
  });
  // Presses "Đăng ngay" while the page is in the middle of posting, so the row no longer says
  // "posting" when the outcome is written. The outcome has to overwrite it all the same.
  env.page->on("createPost", [&](const support::BridgeCall&) {
    auto rows = env.state->with_db([&](db::Connection& c) { return *db::list_fb_posts(c, "a1", 10); });
    EXPECT_EQ(*facebook::fb_post_now(*env.state, rows.at(0).id), 1);
    return support::PageReply::ok({{"posted", true}});
  });
  auto r = create(req());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, "posted");
  std::lock_guard lock(mu);
  // One release, one row, already "posted". Another status here would mean the gate opened before
  // the outcome was saved.
  EXPECT_EQ(seen_on_release, std::vector<std::string>{"posted"});
}

} // namespace
