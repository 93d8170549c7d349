// Profile and window commands.
#include "facebook/profiles.hpp"

#include <utility>

#include <fmt/format.h>

#include "accounts/accounts.hpp"
#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "facebook/groups.hpp"
#include "facebook/status.hpp"
#include "queue/gate.hpp"

namespace facebook {

// Runs profile commands on an account's Facebook page and rebuilds the account's window. Both
// profile commands keep one order: check the account, wait for its gate, wait for the page to be
// ready, then act on the page. The guard lives until the coroutine ends, so other work that goes
// through the gate cannot interleave with the page call. The reload takes no gate: it closes the
// view, waits for it to vanish and opens a new one.
asio::awaitable<PageAnswer> fb_list_profiles(app::AppState& state, std::string account_id) {
  auto account = require_facebook_account(state, account_id);
  if (!account) co_return std::unexpected(std::move(account.error()));
  std::string note(kListProfilesNote);
  queue::GateGuard guard = co_await queue::acquire(state.gate, account_id, std::move(note));
  auto ready = co_await wait_page_ready(state, *account);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  std::string method = "listProfiles";
  runtime::json params = nullptr;
  const bridge::Timeout timeout = bridge::Timeout::seconds(20);
  bridge::For work = bridge::for_account(account_id);
  auto reply = co_await bridge::call_page(state, std::move(work), std::move(method), std::move(params), timeout);
  co_return reply;
}

asio::awaitable<PageAnswer> fb_switch_profile(app::AppState& state, std::string account_id, std::string name) {
  auto account = require_facebook_account(state, account_id);
  if (!account) co_return std::unexpected(std::move(account.error()));
  std::string note = fmt::format("Đang chuyển sang hồ sơ {}", name);
  queue::GateGuard guard = co_await queue::acquire(state.gate, account_id, std::move(note));
  auto ready = co_await wait_page_ready(state, *account);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  auto switched = co_await switch_profile(state, account_id, name);
  co_return switched;
}

asio::awaitable<PageAnswer> reload_account_window(app::AppState& state, std::string account_id) {
  // Reads the row directly instead of through require_facebook_account, since any kind of account
  // may be reloaded.
  auto row = state.with_db([&](db::Connection& c) { return db::get_account(c, account_id); });
  if (!row) co_return std::unexpected(db::db_err(row.error()));
  if (!*row) co_return std::unexpected(std::string(kNoAccount));
  const records::Account account = std::move(**row);

  bridge::close_account_window(state, account_id);
  // Closing may not take effect at once, so the view is polled up to 20 times, 100 ms apart, about
  // 2 s in all.
  for (int i = 0; i < kCloseChecks && bridge::account_webview(state, account_id); ++i)
    co_await state.sleeper.sleep_ms(kCloseCheckMs);
  // Checked again because the loop also ends when its tries run out; no new window is opened
  // beside the old one.
  if (bridge::account_webview(state, account_id)) co_return std::unexpected(std::string(kOldWindowStays));

  if (auto r = bridge::open_account_window(state, account); !r) co_return std::unexpected(std::move(r.error()));
  accounts::emit_accounts_changed(state);
  co_return runtime::json(nullptr);
}

} // namespace facebook
