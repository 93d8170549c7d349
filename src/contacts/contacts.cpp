/*
 * Keeps an account's stored contacts in step with what its Zalo page reports, and applies the
 * user's tag and exclusion edits. A page read goes through bridge::call_page, is parsed by
 * records, and is written through state.with_db; the caller's list is then read back from the
 * database, not taken from the page's answer. Page work runs under the account's queue gate, which
 * sync_from_page and refresh_threads take and read_threads expects its caller to hold. Failures
 * travel back as Result texts, database ones with the "db: " prefix.
 */
#include "contacts/contacts.hpp"

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/contacts.hpp"
#include "db/kv.hpp"
#include "queue/gate.hpp"
#include "runtime/async.hpp"
#include "runtime/log.hpp"
#include "runtime/text.hpp"
#include "settings/settings.hpp"

namespace contacts {
namespace {

std::string err(std::string_view e) { return db::db_err(e); }

// The key ends with ":" and the account id, the form db::delete_account matches, so the mark goes
// away with the account. A key of another shape would stay behind.
std::string synced_key(std::string_view account_id) { return "contacts_synced:" + std::string(account_id); }

Result<std::vector<records::Contact>> list_all(app::AppState& state, std::string_view account_id) {
  return list_contacts(state.db, account_id, std::nullopt);
}

} // namespace

Result<std::vector<records::Contact>> list_contacts(Db& db, std::string_view account_id,
                                                    const std::optional<std::string>& kind) {
  auto r = db.with([&](db::Connection& c) { return db::list_contacts(c, account_id, kind); });
  if (!r) return std::unexpected(err(r.error()));
  return std::move(*r);
}

Result<std::string> list_contacts_json(Db& db, std::string_view account_id, const std::optional<std::string>& kind) {
  auto r = db.with([&](db::Connection& c) { return db::list_contacts_json(c, account_id, kind); });
  if (!r) return std::unexpected(err(r.error()));
  return std::move(*r);
}

Result<std::uint64_t> set_contacts_tag(Db& db, std::string_view account_id, const std::vector<std::string>& ids,
                                       std::string_view tag, bool add) {
  const std::string t = runtime::text::trim(tag);
  const auto n = runtime::text::char_count(t);
  // The count is taken after trimming, so a tag of spaces has length 0 and is refused. A tag
  // holding the separator gets the same message as one of the wrong length.
  if (n < 1 || n > 40 || t.find(db::TAG_SEPARATOR) != std::string::npos)
    return std::unexpected(std::string("Tên nhãn phải từ 1 đến 40 ký tự"));
  auto r = db.with([&](db::Connection& c) { return db::set_contact_tag(c, account_id, ids, t, add); });
  if (!r) return std::unexpected(err(r.error()));
  return static_cast<std::uint64_t>(*r);
}

Result<std::uint64_t> set_contacts_excluded(Db& db, std::string_view account_id,
                                            const std::vector<std::string>& ids, bool excluded) {
  auto r = db.with([&](db::Connection& c) { return db::set_contact_excluded(c, account_id, ids, excluded); });
  if (!r) return std::unexpected(err(r.error()));
  return static_cast<std::uint64_t>(*r);
}

records::Contact contact_row(std::string_view account_id, const records::RawContact& raw) {
  records::Contact c;
  c.account_id = std::string(account_id);
  c.id = raw.id;
  c.kind = raw.kind;
  c.name = raw.name;
  c.avatar = raw.avatar;
  c.source = raw.source;
  c.hidden = raw.hidden;
  // A missing or JSON null raw value leaves the field at its default instead of storing the text
  // "null".
  if (raw.raw && !raw.raw->is_null()) c.raw = runtime::dump(*raw.raw);
  // The raw contact supplies none of these conversation fields, so they start neutral. The false
  // exclusion is likewise a placeholder, not the user's stored choice.
  c.pinned = false;
  c.unread = 0;
  c.last_msg_at = std::nullopt;
  c.excluded = false;
  return c;
}

std::vector<records::RawThread> threads_to_rows(std::vector<records::RawThread> threads) { return threads; }

// Takes the account id by value because the coroutine still needs it after suspending on the page,
// when the caller's string may be gone.
asio::awaitable<Result<std::uint64_t>> read_threads(app::AppState& state, std::string account_id) {
  bridge::For work = bridge::for_account(account_id);
  std::string method = "threads";
  runtime::json no_params = nullptr;
  auto answer = co_await bridge::call_page(state, std::move(work), std::move(method), std::move(no_params),
                                           bridge::kThreadsTimeout);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto threads = records::read_raw_threads(*answer);
  if (!threads) co_return std::unexpected("parse threads: " + threads.error());
  const auto rows = threads_to_rows(std::move(*threads));
  // Carries "account removed" out of the callback separately: returned as a database error, it
  // would get the "db: " prefix and no longer equal kAccountGone.
  bool gone = false;
  // The check and the write share one with_db call; split in two, the account could be removed
  // between them. Only a definite "no such account" stops the write.
  auto n = state.with_db([&](db::Connection& c) -> db::Result<std::int64_t> {
    // An account removed while its page answered gets no rows back.
    if (auto exists = db::account_exists(c, account_id); exists && !*exists) {
      gone = true;
      return 0;
    }
    return db::upsert_threads(c, account_id, rows);
  });
  if (gone) co_return std::unexpected(std::string(bridge::kAccountGone));
  if (!n) co_return std::unexpected(err(n.error()));
  co_return static_cast<std::uint64_t>(*n);
}

asio::awaitable<Result<std::vector<records::Contact>>> sync_from_page(app::AppState& state,
                                                                      std::string account_id) {
  // Held until the coroutine ends, so it also covers the conversation read further down, which
  // takes no gate of its own.
  auto gate = co_await queue::acquire(state.gate, account_id, std::string(kSyncNote));

  const auto pin = state.with_db([&](db::Connection& c) { return settings::hidden_pin(c, account_id); });
  // Without a stored pin the page call gets null parameters, not an object with an empty pin.
  runtime::json params = nullptr;
  if (pin) params = runtime::json{{"hiddenPin", *pin}};

  bridge::For work = bridge::for_account(account_id);
  std::string method = "contacts";
  auto answer = co_await bridge::call_page(state, std::move(work), std::move(method), std::move(params),
                                           bridge::kContactsTimeout);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto raw = records::read_raw_contacts(*answer);
  if (!raw) co_return std::unexpected("parse contacts: " + raw.error());

  std::vector<records::Contact> rows;
  rows.reserve(raw->size());
  for (const auto& r : *raw) rows.push_back(contact_row(account_id, r));

  const std::int64_t now = state.now_secs();
  auto stored = state.with_db([&](db::Connection& c) -> Result<void> {
    // An account removed while its page listed the contacts gets no rows
    // and no sync mark back.
    if (auto exists = db::account_exists(c, account_id); exists && !*exists)
      return std::unexpected(std::string(bridge::kAccountGone));
    // Zero contacts from the page replace nothing while rows are stored: with 120 stored the sync
    // fails and keeps them. With none stored it carries on, and the account still gets its sync
    // mark.
    if (rows.empty()) {
      auto existing = db::guard([&] {
        db::Stmt s(c, "SELECT COUNT(*) FROM contacts WHERE account_id = ?1");
        s.bind(1, account_id);
        return s.step() ? s.i64(0) : std::int64_t{0};
      });
      if (!existing) return std::unexpected(err(existing.error()));
      if (*existing > 0) return std::unexpected(std::string(kEmptyAnswer));
    }
    // The rows go in before the sync mark, so a failed replacement returns early and leaves any
    // earlier mark unchanged.
    auto r = db::replace_contacts(c, account_id, rows);
    if (!r) return std::unexpected(err(r.error()));
    (void)db::kv_put(c, synced_key(account_id), std::to_string(now));
    return {};
  });
  if (!stored) co_return std::unexpected(std::move(stored.error()));

  // The contacts are already stored at this point, so a failed conversation read is no reason to
  // fail the whole sync.
  if (auto t = co_await read_threads(state, account_id); !t)
    runtime::log::get("contacts")->warn("refresh threads after sync: {}", t.error());

  co_return list_all(state, account_id);
}

asio::awaitable<Result<std::vector<records::Contact>>> sync_contacts(app::AppState& state, std::string account_id) {
  co_return co_await sync_from_page(state, std::move(account_id));
}

asio::awaitable<Result<std::vector<records::Contact>>> refresh_threads(app::AppState& state,
                                                                       std::string account_id) {
  // The initial 0 is overwritten inside the block; r is declared outside so that the result
  // outlives the gate.
  Result<std::uint64_t> r = 0;
  {
    // The inner scope gives the gate back before the rows are listed, as the listing reads the
    // database and needs no page.
    auto gate = co_await queue::acquire(state.gate, account_id, std::string(kThreadsNote));
    r = co_await read_threads(state, account_id);
  }
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return list_all(state, account_id);
}

asio::awaitable<void> auto_sync_after_login(app::AppState& state, std::string account_id) {
  co_await state.sleeper.sleep_ms(kAutoSyncDelayMs);
  auto log = runtime::log::get("contacts");
  auto list = co_await sync_from_page(state, account_id);
  // A failed sync ends here with a warning, so listeners get no event for it.
  if (!list) {
    log->warn("auto sync {}: {}", account_id, list.error());
    co_return;
  }
  std::int64_t friends = 0, groups = 0;
  // Every kind other than "friend" counts as a group: kinds friend, friend, group give 2 and 1.
  for (const auto& c : *list) (c.kind == "friend" ? friends : groups)++;
  log->info("auto sync {}: {} friends, {} groups", account_id, friends, groups);
  (void)state.app.emit("contacts-changed",
                       runtime::json{{"accountId", account_id}, {"friends", friends}, {"groups", groups}, {"auto", true}});
}

// The id is copied into the task, so the caller's string may go away during the delay; state is
// held by reference and must outlive the task.
void start_auto_sync(app::AppState& state, const std::string& account_id) {
  runtime::spawn(state.rt.executor(), auto_sync_after_login(state, account_id), "contacts auto sync");
}

} // namespace contacts
