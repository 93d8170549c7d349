/*
 * Reads and writes the accounts table and computes the overview figures of one account. Public
 * functions run their statements inside guard, which hands failures back as a Result, and helpers
 * that already return a Result are unwrapped with take inside that guard. Reading and inserting
 * both rely on the column order of ACCOUNT_COLUMNS, so a change to that list must be carried into
 * read_account and insert_account together.
 */
#include "db/accounts.hpp"

#include <fmt/format.h>

#include "db/clock.hpp"
#include "db/jobs.hpp"

namespace db {

namespace {
// Columns are read by position, counted from 0, while insert_account binds from 1: status is
// column 3 here and parameter 4 there.
records::Account read_account(const Stmt& s) {
  records::Account a;
  a.id = s.text(0);
  a.name = s.text(1);
  a.zalo_name = s.opt_text(2);
  a.status = s.text(3);
  a.created_at = s.i64(4);
  a.last_seen = s.opt_i64(5);
  a.avatar = s.opt_text(6);
  a.kind = s.text(7);
  a.fb_profile_id = s.opt_text(8);
  a.fb_profile_name = s.opt_text(9);
  a.fb_profile_kind = s.opt_text(10);
  return a;
}

// For use inside a guard: take yields the plain number, and an error of the inner query leaves
// through the enclosing guard.
std::int64_t count_i64(Connection& c, std::string_view sql, std::vector<Value> params) {
  return take(query_i64(c, sql, params));
}
} // namespace

Result<records::Account> account_from_row(const Stmt& row) {
  return guard([&] { return read_account(row); });
}

Result<std::optional<records::Account>> get_account(Connection& c, std::string_view id) {
  return guard([&]() -> std::optional<records::Account> {
    Stmt s(c, fmt::format("SELECT {} FROM accounts WHERE id = ?1", ACCOUNT_COLUMNS));
    s.bind(1, id);
    // An unknown id gives an empty optional, which callers can tell apart from a failed query.
    return first(s, read_account);
  });
}

Result<std::vector<records::Account>> list_accounts(Connection& c) {
  return guard([&] {
    Stmt s(c, fmt::format("SELECT {} FROM accounts ORDER BY created_at", ACCOUNT_COLUMNS));
    return collect(s, read_account);
  });
}

Result<void> insert_account(Connection& c, const records::Account& a) {
  return guard([&] {
    // The eleven placeholders match the eleven names in ACCOUNT_COLUMNS; a new column needs a
    // placeholder and a bind as well.
    Stmt s(c, fmt::format("INSERT INTO accounts({}) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
                          ACCOUNT_COLUMNS));
    s.bind(1, a.id).bind(2, a.name).bind(3, a.zalo_name).bind(4, a.status).bind(5, a.created_at);
    s.bind(6, a.last_seen).bind(7, a.avatar).bind(8, a.kind).bind(9, a.fb_profile_id);
    s.bind(10, a.fb_profile_name).bind(11, a.fb_profile_kind);
    s.run();
  });
}

Result<std::int64_t> set_account_status(Connection& c, std::string_view id, std::string_view status,
                                        const std::optional<std::string>& zalo_name,
                                        const std::optional<std::string>& avatar) {
  return guard([&] {
    // COALESCE falls back to the stored value on NULL, so this statement can replace a name or
    // avatar but not reset it to NULL. last_seen moves to the current time whatever the new status
    // is.
    Stmt s(c,
           "UPDATE accounts SET status = ?2, last_seen = ?3, zalo_name = COALESCE(?4, zalo_name), "
           "avatar = COALESCE(?5, avatar) WHERE id = ?1");
    s.bind(1, id).bind(2, status).bind(3, now_secs()).bind(4, zalo_name).bind(5, avatar);
    return s.run();
  });
}

Result<bool> account_exists(Connection& c, std::string_view id) {
  return guard([&] {
    Stmt s(c, "SELECT 1 FROM accounts WHERE id = ?1");
    s.bind(1, id);
    return s.step();
  });
}

Result<void> delete_account(Connection& c, std::string_view id) {
  return guard([&] {
    // Opened before the first delete and committed after the last, so the account does not end up
    // half removed. A new table with an account_id column has to be added to the list below.
    Tx tx(c);
    for (std::string_view table : {"jobs", "batches", "contacts", "contact_tags", "contact_exclusions", "templates",
                                   "auto_replies", "auto_reply_log", "friend_requests"}) {
      Stmt s(c, fmt::format("DELETE FROM {} WHERE account_id = ?1", table));
      s.bind(1, id);
      s.run();
    }
    // Every settings key of the account ends with ":" and its id. The test
    // compares the tail exactly: LIKE would read '%' and '_' in an id as
    // wildcards and remove other accounts' keys.
    {
      // For the id "a1" the last 3 characters of the key are compared with ":a1":
      // "contacts_synced:a1" matches, while "contacts_synced:ba1" ends in "ba1" and stays.
      Stmt s(c, "DELETE FROM kv WHERE substr(key, -(length(?1) + 1)) = ':' || ?1");
      s.bind(1, id);
      s.run();
    }
    {
      Stmt s(c, "DELETE FROM accounts WHERE id = ?1");
      s.bind(1, id);
      s.run();
    }
    tx.commit();
  });
}

Result<std::int64_t> query_i64(Connection& c, std::string_view sql, const std::vector<Value>& params) {
  return guard([&] {
    Stmt s(c, sql);
    s.bind_all(params);
    // Aggregates such as COUNT yield a row even when nothing matches, so this concerns other
    // statements. Rows after the first are ignored.
    if (!s.step()) throw_no_rows();
    return s.i64(0);
  });
}

Result<records::AccountStats> account_stats(Connection& c, std::string_view account_id,
                                            std::int64_t day_start, std::int64_t failed_since) {
  // The figures come from separate queries, and the first one that fails makes the whole result an
  // error; no partly filled record is returned.
  return guard([&] {
    const std::string id(account_id);
    constexpr std::string_view by_status =
        "SELECT COUNT(*) FROM jobs WHERE account_id = ?1 AND status = ?2";
    records::AccountStats st;
    st.sent_today = take(count_sent_since(c, id, day_start));
    st.pending = count_i64(c, by_status, {id, std::string("pending")});
    st.running = count_i64(c, by_status, {id, std::string("running")});
    st.done_total = count_i64(c, by_status, {id, std::string("done")});
    // The window is the caller's failed_since, compared with run_at; nothing here enforces the
    // seven days in the field's name.
    st.failed_7d = count_i64(
        c, "SELECT COUNT(*) FROM jobs WHERE account_id = ?1 AND status = 'failed' AND run_at >= ?2",
        {id, failed_since});
    st.last_sent_at = take(last_sent_at(c, id));
    st.next_run_at = take(next_run_at(c, id));
    // Counts batches, not jobs: three pending jobs of one batch and a running job of another give
    // 2.
    st.batches_active = count_i64(c,
                                  "SELECT COUNT(DISTINCT batch_id) FROM jobs WHERE account_id = ?1 "
                                  "AND batch_id IS NOT NULL AND status IN ('pending', 'running')",
                                  {id});
    st.friends =
        count_i64(c, "SELECT COUNT(*) FROM contacts WHERE account_id = ?1 AND kind = 'friend'", {id});
    st.groups =
        count_i64(c, "SELECT COUNT(*) FROM contacts WHERE account_id = ?1 AND kind = 'group'", {id});
    // SUM over no rows is NULL, so COALESCE turns an account without contacts into 0.
    st.unread = count_i64(c, "SELECT COALESCE(SUM(unread), 0) FROM contacts WHERE account_id = ?1", {id});
    st.pinned = count_i64(c, "SELECT COALESCE(SUM(pinned), 0) FROM contacts WHERE account_id = ?1", {id});
    return st;
  });
}

} // namespace db
