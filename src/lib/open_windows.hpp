#pragma once
// The start-up task that opens every account's view.
#include <memory>

#include <asio/awaitable.hpp>

namespace app {
struct AppState;
} // namespace app

namespace lib {

using app::AppState;

// Waits 0.8 s, then opens the view of every account, oldest first; a failed
// open is logged ("start {kind} for {name}: {error}") and the next goes on.
asio::awaitable<void> open_all_account_windows(std::shared_ptr<AppState> state);

} // namespace lib
