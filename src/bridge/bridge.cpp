// Bridge calls into account pages and the answers coming back.
#include "bridge/bridge.hpp"

#include <chrono>

#include <fmt/format.h>

#include "db/accounts.hpp"
#include "runtime/async.hpp"
#include "runtime/log.hpp"
#include "runtime/random.hpp"

namespace bridge {
namespace {

auto logger() { return runtime::log::get("bridge"); }

std::string json_text(const runtime::json& v) {
  return v.dump(-1, ' ', false, runtime::json::error_handler_t::replace);
}

// Removes the entry of `id` when it is still this call's own slot.
void forget(app::AppState& state, const std::string& id, const app::BridgeSlot& slot) {
  state.bridge_pending.with([&](auto& m) {
    auto it = m.find(id);
    if (it != m.end() && it->second.slot == slot) m.erase(it);
  });
}

} // namespace

std::string eval_failed(std::string_view shell_error) { return fmt::format("eval failed: {}", shell_error); }

std::string timeout_text(std::uint64_t whole_secs, std::string_view method) {
  return fmt::format(
      "Bridge không trả lời sau {}s (method {}). Trang Zalo có thể chưa tải xong hoặc chưa đăng nhập.", whole_secs,
      method);
}

std::string view_label(std::string_view account_id) { return fmt::format("{}{}", kLabelPrefix, account_id); }

std::optional<std::string> account_of_label(std::string_view label) {
  if (!label.starts_with(kLabelPrefix)) return std::nullopt;
  return std::string(label.substr(kLabelPrefix.size()));
}

std::string call_script(std::string_view request_id, std::string_view method, const runtime::json& params) {
  return fmt::format("(function(){{ if(!window.__za){{ return; }} window.__za.__handle({}, {}, {}); }})();",
                     json_text(runtime::json(std::string(request_id))), json_text(runtime::json(std::string(method))),
                     json_text(params));
}

For for_account(std::string account_id) { return For{std::move(account_id), {}}; }

std::optional<Refusal> refusal(app::AppState& state, const For& work) {
  return state.with_db([&](db::Connection& c) -> std::optional<Refusal> {
    // A database that cannot answer refuses nothing: the page call goes on as
    // it would have before the question was asked.
    auto exists = db::account_exists(c, work.account_id);
    if (exists && !*exists) return Refusal{Refused::account_gone, std::string(kAccountGone)};
    if (work.still_wanted) return work.still_wanted(c);
    return std::nullopt;
  });
}

asio::awaitable<std::expected<runtime::json, std::string>> call_page(app::AppState& state, For work,
                                                                       std::string method, runtime::json params,
                                                                       Timeout timeout) {
  auto r = co_await call_page_checked(state, std::move(work), std::move(method), std::move(params), timeout);
  if (!r) co_return std::unexpected(std::move(r.error().text));
  co_return std::move(*r);
}

namespace {

// A call whose script the view has taken: its request id and reply slot.
struct SentCall {
  std::string id;
  app::BridgeSlot slot;
};

// Asks whether the work is still wanted, then registers the call and hands
// its script to the view; nothing is awaited.
std::expected<SentCall, CallError> send_call(app::AppState& state, const For& work, const std::string& method,
                                             const runtime::json& params) {
  // The question first: work no longer wanted (its account removed, with
  // its view) says so rather than that the window is closed.
  if (auto no = refusal(state, work)) {
    logger()->debug("{} on {} not made: {}", method, work.account_id, no->text);
    return std::unexpected(CallError{CallFailure::refused, std::move(no->text), no->why});
  }
  const std::string label = view_label(work.account_id);
  if (!state.app.has_webview(label)) return std::unexpected(CallError{CallFailure::not_made, std::string(kWindowNotOpen)});

  SentCall call{runtime::uuid_v4(), std::make_shared<runtime::ReplySlot<app::BridgeReply>>()};
  app::BridgeSlot replaced;
  state.bridge_pending.with([&](auto& m) {
    auto& entry = m[call.id];
    replaced = std::move(entry.slot);
    entry = app::PendingCall{label, call.slot};
  });
  if (replaced) replaced->close(); // its sender is dropped

  const std::string script = call_script(call.id, method, params);
  // Parameters may carry secrets (the hidden-chat PIN): never logged.
  logger()->trace("call {} {} on {}", call.id, method, label);
  if (auto r = state.app.eval(label, script); !r) {
    forget(state, call.id, call.slot);
    return std::unexpected(CallError{CallFailure::not_made, eval_failed(r.error())});
  }
  return call;
}

// Waits for the answer of a sent call. However the wait ends (answer,
// deadline, or the caller giving up on it), the call's entry is gone
// afterwards: an answer that comes later finds none and is dropped as for an
// unknown id.
asio::awaitable<std::expected<runtime::json, CallError>> await_call(app::AppState& state, SentCall call,
                                                                    std::string method, Timeout timeout) {
  struct Forget {
    app::AppState& state;
    const SentCall& call;
    ~Forget() { forget(state, call.id, call.slot); }
  } forget_on_exit{state, call};

  // The deadline starts only now; the slot is looked at before it.
  const auto started = std::chrono::steady_clock::now();
  auto got = co_await call.slot->wait(state.sleeper, timeout.ms);
  if (got) {
    if (logger()->should_log(spdlog::level::trace)) {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
      logger()->trace("call {} {} answered in {} us", call.id, method, us.count());
    }
    if (!*got) co_return std::unexpected(CallError{CallFailure::page, std::move(got->error())});
    co_return std::move(**got);
  }
  if (call.slot->closed()) co_return std::unexpected(CallError{CallFailure::closed, std::string(kChannelClosed)});
  co_return std::unexpected(CallError{CallFailure::timeout, timeout_text(timeout.whole_secs(), method)});
}

} // namespace

asio::awaitable<std::expected<runtime::json, CallError>> call_page_checked(app::AppState& state, For work,
                                                                             std::string method,
                                                                             runtime::json params, Timeout timeout) {
  auto sent = send_call(state, work, method, params);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return co_await await_call(state, std::move(*sent), std::move(method), timeout);
}

void call_page_detached(app::AppState& state, const For& work, std::string method, runtime::json params,
                        Timeout timeout) {
  const std::string& account_id = work.account_id;
  auto sent = send_call(state, work, method, params);
  if (!sent) {
    logger()->debug("{} on {}: {}", method, account_id, sent.error().text);
    return;
  }
  auto task = [](app::AppState& st, SentCall call, std::string m, Timeout t, std::string account) -> asio::awaitable<void> {
    auto r = co_await await_call(st, std::move(call), m, t);
    if (!r) logger()->debug("{} on {}: {}", m, account, r.error().text);
  };
  runtime::spawn(state.rt.executor(), task(state, std::move(*sent), method, timeout, account_id), method);
}

bool resolve_pending(app::AppState& state, const std::string& id, const std::string& from_label,
                     app::BridgeReply reply) {
  app::BridgeSlot slot;
  state.bridge_pending.with([&](auto& m) {
    auto it = m.find(id);
    if (it == m.end() || it->second.label != from_label) return;
    slot = std::move(it->second.slot);
    m.erase(it);
  });
  if (!slot) return false;
  return slot->send(std::move(reply));
}

} // namespace bridge
