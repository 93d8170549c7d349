#pragma once
// The core's side of a Facebook account page's state: applying the page's
// status record to the account row, waiting until the page is logged in and
// loaded, loading an address, and switching the identity the page acts as.
//
// The three waiting routines are called by tasks that hold the account's
// gate; none of them takes it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "facebook/page_error.hpp"
#include "app/state.hpp"
#include "bridge/bridge.hpp"
#include "records/rows.hpp"
#include "runtime/json.hpp"
#include "runtime/random.hpp"

namespace facebook {

using PageStatus = std::expected<runtime::json, std::string>;

// ---- texts
inline constexpr std::string_view kNotAskedYet = "chưa hỏi được trạng thái";
inline constexpr std::string_view kReadyCheckpoint =
    "Facebook yêu cầu xác minh tài khoản: mở tab Facebook và làm theo hướng dẫn";
inline constexpr std::string_view kReadyLoginPage =
    "Tài khoản chưa đăng nhập Facebook: mở tab Facebook và đăng nhập";
inline constexpr std::string_view kLoading = "đang tải";
inline constexpr std::string_view kNavCheckpoint = "Facebook yêu cầu xác minh tài khoản";
inline constexpr std::string_view kNavLoggedOut =
    "Facebook đã đăng xuất tài khoản này, cần đăng nhập lại trong tab Facebook";

// ---- fixed values (milliseconds unless named otherwise)
inline constexpr std::int64_t kReadyBudgetSecs = 45;
inline constexpr std::uint64_t kReadyPollMs = 800;
inline constexpr std::int64_t kNavigateBudgetSecs = 60;
inline constexpr std::uint64_t kNavigatePollMs = 700;
inline constexpr std::uint64_t kAfterLoadMs = 1500;
inline constexpr std::int64_t kSwitchBudgetSecs = 60;
inline constexpr std::uint64_t kSwitchPollMs = 800;
inline constexpr std::uint64_t kAfterSwitchMs = 1200;

// A JSON boolean that is true; anything else is false.
bool flag(const runtime::json& status, std::string_view key);
// The field when it is a JSON string.
std::optional<std::string> text_field(const runtime::json& status, std::string_view key);

// Applies a page status record ("ready"/"status" events, and after a profile
// switch) to the account row: status, last seen, display name, avatar and
// acting profile. Emits "accounts-changed" when the row changed, and
// "facebook-checkpoint" {accountId} when it changed to "checkpoint". A
// record without any of the three login flags is ignored. Never fails.
void apply_page_status(app::AppState& state, const std::string& account_id, const runtime::json& status);

// Opens the account's view when it is closed, then polls "status" until the
// page is logged in and complete (its status), on a checkpoint or the login
// page (fails at once), or 45 s pass.
// The work it prepares the page for is asked before the view is opened and
// before each poll (bridge::refusal); a refusal ends the wait at once with
// its text. Without a question, only the account must still exist.
asio::awaitable<PageStatus> wait_page_ready(app::AppState& state, records::Account account);
asio::awaitable<CheckedStatus> wait_page_ready_checked(app::AppState& state, records::Account account);
asio::awaitable<CheckedStatus> wait_page_ready_checked(app::AppState& state, records::Account account,
                                                       bridge::StillWanted still_wanted);

// The address as compared by navigate_tab: parsed, serialised, every
// trailing "/" removed; or the parser's error text.
std::expected<std::string, std::string> comparable_url(std::string_view url);

// Sends the page to an absolute address and polls "status" until that
// address has loaded (60 s), then shows the busy overlay again.
// Each page call asks the work's question; a refusal ends it at once.
asio::awaitable<PageStatus> navigate_tab(app::AppState& state, std::string account_id, std::string url);
asio::awaitable<CheckedStatus> navigate_tab_checked(app::AppState& state, std::string account_id, std::string url);
asio::awaitable<CheckedStatus> navigate_tab_checked(app::AppState& state, bridge::For work, std::string url);

// Makes the page act as the identity of that display name and waits until
// the page reports it (60 s); applies the new status to the account row.
// Each page call asks the work's question; a refusal ends it at once.
asio::awaitable<PageStatus> switch_profile(app::AppState& state, std::string account_id, std::string name);
asio::awaitable<PageStatus> switch_profile(app::AppState& state, bridge::For work, std::string name);

// The pause after joining a group: 1500 to 2999 ms.
std::uint64_t join_pause_ms(runtime::Random& rng);
std::uint64_t join_pause_ms();

} // namespace facebook
