#pragma once
// The page bridge: calls into an account's page (call_page) and the page's
// answers (resolve_pending); the busy overlay (set_busy, reapply_busy); and
// the account views (open, place, park, close, look-up, profile directory).
//
// Every account view is labelled "zalo-{accountId}", Zalo and Facebook alike.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/state.hpp"
#include "records/rows.hpp"
#include "runtime/json.hpp"

namespace bridge {

// ---- texts of the call's own failures
inline constexpr std::string_view kWindowNotOpen =
    "Cửa sổ Zalo của tài khoản này chưa mở. Mở tab Zalo của tài khoản (tab Facebook với tài khoản Facebook) "
    "để mở lại.";
inline constexpr std::string_view kChannelClosed = "bridge channel closed";
// "eval failed: {e}"
std::string eval_failed(std::string_view shell_error);
// "Bridge không trả lời sau {secs}s (method {method}). Trang Zalo có thể chưa
// tải xong hoặc chưa đăng nhập."
std::string timeout_text(std::uint64_t whole_secs, std::string_view method);

inline constexpr std::string_view kLabelPrefix = "zalo-";
// "zalo-{accountId}"
std::string view_label(std::string_view account_id);
// The account id of an account view's label, or none for other labels.
std::optional<std::string> account_of_label(std::string_view label);

// How long a call waits for its answer: whole seconds plus milliseconds
// (millisecond precision is all the callers use). Saturating: a timeout too
// large for the clock means no deadline in practice.
struct Timeout {
  std::uint64_t ms = 0;
  static constexpr Timeout seconds(std::uint64_t s) { return Timeout{s > UINT64_MAX / 1000 ? UINT64_MAX : s * 1000}; }
  static constexpr Timeout millis(std::uint64_t m) { return Timeout{m}; }
  constexpr std::uint64_t whole_secs() const { return ms / 1000; }
};

// Timeouts the callers use (seconds).
inline constexpr Timeout kStatusTimeout = Timeout::seconds(3);
inline constexpr Timeout kFillComposerTimeout = Timeout::seconds(15);
inline constexpr Timeout kCancelTaskTimeout = Timeout::seconds(5);
inline constexpr Timeout kInboxTimeout = Timeout::seconds(10);
inline constexpr Timeout kThreadsTimeout = Timeout::seconds(60);
inline constexpr Timeout kContactsTimeout = Timeout::seconds(180);
inline constexpr Timeout kSendMessageTimeout = Timeout::seconds(120);
inline constexpr Timeout kSendMessageViaGroupTimeout = Timeout::seconds(240);
inline constexpr Timeout kAutoReplySendTimeout = Timeout::seconds(60);
inline constexpr Timeout kFriendIdsTimeout = Timeout::seconds(20);
inline constexpr Timeout kFriendRequestTimeout = Timeout::seconds(120);
inline constexpr Timeout kRecallAllPendingTimeout = Timeout::seconds(900);
inline constexpr Timeout kExportConversationTimeout = Timeout::seconds(1200);
inline constexpr Timeout kFetchBlobTimeout = Timeout::seconds(60);
inline constexpr Timeout kGroupMembersTimeout = Timeout::seconds(1800);
inline constexpr std::uint64_t kZaloCallDefaultMs = 15000;

// The script that runs one page method:
// (function(){ if(!window.__za){ return; } window.__za.__handle("<id>", "<method>", <params>); })();
std::string call_script(std::string_view request_id, std::string_view method, const runtime::json& params);

// ---- what a page call acts for
//
// Every page call names what it is made for: the account whose page it acts
// on and, for a piece of work (a scheduled job, an auto-reply, a friend
// request or its recall, a post), the question "is this still wanted?".
// The bridge asks it right before the call's script goes to the page, with
// the database held, after checking that the account still exists; a call
// whose work is no longer wanted is refused and the page is never asked.
// The user's last word (a cancel, delete, pause, switch-off or account
// removal) thus holds on every path up to the page, including the steps that
// prepare the page for the work (readiness polls, a profile switch, opening
// a group, a join).

// Why a call was refused.
enum class Refused {
  account_gone, // the account was removed
  withdrawn,    // the work was cancelled, deleted, switched off or moved on
  held,         // scheduled work whose account may not act now (pause, quiet hours, a cap)
  error,        // the question could not be answered (the database failed): the step fails
};
struct Refusal {
  Refused why = Refused::withdrawn;
  std::string text; // said to the user (a command's error, a job's waiting note)
};

// The question of one piece of work, asked with the database held. It may
// write in the same hold (the mark that the page is asked to send now), so
// that no stop of the user can fall between the question and the mark.
using StillWanted = std::function<std::optional<Refusal>(db::Connection&)>;

struct For {
  std::string account_id;
  StillWanted still_wanted; // empty: only the account must still exist
};
// A call the user asked for now (a status, a command's own page step): only
// the account must still exist.
For for_account(std::string account_id);

// "Không tìm thấy tài khoản": the account of the work is gone.
inline constexpr std::string_view kAccountGone = "Không tìm thấy tài khoản";

// The question itself: the account exists, then the work's own question.
// None: the page may be called.
std::optional<Refusal> refusal(app::AppState& state, const For& work);

// Runs `method` with `params` (null: none) in the account's page and waits
// for its answer: the page's value, the page's own error text, or one of the
// texts above, or the refusal's text. Several calls may be outstanding for
// one account. Runs on the runtime's workers; holds no lock while it waits.
asio::awaitable<std::expected<runtime::json, std::string>> call_page(app::AppState& state, For work,
                                                                       std::string method, runtime::json params,
                                                                       Timeout timeout);

// Why a call gave no value. Callers that must tell a page that did not
// answer in time (it may still be at work, or have done the work) from one
// that refused decide on this, never on the words of the texts.
enum class CallFailure {
  page,      // the page's own error
  timeout,   // no answer before the timeout (timeout_text)
  not_made,  // the view is not open, or the script could not be evaluated
  closed,    // the reply channel closed (bridge channel closed)
  refused,   // the work is no longer wanted: the page was not asked
};
struct CallError {
  CallFailure kind = CallFailure::page;
  std::string text; // the same text call_page gives
  Refused refused = Refused::withdrawn; // with CallFailure::refused
};
// call_page with the kind of a failure.
asio::awaitable<std::expected<runtime::json, CallError>> call_page_checked(app::AppState& state, For work,
                                                                             std::string method,
                                                                             runtime::json params, Timeout timeout);

// Sends `method` to the account's page and returns without waiting: the
// script is handed to the view before this returns (so the page gets it
// before any call made after), and the answer, or the call's failure, is
// awaited by a task of its own and only logged (debug).
void call_page_detached(app::AppState& state, const For& work, std::string method, runtime::json params,
                        Timeout timeout);

// Hands a page's answer to the waiting call of `id`. The entry is removed
// either way. `from_label` is the view the answer came from: an answer from
// another view than the one the call was sent to is dropped (the entry stays
// for the right view). Returns true when the answer reached a waiting call.
bool resolve_pending(app::AppState& state, const std::string& id, const std::string& from_label,
                     app::BridgeReply reply);

// ---- busy overlay
// Logs, emits "window-busy" {accountId, busy, note}, keeps the note of a busy
// account, and switches the page's overlay (no reply awaited).
void set_busy(app::AppState& state, const std::string& account_id, bool busy, const std::string& note);
// Puts the overlay back after a page load when the account is busy.
void reapply_busy(app::AppState& state, const std::string& account_id);
// The note of a busy account (for tests and the UI), if any.
std::optional<std::string> busy_note(const std::string& account_id);
// "window.__za && window.__za.setBusy({json});"
std::string set_busy_script(bool busy, std::string_view note);

// ---- account views
struct UserAgentRow {
  std::string_view key;
  std::string_view label;
  std::string_view user_agent; // empty: none (the engine's own)
};
extern const std::array<UserAgentRow, 4> USER_AGENTS;
// The row of exactly this key, or nullptr ("iPhone" is not a key).
const UserAgentRow* find_user_agent(std::string_view key);

// Extra browser arguments (kept as constants and handed to the shell; WebKit
// has no such switches, so the GTK shell does not use them).
inline constexpr std::string_view BROWSER_ARGS_A =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";
inline constexpr std::string_view BROWSER_ARGS_B =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,UserAgentClientHint "
    "--disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows";

// The QR-login host (the start pages are in config/site.hpp).
std::string zalo_qr_host();

// What an account's view is made with (start page, user agent, arguments,
// which bridge script).
struct ViewChoice {
  std::string url;
  std::string user_agent;
  std::string_view browser_args;
  bool facebook = false;
};
ViewChoice choose_view(const records::Account& account, std::string_view fb_user_agent_key);
// "window.__ZA_DEBUG = {flag};\n" + the bridge script of the account's kind.
std::string init_script(bool facebook);

// Held by open_account_window from before its first look-up until it returns.
extern std::mutex OPEN_LOCK;

inline constexpr double kParkX = -20000;

// True when the account's view exists.
bool account_webview(app::AppState& state, std::string_view account_id);
// {data}/accounts/{id}; nothing is created.
std::expected<std::filesystem::path, std::string> account_data_dir(app::AppState& state, std::string_view account_id);
// Creates the account's view when missing (else reuses it) and applies the
// stored placement. "Cửa sổ chính chưa sẵn sàng" without a main window. An
// account whose row is gone gets no view and no profile folder
// (kAccountGone): the row is read under OPEN_LOCK, which the removal of an
// account also holds while it closes the view and deletes the rows.
std::expected<void, std::string> open_account_window(app::AppState& state, const records::Account& account);
// Brings the named account's view into sight, parks every other account view.
void place_account_window(app::AppState& state, const app::ZaloViewport& vp);
void park_account_window(app::AppState& state, const std::string& label);
void close_account_window(app::AppState& state, std::string_view account_id);

// ---- main-document loads of the account views (page_load.cpp)
//
// When the main document of an account view fails to load (no network, a
// name that does not resolve, a refused connection; or an HTTP error status
// of the start page's own site), the view shows a short Vietnamese page in
// its place and loads the start page again by itself after a pause that
// grows with each failure in a row (config::site::reload_pauses_ms), until a
// page arrives or the view is closed. Loads the user started in the page,
// error pages of other sites, frames and sub-resources are left alone.

// Installs the handler below as the shell's page-load handler (setup step).
void watch_page_loads(app::AppState& state);
// The shell's report of one main-document load; returns the document to show
// in place of a failed page.
std::optional<std::string> on_page_load(app::AppState& state, const shell::PageLoad& load);
// The pause before the next load after `failures` failed loads in a row.
std::uint64_t reload_pause_ms(std::uint32_t failures);
// Called when a view is created with its start page, and when it is closed.
void track_page_loads(app::AppState& state, std::string_view account_id, std::string start_url, bool facebook);
void forget_page_loads(app::AppState& state, std::string_view account_id);

// What the status of an account view says while its start page cannot be
// loaded.
struct LoadTrouble {
  std::string text;     // "Không tải được trang Zalo: {reason}. Tự tải lại sau 15 giây."
  std::string full_text; // the same with " ({detail})" after the reason when there is a detail
  std::string reason;   // in Vietnamese
  std::string detail;   // the engine's own words, or empty
  std::string url;      // the address that failed
  std::uint32_t failures = 0;
  std::optional<std::int64_t> reload_in_secs; // none while a load is under way
};
std::optional<LoadTrouble> page_load_trouble(app::AppState& state, std::string_view account_id);

} // namespace bridge
