// The friend_requests statements of the module.
#include <fmt/format.h>

#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/rows.hpp"
#include "friends/friends.hpp"
#include "records/json_text.hpp"

namespace friends {
namespace {

std::string select_where(std::string_view tail) { return fmt::format("SELECT {} FROM friend_requests {}", kColumns, tail); }

const std::string kGet = select_where("WHERE id = ?1");
const std::string kList = select_where("WHERE account_id = ?1 ORDER BY created_at, rowid");
const std::string kNextQueued = select_where(
    "WHERE account_id = ?1 AND status = 'queued' AND (?2 OR phone IS NULL) ORDER BY created_at, rowid LIMIT 1");
const std::string kNextDueRecall =
    select_where("WHERE account_id = ?1 AND status = 'sent' AND sent_at < ?2 ORDER BY sent_at LIMIT 1");
const std::string kInsert = fmt::format(
    "INSERT OR IGNORE INTO friend_requests({}) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)", kColumns);

constexpr std::string_view kSetStatus =
    "UPDATE friend_requests SET status = ?2, error = ?3, updated_at = ?4,\n"
    "            sent_at = COALESCE(?5, sent_at), recalled_at = COALESCE(?6, recalled_at)\n"
    "         WHERE id = ?1";

db::Result<std::int64_t> run_count(db::Connection& c, std::string_view sql, std::string_view account_id,
                                   std::int64_t since) {
  return db::guard([&] {
    db::Stmt st(c, sql);
    st.bind(1, account_id).bind(2, since);
    st.step();
    return st.i64(0);
  });
}

// One text column of one row, with updated_at.
db::Result<void> set_text(db::Connection& c, std::string_view sql, std::string_view id, std::string_view value,
                          std::int64_t now) {
  return db::guard([&] {
    db::Stmt st(c, sql);
    st.bind(1, id).bind(2, value).bind(3, now).run();
  });
}

// Runs a statement keyed by ?1 (and ?2 when given); the rows changed.
db::Result<std::int64_t> changes(db::Connection& c, std::string_view sql, std::string_view key,
                                 std::optional<std::int64_t> second) {
  return db::guard([&] {
    db::Stmt st(c, sql);
    st.bind(1, key);
    if (second) st.bind(2, *second);
    return st.run();
  });
}

} // namespace

FriendRequest friend_request_from_row(const db::Stmt& s) {
  FriendRequest r;
  r.id = s.text(0);
  r.account_id = s.text(1);
  r.uid = s.text(2);
  r.name = s.text(3);
  r.group_id = s.text(4);
  r.group_name = s.text(5);
  r.status = s.text(6);
  r.message = s.opt_text(7);
  r.error = s.opt_text(8);
  r.created_at = s.i64(9);
  r.sent_at = s.opt_i64(10);
  r.recalled_at = s.opt_i64(11);
  r.updated_at = s.i64(12);
  r.phone = s.opt_text(13);
  return r;
}

db::Result<bool> insert_request(db::Connection& c, const FriendRequest& r) {
  return db::guard([&] {
    db::Stmt st(c, kInsert);
    st.bind(1, r.id).bind(2, r.account_id).bind(3, r.uid).bind(4, r.name).bind(5, r.group_id).bind(6, r.group_name);
    st.bind(7, r.status).bind(8, r.message).bind(9, r.error).bind(10, r.created_at).bind(11, r.sent_at);
    st.bind(12, r.recalled_at).bind(13, r.updated_at).bind(14, r.phone);
    return st.run() > 0;
  });
}

namespace {

// The insert with `rows` rows of values.
std::string insert_rows_sql(std::size_t rows) {
  std::string sql = fmt::format("INSERT OR IGNORE INTO friend_requests({}) VALUES", kColumns);
  for (std::size_t i = 0; i < rows; ++i) {
    sql += i ? ",(" : "(";
    for (std::size_t k = 1; k <= 14; ++k) sql += fmt::format("{}?{}", k > 1 ? "," : "", i * 14 + k);
    sql += ")";
  }
  return sql;
}

} // namespace

RequestBatch::RequestBatch(db::Connection& c)
    : tx_(c), one_(c, kInsert), many_(c, insert_rows_sql(kRowsPerStatement)) {}

void RequestBatch::bind_row(db::Stmt& st, int first, const FriendRequest& r) {
  const int b = first - 1;
  st.bind(b + 1, r.id).bind(b + 2, r.account_id).bind(b + 3, r.uid).bind(b + 4, r.name).bind(b + 5, r.group_id);
  st.bind(b + 6, r.group_name).bind(b + 7, r.status).bind(b + 8, r.message).bind(b + 9, r.error);
  st.bind(b + 10, r.created_at).bind(b + 11, r.sent_at).bind(b + 12, r.recalled_at).bind(b + 13, r.updated_at);
  st.bind(b + 14, r.phone);
}

void RequestBatch::count(std::int64_t stored, std::size_t rows) {
  added_ += static_cast<std::uint64_t>(stored);
  listed_ += rows - static_cast<std::uint64_t>(stored);
}

void RequestBatch::insert(const FriendRequest& r) {
  waiting_[n_waiting_++] = r;
  if (n_waiting_ < kRowsPerStatement) return;
  many_.reset();
  for (std::size_t i = 0; i < kRowsPerStatement; ++i) bind_row(many_, static_cast<int>(i * 14 + 1), waiting_[i]);
  count(many_.run(), kRowsPerStatement);
  n_waiting_ = 0;
}

void RequestBatch::commit() {
  for (std::size_t i = 0; i < n_waiting_; ++i) {
    one_.reset();
    bind_row(one_, 1, waiting_[i]);
    count(one_.run(), 1);
  }
  n_waiting_ = 0;
  tx_.commit();
}

db::Result<std::int64_t> set_request_status(db::Connection& c, std::string_view id, std::string_view status,
                                            const std::optional<std::string>& error) {
  return db::guard([&] {
    const std::int64_t now = db::now_secs();
    const bool sent = status == records::friend_request_status::kSent;
    const bool recalled = status == records::friend_request_status::kRecalled;
    db::Stmt st(c, kSetStatus);
    st.bind(1, id).bind(2, status).bind(3, error).bind(4, now);
    if (sent) st.bind(5, now); else st.bind(5, std::nullopt);
    if (recalled) st.bind(6, now); else st.bind(6, std::nullopt);
    return st.run();
  });
}

db::Result<std::optional<FriendRequest>> get_request(db::Connection& c, std::string_view id) {
  return db::guard([&] {
    db::Stmt st(c, kGet);
    st.bind(1, id);
    return db::first(st, friend_request_from_row);
  });
}

db::Result<std::vector<FriendRequest>> list_requests(db::Connection& c, std::string_view account_id) {
  return db::guard([&] {
    db::Stmt st(c, kList);
    st.bind(1, account_id);
    return db::collect(st, friend_request_from_row);
  });
}

// A campaign's queue: thousands of requests.
constexpr std::size_t kReserveRequests = 5000;

db::Result<std::string> list_requests_text(db::Connection& c, std::string_view account_id) {
  return db::guard([&] {
    db::Stmt st(c, kList);
    st.bind(1, account_id);
    return db::json_rows(st, friend_request_from_row, kReserveRequests);
  });
}

db::Result<std::optional<FriendRequest>> next_queued_request(db::Connection& c, std::string_view account_id,
                                                             bool phone_allowed) {
  return db::guard([&] {
    db::Stmt st(c, kNextQueued);
    st.bind(1, account_id).bind_flag(2, phone_allowed);
    return db::first(st, friend_request_from_row);
  });
}

db::Result<std::optional<FriendRequest>> next_due_recall(db::Connection& c, std::string_view account_id,
                                                         std::int64_t cutoff) {
  return db::guard([&] {
    db::Stmt st(c, kNextDueRecall);
    st.bind(1, account_id).bind(2, cutoff);
    return db::first(st, friend_request_from_row);
  });
}

db::Result<std::optional<std::int64_t>> last_sent_at(db::Connection& c, std::string_view account_id) {
  return db::guard([&] {
    db::Stmt st(c, "SELECT MAX(sent_at) FROM friend_requests WHERE account_id = ?1");
    st.bind(1, account_id);
    st.step();
    return st.opt_i64(0);
  });
}

db::Result<std::optional<std::int64_t>> last_attempt_at(db::Connection& c, std::string_view account_id) {
  return db::guard([&] {
    db::Stmt st(c,
                "SELECT MAX(CASE WHEN status = 'failed' THEN MAX(updated_at, COALESCE(sent_at, 0)) ELSE sent_at END) "
                "FROM friend_requests WHERE account_id = ?1");
    st.bind(1, account_id);
    st.step();
    return st.opt_i64(0);
  });
}

db::Result<std::int64_t> count_sent_since(db::Connection& c, std::string_view account_id, std::int64_t since) {
  return run_count(c, "SELECT COUNT(*) FROM friend_requests WHERE account_id = ?1 AND sent_at >= ?2", account_id,
                   since);
}

db::Result<std::int64_t> count_phone_sent_since(db::Connection& c, std::string_view account_id,
                                                std::int64_t since) {
  return run_count(
      c, "SELECT COUNT(*) FROM friend_requests WHERE account_id = ?1 AND phone IS NOT NULL AND sent_at >= ?2",
      account_id, since);
}

db::Result<std::int64_t> mark_accepted(db::Connection& c, std::string_view account_id,
                                       const std::unordered_set<std::string>& friend_ids) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto read = db::guard([&] {
    db::Stmt st(c, "SELECT id, uid FROM friend_requests WHERE account_id = ?1 AND status IN ('sent', 'queued')");
    st.bind(1, account_id);
    while (st.step()) {
      auto id = st.opt_text(0);
      auto uid = st.opt_text(1);
      if (id && uid) pairs.emplace_back(std::move(*id), std::move(*uid));
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (friend_ids.empty()) return 0;
  std::int64_t changed = 0;
  for (const auto& [id, uid] : pairs) {
    if (!friend_ids.contains(uid)) continue;
    auto r = set_request_status(c, id, records::friend_request_status::kAccepted, std::nullopt);
    if (!r) return std::unexpected(std::move(r.error()));
    changed += *r;
  }
  return changed;
}

std::vector<FriendRequest> sent_requests_only(const std::vector<FriendRequest>& rows) {
  std::vector<FriendRequest> out;
  for (const auto& r : rows)
    if (r.status == records::friend_request_status::kSent) out.push_back(r);
  return out;
}

db::Result<void> store_message(db::Connection& c, std::string_view id, std::string_view message, std::int64_t now) {
  return set_text(c, "UPDATE friend_requests SET message = ?2, updated_at = ?3 WHERE id = ?1", id, message, now);
}

db::Result<void> store_error(db::Connection& c, std::string_view id, std::string_view error, std::int64_t now) {
  return set_text(c, "UPDATE friend_requests SET error = ?2, updated_at = ?3 WHERE id = ?1", id, error, now);
}

db::Result<std::int64_t> mark_all_sent_recalled(db::Connection& c, std::string_view account_id, std::int64_t now) {
  return changes(c,
                 "UPDATE friend_requests SET status = 'recalled', recalled_at = ?2, error = 'Thu hồi hàng loạt trên "
                 "Zalo', updated_at = ?2 WHERE account_id = ?1 AND status = 'sent'",
                 account_id, now);
}

const std::string_view kDeleteRequest = "DELETE FROM friend_requests WHERE id = ?1";
const std::string_view kRequeueRequest =
    "UPDATE friend_requests SET status = 'queued', error = NULL, sent_at = NULL, recalled_at = NULL, "
    "updated_at = ?2 WHERE id = ?1 AND status IN ('failed','recalled','skipped')";

db::Result<std::int64_t> delete_request(db::Connection& c, std::string_view id) {
  return changes(c, kDeleteRequest, id, std::nullopt);
}

db::Result<std::int64_t> requeue_request(db::Connection& c, std::string_view id, std::int64_t now) {
  return changes(c, kRequeueRequest, id, now);
}

} // namespace friends
