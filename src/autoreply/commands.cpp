// The rule commands of the UI and the reply log.
#include <algorithm>

#include "autoreply/autoreply.hpp"
#include "db/clock.hpp"
#include "db/templates.hpp"
#include "runtime/text.hpp"

namespace autoreply {
namespace {

std::string err(std::string_view e) { return db::db_err(e); }

// The match is exact and case-sensitive, so a mode or scope that differs in any character is
// refused.
bool one_of(std::string_view v, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

} // namespace

// The query runs inside `db.with`; only the error text is converted, after that call has returned.
Result<std::vector<records::AutoReply>> list_auto_replies(Db& db, std::string_view account_id) {
  auto r = db.with([&](db::Connection& c) { return db::list_auto_replies(c, account_id); });
  if (!r) return std::unexpected(err(r.error()));
  return std::move(*r);
}

// Creates a rule or overwrites an existing one. The input checks come first, so a refused request
// never touches the database.
Result<records::AutoReply> save_auto_reply(Db& db, const SaveAutoReply& req, std::int64_t now) {
  namespace mm = records::match_mode;
  namespace rs = records::reply_scope;
  // Testing the split result rather than the raw text also catches input made only of separators:
  // " , ; " splits into three blank pieces, all dropped, and is refused.
  if (split_keywords(req.keywords).empty()) return std::unexpected(std::string(kNeedKeyword));
  if (runtime::text::trim(req.reply).empty()) return std::unexpected(std::string(kNeedReply));
  if (!one_of(req.match_mode, {mm::kExact, mm::kStarts, mm::kContains}) ||
      !one_of(req.scope, {rs::kAll, rs::kFriend, rs::kGroup}))
    return std::unexpected(std::string(kBadModeOrScope));

  // Look-up and write share one `db.with` call, so the id and creation time that were read belong
  // to the same step as the save.
  auto saved = db.with([&](db::Connection& c) -> db::Result<records::AutoReply> {
    std::optional<records::AutoReply> found;
    if (req.id) {
      // A failed look-up counts as not found: the rule is created anew.
      if (auto got = db::get_auto_reply(c, req.account_id, *req.id)) found = std::move(*got);
    }
    records::AutoReply r;
    // A requested id that is not found for this account is not reused, so callers must take the id
    // from the returned record.
    r.id = found ? found->id : runtime::uuid_v4();
    r.account_id = req.account_id;
    r.keywords = runtime::text::trim(req.keywords);
    r.match_mode = req.match_mode;
    r.scope = req.scope;
    r.reply = req.reply;
    // Absent, zero and negative all become 0, which the loop treats as no cooldown; a conversation
    // override still raises it to 90 s.
    r.cooldown_secs = req.cooldown_secs && *req.cooldown_secs > 0 ? *req.cooldown_secs : 0;
    // An absent flag means enabled on edits too; the stored value is not carried over.
    r.enabled = req.enabled.value_or(true);
    r.created_at = found ? found->created_at : now;
    r.updated_at = now;
    if (auto w = db::save_auto_reply(c, r); !w) return std::unexpected(std::move(w.error()));
    return r;
  });
  if (!saved) return std::unexpected(err(saved.error()));
  return std::move(*saved);
}

// An unknown id is no error and yields 0. A reply already waiting for its page is withdrawn once
// its rule is gone, because the loop decides again before sending.
Result<std::uint64_t> delete_auto_reply(Db& db, std::string_view id) {
  auto n = db.with([&](db::Connection& c) {
    return db::guard([&] {
      db::Stmt s(c, "DELETE FROM auto_replies WHERE id = ?1");
      s.bind(1, id);
      return s.run();
    });
  });
  if (!n) return std::unexpected(err(n.error()));
  return static_cast<std::uint64_t>(*n);
}

// For example, -5 and 0 give 1, and 9999 gives 500, the most rows the log keeps per account.
std::int64_t log_limit(std::optional<std::int64_t> limit) {
  if (!limit) return kDefaultLogLimit;
  return std::clamp<std::int64_t>(*limit, 1, kLogKeepPerAccount);
}

Result<std::vector<records::AutoReplyLog>> auto_reply_log(Db& db, std::string_view account_id,
                                                          std::optional<std::int64_t> limit) {
  const std::int64_t n = log_limit(limit);
  auto r = db.with([&](db::Connection& c) { return db::list_auto_reply_log(c, account_id, n); });
  if (!r) return std::unexpected(err(r.error()));
  return std::move(*r);
}

db::Result<void> log_reply(db::Connection& c, const LogEntry& e) {
  return db::guard([&] {
    // Only for an account that still exists: one removed while its page
    // sent the reply gets no row back.
    db::Stmt ins(c,
                 "INSERT INTO auto_reply_log(account_id, target_id, target_name, rule_id, incoming, reply, error, "
                 "at) SELECT ?1,?2,?3,?4,?5,?6,?7,?8 WHERE EXISTS (SELECT 1 FROM accounts WHERE id = ?1)");
    // ?1 is bound once but serves both the stored column and the EXISTS test.
    ins.bind(1, e.account_id)
        .bind(2, e.target_id)
        .bind(3, e.target_name)
        .bind(4, e.rule_id)
        .bind(5, runtime::text::take_chars(e.incoming, kIncomingChars))
        .bind(6, e.reply)
        .bind(7, e.error)
        .bind(8, e.at);
    ins.run();
    // The literal 500 must stay equal to `kLogKeepPerAccount`, which also caps `log_limit`. Newest
    // is judged by `at`, so among rows of the same second at the cut-off, which ones stay is
    // unspecified.
    db::Stmt trim(c,
                  "DELETE FROM auto_reply_log WHERE account_id = ?1 AND id NOT IN (SELECT id FROM auto_reply_log "
                  "WHERE account_id = ?1 ORDER BY at DESC LIMIT 500)");
    trim.bind(1, e.account_id);
    trim.run();
  });
}

} // namespace autoreply
