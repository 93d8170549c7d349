// Holding an account's background work while its page is not ready.
#include "accounts/readiness.hpp"

#include <fmt/format.h>

#include "accounts/accounts.hpp"
#include "bridge/bridge.hpp"
#include "desktop/desktop.hpp"
#include "runtime/log.hpp"
#include "runtime/saturating.hpp"

namespace accounts {
namespace {

auto logger() { return runtime::log::get("accounts"); }

// Words for the log only; the user's text comes from page_need_what. The final return covers a
// value outside the enum.
std::string_view need_word(PageNeed need) {
  switch (need) {
    case PageNeed::login: return "login";
    case PageNeed::verify: return "verification";
    case PageNeed::network: return "network";
    case PageNeed::window: return "window";
  }
  return "?";
}

} // namespace

// Compares beginnings because details such as a load reason follow them. An unrecognised text,
// such as an error from opening the view, means window.
PageNeed page_need(const records::Account& account, std::string_view error) {
  if (account.kind == records::account_kind::kFacebook) {
    if (error.starts_with(kFacebookLoginHead)) return PageNeed::login;
    if (error.starts_with(kFacebookCheckpointHead)) return PageNeed::verify;
    if (error.starts_with(kFacebookNotReadyHead)) return PageNeed::network;
    return PageNeed::window;
  }
  if (error.starts_with(kNotLoggedInQr)) return PageNeed::login;
  if (error.starts_with(kZaloNotReadyHead)) return PageNeed::network;
  return PageNeed::window;
}

std::string page_need_what(const records::Account& account, PageNeed need) {
  const std::string_view site = account.kind == records::account_kind::kFacebook ? "Facebook" : "Zalo";
  switch (need) {
    case PageNeed::login: return fmt::format("trang {0} đang ở màn hình đăng nhập, cần đăng nhập lại (mở tab {0})", site);
    // Names Facebook outright, since page_need gives verify only for Facebook accounts.
    case PageNeed::verify: return "Facebook yêu cầu xác minh tài khoản, mở tab Facebook và làm theo hướng dẫn";
    case PageNeed::network: return fmt::format("trang {} không tải được hoặc không trả lời, hãy kiểm tra mạng", site);
    case PageNeed::window: break;
  }
  return fmt::format("không mở được cửa sổ {0} của tài khoản, mở tab {0} để mở lại", site);
}

// For a Zalo account named "A" that needs network, this gives "A: trang Zalo không tải được hoặc
// không trả lời, hãy kiểm tra mạng. " and then the sentence on what is waiting.
std::string page_need_text(const records::Account& account, PageNeed need) {
  const std::string_view waits = account.kind == records::account_kind::kFacebook
                                     ? "Bài đăng theo lịch đang chờ sẽ tự chạy tiếp khi trang sẵn sàng."
                                     : "Tin hẹn giờ và lời mời kết bạn đang chờ sẽ tự chạy tiếp khi trang sẵn sàng.";
  return fmt::format("{}: {}. {}", account.name, page_need_what(account, need), waits);
}

void hold_for_page(app::AppState& state, const records::Account& account, PageNeed need) {
  // A removed account has no page to wait for, and no notice names it.
  if (auto gone = bridge::refusal(state, bridge::for_account(account.id));
      gone && gone->why == bridge::Refused::account_gone)
    return;
  // At 1000 s the hold runs until 1180 s. The saturating add keeps an extreme clock value from
  // overflowing.
  const std::int64_t until = runtime::sat_add(state.now_secs(), kPageHoldSecs);
  // When hold returns false, neither the log line nor the notification is repeated, so failures in
  // a row do not flood the user.
  if (!state.page_holds.hold(account.id, static_cast<int>(need), until)) return;
  logger()->warn("account {} ({}): page not ready ({}); its background work waits for it", account.name,
                 account.id, need_word(need));
  desktop::notify(state, std::string(kPageNeedTitle), page_need_text(account, need));
}

bool page_held(app::AppState& state, std::string_view account_id) {
  return state.page_holds.held(account_id, state.now_secs());
}

// Called by bridge_event for each Zalo "ready" or "status" payload that shows a login.
void page_reported_ready(app::AppState& state, std::string_view account_id) { state.page_holds.resume(account_id); }

// Logs only when ready returns true, so callers can report each success without filling the log.
void page_was_ready(app::AppState& state, std::string_view account_id) {
  if (state.page_holds.ready(account_id)) logger()->info("account {}: page ready again", account_id);
}

} // namespace accounts
