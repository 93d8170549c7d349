/*
 * Opens the SQLite database and brings its schema up to date in place. open() gets a handle, wraps
 * it in a Connection, sets the per-connection options and passes it to run_sequence(), which mixes
 * CREATE ... IF NOT EXISTS batches with column additions. No schema version is stored: the steps
 * are written so that repeating them changes nothing once their work is there, and new and old
 * files take the same path. Their order matters, because some indexes and data copies use columns
 * that earlier steps add.
 */
#include "db/open.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "runtime/files.hpp"

namespace db {

namespace {

// SQLite cannot switch to WAL inside a transaction, so this batch has to run outside any Tx. The
// mode is kept in the file; setting it again at a later start changes nothing.
constexpr std::string_view kStep1 =
    "PRAGMA journal_mode = WAL; "
    "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

constexpr std::string_view kStep2 = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  zalo_name TEXT,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen INTEGER
);
CREATE TABLE IF NOT EXISTS contacts (
  account_id TEXT NOT NULL,
  id TEXT NOT NULL,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  avatar TEXT,
  source TEXT,
  hidden INTEGER NOT NULL DEFAULT 0,
  raw TEXT,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, id)
);
CREATE INDEX IF NOT EXISTS contacts_kind ON contacts(account_id, kind);
CREATE TABLE IF NOT EXISTS jobs (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  target_id TEXT NOT NULL,
  target_name TEXT NOT NULL,
  text TEXT NOT NULL,
  run_at INTEGER NOT NULL,
  status TEXT NOT NULL,
  result TEXT,
  created_at INTEGER NOT NULL,
  images TEXT NOT NULL DEFAULT '[]',
  split_images INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS jobs_status ON jobs(status, run_at);
CREATE TABLE IF NOT EXISTS batches (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS templates (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  text TEXT NOT NULL,
  images TEXT NOT NULL DEFAULT '[]',
  split_images INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

// The key spans all three columns: a contact can carry several tags, but the same tag only once.
constexpr std::string_view kStep6 = R"sql(
CREATE TABLE IF NOT EXISTS contact_tags (
  account_id TEXT NOT NULL,
  contact_id TEXT NOT NULL,
  tag TEXT NOT NULL,
  PRIMARY KEY (account_id, contact_id, tag)
);
)sql";

// AUTOINCREMENT means the id of a deleted log row is not given out again.
constexpr std::string_view kStep7 = R"sql(
CREATE TABLE IF NOT EXISTS auto_replies (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  keywords TEXT NOT NULL,
  match_mode TEXT NOT NULL DEFAULT 'contains',
  scope TEXT NOT NULL DEFAULT 'all',
  reply TEXT NOT NULL,
  cooldown_secs INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS auto_replies_account ON auto_replies(account_id, created_at);
CREATE TABLE IF NOT EXISTS auto_reply_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  target_id TEXT NOT NULL,
  target_name TEXT NOT NULL,
  rule_id TEXT NOT NULL,
  incoming TEXT NOT NULL,
  reply TEXT NOT NULL,
  error TEXT,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS auto_reply_log_account ON auto_reply_log(account_id, at);
)sql";

// The ON CONFLICT(account_id, target_id) in save_thread_note() needs the primary key of
// thread_notes to be exactly this pair.
constexpr std::string_view kStep8 = R"sql(
CREATE TABLE IF NOT EXISTS thread_notes (
  account_id TEXT NOT NULL,
  target_id TEXT NOT NULL,
  text TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, target_id)
);
CREATE TABLE IF NOT EXISTS thread_autoreply (
  account_id TEXT NOT NULL,
  target_id TEXT NOT NULL,
  target_name TEXT NOT NULL DEFAULT '',
  mode TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT '',
  ref_id TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, target_id)
);
)sql";

// Gives templates without an account to the oldest account. With accounts created at 100 and 200,
// they go to the one of 100. With no accounts the subquery yields NULL, the rows stay without an
// owner and the DELETE removes them, so the UPDATE must come first. On later starts neither
// statement finds a row with a NULL account_id.
constexpr std::string_view kStep10 =
    "UPDATE templates SET account_id = (SELECT id FROM accounts ORDER BY created_at LIMIT 1) "
    "WHERE account_id IS NULL;"
    "DELETE FROM templates WHERE account_id IS NULL;"
    "CREATE INDEX IF NOT EXISTS templates_account ON templates(account_id);";

// The same fb_id under two accounts makes two rows, each with its own id. A post carries its own
// copy of the group's name and address, so it can be read without a join to fb_groups.
constexpr std::string_view kStep13 = R"sql(
CREATE TABLE IF NOT EXISTS fb_groups (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  fb_id TEXT NOT NULL,
  name TEXT NOT NULL,
  url TEXT NOT NULL,
  note TEXT,
  synced_at INTEGER NOT NULL,
  last_posted_at INTEGER,
  created_at INTEGER NOT NULL,
  UNIQUE (account_id, fb_id)
);
CREATE TABLE IF NOT EXISTS fb_posts (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  group_id TEXT,
  group_name TEXT NOT NULL,
  group_url TEXT NOT NULL,
  text TEXT NOT NULL,
  images TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL,
  post_url TEXT,
  error TEXT,
  created_at INTEGER NOT NULL,
  posted_at INTEGER
);
CREATE INDEX IF NOT EXISTS fb_posts_account ON fb_posts(account_id, created_at);
)sql";

// These index jobs.batch_id and jobs.sent_at, which are not in the CREATE TABLE above; the batch
// fails if it runs before those columns are added.
constexpr std::string_view kStep18 =
    "CREATE INDEX IF NOT EXISTS jobs_batch ON jobs(batch_id); "
    "CREATE INDEX IF NOT EXISTS jobs_sent ON jobs(account_id, sent_at);";

// Serves the scheduler's per-account pick of the oldest due job.
constexpr std::string_view kDueIndex =
    "CREATE INDEX IF NOT EXISTS jobs_account_due ON jobs(account_id, status, run_at);";

// UNIQUE (account_id, uid) allows one request per account and person, whatever its status; a
// second plain INSERT for the pair fails.
constexpr std::string_view kFriendRequests = R"sql(
CREATE TABLE IF NOT EXISTS friend_requests (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  uid TEXT NOT NULL,
  name TEXT NOT NULL,
  group_id TEXT NOT NULL,
  group_name TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued',
  message TEXT,
  error TEXT,
  created_at INTEGER NOT NULL,
  sent_at INTEGER,
  recalled_at INTEGER,
  updated_at INTEGER NOT NULL,
  UNIQUE (account_id, uid)
);
CREATE INDEX IF NOT EXISTS friend_requests_account ON friend_requests(account_id, status, created_at);
)sql";

// The user's exclusion marks by contact id, kept apart from the contact rows
// (as tags are): a sync that does not list a contact (a hidden chat without
// its PIN, a page that lists only part of the friends) drops its row but not
// its mark, and the contact comes back excluded. Made once; the marks of an
// older file, held only in contacts.excluded, are carried over then.
constexpr std::string_view kContactExclusions = R"sql(
CREATE TABLE contact_exclusions (
  account_id TEXT NOT NULL,
  contact_id TEXT NOT NULL,
  PRIMARY KEY (account_id, contact_id)
);
INSERT OR IGNORE INTO contact_exclusions(account_id, contact_id)
  SELECT account_id, id FROM contacts WHERE excluded = 1;
)sql";

bool table_exists(Connection& c, std::string_view name) {
  Stmt s(c, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  s.bind(1, name);
  return s.step();
}

// The table's existence is the mark that the copy was done. Repeating the copy at a later start
// could bring back marks removed since, from contacts.excluded values that are still 1.
void create_contact_exclusions(Connection& c) {
  if (table_exists(c, "contact_exclusions")) return;
  // SQLite rolls back CREATE TABLE like any other change. Without the transaction, a stop between
  // the CREATE and the copy would leave an empty table that the check above takes for finished
  // work.
  Tx tx(c);
  exec_batch(c, kContactExclusions);
  tx.commit();
}

struct AddColumn {
  std::string_view table, column, declaration;
};

// Goes through the list in order; take() turns a failure into an SqlError, so the rest of the list
// is skipped while columns already added stay.
void add_columns(Connection& c, std::initializer_list<AddColumn> cols) {
  for (const auto& a : cols) take(add_column_if_missing(c, a.table, a.column, a.declaration));
}

// Runs without an overall transaction, so a failure keeps the earlier steps and the next start
// goes through the whole list again. Put a new step after the ones whose tables or columns it
// uses.
void run_sequence(Connection& c) {
  exec_batch(c, kStep1);
  exec_batch(c, kStep2);
  // SQLite accepts a NOT NULL column on an existing table only with a non-null default, hence the
  // DEFAULT in those declarations; existing rows then read as that default.
  add_columns(c, {{"contacts", "hidden", "INTEGER NOT NULL DEFAULT 0"},
                  {"contacts", "source", "TEXT"},
                  {"contacts", "raw", "TEXT"},
                  {"contacts", "pinned", "INTEGER NOT NULL DEFAULT 0"},
                  {"contacts", "unread", "INTEGER NOT NULL DEFAULT 0"},
                  {"contacts", "last_msg_at", "INTEGER"}});
  add_columns(c, {{"accounts", "avatar", "TEXT"},
                  {"accounts", "fb_profile_id", "TEXT"},
                  {"accounts", "fb_profile_name", "TEXT"},
                  {"accounts", "fb_profile_kind", "TEXT"}});
  // create_contact_exclusions() reads this column at the end of the sequence, so it has to exist
  // by then.
  add_columns(c, {{"contacts", "excluded", "INTEGER NOT NULL DEFAULT 0"}});
  exec_batch(c, kStep6);
  exec_batch(c, kStep7);
  exec_batch(c, kStep8);
  // Nullable, because existing templates have no owner yet; kStep10 right after fills it in or
  // deletes the row.
  add_columns(c, {{"templates", "account_id", "TEXT"}});
  exec_batch(c, kStep10);
  add_columns(c, {{"jobs", "images", "TEXT NOT NULL DEFAULT '[]'"},
                  {"jobs", "split_images", "INTEGER NOT NULL DEFAULT 0"},
                  {"jobs", "batch_id", "TEXT"},
                  {"jobs", "sent_at", "INTEGER"},
                  {"jobs", "via_group_id", "TEXT"},
                  {"jobs", "via_group_name", "TEXT"},
                  {"jobs", "sent_text", "TEXT"},
                  {"jobs", "error", "TEXT"},
                  {"jobs", "attempts", "INTEGER NOT NULL DEFAULT 0"},
                  {"jobs", "phone", "TEXT"},
                  // when the page of a running job was asked to send it
                  // (the start's recovery of running jobs reads it)
                  {"jobs", "page_called_at", "INTEGER"}});
  // Accounts stored before this column existed become 'zalo' accounts through the default.
  add_columns(c, {{"accounts", "kind", "TEXT NOT NULL DEFAULT 'zalo'"}});
  exec_batch(c, kStep13);
  add_columns(c, {{"fb_groups", "privacy", "TEXT NOT NULL DEFAULT 'unknown'"},
                  {"fb_groups", "joined", "INTEGER NOT NULL DEFAULT 1"},
                  {"fb_groups", "source", "TEXT NOT NULL DEFAULT 'joined'"},
                  {"fb_groups", "members", "TEXT"},
                  {"fb_groups", "postable", "INTEGER"}});
  add_columns(c, {{"fb_posts", "run_at", "INTEGER NOT NULL DEFAULT 0"},
                  {"fb_posts", "batch_id", "TEXT"},
                  {"fb_posts", "attempts", "INTEGER NOT NULL DEFAULT 0"}});
  add_columns(c, {{"fb_groups", "profile_id", "TEXT"}});
  add_columns(c, {{"fb_posts", "profile_id", "TEXT"}, {"fb_posts", "profile_name", "TEXT"}});
  // when a run in posting asked the page to publish the post (until then the
  // user can still cancel or delete it)
  add_columns(c, {{"fb_posts", "page_called_at", "INTEGER"}});
  exec_batch(c, kStep18);
  exec_batch(c, kDueIndex);
  create_contact_exclusions(c);
}

} // namespace

// The names and the declaration are pasted into the SQL as they stand, since SQLite can bind
// values but not identifiers; pass fixed names from the code, not input. The name comparison is
// case-sensitive while SQLite's own is not: asking for "Phone" when "phone" exists goes on to the
// ALTER, which fails as a duplicate column.
Result<void> add_column_if_missing(Connection& c, std::string_view table, std::string_view column,
                                   std::string_view declaration) {
  return guard([&] {
    {
      Stmt pragma(c, fmt::format("PRAGMA table_info({})", table));
      // A failure while stepping ends the scan; the column then counts as
      // missing and the ALTER below reports whatever is wrong.
      for (;;) {
        int rc = sqlite3_step(pragma.handle());
        if (rc != SQLITE_ROW) break;
        if (sqlite3_column_type(pragma.handle(), 1) != SQLITE_TEXT) continue;
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(pragma.handle(), 1));
        int n = sqlite3_column_bytes(pragma.handle(), 1);
        // Leaves the whole lambda, so guard() reports success and the ALTER is not reached.
        if (p && std::string_view(p, static_cast<std::size_t>(n)) == column) return;
      }
    }
    exec_batch(c, fmt::format("ALTER TABLE {} ADD COLUMN {} {};", table, column, declaration));
  });
}

Result<Connection> open(const std::string& path) {
  // A new database file is made readable by the user only; the library
  // gives its journal and shared-memory files the database file's mode.
  // Should that fail, the open below reports what is wrong.
  if (!path.empty() && path != ":memory:" && !path.starts_with("file:"))
    (void)runtime::files::create_private_file(path);
  sqlite3* h = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
  // Takes ownership before rc is looked at: a failed open usually still yields a handle, which
  // holds the error message and must be closed. With a null handle last_error() answers "out of
  // memory".
  Connection c(h);
  if (rc != SQLITE_OK) return std::unexpected(last_error(c));
  // Set before the schema runs, so that its statements too wait for another connection's lock
  // instead of failing at once.
  sqlite3_busy_timeout(h, 5000);
  // Sorting a long list (thousands of jobs by time) spills to temporary
  // files otherwise, each answer writing and reading them back.
  auto r = guard([&] {
    exec_batch(c, "PRAGMA temp_store = MEMORY");
    run_sequence(c);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return c;
}

// Can be run at every start: the batch skips what exists, and phone, which the CREATE lacks, is
// added only when missing.
Result<void> create_friend_requests(Connection& c) {
  return guard([&] {
    exec_batch(c, kFriendRequests);
    take(add_column_if_missing(c, "friend_requests", "phone", "TEXT"));
  });
}

} // namespace db
