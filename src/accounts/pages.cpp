// What the account pages send: answers to bridge calls and page events; the
// quick-reply fill and waiting for a ready Zalo page.
#include <mutex>

#include <fmt/format.h>

#include "accounts/accounts.hpp"
#include "accounts/readiness.hpp"
#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/kv.hpp"
#include "app/events.hpp"
#include "runtime/log.hpp"

namespace accounts {
namespace {

using runtime::ojson;

auto logger() { return runtime::log::get("accounts"); }

// The mutex guards the whole hook set, which is replaced and copied as one value. Hooks are called
// from a copy, so no hook runs with this lock held.
struct Hooks {
  std::mutex mu;
  PageHooks hooks;
};
Hooks& hooks_slot() {
  static Hooks h;
  return h;
}

std::string text_or_empty(const runtime::json& payload, const char* key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Unlike text_or_empty, this keeps an absent value apart from an empty one: {"host": ""} gives an
// empty string, while {"host": 5} or a payload that is not an object gives none.
std::optional<std::string> opt_text(const runtime::json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts. The string "true", the number 1 and a missing key all read as not
// logged in, and the type check comes before get<bool>, which throws on other types.
bool logged_in(const runtime::json& payload) {
  if (!payload.is_object()) return false;
  auto it = payload.find("loggedIn");
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

// Status of a Zalo page from its "ready"/"status" payload; none: no change.
std::optional<std::string_view> page_status(const runtime::json& payload) {
  // Login is tested first, so a payload that says loggedIn wins even when its host is the QR host.
  if (logged_in(payload)) return records::account_status::kLoggedIn;
  if (auto host = opt_text(payload, "host"); host && *host == bridge::zalo_qr_host())
    return records::account_status::kLoggedOut;
  // Neither sign is present, so the stored status stays as it is rather than being taken for a
  // logout.
  return std::nullopt;
}

void forward(app::AppState& state, const std::string& account_id, const std::string& kind,
             const runtime::json& payload) {
  const runtime::json ev = {{"accountId", account_id}, {"kind", kind}, {"payload", payload}, {"t", state.now_secs()}};
  (void)state.app.emit(std::string(app::events::kBridgeEvent), ev);
}

// Step of a reported login state: writes it, tells the UI once, starts the
// first contact sync. An account without a row changes nothing.
void apply_zalo_status(app::AppState& state, const std::string& account_id, std::string_view status,
                       const runtime::json& payload, const PageHooks& hooks) {
  struct Outcome {
    bool changed = false;
    bool sync_due = false;
  };
  const auto out = state.with_db([&](db::Connection& c) {
    Outcome o;
    // Read before the write and under the same lock: read afterwards, the old status would equal
    // the new one and no change would ever be seen.
    auto old = db::get_account(c, account_id);
    auto rows = db::set_account_status(c, account_id, status, opt_text(payload, "zaloName"),
                                       opt_text(payload, "zaloAvatar"));
    if (!rows || *rows == 0) return o; // failed write, or no such account
    // A failed read of the old row counts as a change. A repeated report of the same status does
    // not, so it neither emits nor starts a sync.
    o.changed = !old || !*old || (*old)->status != status;
    if (o.changed && status == records::account_status::kLoggedIn) {
      // The sync is due while no "contacts_synced:" entry exists for the account, and also when
      // that entry cannot be read.
      auto synced = db::kv_get(c, "contacts_synced:" + account_id);
      o.sync_due = !synced || !*synced;
    }
    return o;
  });
  // The emit and the hook run after with_db has returned, so both are free to use the database
  // themselves.
  if (out.changed) emit_accounts_changed(state);
  if (out.sync_due && hooks.start_contact_sync) hooks.start_contact_sync(state, account_id);
}

} // namespace

void set_page_hooks(PageHooks hooks) {
  auto& h = hooks_slot();
  std::lock_guard lock(h.mu);
  h.hooks = std::move(hooks);
}

// The copy is made before the lock is released, so a caller keeps a consistent set even if
// set_page_hooks runs meanwhile.
PageHooks page_hooks() {
  auto& h = hooks_slot();
  std::lock_guard lock(h.mu);
  return h.hooks;
}

Result bridge_result(app::AppState& state, const std::string& label, const std::string& id, bool ok,
                     const runtime::json& data) {
  app::BridgeReply reply;
  // A failure that is a JSON string is used as it stands; other JSON becomes its compact text, so
  // {"code":5} is reported as those characters. Invalid UTF-8 is replaced, because the default
  // dump would throw on it.
  if (ok) reply = data;
  else reply = std::unexpected(data.is_string() ? data.get<std::string>()
                                                : data.dump(-1, ' ', false, runtime::json::error_handler_t::replace));
  if (!bridge::resolve_pending(state, id, label, std::move(reply)))
    logger()->warn("bridge_result for unknown id {}", id);
  return ojson(nullptr);
}

Result bridge_event(app::AppState& state, const std::string& label, const std::string& kind,
                    const runtime::json& payload) {
  const auto account = bridge::account_of_label(label);
  // A label that maps to no account is dropped without being forwarded.
  if (!account) return ojson(nullptr);
  const std::string& account_id = *account;
  logger()->debug("bridge event {} from {}", kind, account_id);

  // One copy serves the whole event; hooks installed meanwhile apply from the next event on.
  const auto hooks = page_hooks();
  auto row = state.with_db([&](db::Connection& c) { return db::get_account(c, account_id); });
  // An account whose row is missing or cannot be read is handled as Zalo.
  const bool facebook = row && *row && (*row)->kind == records::account_kind::kFacebook;

  if (facebook) {
    if ((kind == "ready" || kind == "status") && hooks.apply_facebook_status)
      hooks.apply_facebook_status(state, account_id, payload);
    forward(state, account_id, kind, payload);
    return ojson(nullptr);
  }

  if (kind == "ready" || kind == "status") {
    if (auto status = page_status(payload)) {
      apply_zalo_status(state, account_id, *status, payload, hooks);
      // Runs even when the stored status was already logged in, since a hold can exist without the
      // row having changed; otherwise such a hold would last until its time ran out.
      if (*status == records::account_status::kLoggedIn) page_reported_ready(state, account_id);
    }
  }
  if (kind == "ready" && hooks.push_quick_replies) hooks.push_quick_replies(state, account_id);
  // A taken event ends here: it reaches neither the quick-reply step nor the UI. The status and
  // quick-reply push above have already happened by then.
  if (hooks.conversation_bar && hooks.conversation_bar(state, account_id, kind, payload)) return ojson(nullptr);
  if (kind == "quick-reply" && hooks.render_quick_reply) {
    if (auto text = hooks.render_quick_reply(state, account_id, text_or_empty(payload, "id"),
                                             text_or_empty(payload, "thread")))
      fill_quick_reply(state, account_id, std::move(*text));
  }
  forward(state, account_id, kind, payload);
  return ojson(nullptr);
}

void fill_quick_reply(app::AppState& state, std::string account_id, std::string text) {
  // The lambda captures nothing and takes everything as parameters, which live in the coroutine's
  // frame. Captures would belong to the lambda object, which is gone once this function returns
  // while the task still runs.
  auto task = [](app::AppState& st, std::string id, std::string t) -> asio::awaitable<void> {
    runtime::json params = {{"text", std::move(t)}};
    bridge::For work = bridge::for_account(std::move(id));
    std::string method = "fillComposer";
    auto r = co_await bridge::call_page(st, std::move(work), std::move(method), std::move(params),
                                        bridge::kFillComposerTimeout);
    if (!r) logger()->warn("quick reply: {}", r.error());
  };
  runtime::spawn(state.rt.executor(), task(state, std::move(account_id), std::move(text)), "fill_quick_reply");
}

asio::awaitable<std::expected<void, std::string>> wait_zalo_ready(app::AppState& state, records::Account account,
                                                                  bridge::StillWanted still_wanted) {
  const bridge::For work{account.id, std::move(still_wanted)};
  // Work stopped while it waited for its turn opens nothing.
  if (auto no = bridge::refusal(state, work)) co_return std::unexpected(std::move(no->text));
  if (!bridge::account_webview(state, account.id)) {
    if (auto r = bridge::open_account_window(state, account); !r) co_return std::unexpected(std::move(r.error()));
  }
  constexpr std::int64_t kBudgetSecs = 60;
  const auto start = state.mono.now_ms();
  // Starts as an error, so "no answer" is the state until a poll succeeds. Each poll overwrites
  // it, so the final text describes the latest poll and not the best one.
  std::expected<runtime::json, std::string> last = std::unexpected(std::string());
  // Whole seconds: 59,999 ms still allows a poll, 60,000 ms does not. The limit is tested only
  // between polls, so a poll begun just before it can finish later.
  while ((state.mono.now_ms() - start) / 1000 < kBudgetSecs) {
    runtime::json no_params = nullptr; // a local, not a temporary in the co_await
    // A copy, because the call consumes its argument and the next round needs the id and the
    // still-wanted check again.
    bridge::For poll_for = work;
    std::string method = "status";
    auto polled = co_await bridge::call_page_checked(state, std::move(poll_for), std::move(method), std::move(no_params),
                                                     bridge::kStatusTimeout);
    // Stopped while it waited for the page: no more polls.
    if (!polled && polled.error().kind == bridge::CallFailure::refused)
      co_return std::unexpected(std::move(polled.error().text));
    if (polled) last = std::move(*polled);
    else last = std::unexpected(std::move(polled.error().text));
    if (last && last->is_object()) {
      if (logged_in(*last)) co_return std::expected<void, std::string>{};
      // The QR page needs a person to log in, so waiting out the budget would not help. Any other
      // page, or an answer that is not an object, is polled again.
      if (auto host = opt_text(*last, "host"); host && *host == bridge::zalo_qr_host())
        co_return std::unexpected(std::string(kNotLoggedInQr));
    }
    co_await state.sleeper.sleep_ms(1000);
  }
  std::string detail;
  // The load failure is named only when the last poll failed; a page that did answer is described
  // by what it shows.
  if (auto trouble = bridge::page_load_trouble(state, account.id); trouble && !last) {
    // The page did not answer because it could not be loaded.
    detail = fmt::format("trang chưa tải được: {}", trouble->reason);
  } else if (!last) {
    detail = fmt::format("bridge không trả lời: {}", last.error());
  } else {
    // Missing fields show as "?": with only readyState "complete" known, the text reads "trang ?
    // (complete)" and an empty title.
    auto or_q = [&](const char* k) { return opt_text(*last, k).value_or("?"); };
    detail = fmt::format("trang {} ({}), tiêu đề \"{}\", chưa thấy khung chat", or_q("host"), or_q("readyState"),
                         opt_text(*last, "title").value_or(""));
  }
  // page_need recognises this text by its beginning, kZaloNotReadyHead, and maps it to network;
  // with another beginning it would fall through to window. The "60s" is fixed text and does not
  // follow kBudgetSecs.
  co_return std::unexpected(fmt::format(
      "Cửa sổ Zalo không sẵn sàng sau 60s ({}). Nếu Zalo đang tải, thử lại sau; nếu không, mở tab Zalo của "
      "tài khoản để xem trang đang hiện gì.",
      detail));
}

} // namespace accounts
