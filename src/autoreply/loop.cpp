// The auto-reply loop: every 5 s, poll each active Zalo account's inbox and
// answer new incoming messages by the conversation's override or the first
// matching rule.
#include <algorithm>
#include <unordered_map>

#include "accounts/accounts.hpp"
#include "autoreply/autoreply.hpp"
#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/contacts.hpp"
#include "db/templates.hpp"
#include "app/events.hpp"
#include "queue/gate.hpp"
#include "runtime/log.hpp"
#include "runtime/text.hpp"
#include "settings/settings.hpp"
#include "template/render.hpp"

namespace autoreply {
namespace {

auto logger() { return runtime::log::get("autoreply"); }

// A rule with its keywords split once for the whole pass.
struct PreparedRule {
  records::AutoReply rule;
  std::vector<std::string> keywords;
};

// What the pass reads of one account under the database lock.
struct AccountRules {
  std::vector<PreparedRule> rules; // enabled ones, oldest first; none when switched off
  std::unordered_map<std::string, records::ThreadAutoreply> threads; // by conversation id
  bool any_on = false;
};

AccountRules read_account(db::Connection& c, const std::string& account_id) {
  AccountRules out;
  if (settings::load_account_settings(c, account_id).auto_reply_enabled) {
    auto rules = db::list_auto_replies(c, account_id).value_or(std::vector<records::AutoReply>{});
    for (auto& r : enabled_rules(std::move(rules))) {
      auto keywords = split_keywords(r.keywords);
      out.rules.push_back({std::move(r), std::move(keywords)});
    }
  }
  auto threads = db::list_thread_autoreply(c, account_id).value_or(std::vector<records::ThreadAutoreply>{});
  for (auto& t : threads) {
    if (t.mode == records::thread_autoreply_mode::kOn) out.any_on = true;
    std::string key = t.target_id;
    out.threads.emplace(std::move(key), std::move(t));
  }
  return out;
}

runtime::json send_params(const records::InboxItem& item, const std::string& text, bool hidden,
                          const std::optional<std::string>& pin) {
  runtime::json p = runtime::json::object();
  p["query"] = item.name;
  p["targetId"] = item.id;
  p["text"] = text;
  p["images"] = runtime::json::array();
  p["splitImages"] = false;
  p["hidden"] = hidden;
  p["hiddenPin"] = hidden && pin ? runtime::json(*pin) : runtime::json(nullptr);
  return p;
}

// The reply for one qualifying item, or none (steps 3-4 of the decision).
std::optional<Reply> choose_reply(db::Connection& c, const AccountRules& acc, const records::InboxItem& item) {
  if (auto it = acc.threads.find(item.id); it != acc.threads.end()) {
    const auto& row = it->second;
    if (row.mode == records::thread_autoreply_mode::kOn) return thread_override_reply(c, row);
    if (row.mode == records::thread_autoreply_mode::kOff) return std::nullopt;
  }
  const std::string t = normalize_text(item.text);
  for (const auto& p : acc.rules)
    if (match_prepared(p.rule, p.keywords, item.kind, t))
      return Reply{p.rule.id, p.rule.reply, p.rule.cooldown_secs};
  return std::nullopt;
}

constexpr std::string_view kSwitchedOff = "Trả lời tự động đã tắt";
constexpr std::string_view kNoLongerApplies =
    "Trả lời tự động đã đổi (tắt, sửa hoặc xoá quy tắc, hoặc hội thoại đã tắt) trong lúc chờ trang Zalo, nên "
    "không gửi.";

// The question of the inbox poll: auto-reply is still on for the account
// (its switch with an enabled rule, or a conversation switched on).
bridge::StillWanted still_active(const std::string& account_id) {
  return [account_id](db::Connection& c) -> std::optional<bridge::Refusal> {
    const AccountRules now = read_account(c, account_id);
    if (now.rules.empty() && !now.any_on) return bridge::Refusal{bridge::Refused::withdrawn, std::string(kSwitchedOff)};
    return std::nullopt;
  };
}

// The question of one reply, asked right before it goes to the page: the
// account's switch, the rules, the conversation's own setting and the
// exclusions are read again, and the decision taken again must give this
// very reply (same rule, same text); a customer excluded meanwhile is never
// answered.
bridge::StillWanted reply_still_applies(const std::string& account_id, const records::InboxItem& item,
                                        const Reply& reply) {
  return [account_id, item, reply](db::Connection& c) -> std::optional<bridge::Refusal> {
    const bridge::Refusal no{bridge::Refused::withdrawn, std::string(kNoLongerApplies)};
    if (db::contact_excluded(c, account_id, item.id).value_or(true)) return no;
    const AccountRules now = read_account(c, account_id);
    const std::optional<Reply> again = choose_reply(c, now, item);
    if (!again || again->rule_id != reply.rule_id || again->text != reply.text) return no;
    return std::nullopt;
  };
}

// Answers one conversation: render, send, log, tell the UI, pause.
asio::awaitable<void> answer(app::AppState& state, const std::string& account_id, const records::InboxItem& item,
                             const Reply& reply, const PassSeams& seams) {
  const std::int64_t now = state.now_secs();
  runtime::Random& rng = seams.rng ? *seams.rng : runtime::thread_random();
  const std::string text = template_::render_message_at(reply.text, item.name, rng, now);

  bool hidden = item.id.starts_with("h:") || item.hidden;
  std::optional<std::string> pin;
  state.with_db([&](db::Connection& c) {
    hidden = hidden || db::contact_hidden(c, account_id, item.id).value_or(false);
    if (hidden) pin = settings::hidden_pin(c, account_id);
  });

  bridge::For work{account_id, reply_still_applies(account_id, item, reply)};
  std::string method = "sendMessage";
  runtime::json params = send_params(item, text, hidden, pin);
  auto sent = co_await bridge::call_page_checked(state, std::move(work), std::move(method), std::move(params),
                                                 bridge::kAutoReplySendTimeout);
  // Switched off, changed or excluded while the reply waited: not sent, not
  // logged, no pause.
  if (!sent && sent.error().kind == bridge::CallFailure::refused) {
    logger()->info("auto reply {} -> {} ({}): not sent: {}", account_id, item.name, reply.rule_id, sent.error().text);
    co_return;
  }
  std::optional<std::string> error;
  if (!sent) error = sent.error().text;
  logger()->info("auto reply {} -> {} ({}): {}", account_id, item.name, reply.rule_id, error ? *error : "ok");

  state.with_db([&](db::Connection& c) {
    (void)log_reply(c, LogEntry{account_id, item.id, item.name, reply.rule_id, item.text, text, error,
                                state.now_secs()});
  });
  runtime::json payload = {{"accountId", account_id}, {"target", item.name}};
  (void)state.app.emit(std::string(app::events::kAutoReply), payload);
  co_await state.sleeper.sleep_ms(kPauseAfterReplyMs);
}

asio::awaitable<void> run_account(app::AppState& state, LoopState& loop, const records::Account& account,
                                  const PassSeams& seams) {
  const std::string& id = account.id;
  const AccountRules acc = state.with_db([&](db::Connection& c) { return read_account(c, id); });
  if (acc.rules.empty() && !acc.any_on) {
    loop.primed.erase(id);
    co_return;
  }
  if (!bridge::account_webview(state, id)) {
    loop.primed.erase(id);
    co_return;
  }
  auto guard = queue::try_take(state.gate, id, std::string(kGateNote));
  if (!guard) co_return; // busy: try again next pass, still primed

  bridge::For poll_for{id, still_active(id)};
  std::string method = "inbox";
  runtime::json no_params = nullptr;
  auto inbox = co_await bridge::call_page(state, std::move(poll_for), std::move(method), std::move(no_params),
                                          bridge::kInboxTimeout);
  if (!inbox) co_return; // the guard's drop releases the gate
  // The page answers an empty list whenever it shows no conversation list
  // (QR login, another page of the site, still loading): such an answer, or
  // one that cannot be read, tells nothing and must not take the baseline,
  // or every conversation already unread would count as new at the next poll.
  auto read = records::read_inbox_items(*inbox);
  if (!read || read->empty()) co_return;
  std::vector<records::InboxItem> items = std::move(*read);

  state.with_db([&](db::Connection& c) {
    for (auto& item : items)
      if (item.name.empty())
        if (auto name = db::contact_name(c, id, item.id); name && *name) item.name = **name;
  });

  const bool first = !loop.primed.contains(id);
  loop.primed.insert(id);

  const auto excluded = state.with_db([&](db::Connection& c) {
    return db::excluded_contact_ids(c, id).value_or(std::unordered_set<std::string>{});
  });

  for (const auto& item : items) {
    auto seen_key = std::make_pair(id, item.id);
    if (first) {
      loop.last_seen[seen_key] = item.last_msg_ms;
      continue;
    }
    const auto seen = loop.last_seen.find(seen_key);
    const std::int64_t stored = seen == loop.last_seen.end() ? 0 : seen->second;
    const bool qualifies = item.unread > 0 && item.sender != std::optional<std::string>(kOwnSender) &&
                           !item.system && item.last_msg_ms > stored;
    if (!qualifies) continue;
    loop.last_seen[seen_key] = item.last_msg_ms;

    if (excluded.contains(item.id)) continue;
    if (is_media_preview(item.text)) continue;
    const std::optional<Reply> reply = state.with_db([&](db::Connection& c) { return choose_reply(c, acc, item); });
    if (!reply) continue;

    const std::int64_t now = state.now_secs();
    auto cool_key = std::make_pair(reply->rule_id, item.id);
    if (reply->cooldown_secs >= 1) {
      auto it = loop.cooldowns.find(cool_key);
      if (it != loop.cooldowns.end() && now - it->second < reply->cooldown_secs) continue;
    }
    loop.cooldowns[cool_key] = now;

    co_await answer(state, id, item, *reply, seams);
  }
  guard->release();
}

} // namespace

std::optional<Reply> thread_override_reply(db::Connection& c, const records::ThreadAutoreply& row) {
  if (row.source == "template") {
    auto t = db::get_template(c, row.account_id, row.ref_id);
    if (!t || !*t) return std::nullopt;
    return Reply{std::string(kTemplateRulePrefix) + (*t)->id, (*t)->text, kOverrideCooldownSecs};
  }
  auto r = db::get_auto_reply(c, row.account_id, row.ref_id);
  if (!r || !*r) return std::nullopt;
  return Reply{(*r)->id, (*r)->reply, std::max((*r)->cooldown_secs, kOverrideCooldownSecs)};
}

asio::awaitable<void> run_pass(app::AppState& state, LoopState& loop, const PassSeams& seams) {
  auto accounts = state.with_db([](db::Connection& c) {
    return accounts::zalo_accounts_only(db::list_accounts(c).value_or(std::vector<records::Account>{}));
  });
  for (const auto& a : accounts) co_await run_account(state, loop, a, seams);
}

asio::awaitable<void> auto_reply_loop(std::shared_ptr<app::AppState> state) {
  LoopState loop;
  for (;;) {
    co_await state->sleeper.sleep_ms(kPassPeriodMs);
    co_await run_pass(*state, loop);
  }
}

} // namespace autoreply
