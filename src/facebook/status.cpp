// Facebook page status and readiness.
#include "facebook/status.hpp"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "accounts/accounts.hpp"
#include "accounts/readiness.hpp"
#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "app/events.hpp"
#include "runtime/log.hpp"
#include "runtime/text.hpp"

namespace facebook {
namespace {

// accounts::page_need tells these apart by how they begin.
static_assert(kReadyLoginPage.starts_with(accounts::kFacebookLoginHead));
static_assert(kReadyCheckpoint.starts_with(accounts::kFacebookCheckpointHead));

auto logger() { return runtime::log::get("facebook"); }

bool has_non_space(std::string_view s) { return !runtime::text::trim(s).empty(); }

// Whole seconds, rounded down: 44,999 ms counts as 44, so a 45 s budget is spent from 45,000 ms
// on. `start_ms` must be a reading of the same `state.mono` clock.
std::int64_t elapsed_secs(const app::AppState& s, std::int64_t start_ms) {
  return (s.mono.now_ms() - start_ms) / 1000;
}

// For error texts: a field that is missing or isn't a string shows as "?", so the message can be
// built from a half-filled status.
std::string text_or_question(const runtime::json& status, std::string_view key) {
  return text_field(status, key).value_or("?");
}

using CheckedCall = std::expected<runtime::json, bridge::CallError>;

// One "status" call; the timeout is passed as a local (never a temporary
// inside the awaited expression).
asio::awaitable<CheckedCall> ask_status_checked(app::AppState& state, const bridge::For& work,
                                                bridge::Timeout timeout) {
  // The call consumes its `For`, while the polling loops use one `work` for every round, so each
  // round sends a copy with the same account and question.
  bridge::For call_for = work;
  std::string method = "status";
  runtime::json params = nullptr;
  auto r = co_await bridge::call_page_checked(state, std::move(call_for), std::move(method), std::move(params), timeout);
  co_return r;
}

// Keeps only the error text. Loops that must tell a refusal from a passing failure use
// `ask_status_checked` instead.
asio::awaitable<PageStatus> ask_status(app::AppState& state, const bridge::For& work, bridge::Timeout timeout) {
  auto r = co_await ask_status_checked(state, work, timeout);
  if (!r) co_return std::unexpected(std::move(r.error().text));
  co_return std::move(*r);
}

// Not a reason to stop polling. It is read once the budget is spent, to mark the final `PageError`
// as a timeout.
bool timed_out(const CheckedCall& r) { return !r && r.error().kind == bridge::CallFailure::timeout; }
// The one call failure that ends a polling loop at once: the work is no longer wanted, so asking
// again is pointless. Other failures are retried until the budget runs out.
bool refused(const CheckedCall& r) { return !r && r.error().kind == bridge::CallFailure::refused; }

// COALESCE keeps the stored name or kind when the page didn't report one. The id has no such guard
// and is overwritten as given, so callers must not pass an empty one.
db::Result<void> set_profile(db::Connection& c, const std::string& account_id, const std::string& profile_id,
                             const std::optional<std::string>& name, const std::optional<std::string>& kind) {
  return db::guard([&] {
    db::Stmt st(c,
                "UPDATE accounts SET fb_profile_id = ?2, fb_profile_name = COALESCE(?3, fb_profile_name), "
                "fb_profile_kind = COALESCE(?4, fb_profile_kind) WHERE id = ?1");
    st.bind(1, account_id).bind(2, profile_id).bind(3, name).bind(4, kind);
    st.run();
  });
}

// Owns the libcurl URL handle, so each early return in `comparable_url` frees it. `curl_url` gives
// null when memory runs out, which the user of `h` has to check.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() {
    if (h) curl_url_cleanup(h);
  }
};

} // namespace

bool flag(const runtime::json& status, std::string_view key) {
  if (!status.is_object()) return false;
  auto it = status.find(key);
  return it != status.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> text_field(const runtime::json& status, std::string_view key) {
  if (!status.is_object()) return std::nullopt;
  auto it = status.find(key);
  if (it == status.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void apply_page_status(app::AppState& state, const std::string& account_id, const runtime::json& status) {
  std::string_view new_status;
  // The order decides when several flags are set: with both checkpoint and loggedIn true the
  // account becomes kCheckpoint, and it isn't reported as ready below.
  if (flag(status, "checkpoint")) new_status = records::account_status::kCheckpoint;
  else if (flag(status, "loggedIn")) new_status = records::account_status::kLoggedIn;
  else if (flag(status, "loginPage")) new_status = records::account_status::kLoggedOut;
  else return;
  // Runs for each logged-in report, even when the row turns out unchanged and no event is sent
  // below.
  if (new_status == records::account_status::kLoggedIn) accounts::page_reported_ready(state, account_id);

  std::optional<std::string> name = text_field(status, "fbName");
  // A blank name is treated as not reported, so it can't replace the stored one.
  if (name && !has_non_space(*name)) name.reset();
  const std::optional<std::string> avatar = text_field(status, "fbAvatar");
  std::optional<std::string> profile_id = text_field(status, "fbProfileId");
  // An empty id means no profile: it must not reach `set_profile`, which would write it over the
  // known id.
  if (profile_id && profile_id->empty()) profile_id.reset();
  const std::optional<std::string> kind = text_field(status, "fbProfileKind");

  // The old row is read before the writes and in the same database call, since afterwards there
  // would be nothing left to compare with. The lambda returns whether listeners need to hear of
  // it; the events go out after the call is done.
  const bool changed = state.with_db([&](db::Connection& c) {
    auto before = db::get_account(c, account_id);
    std::optional<records::Account> old;
    if (before && *before) old = std::move(**before);
    auto wrote = db::set_account_status(c, account_id, new_status, name, avatar);
    if (profile_id) (void)set_profile(c, account_id, *profile_id, name, kind);

    // Without an old row (none found, or the read failed) nothing can be compared, so it counts as
    // a change.
    if (!old) return true;
    // A new status counts only if its write succeeded; otherwise the row still holds the old one.
    if (wrote && old->status != new_status) return true;
    if (profile_id) {
      if (!old->fb_profile_id || *old->fb_profile_id != *profile_id) return true;
      if (name && (!old->fb_profile_name || *old->fb_profile_name != *name)) return true;
    }
    return false;
  });
  // Pages may report the same status again and again; stopping here keeps repeats from sending
  // events.
  if (!changed) return;
  accounts::emit_accounts_changed(state);
  if (new_status == records::account_status::kCheckpoint) {
    logger()->warn("facebook {}: checkpoint / verification page", account_id);
    (void)state.app.emit(std::string(app::events::kFacebookCheckpoint), runtime::json{{"accountId", account_id}});
  }
}

asio::awaitable<PageStatus> wait_page_ready(app::AppState& state, records::Account account) {
  auto r = co_await wait_page_ready_checked(state, std::move(account));
  if (!r) co_return std::unexpected(std::move(r.error().text));
  co_return std::move(*r);
}

asio::awaitable<CheckedStatus> wait_page_ready_checked(app::AppState& state, records::Account account) {
  bridge::StillWanted only_the_account;
  auto r = co_await wait_page_ready_checked(state, std::move(account), std::move(only_the_account));
  co_return r;
}

asio::awaitable<CheckedStatus> wait_page_ready_checked(app::AppState& state, records::Account account,
                                                       bridge::StillWanted still_wanted) {
  const bridge::For work{account.id, std::move(still_wanted)};
  // Work stopped while it waited for its turn opens nothing.
  if (auto no = bridge::refusal(state, work)) co_return std::unexpected(PageError{std::move(no->text)});
  // An open view is used as it is, whatever page it shows; the polls below judge that page.
  if (!bridge::account_webview(state, account.id)) {
    if (auto r = bridge::open_account_window(state, account); !r)
      co_return std::unexpected(PageError{std::move(r.error())});
  }
  // Taken after the view is opened, so the time spent opening it doesn't eat into the 45 s.
  const std::int64_t start = state.mono.now_ms();
  // Gives `last` an error to report before the first poll. Its kind, not_made, is neither a
  // timeout nor a refusal.
  CheckedCall last = std::unexpected(bridge::CallError{bridge::CallFailure::not_made, std::string(kNotAskedYet)});
  for (;;) {
    // Checked only between polls, so a status call begun just before 45 s still runs to its own
    // timeout and the wait can end a little later.
    if (elapsed_secs(state, start) >= kReadyBudgetSecs) {
      // The final text depends on the last poll: a failed call gives its own error, while a page
      // that answered but wasn't ready gives its address and readyState.
      if (!last)
        co_return std::unexpected(
            PageError{fmt::format("Facebook chưa sẵn sàng: {}", last.error().text), timed_out(last)});
      co_return std::unexpected(PageError{fmt::format("Facebook chưa sẵn sàng: trang {} ({})",
                                                      text_or_question(*last, "url"),
                                                      text_or_question(*last, "readyState"))});
    }
    last = co_await ask_status_checked(state, work, bridge::kStatusTimeout);
    if (refused(last)) co_return std::unexpected(PageError{std::move(last.error().text)});
    if (last) {
      if (flag(*last, "checkpoint")) co_return std::unexpected(PageError{std::string(kReadyCheckpoint)});
      if (flag(*last, "loginPage")) co_return std::unexpected(PageError{std::string(kReadyLoginPage)});
      // A missing readyState compares unequal to "complete", so it needs no check of its own. A
      // page that is logged in but still loading is polled again.
      if (flag(*last, "loggedIn") && text_field(*last, "readyState") == "complete") co_return *last;
    }
    // Also reached after a failed call, so failures that return immediately don't turn the loop
    // into a busy spin.
    co_await state.sleeper.sleep_ms(kReadyPollMs);
  }
}

// Parsing and serialising by libcurl puts both sides of a comparison in one form. Paths
// /groups/12/ and /groups/12 become equal, but only slashes at the very end go: /groups/12/?a=1
// keeps the one before its query. Flags are 0, so an address without a scheme is an error, not a
// guess.
std::expected<std::string, std::string> comparable_url(std::string_view url) {
  CurlUrl u;
  if (!u.h) return std::unexpected(std::string("out of memory"));
  // libcurl needs a null-terminated string, which a string_view doesn't promise.
  const std::string text(url);
  if (auto rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  char* out = nullptr;
  if (auto rc = curl_url_get(u.h, CURLUPART_URL, &out, 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  std::string s(out);
  // The text belongs to libcurl's allocator, so it is copied first and then released with
  // `curl_free`; the handle's cleanup doesn't cover it.
  curl_free(out);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

asio::awaitable<PageStatus> navigate_tab(app::AppState& state, std::string account_id, std::string url) {
  auto r = co_await navigate_tab_checked(state, std::move(account_id), std::move(url));
  if (!r) co_return std::unexpected(std::move(r.error().text));
  co_return std::move(*r);
}

asio::awaitable<CheckedStatus> navigate_tab_checked(app::AppState& state, std::string account_id, std::string url) {
  bridge::For work = bridge::for_account(std::move(account_id));
  auto r = co_await navigate_tab_checked(state, std::move(work), std::move(url));
  co_return r;
}

// The address is parsed before the page is called, so an invalid one fails without disturbing the
// page. The page gets `url` as given; `target` serves only for comparing.
asio::awaitable<CheckedStatus> navigate_tab_checked(app::AppState& state, bridge::For work, std::string url) {
  auto target = comparable_url(url);
  if (!target) co_return std::unexpected(PageError{fmt::format("URL nhóm không hợp lệ: {}", target.error())});
  const std::string account_id = work.account_id;

  {
    bridge::For call_for = work;
    std::string method = "navigate";
    runtime::json params = {{"url", url}};
    const bridge::Timeout timeout = bridge::Timeout::seconds(5);
    auto sent = co_await bridge::call_page_checked(state, std::move(call_for), std::move(method), std::move(params),
                                                   timeout);
    if (refused(sent)) co_return std::unexpected(PageError{std::move(sent.error().text)});
    // A failed send is logged and not returned: the polls below decide by the page's own address
    // whether it got there.
    if (!sent) logger()->warn("navigate {}: {}", url, sent.error().text);
  }

  const std::int64_t start = state.mono.now_ms();
  CheckedCall last = std::unexpected(bridge::CallError{bridge::CallFailure::not_made, std::string(kLoading)});
  for (;;) {
    // The "60s" in the text is written out by hand; change it together with `kNavigateBudgetSecs`.
    if (elapsed_secs(state, start) >= kNavigateBudgetSecs) {
      const std::string detail = last ? text_or_question(*last, "url") : last.error().text;
      co_return std::unexpected(
          PageError{fmt::format("Trang {} không tải xong sau 60s ({})", *target, detail), timed_out(last)});
    }
    // Sleeping at the top of the round, not the end, means each `continue` below still waits
    // before the next poll.
    co_await state.sleeper.sleep_ms(kNavigatePollMs);
    last = co_await ask_status_checked(state, work, bridge::kStatusTimeout);
    if (refused(last)) co_return std::unexpected(PageError{std::move(last.error().text)});
    if (!last) continue;
    if (flag(*last, "checkpoint")) co_return std::unexpected(PageError{std::string(kNavCheckpoint)});
    if (flag(*last, "loginPage")) co_return std::unexpected(PageError{std::string(kNavLoggedOut)});
    const auto page_url = text_field(*last, "url");
    if (!page_url) continue;
    const auto at = comparable_url(*page_url);
    // Both tests are needed: the previous page can still answer "complete" before the new one
    // takes over, and the right address alone may still be loading. A page that settles on another
    // address is polled until the budget ends.
    if (at && *at == *target && text_field(*last, "readyState") == "complete") {
      bridge::reapply_busy(state, account_id);
      co_await state.sleeper.sleep_ms(kAfterLoadMs);
      // This is the status read before the settling pause, not a fresh one.
      co_return *last;
    }
  }
}

asio::awaitable<PageStatus> switch_profile(app::AppState& state, std::string account_id, std::string name) {
  bridge::For work = bridge::for_account(std::move(account_id));
  auto r = co_await switch_profile(state, std::move(work), std::move(name));
  co_return r;
}

// Asks the page to switch, then polls until its status shows the new name. The switch call must
// succeed, unlike the navigate call in `navigate_tab_checked`, whose ordinary failures are only
// logged.
asio::awaitable<PageStatus> switch_profile(app::AppState& state, bridge::For work, std::string name) {
  const std::string account_id = work.account_id;
  runtime::json reply;
  {
    bridge::For call_for = work;
    std::string method = "switchProfile";
    runtime::json params = {{"name", name}};
    const bridge::Timeout timeout = bridge::Timeout::seconds(20);
    auto r = co_await bridge::call_page(state, std::move(call_for), std::move(method), std::move(params), timeout);
    if (!r) co_return std::unexpected(std::move(r.error()));
    reply = std::move(*r);
  }
  // Nothing will reload, so a single status is enough. Its result is returned as it comes, error
  // included, and the account row is left alone.
  if (flag(reply, "already")) {
    const bridge::Timeout once = bridge::Timeout::seconds(5);
    auto st = co_await ask_status(state, work, once);
    co_return st;
  }
  const std::int64_t start = state.mono.now_ms();
  while (elapsed_secs(state, start) < kSwitchBudgetSecs) {
    co_await state.sleeper.sleep_ms(kSwitchPollMs);
    auto checked = co_await ask_status_checked(state, work, bridge::kStatusTimeout);
    if (refused(checked)) co_return std::unexpected(std::move(checked.error().text));
    PageStatus st = checked ? PageStatus(std::move(*checked)) : PageStatus(std::unexpected(std::move(checked.error().text)));
    // The page may not answer while it changes identity, so a failed poll just leads to the next
    // round. Its text is dropped and doesn't appear in the final error.
    if (!st) continue;
    // The name must match exactly, including case and spaces. Until then the old identity may
    // still be answering, so a complete page alone proves nothing.
    if (text_field(*st, "fbName") == name && text_field(*st, "readyState") == "complete") {
      // The row is updated before the pause, so it already holds the new profile when the caller
      // resumes.
      apply_page_status(state, account_id, *st);
      co_await state.sleeper.sleep_ms(kAfterSwitchMs);
      co_return st;
    }
  }
  co_return std::unexpected(fmt::format("Facebook không chuyển sang hồ sơ \"{}\" sau 60s", name));
}

std::uint64_t join_pause_ms(runtime::Random& rng) { return static_cast<std::uint64_t>(rng.uniform(1500, 2999)); }
std::uint64_t join_pause_ms() { return join_pause_ms(runtime::thread_random()); }

} // namespace facebook
