#pragma once
// The profile and window commands of the Facebook account screen.
#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/state.hpp"
#include "runtime/json.hpp"

namespace facebook {

inline constexpr std::string_view kListProfilesNote = "Đang đọc danh sách hồ sơ Facebook";
inline constexpr std::string_view kOldWindowStays = "Không đóng được cửa sổ Facebook cũ; thử lại sau vài giây";
inline constexpr int kCloseChecks = 20;
inline constexpr std::uint64_t kCloseCheckMs = 100;

using PageAnswer = std::expected<runtime::json, std::string>;

// The identities the account's login can act as (page method "listProfiles").
asio::awaitable<PageAnswer> fb_list_profiles(app::AppState& state, std::string account_id);
// Makes the page act as the identity `name`; the page status afterwards.
asio::awaitable<PageAnswer> fb_switch_profile(app::AppState& state, std::string account_id, std::string name);
// Closes the account's view and opens it again (any account kind); null.
asio::awaitable<PageAnswer> reload_account_window(app::AppState& state, std::string account_id);

} // namespace facebook
