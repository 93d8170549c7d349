#pragma once
// Background work that finds an account's page not ready (its readiness wait
// failed, or its window is gone) did not reach the page: it goes back to wait
// instead of failing, and the account is held (queue::PageHolds) so that the
// scheduler, the post scheduler and the friend campaign leave it alone until
// its page reports itself logged in or a pause of a few minutes has passed.
// The user gets one notification per outage saying what the page needs.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "records/rows.hpp"

namespace accounts {

// How long a hold lasts when the page does not report itself ready first.
inline constexpr std::int64_t kPageHoldSecs = 180;

inline constexpr std::string_view kPageNeedTitle = "Quorvane: tài khoản cần bạn xử lý";

// The beginnings of the readiness waits' texts that page_need tells apart
// (facebook/status.cpp checks its fixed texts against them when it builds).
inline constexpr std::string_view kZaloNotReadyHead = "Cửa sổ Zalo không sẵn sàng sau ";
inline constexpr std::string_view kFacebookLoginHead = "Tài khoản chưa đăng nhập Facebook";
inline constexpr std::string_view kFacebookCheckpointHead = "Facebook yêu cầu xác minh tài khoản";
inline constexpr std::string_view kFacebookNotReadyHead = "Facebook chưa sẵn sàng: ";

// What the page needs before work can go on.
enum class PageNeed {
  login,   // the login page (Zalo's QR page, Facebook's login page): log in again
  verify,  // Facebook asks to verify the account
  network, // the page did not load or does not answer: check the network
  window,  // the account's window could not be opened
};

// Why the account's page could not take work, from the error its readiness
// wait ended with (accounts::wait_zalo_ready for a Zalo account,
// facebook::wait_page_ready for a Facebook one) or from a page call that
// could not be made. The one place that decides it.
PageNeed page_need(const records::Account& account, std::string_view not_ready_error);

// What the page needs, as a phrase: "trang Zalo không tải được hoặc không
// trả lời, hãy kiểm tra mạng", ...
std::string page_need_what(const records::Account& account, PageNeed need);
// The notification body: "{account name}: {what the page needs}. ..."
std::string page_need_text(const records::Account& account, PageNeed need);

// Holds the account's background work for kPageHoldSecs and, at the start of
// an outage (or when what the page needs has changed), tells the user. An
// account removed meanwhile is neither held nor named.
void hold_for_page(app::AppState& state, const records::Account& account, PageNeed need);
// Whether the background loops leave the account alone now.
bool page_held(app::AppState& state, std::string_view account_id);
// The page reported itself logged in: the loops try the account again.
void page_reported_ready(app::AppState& state, std::string_view account_id);
// Work got past the page's readiness: the outage, if any, is over.
void page_was_ready(app::AppState& state, std::string_view account_id);

} // namespace accounts
