#pragma once
// Accounts: the account commands, the two page commands (bridge_result,
// bridge_event) with the page-event router, waiting for a ready Zalo page,
// and the account filter other modules use.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/state.hpp"
#include "bridge/bridge.hpp"
#include "records/rows.hpp"
#include "runtime/json.hpp"

namespace accounts {

using Result = std::expected<runtime::ojson, std::string>;

inline constexpr std::string_view kNoAccount = "Không tìm thấy tài khoản";
inline constexpr std::string_view kNotLoggedInQr = "Tài khoản chưa đăng nhập (đang ở trang QR)";

// Keeps, in order, the accounts whose kind is not "facebook".
std::vector<records::Account> zalo_accounts_only(std::vector<records::Account> accounts);
// Emits "accounts-changed" (null payload); a failed emit is ignored.
void emit_accounts_changed(app::AppState& state);

// ---- commands (arguments as the command table reads them)
Result list_accounts(app::AppState& state);
asio::awaitable<Result> add_account(app::AppState& state, std::optional<std::string> name,
                                    std::optional<std::string> kind);
Result rename_account(app::AppState& state, const std::string& id, const std::string& name);
// Closes the view, deletes the rows, emits, and removes the profile
// directory in the background (only for an id that is one plain path
// component directly under {data}/accounts).
asio::awaitable<Result> remove_account(app::AppState& state, std::string id);
Result account_overview(app::AppState& state, const std::string& account_id);
asio::awaitable<Result> open_zalo(app::AppState& state, std::string account_id);
asio::awaitable<Result> close_zalo(app::AppState& state, std::string account_id);
asio::awaitable<Result> set_zalo_viewport(app::AppState& state, app::ZaloViewport vp);
asio::awaitable<Result> zalo_status(app::AppState& state, std::string account_id);
// The UI's page call. A page known not to have loaded answers at once with
// its load failure; a page that does not answer in time gives a text naming
// the account's own site ("Trang Facebook không trả lời sau 15 giây: ...").
asio::awaitable<Result> zalo_call(app::AppState& state, std::string account_id, std::string method,
                                  runtime::json params, std::optional<std::uint64_t> timeout_ms);

// The removal guard: the profile directory of `account_id` when the id is one
// plain path component (not empty, no '/' or '\\', not "." or "..") and the
// directory's parent resolves to exactly {data}/accounts; else none.
std::optional<std::filesystem::path> removable_profile_dir(const std::filesystem::path& data_dir,
                                                           const std::string& account_id);
// Background removal: up to 10 attempts, 500 ms apart (first after 500 ms).
asio::awaitable<void> remove_profile_dir(app::AppState& state, std::filesystem::path path);

// ---- page commands; `label` is the calling view's label
// Hands the answer to the call waiting for `id` when it was sent to this
// view; otherwise warns "bridge_result for unknown id {id}". Always succeeds.
Result bridge_result(app::AppState& state, const std::string& label, const std::string& id, bool ok,
                     const runtime::json& data);
// The page-event router. Always succeeds.
Result bridge_event(app::AppState& state, const std::string& label, const std::string& kind,
                    const runtime::json& payload);

// ---- hook points of the router for the modules that handle some kinds.
// Each is empty until its module installs it (once, in lib::setup_app, before
// any page event). An empty hook does nothing for its kind; the event is
// still forwarded as the router says.
struct PageHooks {
  // Conversation bar: offered every Zalo event; true when it took the kind
  // ("thread-open", "note-save", "autoreply-set", "schedule", "export"), which
  // is then not forwarded.
  std::function<bool(app::AppState&, const std::string& account_id, const std::string& kind,
                     const runtime::json& payload)>
      conversation_bar;
  // Zalo "ready": push the account's quick replies into the page.
  std::function<void(app::AppState&, const std::string& account_id)> push_quick_replies;
  // Zalo "quick-reply": the text of the account's template `template_id`
  // rendered for the conversation name `thread`, or none when the template
  // does not exist or cannot be read. Called with no lock held.
  std::function<std::optional<std::string>(app::AppState&, const std::string& account_id,
                                           const std::string& template_id, const std::string& thread)>
      render_quick_reply;
  // First contact sync after a login (starts its own task).
  std::function<void(app::AppState&, const std::string& account_id)> start_contact_sync;
  // Facebook "ready"/"status": apply the Facebook page status.
  std::function<void(app::AppState&, const std::string& account_id, const runtime::json& payload)>
      apply_facebook_status;
};
// Replaces the hooks as a whole; read under a lock by each event.
void set_page_hooks(PageHooks hooks);
PageHooks page_hooks();

// Fills the page's composer with `text` (page method fillComposer, 15 s), as
// its own task; does not take the account's gate. A failure is logged.
void fill_quick_reply(app::AppState& state, std::string account_id, std::string text);

// Makes sure the account's view exists, then polls the page's status until
// it reports loggedIn (success), shows the QR login (fails at once), or 60 s
// pass (fails with what the page last showed). The work it prepares the page
// for is asked whether it is still wanted (bridge::refusal) before the view
// is opened and before each poll; a refusal ends the wait at once with its
// text, and the caller tells it from a page that is not ready by asking
// bridge::refusal again.
asio::awaitable<std::expected<void, std::string>> wait_zalo_ready(app::AppState& state, records::Account account,
                                                                  bridge::StillWanted still_wanted);

} // namespace accounts
