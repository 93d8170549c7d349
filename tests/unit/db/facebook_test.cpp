// Facebook group list and post queue queries.
#include "fixture.hpp"

using namespace dbtest;

namespace {

records::PageGroup page(std::string fb, std::string name, std::optional<std::string> note = std::nullopt) {
  return records::PageGroup{fb, name, "https://facebook.com/groups/" + fb, note};
}

// Privacy, members and joined default to absent, so each test passes only the values it wants an
// upsert to write. Absent ones test what the upsert keeps.
records::FoundGroup found(std::string fb, std::string name, std::optional<std::string> privacy = std::nullopt,
                          std::optional<std::string> members = std::nullopt,
                          std::optional<bool> joined = std::nullopt) {
  return records::FoundGroup{fb, name, "https://facebook.com/groups/" + fb, privacy, members, joined};
}

// All posts share account a1, created_at 10 and run_at 20, so a test about order or due times has
// to set one of these itself.
records::FbPost post(std::string id, std::string status = "queued") {
  records::FbPost p;
  p.id = std::move(id);
  p.account_id = "a1";
  p.group_name = "Nhóm";
  p.group_url = "https://facebook.com/groups/1";
  p.text = "Bài viết";
  p.status = std::move(status);
  p.created_at = 10;
  p.run_at = 20;
  return p;
}

std::optional<std::string> prof(std::string p) { return p; }

class FbTest : public DbTest {
 protected:
  // The error text is only evaluated when the check fails. A failed sync returns -1 for both
  // counts, which no test expects, so the caller's comparisons fail as well instead of reading a
  // missing value.
  db::FbSyncCounts sync(std::vector<records::PageGroup> gs, std::optional<std::string> profile) {
    auto r = db::sync_joined_fb_groups(conn, "a1", gs, profile);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : db::FbSyncCounts{-1, -1};
  }
  db::FbUpsertResult upsert(std::string source, std::vector<records::FoundGroup> gs,
                            std::optional<std::string> profile = std::nullopt) {
    auto r = db::upsert_fb_groups(conn, "a1", source, gs, profile);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : db::FbUpsertResult{};
  }
  // One text per row, such as "s:joined:P", sorted by fb_id. A row without a profile shows '-',
  // because joining a NULL with || would turn the whole text into NULL.
  std::vector<std::string> groups() {
    return rows(conn, "SELECT fb_id || ':' || source || ':' || COALESCE(profile_id, '-') FROM fb_groups ORDER BY fb_id");
  }
};

} // namespace

TEST_F(FbTest, SyncInsertsUpdatesAndDropsUnseenJoinedGroups) {
  // The clock supplies both synced_at and created_at. Moving it between syncs is what makes a row
  // count as seen earlier.
  clock.set_secs(100);
  auto first = sync({page("1", "Một", "ghi chú"), page("2", "Hai")}, std::nullopt);
  EXPECT_EQ(first.inserted, 2);
  EXPECT_EQ(first.deleted, 0);
  auto list = db::list_fb_groups(conn, "a1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // g refers into the fetched list, not the table, so g.id can still be used to find the row after
  // the next sync has changed it.
  const auto& g = (*list)[1]; // "Một" after "Hai"
  EXPECT_EQ(g.fb_id, "1");
  EXPECT_EQ(g.note, std::optional<std::string>("ghi chú"));
  EXPECT_EQ(g.privacy, "unknown");
  EXPECT_TRUE(g.joined);
  EXPECT_EQ(g.source, "joined");
  EXPECT_EQ(g.synced_at, 100);
  EXPECT_EQ(g.created_at, 100);
  EXPECT_FALSE(g.members);
  EXPECT_FALSE(g.postable);
  EXPECT_FALSE(g.last_posted_at);

  // Joined is left alone, postable becomes true and privacy "public". A synced page carries
  // neither of the last two, so the next sync must leave them as set here.
  ASSERT_TRUE(db::set_fb_group_flags(conn, g.id, std::nullopt, true, std::string("public")));
  clock.set_secs(200);
  // Only "1" is listed now. "2" was last seen at 100, before this sync's time of 200, so it is
  // dropped: nothing inserted, one deleted.
  auto second = sync({page("1", "Một mới")}, std::nullopt);
  EXPECT_EQ(second.inserted, 0);
  EXPECT_EQ(second.deleted, 1);
  // Looking the row up by its first id shows that the sync updated it in place. A delete and
  // insert would lose the flags and the created_at of 100.
  auto again = db::get_fb_group(conn, "a1", g.id);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->name, "Một mới");
  EXPECT_FALSE((*again)->note); // the page's absent note overwrites
  EXPECT_EQ((*again)->privacy, "public");
  EXPECT_EQ((*again)->postable, std::optional<bool>(true));
  EXPECT_EQ((*again)->synced_at, 200);
  EXPECT_EQ((*again)->created_at, 100);

  // Same second as the sync's start: not older, kept.
  auto same = sync({}, std::nullopt);
  EXPECT_EQ(same.deleted, 0);
  // The remaining row has synced_at 200. A sync at 200 does not find it older, but one at 201
  // does, so a single second decides.
  clock.set_secs(201);
  EXPECT_EQ(sync({}, std::nullopt).deleted, 1);
  EXPECT_TRUE(groups().empty());
}

TEST_F(FbTest, SyncUnderAProfileKeepsOtherProfilesRows) {
  clock.set_secs(100);
  sync({page("a", "A")}, prof("P1"));
  sync({page("b", "B")}, prof("P2"));
  sync({page("c", "C")}, std::nullopt);
  clock.set_secs(200);
  // A sync under P1 may remove unseen rows of P1 and rows that have no profile, here "a" and "c".
  // "b" is just as old but belongs to P2, so it stays.
  auto r = sync({}, prof("P1"));
  EXPECT_EQ(r.deleted, 2); // P1's row and the row of no profile
  EXPECT_EQ(groups(), (std::vector<std::string>{"b:joined:P2"}));
  // A sync that names no profile is not held back by one, so P2's remaining row goes too.
  EXPECT_EQ(sync({}, std::nullopt).deleted, 1);
}

TEST_F(FbTest, SearchedGroupBecomesJoinedWhenSynced) {
  clock.set_secs(100);
  upsert("search", {found("s", "Tìm được", "private", "1,2K", false)});
  upsert("import", {found("i", "Nhập")});
  clock.set_secs(200);
  // The sync finds the searched row by its fb_id and takes it over: source becomes "joined",
  // joined becomes 1 and the profile is set. Privacy and members are not on the page, so the
  // values from the search survive.
  sync({page("s", "Tìm được")}, prof("P"));
  EXPECT_EQ(groups(), (std::vector<std::string>{"i:import:-", "s:joined:P"}));
  EXPECT_EQ(one(conn, "SELECT privacy, members, joined FROM fb_groups WHERE fb_id = 's'"), "private|1,2K|1");
  clock.set_secs(300);
  // Now that "s" has source "joined", a sync that misses it removes it. The import is older still,
  // yet its source protects it.
  sync({}, std::nullopt);
  EXPECT_EQ(groups(), (std::vector<std::string>{"i:import:-"})); // imports are never deleted by a sync
}

TEST_F(FbTest, UpsertFoundGroups) {
  clock.set_secs(100);
  // Group "1" comes twice in one call, first without a name. The second entry meets the row made
  // by the first and fills in the name.
  auto r = upsert("search", {found("1", ""), found("2", "Hai", "public", "12K", true), found("1", "Một")},
                  prof("P"));
  ASSERT_EQ(r.ids.size(), 3u);
  // Three inputs give three ids but only two new rows. The ids follow the input order, so
  // positions 0 and 2 hold the same id.
  EXPECT_EQ(r.inserted, 2);
  EXPECT_EQ(r.ids[0], r.ids[2]);
  EXPECT_EQ(rows(conn, "SELECT fb_id, name, privacy, joined, source, COALESCE(members, 'N'), profile_id, "
                       "COALESCE(note, 'N'), synced_at, created_at FROM fb_groups ORDER BY fb_id"),
            (std::vector<std::string>{"1|Một|unknown|0|search|N|P|N|100|100",
                                      "2|Hai|public|1|search|12K|P|N|100|100"}));
  clock.set_secs(200);
  // Empty name, unknown privacy and absent values keep what is stored.
  auto u = upsert("import", {found("2", "", "unknown")});
  EXPECT_EQ(u.inserted, 0);
  EXPECT_EQ(u.ids, (std::vector<std::string>{r.ids[1]}));
  // The source stays "search" although this call says "import", and synced_at still moves to 200,
  // even when no other value changes.
  EXPECT_EQ(one(conn, "SELECT name, privacy, joined, source, members, profile_id, synced_at FROM fb_groups WHERE fb_id = '2'"),
            "Hai|public|1|search|12K|P|200");
  // Values that are present replace the stored ones. A joined of false is a value, not an absence,
  // so it turns 1 into 0, and the profile moves from P to Q.
  upsert("import", {found("2", "Hai mới", "private", "13K", false)}, prof("Q"));
  EXPECT_EQ(one(conn, "SELECT name, privacy, joined, members, profile_id FROM fb_groups WHERE fb_id = '2'"),
            "Hai mới|private|0|13K|Q");
}

TEST_F(FbTest, GroupStateAndFlags) {
  clock.set_secs(100);
  auto id = upsert("search", {found("1", "G", "public", "5", true)}).ids[0];
  clock.set_secs(150);
  // Here "unknown" means nothing was learned, so "public" stays, as do the two absent values. The
  // visit itself is still recorded by moving synced_at from 100 to 150.
  ASSERT_TRUE(db::update_fb_group_state(conn, id, std::string("unknown"), std::nullopt, std::nullopt));
  EXPECT_EQ(one(conn, "SELECT privacy, joined, members, synced_at FROM fb_groups"), "public|1|5|150");
  ASSERT_TRUE(db::update_fb_group_state(conn, id, std::string("private"), false, std::string("6")));
  EXPECT_EQ(one(conn, "SELECT privacy, joined, members FROM fb_groups"), "private|0|6");
  // The flag setter stores "unknown" like any text and leaves synced_at.
  clock.set_secs(300);
  ASSERT_TRUE(db::set_fb_group_flags(conn, id, true, false, std::string("unknown")));
  EXPECT_EQ(one(conn, "SELECT privacy, joined, postable, synced_at FROM fb_groups"), "unknown|1|0|150");
  // The time comes from the clock, now 300, not from the caller.
  ASSERT_TRUE(db::set_fb_group_last_posted(conn, id));
  EXPECT_EQ(one(conn, "SELECT last_posted_at FROM fb_groups"), "300");
  // Unknown ids change nothing and are no error.
  ASSERT_TRUE(db::set_fb_group_last_posted(conn, "zz"));
  ASSERT_TRUE(db::update_fb_group_state(conn, "zz", std::nullopt, std::nullopt, std::nullopt));
  // The query succeeds and holds an empty optional: an id is only found together with the account
  // that owns it.
  EXPECT_FALSE(*db::get_fb_group(conn, "a2", id)); // another account's view
}

TEST_F(FbTest, PostsRoundTripAndListNewestFirst) {
  // The fields that post() leaves alone are filled here, so comparing the whole record below would
  // show a column that was lost or swapped on its way through the table.
  auto full = post("p1");
  full.group_id = "g";
  full.images = {"/ảnh.png"};
  full.post_url = "https://facebook.com/p/1";
  full.error = "e";
  full.posted_at = 5;
  full.batch_id = "b";
  full.attempts = 2;
  full.profile_id = "P";
  full.profile_name = "Trang";
  ASSERT_TRUE(db::insert_fb_post(conn, full));
  auto newer = post("p2");
  // One second later than p1's 10, so with a limit of 1 the list has to return p2.
  newer.created_at = 11;
  ASSERT_TRUE(db::insert_fb_post(conn, newer));
  EXPECT_EQ(**db::get_fb_post(conn, "p1"), full);
  EXPECT_FALSE(*db::get_fb_post(conn, "zz"));
  auto list = db::list_fb_posts(conn, "a1", 1);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, "p2");
  // A second insert with the same id is refused with SQLite's own message and does not overwrite
  // the first post.
  auto dup = db::insert_fb_post(conn, full);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: fb_posts.id");
  // Valid JSON, but its entry is not a text. The post can still be read, with no images.
  sql(conn, "UPDATE fb_posts SET images = '[true]'");
  EXPECT_TRUE((*db::get_fb_post(conn, "p1"))->images.empty());
}

TEST_F(FbTest, PostResultsAndRequeue) {
  // Each post's id equals its starting status, so the cases below can name a post by the state it
  // is in.
  for (std::string st : {"posted", "pending_approval", "posting", "failed", "queued"})
    ASSERT_TRUE(db::insert_fb_post(conn, post(st, st)));
  clock.set_secs(900);
  // Each of these results stamps posted_at with the clock's 900, including "skipped" and
  // "pending_approval". The same row is written each time, so its previous status does not block a
  // new result.
  for (std::string st : {"skipped", "posted", "pending_approval"}) {
    ASSERT_TRUE(db::set_fb_post_result(conn, "queued", st, std::string("u"), std::nullopt));
    EXPECT_EQ(one(conn, "SELECT status, posted_at, post_url FROM fb_posts WHERE id = 'queued'"), st + "|900|u");
  }
  // A failure clears the time and URL that the previous result left on the row, so a failed post
  // does not look posted.
  ASSERT_TRUE(db::set_fb_post_result(conn, "queued", "failed", std::nullopt, std::string("lỗi")));
  EXPECT_EQ(one(conn, "SELECT status, posted_at, post_url, error FROM fb_posts WHERE id = 'queued'"),
            "failed|NULL|NULL|lỗi");

  // changed is the number of rows a requeue may touch. Posts that are out or awaiting approval
  // must not be sent again, so they give 0, as does an unknown id.
  struct Case {
    std::string id;
    std::int64_t changed;
  } cases[] = {{"posted", 0}, {"pending_approval", 0}, {"posting", 1}, {"failed", 1}, {"zz", 0}};
  for (const auto& c : cases) {
    // The final true counts this try as an attempt, taking "posting" from 0 to 1.
    auto n = db::requeue_fb_post(conn, c.id, 5000, std::string("thử lại"), true);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, c.changed) << c.id;
  }
  EXPECT_EQ(one(conn, "SELECT status, run_at, error, attempts FROM fb_posts WHERE id = 'posting'"),
            "queued|5000|thử lại|1");
  // The post is already queued and can still be moved to another time. An absent error clears the
  // old text, and false leaves attempts at 1.
  ASSERT_TRUE(db::requeue_fb_post(conn, "posting", 6000, std::nullopt, false));
  EXPECT_EQ(one(conn, "SELECT status, run_at, error, attempts FROM fb_posts WHERE id = 'posting'"),
            "queued|6000|NULL|1");
  EXPECT_EQ(one(conn, "SELECT status FROM fb_posts WHERE id = 'posted'"), "posted");
}

TEST_F(FbTest, QueueSummaryAndPostedCount) {
  auto s0 = db::fb_queue_summary(conn, "a1");
  ASSERT_TRUE(s0);
  EXPECT_EQ(s0->queued, 0);
  EXPECT_FALSE(s0->next_run_at);
  // The later post is inserted first, so next_run_at must be the smallest run_at, 200, and not
  // that of the first row.
  auto q1 = post("q1");
  q1.run_at = 300;
  auto q2 = post("q2");
  q2.run_at = 200;
  ASSERT_TRUE(db::insert_fb_post(conn, q1));
  ASSERT_TRUE(db::insert_fb_post(conn, q2));
  auto s = db::fb_queue_summary(conn, "a1");
  EXPECT_EQ(s->queued, 2);
  EXPECT_EQ(s->next_run_at, std::optional<std::int64_t>(200));

  // A failed ASSERT leaves only this lambda. The test goes on, but is marked as failed.
  auto mk = [&](std::string id, std::string st, std::optional<std::int64_t> at) {
    auto p = post(id, st);
    p.posted_at = at;
    ASSERT_TRUE(db::insert_fb_post(conn, p));
  };
  mk("a", "posted", 1000);
  mk("b", "pending_approval", 1500);
  mk("c", "posting", std::nullopt); // no time yet: not counted
  mk("d", "posting", 1200);
  mk("e", "failed", 1300);
  mk("f", "posted", 999);
  // The bound is inclusive: a at 1000, b at 1500 and d at 1200 count. f at 999 is too early, and e
  // does not count because it failed, although 1300 is in range.
  EXPECT_EQ(*db::count_fb_posted_since(conn, "a1", 1000), 3);
}

TEST_F(FbTest, QueryPostRowErrors) {
  ASSERT_TRUE(db::insert_fb_post(conn, post("p1")));
  auto sql_text = "SELECT " + std::string(db::FB_POST_COLUMNS) + " FROM fb_posts WHERE account_id = ?1 ORDER BY run_at LIMIT 1";
  auto r = db::query_fb_post_row(conn, sql_text, {std::string("a1")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "p1");
  // Finding no row is an error here, unlike get_fb_post, which reports success with an empty
  // optional.
  auto none = db::query_fb_post_row(conn, sql_text, {std::string("zz")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Query returned no rows");
  // SQLite treats an unbound parameter as NULL and would just find nothing, so the missing value
  // has to be caught by comparing counts.
  auto count = db::query_fb_post_row(conn, sql_text, {});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "Wrong number of parameters passed to query. Got 0, needed 1");
}
