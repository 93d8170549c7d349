/*
 * Start-up coroutine that reads the account list after its delay, not before, and opens the views
 * one at a time.
 */
#include "lib/open_windows.hpp"

#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "app/state.hpp"
#include "runtime/log.hpp"

namespace lib {

// The shared_ptr is taken by value, so the state outlives the wait.
asio::awaitable<void> open_all_account_windows(std::shared_ptr<AppState> state) {
  co_await state->sleeper.sleep_ms(800);
  auto rows = state->with_db([](db::Connection& c) { return db::list_accounts(c); });
  if (!rows) co_return;
  for (const auto& a : *rows) {
    if (auto r = bridge::open_account_window(*state, a); !r)
      runtime::log::get("")->warn("start {} for {}: {}", a.kind, a.name, r.error());
  }
}

} // namespace lib
