// Account queries, the account removal and the overview figures.
#include "fixture.hpp"

using namespace dbtest;

namespace {

// Fills only the columns the tests need and leaves the optional ones unset. The name follows from
// the id, so account("c", 100) is named "Tên c".
records::Account account(std::string id, std::int64_t created, std::string kind = "zalo") {
  records::Account a;
  a.id = std::move(id);
  // Reads a.id, not id, because the parameter was moved from on the line above.
  a.name = "Tên " + a.id;
  a.kind = std::move(kind);
  a.status = "logged_out";
  a.created_at = created;
  return a;
}

class AccountsTest : public DbTest {
 protected:
  // ASSERT_TRUE returns from the function it stands in, so a failed insert marks the test as
  // failed but the test body still goes on after add().
  void add(const records::Account& a) { ASSERT_TRUE(db::insert_account(conn, a)); }
};

} // namespace

TEST_F(AccountsTest, ListIsOldestFirstAndGetFindsOrNot) {
  auto empty = db::list_accounts(conn);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  add(account("c", 100));
  add(account("a", 50));
  // The rows go in with times 100, 50 and 75, so the expected order a, b, c cannot be mere
  // insertion order. This row also sets the optional columns, which the whole-record comparisons
  // below then cover.
  auto full = account("b", 75, "facebook");
  full.zalo_name = "Zn";
  full.last_seen = 80;
  full.avatar = "http://x/a.png";
  full.fb_profile_id = "p1";
  full.fb_profile_name = "Trang";
  full.fb_profile_kind = "personal";
  add(full);
  auto list = db::list_accounts(conn);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, "a");
  EXPECT_EQ((*list)[1], full);
  EXPECT_EQ((*list)[2].id, "c");

  auto got = db::get_account(conn, "b");
  // Two layers are checked: the outer one says the query ran, the inner one says a row was found.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, full);
  auto none = db::get_account(conn, "zz");
  // An unknown id is a successful query with an empty inner value, so callers must not treat it as
  // an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto dup = db::insert_account(conn, account("a", 1));
  // The second insert with id "a" is refused, and SQLite's own message comes through unchanged.
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: accounts.id");
}

TEST_F(AccountsTest, ARowThatCannotMapFailsTheList) {
  add(account("a", 1));
  // Raw SQL is used because the record's created_at is an integer and could not carry this text.
  // SQLite stores it as text, since it cannot be converted to a number.
  sql(conn, "INSERT INTO accounts(id, name, status, created_at) VALUES('b', 'B', 'x', 'not a time')");
  auto list = db::list_accounts(conn);
  // One bad row fails the whole call: the valid account "a" is not returned as a partial list.
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "Invalid column type Text at index: 4, name: created_at");
}

TEST_F(AccountsTest, SetStatusKeepsAbsentNameAndAvatar) {
  auto a = account("a1", 1);
  a.zalo_name = "Cũ";
  a.avatar = "old.png";
  add(a);
  clock.set_secs(5000);
  // nullopt means "leave the stored value", not "clear it". Status and last_seen are written all
  // the same, the latter from the test clock, so 5000 is expected below.
  auto n = db::set_account_status(conn, "a1", "logged_in", std::nullopt, std::nullopt);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(one(conn, "SELECT status, last_seen, zalo_name, avatar FROM accounts"), "logged_in|5000|Cũ|old.png");
  clock.set_secs(6000);
  // Name and avatar are handled separately: here the name is replaced while the absent avatar
  // still keeps "old.png".
  ASSERT_TRUE(db::set_account_status(conn, "a1", "logged_out", std::string("Mới"), std::nullopt));
  EXPECT_EQ(one(conn, "SELECT status, last_seen, zalo_name, avatar FROM accounts"), "logged_out|6000|Mới|old.png");
  auto none = db::set_account_status(conn, "zz", "logged_in", std::nullopt, std::nullopt);
  ASSERT_TRUE(none);
  // An unknown id updates zero rows and is not an error, so the count is the only sign that
  // nothing matched.
  EXPECT_EQ(*none, 0);
}

TEST_F(AccountsTest, DeleteRemovesTheAccountsRowsAndKeepsNotesOverridesAndFacebookRows) {
  add(account("a1", 1));
  // "a1" is a prefix of "a10", so a delete that matched ids loosely would also take rows of the
  // second account and show up in the checks below.
  add(account("a10", 2));
  // Both accounts get the same set of rows, one per table, so whatever is left after the delete
  // can be told apart by its account id alone.
  for (std::string id : {"a1", "a10"}) {
    sql(conn, "INSERT INTO jobs(id, account_id, target_id, target_name, text, run_at, status, created_at) "
              "VALUES('j" + id + "', '" + id + "', 't', 'T', 'x', 1, 'pending', 1)");
    sql(conn, "INSERT INTO batches VALUES('b" + id + "', '" + id + "', 'n', 1)");
    sql(conn, "INSERT INTO contacts(account_id, id, kind, name, updated_at) VALUES('" + id + "', 'c', 'friend', 'C', 1)");
    sql(conn, "INSERT INTO contact_tags VALUES('" + id + "', 'c', 'vip')");
    sql(conn, "INSERT INTO contact_exclusions VALUES('" + id + "', 'gone')");
    sql(conn, "INSERT INTO templates(id, name, text, created_at, updated_at, account_id) VALUES('t" + id + "', 'n', 'x', 1, 1, '" + id + "')");
    sql(conn, "INSERT INTO auto_replies(id, account_id, keywords, reply, created_at, updated_at) VALUES('r" + id + "', '" + id + "', 'k', 'r', 1, 1)");
    sql(conn, "INSERT INTO auto_reply_log(account_id, target_id, target_name, rule_id, incoming, reply, at) VALUES('" + id + "', 't', 'T', 'r', 'i', 'o', 1)");
    sql(conn, "INSERT INTO friend_requests(id, account_id, uid, name, group_id, group_name, created_at, updated_at) VALUES('f" + id + "', '" + id + "', 'u', 'N', 'g', 'G', 1, 1)");
    sql(conn, "INSERT INTO thread_notes VALUES('" + id + "', 't', 'note', 1)");
    sql(conn, "INSERT INTO thread_autoreply(account_id, target_id, mode, updated_at) VALUES('" + id + "', 't', 'off', 1)");
    sql(conn, "INSERT INTO fb_groups(id, account_id, fb_id, name, url, synced_at, created_at) VALUES('g" + id + "', '" + id + "', 'f', 'G', 'u', 1, 1)");
    sql(conn, "INSERT INTO fb_posts(id, account_id, group_name, group_url, text, status, created_at) VALUES('p" + id + "', '" + id + "', 'G', 'u', 'x', 'queued', 1)");
    for (std::string key : {"daily_cap:", "fr_enabled:", "templates_seeded:", "contacts_synced:"})
      sql(conn, "INSERT INTO kv VALUES('" + key + id + "', '1')");
  }
  // This flag belongs to no account and has to outlive the removal of any of them.
  sql(conn, "INSERT INTO kv VALUES('app:notifications', '1')");

  ASSERT_TRUE(db::delete_account(conn, "a1"));
  for (std::string t : {"accounts", "jobs", "batches", "contacts", "contact_tags", "contact_exclusions",
                        "templates", "auto_replies", "auto_reply_log", "friend_requests"}) {
    // The accounts table holds the id in its own id column; the other tables in this list refer to
    // it through account_id.
    std::string col = t == "accounts" ? "id" : "account_id";
    // group_concat checks count and owner at once: a leftover row of a1 would give both ids, and a
    // lost row of a10 would not give "a10".
    EXPECT_EQ(one(conn, "SELECT group_concat(" + col + ") FROM " + t), "a10") << t;
  }
  // These tables keep the rows of both accounts, so the count stays 2 even though a1 is gone.
  for (std::string t : {"thread_notes", "thread_autoreply", "fb_groups", "fb_posts"})
    EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM " + t), "2") << t;
  EXPECT_EQ(rows(conn, "SELECT key FROM kv ORDER BY key"),
            (std::vector<std::string>{"app:notifications", "contacts_synced:a10", "daily_cap:a10",
                                      "fr_enabled:a10", "templates_seeded:a10"}));
}

// The settings keys go by an exact tail test: wildcard characters in an id
// never reach other accounts' keys or the application flags.
TEST_F(AccountsTest, DeleteRemovesOnlyKeysEndingInColonAndTheExactId) {
  // Each case gives the id to delete and the keys that must vanish. As a LIKE pattern, "%" would
  // match every key and "a%1" would also reach "daily_cap:ab1". "Ăn" covers a character of more
  // than one byte: ":Ăn" is 3 characters but 4 bytes, so a tail measured in the wrong unit would
  // miss its key. "xĂn" ends in that id without the colon and must stay.
  struct Case {
    std::string id;
    std::vector<std::string> removed;
  } cases[] = {
      {"%", {"daily_cap:%"}},
      {"_1", {"daily_cap:_1"}},
      {"a%1", {"daily_cap:a%1"}},
      {"a1", {"daily_cap:a1", "fr_enabled:a1"}},
      {"Ăn", {"daily_cap:Ăn"}},
  };
  const std::vector<std::string> keys = {"app:notifications", "daily_cap:a1",  "fr_enabled:a1",
                                         "daily_cap:a10",     "daily_cap:%",   "daily_cap:_1",
                                         "daily_cap:a%1",     "daily_cap:ab1", "daily_cap:Ăn",
                                         "xĂn"};
  for (const auto& c : cases) {
    // Each case removes keys, so the table is refilled to give every case the same start.
    sql(conn, "DELETE FROM kv");
    for (const auto& k : keys) sql(conn, "INSERT INTO kv VALUES('" + k + "', '1')");
    // No accounts row is inserted in this test: deleting an id without one still succeeds and
    // still clears its keys.
    ASSERT_TRUE(db::delete_account(conn, c.id));
    std::vector<std::string> left;
    for (const auto& k : keys)
      if (std::find(c.removed.begin(), c.removed.end(), k) == c.removed.end()) left.push_back(k);
    // std::string compares by bytes, as SQLite's default text order does, so both sides agree on
    // the non-ASCII keys too.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(rows(conn, "SELECT key FROM kv ORDER BY key"), left) << c.id;
  }
}

TEST_F(AccountsTest, AFailingDeleteChangesNothing) {
  // The account row must exist, because the trigger below fires per deleted row and would
  // otherwise never refuse anything.
  add(account("a1", 1));
  sql(conn, "INSERT INTO jobs(id, account_id, target_id, target_name, text, run_at, status, created_at) "
            "VALUES('j1', 'a1', 't', 'T', 'x', 1, 'pending', 1)");
  sql(conn, "INSERT INTO kv VALUES('daily_cap:a1', '3')");
  // A trigger that refuses the last statement of the run.
  sql(conn, "CREATE TRIGGER no_delete BEFORE DELETE ON accounts BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // RAISE(ABORT) undoes only the statement that hit it and leaves an open transaction open. The
  // job and the key deleted earlier in the run come back only if delete_account rolls the whole
  // run back.
  auto r = db::delete_account(conn, "a1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused");
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM jobs"), "1");
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM kv"), "1");
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM accounts"), "1");
  // The connection is usable afterwards (no transaction left open).
  sql(conn, "DROP TRIGGER no_delete");
  ASSERT_TRUE(db::delete_account(conn, "a1"));
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM jobs"), "0");
}

TEST_F(AccountsTest, StatsOfAnEmptyAccountAreZero) {
  // The last two arguments are the start of today and the start of the seven-day window. The
  // account has no row here, and that is not an error.
  auto st = db::account_stats(conn, "a1", 1000, 0);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(*st, records::AccountStats{});
}

TEST_F(AccountsTest, StatsCountTheAccountsJobsAndContacts) {
  const std::int64_t day = 1'704'128'400; // 00:00 UTC+7
  // Takes the present as 01:00 local time and goes back seven days, so the window does not start
  // at a midnight.
  const std::int64_t week_ago = day + 3600 - 604'800;
  // sent_at and batch are pasted in as SQL text, so callers pass NULL or a literal that brings its
  // own quotes, such as "'b1'".
  auto job = [&](std::string id, std::string acc, std::string status, std::int64_t run_at,
                 std::string sent_at, std::string batch) {
    sql(conn, "INSERT INTO jobs(id, account_id, target_id, target_name, text, run_at, status, created_at, sent_at, batch_id) "
              "VALUES('" + id + "', '" + acc + "', 't', 'T', 'x', " + std::to_string(run_at) + ", '" + status +
              "', 1, " + sent_at + ", " + batch + ")");
  };
  job("d1", "a1", "done", 1, std::to_string(day), "NULL");           // today, at the boundary
  job("d2", "a1", "done", 1, std::to_string(day - 60), "'b1'");      // 23:59 yesterday
  job("d3", "a1", "done", 1, "NULL", "NULL");                        // done without a time
  job("p1", "a1", "pending", day + 500, "NULL", "'b1'");
  job("p2", "a1", "pending", day + 100, "NULL", "'b2'");
  job("r1", "a1", "running", 5, "NULL", "'b2'");
  job("f1", "a1", "failed", week_ago, "NULL", "'b3'");                // due within seven days
  job("f2", "a1", "failed", week_ago - 86'400, "NULL", "NULL");       // due eight days ago
  job("x1", "a2", "done", 1, std::to_string(day + 5), "NULL");        // another account
  sql(conn, "INSERT INTO contacts(account_id, id, kind, name, updated_at, unread, pinned) VALUES "
            "('a1', 'c1', 'friend', 'A', 1, 3, 1), ('a1', 'c2', 'friend', 'B', 1, 0, 0), "
            "('a1', 'g1', 'group', 'G', 1, 4, 1), ('a2', 'c1', 'friend', 'A', 1, 9, 1)");
  auto st = db::account_stats(conn, "a1", day, week_ago);
  ASSERT_TRUE(st) << st.error();
  records::AccountStats want;
  // Only d1 counts: the start of the day is inclusive, d2 is a minute early, d3 has no time and x1
  // belongs to a2.
  want.sent_today = 1;
  want.pending = 2;
  want.running = 1;
  want.done_total = 3;
  // Failed jobs are dated by run_at. f1 sits exactly on the window's start and counts; f2 is one
  // day older and does not.
  want.failed_7d = 1;
  want.last_sent_at = day;
  // The earliest pending run_at, p2 before p1. The running job r1 has the smaller value 5 but is
  // not waiting any more.
  want.next_run_at = day + 100;
  // Counts distinct batches with a pending or running job: b1 through p1, b2 once for p2 and r1.
  // b3 has only a failed job.
  want.batches_active = 2;
  want.friends = 2;
  want.groups = 1;
  // Friends and groups are summed together, 3 + 0 + 4; the 9 belongs to a2.
  want.unread = 7;
  want.pinned = 2;
  EXPECT_EQ(*st, want);
}

TEST_F(AccountsTest, QueryI64Errors) {
  auto ok = db::query_i64(conn, "SELECT ?1 + ?2", {std::int64_t{2}, std::int64_t{3}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  // SQLite would read an unbound parameter as NULL, so the mismatch has to be caught before the
  // query runs.
  auto count = db::query_i64(conn, "SELECT ?1", {});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "Wrong number of parameters passed to query. Got 0, needed 1");
  // The table is empty here. A query without a row is an error for this helper, not a zero.
  auto none = db::query_i64(conn, "SELECT 1 FROM kv", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Query returned no rows");
  auto bad = db::query_i64(conn, "SELECT nope FROM kv", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such column: nope");
}
