#pragma once
// Pieces shared by the two exports and the member listing.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "db/sqlite.hpp"
#include "app/state.hpp"
#include "bridge/bridge.hpp"
#include "records/rows.hpp"
#include "runtime/async.hpp"
#include "runtime/json.hpp"

namespace export_cmd {

// The folder text trimmed, when it names an existing directory; else
// "Thư mục không tồn tại: {trimmed}".
runtime::Result<std::string> existing_folder(std::string_view out_dir);

// The account row: "db: {e}" on a database error, "Không tìm thấy tài
// khoản" when there is none. Called under the database lock.
runtime::Result<records::Account> read_account(db::Connection& c, std::string_view account_id);

// Whether the conversation or group is hidden (an id "h:..." or a contact
// stored as hidden; a failed look-up counts as not hidden) and, when it is,
// the account's hidden-chat PIN. Called under the database lock.
struct HiddenTarget {
  bool hidden = false;
  std::optional<std::string> pin;
};
HiddenTarget hidden_target(db::Connection& c, std::string_view account_id, std::string_view target_id);

// Asks the account's page to stop the long page method it runs for an
// export given up (the page's cancel mark, "cancelTask"). Does not wait for
// the answer, but the script reaches the view before this returns: before
// the caller lets go of the account's gate, and before anything the next
// holder asks of the page.
void stop_page_work(app::AppState& state, const std::string& account_id);

// The cancel flag at a cancellation point.
inline bool cancel_requested(const app::AppState& state) {
  return state.export_cancel.load(std::memory_order_seq_cst);
}

// The question of an export's page calls (bridge::For): the user has not
// cancelled the export. The refusal says `cancelled_text`.
inline bridge::StillWanted export_not_cancelled(app::AppState& state, std::string_view cancelled_text) {
  return [&state, text = std::string(cancelled_text)](db::Connection&) -> std::optional<bridge::Refusal> {
    if (cancel_requested(state)) return bridge::Refusal{bridge::Refused::withdrawn, text};
    return std::nullopt;
  };
}

// Runs one step of an export that waits (for the account's gate, for a
// ready page, for a page call) until it ends or the user cancels. None when
// the cancel flag is set before the step ends, or by the time it has ended;
// the step is then abandoned where it waits: it leaves the gate's queue (or
// lets go of a gate it just got), and a page call's entry is removed, so a
// late answer is dropped as for an unknown id.
template <class T>
asio::awaitable<std::optional<T>> unless_cancelled(app::AppState& state, asio::awaitable<T> step) {
  auto r = co_await runtime::unless_set(std::move(step), state.export_cancel);
  if (cancel_requested(state)) co_return std::nullopt;
  co_return r;
}

} // namespace export_cmd
