// The campaign loop: every 20 s one pass over the Zalo accounts; per account
// at most one piece of page work besides the accepted check.
#include <algorithm>
#include <utility>

#include "accounts/accounts.hpp"
#include "accounts/readiness.hpp"
#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/jobs.hpp"
#include "friends/friends.hpp"
#include "app/events.hpp"
#include "queue/gate.hpp"
#include "runtime/log.hpp"
#include "settings/settings.hpp"

namespace friends {
namespace {

auto logger() { return runtime::log::get("friends"); }

void emit_changed(app::AppState& state) { (void)state.app.emit(std::string(app::events::kFriendsChanged), nullptr); }

// What step 7 reads under one hold of the lock.
struct SendPlan {
  std::int64_t sent_today = 0;
  std::int64_t last_sent = 0; // the last attempt
  db::Result<std::optional<FriendRequest>> next;
};

SendPlan plan_send(db::Connection& c, const std::string& account_id) {
  const std::int64_t today = db::today_start();
  SendPlan p{};
  p.sent_today = friends::count_sent_since(c, account_id, today).value_or(0);
  // The gap runs from the last attempt, failed ones included: a page that
  // cannot act is then driven no faster than the user set.
  p.last_sent = friends::last_attempt_at(c, account_id).value_or(std::nullopt).value_or(0);
  const std::int64_t cap = settings::load_account_settings(c, account_id).phone_daily_cap;
  const std::int64_t phone_today =
      friends::count_phone_sent_since(c, account_id, today).value_or(0) + db::count_phone_sent_since(c, account_id, today).value_or(0);
  const bool phone_allowed = cap == 0 || phone_today < cap;
  p.next = next_queued_request(c, account_id, phone_allowed);
  return p;
}

// The question of the loop's page calls for one account: the campaign is
// still on (sending or recalling by itself), read again at each call.
std::optional<bridge::Refusal> campaign_off(db::Connection& c, const std::string& account_id, bool send,
                                            bool recall) {
  const Settings now = load_settings(c, account_id);
  const bool on = (send && now.enabled) || (recall && now.auto_recall && now.recall_days > 0);
  if (on) return std::nullopt;
  return bridge::Refusal{bridge::Refused::withdrawn, "Chiến dịch kết bạn đã tắt"};
}

// Steps 4 to 8 of one account, with the gate held. An error is a database
// failure that stops the step.
asio::awaitable<Done> account_step(app::AppState& state, const records::Account& account, AcceptedChecks& checks,
                                   const Seams& seams) {
  runtime::Random& rng = seams.rng ? *seams.rng : runtime::thread_random();
  const std::int64_t now = state.now_secs();
  bool changed = false;

  auto it = checks.find(account.id);
  const std::int64_t last = it == checks.end() ? 0 : it->second;
  if (now - last >= kAcceptedCheckEverySecs) {
    checks[account.id] = now;
    auto n = co_await check_accepted(state, account.id);
    if (n && *n > 0) changed = true;
  }

  // The settings as they are now, just before the page is asked to recall or
  // send: a campaign switched off while the loop waited for the page or
  // checked acceptances sends nothing more.
  const Settings settings = state.with_db([&](db::Connection& c) { return load_settings(c, account.id); });

  if (settings.auto_recall && settings.recall_days > 0) {
    const std::int64_t cutoff = now - settings.recall_days * 86400;
    auto due = state.with_db([&](db::Connection& c) { return next_due_recall(c, account.id, cutoff); });
    if (!due) co_return std::unexpected(std::move(due.error()));
    if (*due) {
      const FriendRequest r = std::move(**due);
      const std::string account_id = account.id;
      bridge::StillWanted question = [account_id, r](db::Connection& c) -> std::optional<bridge::Refusal> {
        if (auto off = campaign_off(c, account_id, false, true)) return off;
        return request_changed(c, r, true);
      };
      auto recalled = co_await recall_one(state, account, r, std::move(question));
      // Switched off or moved on while the loop waited: nothing was asked,
      // nothing is written.
      if (!recalled && recalled.error().kind != bridge::CallFailure::refused) {
        const std::string error =
            "Không tự thu hồi được (" + recalled.error().text + "). Thu hồi tay trên Zalo nếu cần.";
        (void)state.with_db([&](db::Connection& c) {
          return set_request_status(c, r.id, records::friend_request_status::kFailed, error);
        });
      }
      emit_changed(state);
      co_return Done{};
    }
  }

  if (settings.enabled) {
    SendPlan plan = state.with_db([&](db::Connection& c) { return plan_send(c, account.id); });
    if (!plan.next) co_return std::unexpected(std::move(plan.next.error()));
    if (*plan.next) {
      const std::int64_t extra = rng.uniform(0, std::max<std::int64_t>(1, settings.gap_secs / 2));
      if (plan.sent_today < settings.per_day && now - plan.last_sent >= settings.gap_secs + extra) {
        const FriendRequest r = std::move(**plan.next);
        const std::string account_id = account.id;
        bridge::StillWanted question = [account_id, r](db::Connection& c) -> std::optional<bridge::Refusal> {
          if (auto off = campaign_off(c, account_id, true, false)) return off;
          return request_changed(c, r, false);
        };
        (void)co_await send_one(state, account, r, rng, std::move(question));
        changed = true;
      }
    }
  }

  if (changed) emit_changed(state);
  co_return Done{};
}

} // namespace

asio::awaitable<void> campaign_pass(app::AppState& state, AcceptedChecks& checks, const Seams& seams) {
  auto listed = state.with_db([](db::Connection& c) { return db::list_accounts(c); });
  std::vector<records::Account> accounts =
      listed ? accounts::zalo_accounts_only(std::move(*listed)) : std::vector<records::Account>{};
  for (const auto& account : accounts) {
    const Settings settings = state.with_db([&](db::Connection& c) { return load_settings(c, account.id); });
    if (!settings.enabled && !settings.auto_recall) continue;
    if (!bridge::account_webview(state, account.id)) continue;
    if (accounts::page_held(state, account.id)) continue;
    auto guard = queue::try_take(state.gate, account.id, std::string(kLoopHolder));
    if (!guard) continue;
    // A page that is not ready gets no work: its requests stay as they are
    // (none is failed or recalled by an outage) and the account waits.
    records::Account for_ready = account;
    const std::string account_id = account.id;
    bridge::StillWanted question = [account_id](db::Connection& c) { return campaign_off(c, account_id, true, true); };
    auto ready = co_await seams.wait_ready(std::move(for_ready), question);
    if (!ready) {
      // Switched off (or the account removed) while the loop waited: no hold.
      if (bridge::refusal(state, bridge::For{account.id, question})) {
        guard->release();
        continue;
      }
      logger()->warn("friend loop {}: page not ready; its requests wait for it: {}", account.name, ready.error());
      accounts::hold_for_page(state, account, accounts::page_need(account, ready.error()));
      guard->release();
      continue;
    }
    accounts::page_was_ready(state, account.id);
    auto step = co_await account_step(state, account, checks, seams);
    if (!step) logger()->warn("friend loop {}: {}", account.name, step.error());
    guard->release();
  }
}

asio::awaitable<void> campaign_loop(std::shared_ptr<app::AppState> state) {
  AcceptedChecks checks;
  const Seams seams = default_seams(*state);
  for (;;) {
    co_await state->sleeper.sleep_ms(kLoopPeriodMs);
    co_await campaign_pass(*state, checks, seams);
  }
}

} // namespace friends
