// The synchronous friend-request commands: campaign settings, the greeting
// preview and the list commands; and the bulk slot.
#include <algorithm>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/kv.hpp"
#include "friends/friends.hpp"
#include "app/events.hpp"
#include "runtime/async.hpp"
#include "runtime/text.hpp"
#include "settings/settings.hpp"
#include "template/render.hpp"

namespace friends {

// Holds the one bulk slot. It stays true until the run that took it stores false; until then
// begin_bulk_recall refuses every new run.
std::atomic<bool> BULK_RUNNING{false};
std::atomic<bool> BULK_CANCEL{false};

namespace {
// Guards run_id, which is a string and so cannot be an atomic like the two flags; both accessors
// below take it.
std::mutex run_id_mu;
std::string run_id;
} // namespace

// Returns a copy made under the lock, so a later set_bulk_run_id cannot change the text a caller
// holds.
std::string bulk_run_id() {
  std::lock_guard lock(run_id_mu);
  return run_id;
}

void set_bulk_run_id(std::string id) {
  std::lock_guard lock(run_id_mu);
  run_id = std::move(id);
}

namespace {

namespace text = runtime::text;

// The result of the emit is dropped on purpose: the database change is already stored, and a
// failed event must not turn it into a failed command.
void emit_changed(app::AppState& state) { (void)state.app.emit(std::string(app::events::kFriendsChanged), nullptr); }

// Applied both when saving and when loading, so an out-of-range value is corrected on either path:
// 0 becomes 1, 500 becomes 200.
std::int64_t clamp_per_day(std::int64_t v) { return std::clamp<std::int64_t>(v, 1, 200); }
std::int64_t clamp_gap(std::int64_t v) { return std::clamp<std::int64_t>(v, 20, 3600); }
std::int64_t clamp_recall(std::int64_t v) { return std::clamp<std::int64_t>(v, 0, 365); }

std::optional<std::string> read_key(db::Connection& c, std::string_view field, std::string_view account_id) {
  auto v = db::kv_get(c, fmt::format("fr_{}:{}", field, account_id));
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Takes the account's name for {me}: read failures count as no account.
std::optional<records::Account> account_or_none(app::AppState& state, const std::string& account_id) {
  auto a = state.with_db([&](db::Connection& c) { return db::get_account(c, account_id); });
  if (!a) return std::nullopt;
  return std::move(*a);
}

} // namespace

// ---- settings

Settings default_settings() { return Settings{}; }
std::string default_phone_message() { return std::string(records::kFriendPhoneMessageDefault); }

Settings load_settings(db::Connection& c, std::string_view account_id) {
  Settings s = default_settings();
  // Only the exact text "1" turns a flag on. A missing key sets false, whereas number and message
  // leave the default standing.
  auto flag = [&](std::string_view field, bool& out) {
    auto v = read_key(c, field, account_id);
    out = v && *v == "1";
  };
  // Text that does not parse leaves the default already in `out`.
  auto number = [&](std::string_view field, std::int64_t& out) {
    if (auto v = read_key(c, field, account_id))
      if (auto n = settings::parse_signed(*v)) out = *n;
  };
  // Blank text counts as not set and keeps the default; other text is taken as stored, without
  // trimming.
  auto message = [&](std::string_view field, std::string& out) {
    auto v = read_key(c, field, account_id);
    if (v && !text::trim(*v).empty()) out = std::move(*v);
  };
  flag("enabled", s.enabled);
  flag("auto_recall", s.auto_recall);
  number("per_day", s.per_day);
  number("gap_secs", s.gap_secs);
  number("recall_days", s.recall_days);
  message("message", s.message);
  message("phone_message", s.phone_message);
  // Clamping comes after all the reads, since a stored number may lie outside the range.
  s.per_day = clamp_per_day(s.per_day);
  s.gap_secs = clamp_gap(s.gap_secs);
  s.recall_days = clamp_recall(s.recall_days);
  return s;
}

Settings friend_settings(app::AppState& state, const std::string& account_id) {
  return state.with_db([&](db::Connection& c) { return load_settings(c, account_id); });
}

Result<Settings> friend_save_settings(app::AppState& state, const std::string& account_id, const Settings& s) {
  const std::pair<std::string_view, std::string> writes[] = {
      {"enabled", s.enabled ? "1" : "0"},
      {"auto_recall", s.auto_recall ? "1" : "0"},
      {"per_day", std::to_string(clamp_per_day(s.per_day))},
      {"gap_secs", std::to_string(clamp_gap(s.gap_secs))},
      {"recall_days", std::to_string(clamp_recall(s.recall_days))},
      {"message", text::trim(s.message)},
      {"phone_message", text::trim(s.phone_message)},
  };
  auto saved = state.with_db([&](db::Connection& c) -> Result<Settings> {
    for (const auto& [field, value] : writes)
      if (auto r = db::kv_set(c, account_id, field, value); !r) return std::unexpected(std::move(r.error()));
    // Only marks success; the settings answered come from the read at the end.
    return Settings{};
  });
  // A failed write ends here, without the event.
  if (!saved) return saved;
  emit_changed(state);
  // Answers what load_settings reads rather than `s`, so the caller sees the limits and default
  // texts that will apply.
  return friend_settings(state, account_id);
}

// ---- greeting

std::string render_request_message(std::string_view tpl, std::string_view name, std::string_view me,
                                   std::string_view group, runtime::Random& rng) {
  // One pass from left to right that never rescans inserted text. With "Hi {me}!" and "An": found
  // at 3, "Hi " and "An" are appended, i becomes 7, and the tail "!" follows. `from` must not be
  // empty, or i would never advance.
  auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t i = 0;
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, i)) {
      out.append(s, i, at - i).append(to);
      i = at + from.size();
    }
    out.append(s, i, std::string::npos);
    return out;
  };
  std::string t = replace_all(std::string(tpl), "{me}", me);
  t = replace_all(std::move(t), "{group}", group);
  // Code points instead of UTF-8 bytes, so the length limit counts characters and the cut cannot
  // split a multi-byte sequence.
  const std::u32string rendered = text::to_u32(template_::render_message(t, name, rng));

  // Runs of white space become one blank; none at either end.
  std::u32string collapsed;
  // A blank is only remembered here and written when the next visible character arrives, so
  // trailing white space vanishes: "  a \n b " gives "a b".
  bool pending_blank = false;
  for (char32_t ch : rendered) {
    if (text::is_white_space(ch)) {
      // Stays false while nothing has been written, which drops leading white space.
      pending_blank = !collapsed.empty();
      continue;
    }
    if (pending_blank) collapsed.push_back(U' ');
    pending_blank = false;
    collapsed.push_back(ch);
  }
  // Exactly 150 code points pass unchanged; 151 are cut to 149 plus the ellipsis, 150 again.
  if (collapsed.size() > 150) {
    collapsed.resize(149);
    collapsed.push_back(U'\u2026');
  }
  return text::to_utf8(collapsed);
}

std::string friend_preview_message(app::AppState& state, const std::string& account_id, std::string_view tpl) {
  // Stands in for {me} when the account cannot be read or has no Zalo name, so the preview still
  // has a text to show.
  std::string me = "Tôi";
  if (auto a = account_or_none(state, account_id); a && a->zalo_name) me = *a->zalo_name;
  return render_request_message(tpl, "Nguyễn Văn A", me, "Tên nhóm", runtime::thread_random());
}

runtime::json bridge_target_params(const FriendRequest& r) {
  runtime::json p = runtime::json::object();
  p["groupQuery"] = r.group_name;
  p["groupId"] = r.group_id;
  p["name"] = r.name;
  p["uid"] = r.uid;
  // The key is present even without a phone, as an explicit null.
  p["phone"] = r.phone ? runtime::json(*r.phone) : runtime::json(nullptr);
  return p;
}

// ---- list commands

Result<std::vector<FriendRequest>> friend_list(app::AppState& state, const std::string& account_id) {
  return state.with_db([&](db::Connection& c) { return list_requests(c, account_id); });
}

Result<std::string> friend_list_text(app::AppState& state, const std::string& account_id) {
  return state.with_db([&](db::Connection& c) { return list_requests_text(c, account_id); });
}

namespace {

// The statements of one run of ids, in one transaction. On a failure the
// statements before it keep their effect (they are committed) and the
// failure is the answer.
Result<std::uint64_t> run_ids(app::AppState& state, std::string_view sql, std::span<const std::string> ids,
                              bool with_now) {
  return state.with_db([&](db::Connection& c) -> Result<std::uint64_t> {
    std::uint64_t n = 0;
    // Optionals let both be constructed inside guard, which turns their exceptions into an error,
    // yet outlive that lambda. `st` is declared after `tx`, so on an early return it is destroyed
    // first.
    std::optional<db::Tx> tx;
    std::optional<db::Stmt> st;
    if (auto begun = db::guard([&] {
          tx.emplace(c);
          st.emplace(c, sql);
        });
        !begun)
      return std::unexpected(std::move(begun.error()));
    for (const auto& id : ids) {
      auto changed = db::guard([&] {
        // One prepared statement serves all the ids; SQLite refuses new bindings on a statement
        // that has run until it is reset.
        st->reset();
        st->bind(1, id);
        if (with_now) st->bind(2, db::now_secs());
        return st->run();
      });
      if (!changed) {
        // The statement goes before the commit that keeps the earlier ids' changes. A failure of
        // this commit is ignored, because the statement's own error is the answer.
        st.reset();
        (void)db::guard([&] { tx->commit(); });
        return std::unexpected(std::move(changed.error()));
      }
      // Counts rows changed, not ids given: an id that matches no row adds 0.
      n += static_cast<std::uint64_t>(*changed);
    }
    st.reset();
    if (auto done = db::guard([&] { tx->commit(); }); !done) return std::unexpected(std::move(done.error()));
    return n;
  });
}

// `ids` is taken by value so the strings live in the coroutine frame; the spans handed to the
// blocking pool point into it across each co_await. An empty list skips the loop, emits the event
// and answers 0.
asio::awaitable<Result<std::uint64_t>> for_each_id(app::AppState& state, std::vector<std::string> ids,
                                                   std::string_view sql, bool with_now) {
  std::uint64_t sum = 0;
  const std::span<const std::string> all(ids);
  for (std::size_t from = 0; from < all.size(); from += kIdsPerBatch) {
    // The last part may be short: 12000 ids go as 5000, 5000 and 2000.
    const auto part = all.subspan(from, std::min(kIdsPerBatch, all.size() - from));
    auto run = [&state, sql, part, with_now] { return run_ids(state, sql, part, with_now); };
    auto n = co_await runtime::run_on(state.rt.blocking_executor(), std::move(run));
    if (!n) co_return std::unexpected(std::move(n.error()));
    sum += *n;
  }
  emit_changed(state);
  co_return sum;
}

} // namespace

asio::awaitable<Result<std::uint64_t>> friend_delete(app::AppState& state, std::vector<std::string> ids) {
  // The flag must match the statement: kDeleteRequest has only ?1, so no time is bound, while
  // kRequeueRequest also needs ?2.
  return for_each_id(state, std::move(ids), kDeleteRequest, false);
}

asio::awaitable<Result<std::uint64_t>> friend_requeue(app::AppState& state, std::vector<std::string> ids) {
  return for_each_id(state, std::move(ids), kRequeueRequest, true);
}

// ---- bulk slot

Done begin_bulk_recall() {
  // The exchange tests and takes the slot in one step, so of two simultaneous callers only one
  // sees false.
  if (BULK_RUNNING.exchange(true, std::memory_order_seq_cst)) return std::unexpected(std::string(kBulkBusy));
  // Cleared only after the slot is won; a refused caller must not wipe out a cancel meant for the
  // run under way.
  BULK_CANCEL.store(false, std::memory_order_seq_cst);
  return {};
}

void emit_bulk_progress(app::AppState& state, std::string_view account_id, std::string_view kind, std::uint64_t done,
                        std::uint64_t total, bool running, const std::optional<std::string>& note) {
  runtime::json p = runtime::json::object();
  p["accountId"] = account_id;
  p["kind"] = kind;
  p["done"] = done;
  p["total"] = total;
  p["running"] = running;
  p["note"] = note ? runtime::json(*note) : runtime::json(nullptr);
  (void)state.app.emit(std::string(app::events::kFriendsBulk), p);
}

runtime::ojson to_json(const RecallAllResult& r) {
  runtime::ojson o;
  o["recalled"] = r.recalled;
  o["names"] = r.names;
  o["emptyAfter"] = r.empty_after;
  return o;
}

} // namespace friends
