// The account commands.
#include "accounts/accounts.hpp"

#include <system_error>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/kv.hpp"
#include "db/templates.hpp"
#include "app/events.hpp"
#include "records/rows.hpp"
#include "runtime/log.hpp"
#include "runtime/random.hpp"
#include "runtime/text.hpp"
#include "scheduler/send_status.hpp"

namespace accounts {
namespace {

using runtime::ojson;

// Carries out the account commands and gives each answer as JSON or as an error text for the user.
// Rows are read and written inside with_db, while the account's web view is opened, closed, placed
// and asked through the bridge. Commands that change the account list announce it after the
// database call has succeeded. Status and page calls check for a failed page load before they send
// anything to the page.
auto logger() { return runtime::log::get("accounts"); }

// A kv value read as a signed 64-bit decimal (optional sign), else none.
std::optional<std::int64_t> parse_i64(const std::string& s) {
  if (s.empty()) return std::nullopt;
  // Skips one sign; a sign alone is refused by the next line.
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  // The digits are already checked, so what stoll can still throw is out of range: a value beyond
  // 64 bits gives none. "+42" gives 42, while "12a" and " 7" were refused above.
  try {
    std::size_t used = 0;
    const std::string digits = s[0] == '+' ? s.substr(1) : s;
    const auto v = std::stoll(digits, &used);
    if (used != digits.size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Has two levels of failure: an error means the database call failed, an empty optional means no
// such account. Callers must test both before using the account.
std::expected<std::optional<records::Account>, std::string> find_account(app::AppState& state,
                                                                          const std::string& id) {
  auto r = state.with_db([&](db::Connection& c) { return db::get_account(c, id); });
  if (!r) return std::unexpected(db::db_err(r.error()));
  return std::move(*r);
}

std::string no_answer_text(bool facebook, std::uint64_t secs) {
  return fmt::format("Trang {} không trả lời sau {} giây: trang có thể chưa tải xong hoặc chưa đăng nhập.",
                     facebook ? "Facebook" : "Zalo", secs);
}

// The page status of a view whose page failed to load: the failed
// address, the failure in Vietnamese as the error (with the engine's words),
// and when it is tried again.
ojson load_trouble_status(const bridge::LoadTrouble& t) {
  // Uses the same loggedIn, windowOpen and error keys as zalo_status, with the particulars under
  // loadError. An empty detail and an unset reload time become null, so the keys are present
  // either way.
  ojson o = ojson::object();
  o["loggedIn"] = false;
  o["windowOpen"] = true;
  o["url"] = t.url;
  o["error"] = t.full_text;
  ojson load = ojson::object();
  load["text"] = t.text;
  load["reason"] = t.reason;
  load["detail"] = t.detail.empty() ? ojson(nullptr) : ojson(t.detail);
  load["failures"] = t.failures;
  load["reloadInSecs"] = t.reload_in_secs ? ojson(*t.reload_in_secs) : ojson(nullptr);
  o["loadError"] = std::move(load);
  return o;
}

} // namespace

// Drops the Facebook accounts and keeps any other kind, in the same order. It works on its own
// copy of the list.
std::vector<records::Account> zalo_accounts_only(std::vector<records::Account> accounts) {
  std::erase_if(accounts, [](const records::Account& a) { return a.kind == records::account_kind::kFacebook; });
  return accounts;
}

// The event carries no data, and a failed emit is ignored, so it cannot fail a command whose
// change is already stored.
void emit_accounts_changed(app::AppState& state) {
  (void)state.app.emit(std::string(app::events::kAccountsChanged), nullptr);
}

Result list_accounts(app::AppState& state) {
  auto rows = state.with_db([](db::Connection& c) { return db::list_accounts(c); });
  if (!rows) return std::unexpected(db::db_err(rows.error()));
  ojson out = ojson::array();
  for (const auto& a : *rows) out.push_back(records::to_json(a));
  return out;
}

asio::awaitable<Result> add_account(app::AppState& state, std::optional<std::string> name,
                                    std::optional<std::string> kind) {
  // A missing or blank kind means Zalo; other values must match one of the two known kinds after
  // trimming.
  std::string k = kind ? runtime::text::trim(*kind) : std::string();
  if (k.empty()) k = std::string(records::account_kind::kZalo);
  if (k != records::account_kind::kZalo && k != records::account_kind::kFacebook)
    co_return std::unexpected(fmt::format("Loại tài khoản không hợp lệ: {}", k));

  // Counting the accounts and inserting the new one share one with_db call, since the default name
  // depends on the count.
  auto stored = state.with_db([&](db::Connection& c) -> std::expected<records::Account, std::string> {
    auto existing = db::list_accounts(c);
    if (!existing) return std::unexpected(db::db_err(existing.error()));
    records::Account a;
    a.id = runtime::uuid_v4();
    const bool blank = !name || runtime::text::trim(*name).empty();
    // With two accounts stored, a blank name becomes "Tài khoản 3". A name that is not blank is
    // stored as given, outer spaces included, whereas rename_account trims.
    a.name = blank ? fmt::format("Tài khoản {}", existing->size() + 1) : *name;
    a.kind = k;
    a.status = "new";
    a.created_at = state.now_secs();
    if (auto r = db::insert_account(c, a); !r) return std::unexpected(db::db_err(r.error()));
    // The default templates and auto replies are seeded for Zalo accounts only.
    if (a.kind == records::account_kind::kZalo) {
      (void)db::seed_default_templates(c, a.id, db::DEFAULT_TEMPLATES);
      (void)db::seed_default_auto_replies(c, a.id, db::DEFAULT_AUTO_REPLIES);
    }
    return a;
  });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  emit_accounts_changed(state);
  // The row is stored and announced by now, so if the window fails to open the caller gets the
  // error but the account stays in the list.
  if (auto r = bridge::open_account_window(state, *stored); !r) co_return std::unexpected(std::move(r.error()));
  co_return records::to_json(*stored);
}

Result rename_account(app::AppState& state, const std::string& id, const std::string& name) {
  const auto trimmed = runtime::text::trim(name);
  auto r = state.with_db([&](db::Connection& c) {
    // An unknown id matches no row, which is not an error: the command still announces a change
    // and answers null.
    return db::guard([&] { return db::Stmt(c, "UPDATE accounts SET name = ?2 WHERE id = ?1").bind(1, id).bind(2, trimmed).run(); });
  });
  if (!r) return std::unexpected(db::db_err(r.error()));
  emit_accounts_changed(state);
  return ojson(nullptr);
}

// Gives the folder to delete for an account, or none unless it lies directly under the accounts
// folder. The id is checked as text first, then the resolved path, because the result goes to a
// recursive delete.
std::optional<std::filesystem::path> removable_profile_dir(const std::filesystem::path& data_dir,
                                                           const std::string& account_id) {
  // An empty id or "." would name the accounts folder itself and ".." the whole data folder; a
  // separator could lead elsewhere.
  if (account_id.empty() || account_id == "." || account_id == ".." ||
      account_id.find_first_of("/\\") != std::string::npos || account_id.find('\0') != std::string::npos)
    return std::nullopt;
  const auto parent = data_dir / "accounts";
  const auto dir = parent / account_id;
  std::error_code e1, e2;
  // Resolves links in the part of the path that exists and accepts a missing tail, so a folder
  // already gone still passes.
  const auto want = std::filesystem::weakly_canonical(parent, e1);
  const auto got = std::filesystem::weakly_canonical(dir, e2);
  // For id a1 the parent of the resolved path must equal the resolved accounts folder. If a1 is a
  // link to a folder elsewhere, the parent differs and the answer is none.
  if (e1 || e2 || got.parent_path() != want) return std::nullopt;
  return dir;
}

// Tries up to ten times, waiting 500 ms before each try, so it gives up after about five seconds
// plus the deleting itself. The path is taken by value because the coroutine outlives the command
// that spawned it.
asio::awaitable<void> remove_profile_dir(app::AppState& state, std::filesystem::path path) {
  for (int attempt = 1; attempt <= 10; ++attempt) {
    co_await state.sleeper.sleep_ms(500);
    // Deleting a large tree blocks, so it runs on the blocking executor. The lambda may hold path
    // by reference, as this frame waits for it to finish.
    const bool done = co_await runtime::run_on(state.rt.blocking_executor(), [&path] {
      std::error_code ec;
      (void)std::filesystem::symlink_status(path, ec);
      if (ec) return true; // gone
      std::filesystem::remove_all(path, ec);
      return !ec;
    });
    if (done) co_return;
  }
  // The command has answered by now, so the log is the one place this failure shows.
  logger()->warn("could not remove profile dir {}", path.string());
}

asio::awaitable<Result> remove_account(app::AppState& state, std::string id) {
  // Declared outside the block so that the lock is released before the result is handled and the
  // event sent.
  db::Result<void> r;
  {
    // Under the lock of every view opening: no view can be opened for the
    // account between its close and the delete of its row, and none after.
    std::lock_guard open_lock(bridge::OPEN_LOCK);
    bridge::close_account_window(state, id);
    r = state.with_db([&](db::Connection& c) { return db::delete_account(c, id); });
  }
  // If the delete fails, the profile folder is left alone along with the row; the view is closed
  // already.
  if (!r) co_return std::unexpected(db::db_err(r.error()));
  emit_accounts_changed(state);
  // The value is only tested here; the path that is deleted comes from removable_profile_dir.
  if (auto dir = bridge::account_data_dir(state, id)) {
    if (auto safe = removable_profile_dir(state.app.app_data_dir(), id)) {
      // Not awaited: the command answers while the folder is still being removed. A refused folder
      // is logged and does not fail the command either.
      runtime::spawn(state.rt.executor(), remove_profile_dir(state, *safe), "remove_profile_dir");
    } else {
      logger()->warn("profile dir of account \"{}\" not removed: not a folder directly under {}", id,
                     (state.app.app_data_dir() / "accounts").string());
    }
  }
  co_return ojson(nullptr);
}

Result account_overview(app::AppState& state, const std::string& account_id) {
  // Read once, so the counts and the send status refer to the same moment.
  const auto now = state.now_secs();
  auto r = state.with_db([&](db::Connection& c) -> std::expected<records::AccountOverview, std::string> {
    // The two limits are the start of the current day as vn_day_start gives it and seven days back
    // (7 × 86400 = 604800 seconds).
    auto stats = db::account_stats(c, account_id, runtime::vn_day_start(now), now - 604800);
    if (!stats) return std::unexpected(db::db_err(stats.error()));
    const auto st = scheduler::send_status(c, account_id, now);
    records::AccountOverview o;
    o.stats = *stats;
    o.daily_cap = st.daily_cap;
    o.quiet_now = st.quiet_now;
    o.paused = st.paused;
    // Stays empty when the key is missing, the read fails or the value is not a whole number; none
    // of these fails the overview.
    if (auto v = db::kv_get(c, "contacts_synced:" + account_id); v && *v) o.synced_at = parse_i64(**v);
    return o;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return records::to_json(*r);
}

asio::awaitable<Result> open_zalo(app::AppState& state, std::string account_id) {
  auto acc = find_account(state, account_id);
  if (!acc) co_return std::unexpected(std::move(acc.error()));
  if (!*acc) co_return std::unexpected(std::string(kNoAccount));
  if (auto r = bridge::open_account_window(state, **acc); !r) co_return std::unexpected(std::move(r.error()));
  co_return ojson(nullptr);
}

// Does not look the account up, so an unknown id also answers null.
asio::awaitable<Result> close_zalo(app::AppState& state, std::string account_id) {
  bridge::close_account_window(state, account_id);
  co_return ojson(nullptr);
}

// Stores the wanted placement, opens the account's view if it should be visible and does not exist
// yet, then places it. With visible false nothing is opened, but the placement is still passed on,
// so hiding takes the same path.
asio::awaitable<Result> set_zalo_viewport(app::AppState& state, app::ZaloViewport vp) {
  state.viewport.with([&](auto& v) { v = vp; });
  if (vp.visible && !bridge::account_webview(state, vp.account_id)) {
    auto acc = find_account(state, vp.account_id);
    if (!acc) co_return std::unexpected(std::move(acc.error()));
    if (!*acc) co_return std::unexpected(std::string(kNoAccount));
    if (auto r = bridge::open_account_window(state, **acc); !r) co_return std::unexpected(std::move(r.error()));
  }
  // Reads the shared value again instead of using vp, so if another call stored a newer placement
  // during the opening, that one is applied.
  if (auto now = state.viewport.with([](auto& v) { return v; })) bridge::place_account_window(state, *now);
  co_return ojson(nullptr);
}

// Reports page trouble inside the answer, not as a command error: no view gives windowOpen false,
// and a failed load or failed page call gives windowOpen true with an error text.
asio::awaitable<Result> zalo_status(app::AppState& state, std::string account_id) {
  if (!bridge::account_webview(state, account_id)) {
    ojson o = ojson::object();
    o["loggedIn"] = false;
    o["windowOpen"] = false;
    co_return o;
  }
  // A start page that failed to load has no script to ask: its failure is
  // the status.
  if (auto trouble = bridge::page_load_trouble(state, account_id)) co_return load_trouble_status(*trouble);
  runtime::json no_params = nullptr; // a local, not a temporary in the co_await
  bridge::For work = bridge::for_account(account_id);
  std::string method = "status";
  auto r = co_await bridge::call_page(state, std::move(work), std::move(method), std::move(no_params),
                                     bridge::kStatusTimeout);
  if (!r) {
    ojson o = ojson::object();
    o["error"] = r.error();
    o["loggedIn"] = false;
    o["windowOpen"] = true;
    co_return o;
  }
  // Converts to the ordered JSON type by way of text. The replace handler swaps invalid UTF-8 for
  // the replacement character where dump would otherwise throw.
  ojson out = ojson::parse(r->dump(-1, ' ', false, runtime::json::error_handler_t::replace));
  // Only an object can take the key; an answer of another shape is passed on unchanged.
  if (out.is_object()) out["windowOpen"] = true;
  co_return out;
}

// Forwards a method and its parameters to the account's page. Unlike zalo_status it returns
// failures as errors, and it words a timeout itself while passing other failures on with the
// bridge's text.
asio::awaitable<Result> zalo_call(app::AppState& state, std::string account_id, std::string method,
                                  runtime::json params, std::optional<std::uint64_t> timeout_ms) {
  // A start page that failed to load has no script to ask: its failure is
  // the answer, at once.
  if (auto trouble = bridge::page_load_trouble(state, account_id)) co_return std::unexpected(std::move(trouble->text));
  const auto timeout = bridge::Timeout::millis(timeout_ms.value_or(bridge::kZaloCallDefaultMs));
  bridge::For work = bridge::for_account(account_id);
  auto r = co_await bridge::call_page_checked(state, std::move(work), std::move(method), std::move(params), timeout);
  if (!r && r.error().kind == bridge::CallFailure::timeout) {
    // Said to the user in the words of the account's own site.
    auto acc = find_account(state, account_id);
    // If the lookup fails or the account is gone, this is false and the text speaks of Zalo, so
    // the timeout is still reported.
    const bool facebook = acc && *acc && (*acc)->kind == records::account_kind::kFacebook;
    co_return std::unexpected(no_answer_text(facebook, timeout.whole_secs()));
  }
  if (!r) co_return std::unexpected(std::move(r.error().text));
  co_return ojson::parse(r->dump(-1, ' ', false, runtime::json::error_handler_t::replace));
}

} // namespace accounts
