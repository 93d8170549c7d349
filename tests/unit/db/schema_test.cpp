// Opening the file: schema, column order, WAL, idempotence, legacy files and
// a failing migration step.
#include <map>

#include "fixture.hpp"

using namespace dbtest;

namespace {

// "name type notnull default pk" per column, in physical order.
std::string columns(db::Connection& c, const std::string& table) {
  std::string out;
  // The name notnull is quoted because SQLite also reads NOTNULL as an operator. There is no
  // sorting, as the order of the columns is part of what the tests compare.
  for (const auto& r : rows(c, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                                   table + "')")) {
    if (!out.empty()) out += ", ";
    std::string line = r;
    // The helper joins values with '|', so a row like "kind|TEXT|1|'zalo'|0" becomes "kind TEXT 1
    // 'zalo' 0", the form used in the table below.
    for (auto& ch : line)
      if (ch == '|') ch = ' ';
    out += line;
  }
  return out;
}

// Expected columns of each table, to be changed along with any schema step that adds one. The last
// number is the column's place in the primary key, so contacts has 1 and 2. SQLite does not imply
// NOT NULL for a TEXT primary key, hence the 0 on most id columns. The map sorts by table name,
// which the tests use to compare table lists.
const std::map<std::string, std::string> kFreshColumns = {
    {"kv", "key TEXT 0 NULL 1, value TEXT 1 NULL 0"},
    {"accounts",
     "id TEXT 0 NULL 1, name TEXT 1 NULL 0, zalo_name TEXT 0 NULL 0, status TEXT 1 NULL 0, "
     "created_at INTEGER 1 NULL 0, last_seen INTEGER 0 NULL 0, avatar TEXT 0 NULL 0, "
     "fb_profile_id TEXT 0 NULL 0, fb_profile_name TEXT 0 NULL 0, fb_profile_kind TEXT 0 NULL 0, "
     "kind TEXT 1 'zalo' 0"},
    {"contacts",
     "account_id TEXT 1 NULL 1, id TEXT 1 NULL 2, kind TEXT 1 NULL 0, name TEXT 1 NULL 0, "
     "avatar TEXT 0 NULL 0, source TEXT 0 NULL 0, hidden INTEGER 1 0 0, raw TEXT 0 NULL 0, "
     "updated_at INTEGER 1 NULL 0, pinned INTEGER 1 0 0, unread INTEGER 1 0 0, "
     "last_msg_at INTEGER 0 NULL 0, excluded INTEGER 1 0 0"},
    {"jobs",
     "id TEXT 0 NULL 1, account_id TEXT 1 NULL 0, target_id TEXT 1 NULL 0, target_name TEXT 1 NULL 0, "
     "text TEXT 1 NULL 0, run_at INTEGER 1 NULL 0, status TEXT 1 NULL 0, result TEXT 0 NULL 0, "
     "created_at INTEGER 1 NULL 0, images TEXT 1 '[]' 0, split_images INTEGER 1 0 0, "
     "batch_id TEXT 0 NULL 0, sent_at INTEGER 0 NULL 0, via_group_id TEXT 0 NULL 0, "
     "via_group_name TEXT 0 NULL 0, sent_text TEXT 0 NULL 0, error TEXT 0 NULL 0, "
     "attempts INTEGER 1 0 0, phone TEXT 0 NULL 0, page_called_at INTEGER 0 NULL 0"},
    {"batches",
     "id TEXT 0 NULL 1, account_id TEXT 1 NULL 0, name TEXT 1 NULL 0, created_at INTEGER 1 NULL 0"},
    {"templates",
     "id TEXT 0 NULL 1, name TEXT 1 NULL 0, text TEXT 1 NULL 0, images TEXT 1 '[]' 0, "
     "split_images INTEGER 1 0 0, created_at INTEGER 1 NULL 0, updated_at INTEGER 1 NULL 0, "
     "account_id TEXT 0 NULL 0"},
    {"contact_tags", "account_id TEXT 1 NULL 1, contact_id TEXT 1 NULL 2, tag TEXT 1 NULL 3"},
    {"contact_exclusions", "account_id TEXT 1 NULL 1, contact_id TEXT 1 NULL 2"},
    {"auto_replies",
     "id TEXT 0 NULL 1, account_id TEXT 1 NULL 0, keywords TEXT 1 NULL 0, "
     "match_mode TEXT 1 'contains' 0, scope TEXT 1 'all' 0, reply TEXT 1 NULL 0, "
     "cooldown_secs INTEGER 1 0 0, enabled INTEGER 1 1 0, created_at INTEGER 1 NULL 0, "
     "updated_at INTEGER 1 NULL 0"},
    {"auto_reply_log",
     "id INTEGER 0 NULL 1, account_id TEXT 1 NULL 0, target_id TEXT 1 NULL 0, "
     "target_name TEXT 1 NULL 0, rule_id TEXT 1 NULL 0, incoming TEXT 1 NULL 0, reply TEXT 1 NULL 0, "
     "error TEXT 0 NULL 0, at INTEGER 1 NULL 0"},
    {"thread_notes",
     "account_id TEXT 1 NULL 1, target_id TEXT 1 NULL 2, text TEXT 1 NULL 0, updated_at INTEGER 1 NULL 0"},
    {"thread_autoreply",
     "account_id TEXT 1 NULL 1, target_id TEXT 1 NULL 2, target_name TEXT 1 '' 0, mode TEXT 1 NULL 0, "
     "source TEXT 1 '' 0, ref_id TEXT 1 '' 0, updated_at INTEGER 1 NULL 0"},
    {"fb_groups",
     "id TEXT 0 NULL 1, account_id TEXT 1 NULL 0, fb_id TEXT 1 NULL 0, name TEXT 1 NULL 0, "
     "url TEXT 1 NULL 0, note TEXT 0 NULL 0, synced_at INTEGER 1 NULL 0, last_posted_at INTEGER 0 NULL 0, "
     "created_at INTEGER 1 NULL 0, privacy TEXT 1 'unknown' 0, joined INTEGER 1 1 0, "
     "source TEXT 1 'joined' 0, members TEXT 0 NULL 0, postable INTEGER 0 NULL 0, "
     "profile_id TEXT 0 NULL 0"},
    {"fb_posts",
     "id TEXT 0 NULL 1, account_id TEXT 1 NULL 0, group_id TEXT 0 NULL 0, group_name TEXT 1 NULL 0, "
     "group_url TEXT 1 NULL 0, text TEXT 1 NULL 0, images TEXT 1 '[]' 0, status TEXT 1 NULL 0, "
     "post_url TEXT 0 NULL 0, error TEXT 0 NULL 0, created_at INTEGER 1 NULL 0, "
     "posted_at INTEGER 0 NULL 0, run_at INTEGER 1 0 0, batch_id TEXT 0 NULL 0, "
     "attempts INTEGER 1 0 0, profile_id TEXT 0 NULL 0, profile_name TEXT 0 NULL 0, "
     "page_called_at INTEGER 0 NULL 0"},
    {"friend_requests",
     "id TEXT 0 NULL 1, account_id TEXT 1 NULL 0, uid TEXT 1 NULL 0, name TEXT 1 NULL 0, "
     "group_id TEXT 1 NULL 0, group_name TEXT 1 NULL 0, status TEXT 1 'queued' 0, message TEXT 0 NULL 0, "
     "error TEXT 0 NULL 0, created_at INTEGER 1 NULL 0, sent_at INTEGER 0 NULL 0, "
     "recalled_at INTEGER 0 NULL 0, updated_at INTEGER 1 NULL 0, phone TEXT 0 NULL 0"},
};

// Leaves out SQLite's own tables, whose names start with sqlite_. The order by name is the same as
// that of the map above.
std::vector<std::string> user_tables(db::Connection& c) {
  return rows(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

std::vector<std::string> named_indexes(db::Connection& c) {
  // SQLite also makes indexes for PRIMARY KEY and UNIQUE constraints. Those have a NULL sql, so
  // the condition keeps just the ones created by a statement.
  return rows(c, "SELECT name || ':' || tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
}

// Every schema object and every row, to compare two states of a file.
std::vector<std::string> snapshot(db::Connection& c) {
  // The text of each object is included, so a table rebuilt with another definition shows up even
  // when its rows are the same.
  auto out = rows(c, "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY name");
  for (const auto& t : user_tables(c))
    for (const auto& r : rows(c, "SELECT * FROM " + t)) out.push_back(t + ": " + r);
  return out;
}

// Returns a value, so it can only use EXPECT. A failed open is recorded and gives an empty
// connection, which the caller can test with ASSERT_TRUE before using it.
db::Connection must_open(const std::string& path) {
  auto r = db::open(path);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? std::move(*r) : db::Connection();
}

} // namespace

TEST(DbSchema, FreshFileHasEveryTableInColumnOrderAndTheNamedIndexes) {
  // Declared before the connection, so it is destroyed after it: the database is closed before its
  // directory is removed.
  TempDir dir;
  auto c = must_open(dir.file());
  ASSERT_TRUE(c);
  // db::open alone: fourteen tables, nine named indexes (with the due-job index).
  EXPECT_EQ(user_tables(c).size(), 14u);
  EXPECT_EQ(named_indexes(c).size(), 9u);
  // The friend request table is not part of db::open. This call adds the fifteenth table and the
  // tenth named index, and both are expected from here on.
  ASSERT_TRUE(db::create_friend_requests(c));

  std::vector<std::string> expected_tables;
  for (const auto& [t, cols] : kFreshColumns) expected_tables.push_back(t);
  EXPECT_EQ(user_tables(c), expected_tables);
  for (const auto& [t, cols] : kFreshColumns) EXPECT_EQ(columns(c, t), cols) << t;

  EXPECT_EQ(named_indexes(c),
            (std::vector<std::string>{"auto_replies_account:auto_replies",
                                      "auto_reply_log_account:auto_reply_log",
                                      "contacts_kind:contacts", "fb_posts_account:fb_posts",
                                      "friend_requests_account:friend_requests",
                                      "jobs_account_due:jobs", "jobs_batch:jobs", "jobs_sent:jobs",
                                      "jobs_status:jobs", "templates_account:templates"}));
  // The order inside the index matters: account and status are matched exactly, and run_at comes
  // last so that a range or an order on it can use the index too.
  EXPECT_EQ(one(c, "SELECT group_concat(name, ',') FROM pragma_index_info('jobs_account_due')"),
            "account_id,status,run_at");
  EXPECT_EQ(one(c, "SELECT group_concat(name, ',') FROM pragma_index_info('friend_requests_account')"),
            "account_id,status,created_at");
  // UNIQUE constraints of the two tables that declare one.
  EXPECT_EQ(one(c, "SELECT COUNT(*) FROM pragma_index_list('fb_groups') WHERE \"unique\" = 1 AND origin = 'u'"), "1");
  // Origin 'u' selects indexes that come from a UNIQUE constraint, as opposed to a primary key or
  // a CREATE INDEX.
  EXPECT_EQ(one(c, "SELECT COUNT(*) FROM pragma_index_list('friend_requests') WHERE \"unique\" = 1 AND origin = 'u'"), "1");
}

TEST(DbSchema, OpensInWalModeWithBusyTimeout) {
  TempDir dir;
  auto c = must_open(dir.file());
  // WAL mode is stored in the file, while the busy timeout belongs to the connection and has to be
  // set again on each open.
  EXPECT_EQ(one(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one(c, "PRAGMA busy_timeout"), "5000");
}

TEST(DbSchema, AcceptsUriFileNames) {
  TempDir dir;
  auto c = must_open("file:" + dir.file("uri.db") + "?cache=private");
  ASSERT_TRUE(c);
  // The file must exist under the plain path. If the name were not read as a URI, the "file:"
  // prefix and the "?cache=private" part would be taken as part of a file name.
  EXPECT_TRUE(std::filesystem::exists(dir.file("uri.db")));
}

TEST(DbSchema, ReopeningAnUpToDateFileChangesNothing) {
  TempDir dir;
  std::vector<std::string> first;
  {
    // The block closes this connection before the file is opened again, so the later opens start
    // from what is on disk.
    auto c = must_open(dir.file());
    ASSERT_TRUE(db::create_friend_requests(c));
    sql(c, "INSERT INTO accounts(id, name, status, created_at) VALUES('a1', 'A', 'logged_out', 5)");
    // The template has an account, so the step that hands templates without one to an account has
    // nothing to do here.
    sql(c, "INSERT INTO templates(id, name, text, created_at, updated_at, account_id) VALUES('t1', 'n', 'x', 1, 1, 'a1')");
    first = snapshot(c);
  }
  // Two more opens, each compared with the same first snapshot, so a step that adds or rewrites
  // something on every start is caught by its rows or its schema text.
  for (int i = 0; i < 2; ++i) {
    auto c = must_open(dir.file());
    ASSERT_TRUE(db::create_friend_requests(c));
    EXPECT_EQ(snapshot(c), first);
  }
}

TEST(DbSchema, OpenFailsOnAFileThatIsNotADatabase) {
  TempDir dir;
  {
    // SQLite reads the file only when a statement needs it, so opening the handle succeeds even
    // for this text. The error comes from the work db::open does afterwards.
    std::FILE* f = std::fopen(dir.file().c_str(), "wb");
    std::fputs("this is certainly not an sqlite database file, just some text padding it out", f);
    std::fclose(f);
  }
  auto r = db::open(dir.file());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "file is not a database");
}

TEST(DbSchema, OpenFailsWhenTheDirectoryIsMissing) {
  TempDir dir;
  // SQLite creates a missing file but not the directories above it.
  auto r = db::open(dir.file("missing/sub/quorvane.db"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unable to open database file");
}

namespace {
// An older release's file: accounts without kind or the Facebook columns,
// contacts without the conversation columns, templates without account_id,
// jobs without the later columns.
void make_legacy(const std::string& path) {
  // Opened through sqlite3 directly, because db::open would add the missing tables and columns at
  // once.
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  db::Connection c(h);
  sql(c, R"(
    CREATE TABLE accounts (id TEXT PRIMARY KEY, name TEXT NOT NULL, zalo_name TEXT, status TEXT NOT NULL,
                           created_at INTEGER NOT NULL, last_seen INTEGER);
    CREATE TABLE contacts (account_id TEXT NOT NULL, id TEXT NOT NULL, kind TEXT NOT NULL, name TEXT NOT NULL,
                           avatar TEXT, updated_at INTEGER NOT NULL, PRIMARY KEY (account_id, id));
    CREATE TABLE jobs (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, target_id TEXT NOT NULL,
                       target_name TEXT NOT NULL, text TEXT NOT NULL, run_at INTEGER NOT NULL,
                       status TEXT NOT NULL, result TEXT, created_at INTEGER NOT NULL);
    CREATE TABLE templates (id TEXT PRIMARY KEY, name TEXT NOT NULL, text TEXT NOT NULL,
                            images TEXT NOT NULL DEFAULT '[]', split_images INTEGER NOT NULL DEFAULT 0,
                            created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
    INSERT INTO contacts VALUES ('a1', 'c1', 'friend', 'Lan', NULL, 3);
    INSERT INTO jobs VALUES ('j1', 'a1', 'c1', 'Lan', 'hi', 10, 'done', 'ok', 1);
    INSERT INTO templates(id, name, text, created_at, updated_at) VALUES ('t1', 'n1', 'x', 1, 1), ('t2', 'n2', 'y', 2, 2);
  )");
}
} // namespace

TEST(DbSchema, LegacyFileMigratesInPlace) {
  TempDir dir;
  make_legacy(dir.file());
  {
    sqlite3* h = nullptr;
    sqlite3_open(dir.file().c_str(), &h);
    db::Connection c(h);
    // The newer account is inserted first and its id also sorts first. The oldest account can then
    // only be found through created_at, 100 against 200.
    sql(c, "INSERT INTO accounts VALUES ('new', 'N', NULL, 'logged_out', 200, NULL), "
           "('old', 'O', NULL, 'logged_in', 100, 150)");
  }
  auto c = must_open(dir.file());
  ASSERT_TRUE(c);
  // Accounts from before the kind column get its default, 'zalo'.
  EXPECT_EQ(rows(c, "SELECT id, kind FROM accounts ORDER BY id"),
            (std::vector<std::string>{"new|zalo", "old|zalo"}));
  // Templates without an account go to the oldest account.
  EXPECT_EQ(rows(c, "SELECT id, account_id FROM templates ORDER BY id"),
            (std::vector<std::string>{"t1|old", "t2|old"}));
  // Added columns, in the order of the steps, filled with their defaults.
  EXPECT_EQ(columns(c, "contacts"),
            "account_id TEXT 1 NULL 1, id TEXT 1 NULL 2, kind TEXT 1 NULL 0, name TEXT 1 NULL 0, "
            "avatar TEXT 0 NULL 0, updated_at INTEGER 1 NULL 0, hidden INTEGER 1 0 0, "
            "source TEXT 0 NULL 0, raw TEXT 0 NULL 0, pinned INTEGER 1 0 0, unread INTEGER 1 0 0, "
            "last_msg_at INTEGER 0 NULL 0, excluded INTEGER 1 0 0");
  // The contact row existed before these columns. They are NOT NULL, so SQLite can only add them
  // with a default, which the old row then shows.
  EXPECT_EQ(one(c, "SELECT hidden, pinned, unread, excluded FROM contacts"), "0|0|0|0");
  EXPECT_EQ(one(c, "SELECT images, split_images, attempts, batch_id FROM jobs"), "[]|0|0|NULL");
  // These three tables end up with the same column order as in a fresh file. contacts does not:
  // here updated_at comes before the added columns, so code must not rely on positions in that
  // table.
  EXPECT_EQ(columns(c, "jobs"), kFreshColumns.at("jobs"));
  EXPECT_EQ(columns(c, "accounts"), kFreshColumns.at("accounts"));
  EXPECT_EQ(columns(c, "templates"), kFreshColumns.at("templates"));
  // The migrated rows read through the queries.
  auto jobs = db::list_jobs(c, std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 1u);
  // The old job had no images column. The default '[]' it was given reads as an empty list.
  EXPECT_TRUE((*jobs)[0].images.empty());
}

TEST(DbSchema, LegacyTemplatesWithoutAnyAccountAreRemoved) {
  TempDir dir;
  make_legacy(dir.file());
  auto c = must_open(dir.file());
  ASSERT_TRUE(c);
  // make_legacy adds no account, so t1 and t2 have nobody to go to and are deleted, not kept
  // without an owner.
  EXPECT_EQ(one(c, "SELECT COUNT(*) FROM templates"), "0");
}

TEST(DbSchema, AFailingStepKeepsTheEarlierStepsAndTheNextOpenCompletes) {
  TempDir dir;
  {
    // A view standing where the table of step 13 belongs: step 13 finds the
    // name taken and the first ALTER of step 14 fails.
    sqlite3* h = nullptr;
    // This handle does not go through db::open either, so the view is the only thing in the file
    // when the steps start.
    sqlite3_open(dir.file().c_str(), &h);
    db::Connection c(h);
    sql(c, "CREATE VIEW fb_groups AS SELECT 'x' AS id");
  }
  auto r = db::open(dir.file());
  ASSERT_FALSE(r);
  // The message comes from step 14. Step 13 raised no error of its own, since it took the name as
  // already present.
  EXPECT_EQ(r.error(), "Cannot add a column to a view");
  {
    sqlite3* h = nullptr;
    sqlite3_open(dir.file().c_str(), &h);
    db::Connection c(h);
    // Steps 1 to 13 applied, nothing after.
    EXPECT_EQ(columns(c, "accounts"), kFreshColumns.at("accounts"));
    EXPECT_EQ(columns(c, "jobs"), kFreshColumns.at("jobs"));
    // The posts table and its index are there, but the run_at column and the jobs_batch index
    // belong to later steps. Together these checks pin down where the run stopped.
    EXPECT_EQ(one(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'fb_posts_account'"), "1");
    EXPECT_EQ(one(c, "SELECT COUNT(*) FROM pragma_table_info('fb_posts') WHERE name = 'run_at'"), "0");
    EXPECT_EQ(one(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'jobs_batch'"), "0");
    // Frees the name, so that step 13 can create the real table on the next open.
    sql(c, "DROP VIEW fb_groups");
  }
  // This open goes over the file again and must accept what steps 1 to 13 already made, then
  // finish the rest.
  auto c = must_open(dir.file());
  ASSERT_TRUE(c);
  EXPECT_EQ(columns(c, "fb_groups"), kFreshColumns.at("fb_groups"));
  EXPECT_EQ(columns(c, "fb_posts"), kFreshColumns.at("fb_posts"));
  EXPECT_EQ(named_indexes(c).size(), 9u);
}

// A file of a release that kept the exclusion marks only on the contact rows:
// the first open keeps every flagged row's mark by id, so a later sync that
// misses the contact does not lose it; later opens copy nothing again.
TEST(DbSchema, ExclusionMarksOfAnOlderFileCarryOverOnFirstOpen) {
  TempDir dir;
  {
    auto c = must_open(dir.file());
    ASSERT_TRUE(c);
    // Dropping the table puts the file back in the older state, where the marks exist only as a
    // flag on the contact rows.
    sql(c, "DROP TABLE contact_exclusions");
    // The same contact id is flagged in two accounts, so a mark has to be kept per account. c2 is
    // not flagged and must not be copied.
    sql(c, "INSERT INTO contacts(account_id, id, kind, name, updated_at, excluded) VALUES "
           "('a1', 'c1', 'friend', 'A', 1, 1), ('a1', 'c2', 'friend', 'B', 1, 0), ('a2', 'c1', 'friend', 'A', 1, 1)");
  }
  {
    auto c = must_open(dir.file());
    ASSERT_TRUE(c);
    EXPECT_EQ(rows(c, "SELECT account_id || ':' || contact_id FROM contact_exclusions ORDER BY 1"),
              (std::vector<std::string>{"a1:c1", "a2:c1"}));
    records::Contact b;
    b.account_id = "a1";
    b.id = "c2";
    b.kind = "friend";
    b.name = "B";
    ASSERT_TRUE(db::replace_contacts(c, "a1", {b})); // c1 not listed
    // The mark of c1 is still there after a sync that listed only c2, because it is read from its
    // own table and not from the contact row.
    EXPECT_EQ(*db::excluded_contact_ids(c, "a1"), (std::unordered_set<std::string>{"c1"}));
    // Takes back the mark copied for a2. If the next open copied flags again, this is the one that
    // could return.
    ASSERT_TRUE(db::set_contact_excluded(c, "a2", {"c1"}, false));
  }
  auto c = must_open(dir.file());
  // Only a1's mark is left. The table now exists, so the third open treats it as the source and
  // does not refill it.
  EXPECT_EQ(rows(c, "SELECT account_id || ':' || contact_id FROM contact_exclusions ORDER BY 1"),
            (std::vector<std::string>{"a1:c1"}));
}

TEST(DbSchema, AddColumnIfMissing) {
  TempDir dir;
  auto c = must_open(dir.file());
  ASSERT_TRUE(c);
  // Present (exact name): nothing happens.
  ASSERT_TRUE(db::add_column_if_missing(c, "kv", "value", "TEXT"));
  // Case differs: a new column is attempted and SQLite refuses the duplicate.
  auto dup = db::add_column_if_missing(c, "kv", "VALUE", "TEXT");
  // SQLite compares column names without regard to case, while the check for an existing column is
  // exact. The caller must therefore use the spelling the table was made with.
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate column name: VALUE");
  // A NOT NULL column needs a default to be added to an existing table. The new column goes to the
  // end, after value.
  ASSERT_TRUE(db::add_column_if_missing(c, "kv", "extra", "INTEGER NOT NULL DEFAULT 7"));
  EXPECT_EQ(columns(c, "kv"), "key TEXT 0 NULL 1, value TEXT 1 NULL 0, extra INTEGER 1 7 0");
  // A table that does not exist is reported as an error, not passed over like a column that is
  // already there.
  auto missing = db::add_column_if_missing(c, "nope", "x", "TEXT");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such table: nope");
}
