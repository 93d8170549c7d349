// The post scheduler's pass, its background loop and the scheduled runner.
#include "facebook/post_scheduler.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "accounts/readiness.hpp"
#include "db/accounts.hpp"
#include "db/facebook.hpp"
#include "desktop/desktop.hpp"
#include "app/events.hpp"
#include "runtime/async.hpp"
#include "runtime/log.hpp"
#include "runtime/saturating.hpp"
#include "runtime/text.hpp"

namespace facebook {
namespace {

auto logger() { return runtime::log::get("facebook"); }

// A null rng means the thread's own generator; a given one lets the caller control the retry delay
// and the pause.
runtime::Random& rng_of(const RunSeams& seams) { return seams.rng ? *seams.rng : runtime::thread_random(); }

// Picks the queued post with the earliest run_at, and the older one on a tie. The limit of one
// means an account starts at most one post in a pass.
const std::string& due_post_sql() {
  static const std::string sql = fmt::format(
      "SELECT {} FROM fb_posts WHERE account_id = ?1 AND status = 'queued' AND run_at <= ?2 "
      "ORDER BY run_at, created_at LIMIT 1",
      db::FB_POST_COLUMNS);
  return sql;
}

// Clears page_called_at in the same statement, so a new try does not start with the page call of
// an earlier one on record.
db::Result<void> mark_posting(db::Connection& c, const std::string& id) {
  return db::guard([&] {
    db::Stmt s(c, "UPDATE fb_posts SET status = ?2, page_called_at = NULL WHERE id = ?1");
    s.bind(1, id).bind(2, records::fb_post_status::kPosting);
    s.run();
  });
}

// What one run owns. The guard travels with the post, so the account stays taken from the pass
// until the run lets it go.
struct Taken {
  records::Account account;
  records::FbPost post;
  queue::GateGuard guard;
};

} // namespace

// Only the error is lowered, so the entries of kNeedsUserPhrases must be in lower case to match at
// all.
bool needs_user_action(std::string_view error) {
  const std::string lower = runtime::text::to_lower(error);
  for (auto phrase : kNeedsUserPhrases)
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

// Gives, for example, "[lần 2 · 14:05:09 07/03] ", with the space that parts it from the error
// text.
std::string retry_note(std::int64_t n, std::int64_t now) {
  return fmt::format("[lần {} · {}] ", n, runtime::vn_format(now, "%H:%M:%S %d/%m"));
}

std::string scheduled_gate_note(std::string_view group_name) {
  return fmt::format("Đang đăng bài theo lịch vào nhóm {}", group_name);
}

// Works in two steps: inside the database call it chooses, locks and marks at most one post per
// account, and after the call it announces and starts them. Returns how many were started.
std::size_t run_post_pass(const PostPassSeams& seams) {
  std::vector<Taken> taken;
  seams.db.with([&](db::Connection& c) {
    // A failed listing counts as no accounts, so this pass starts nothing and a later one tries
    // again.
    auto accounts = db::list_accounts(c).value_or(std::vector<records::Account>{});
    for (auto& account : accounts) {
      if (account.kind != records::account_kind::kFacebook) continue;
      const std::int64_t now = seams.wall.now_secs();
      if (seams.page_holds && seams.page_holds->held(account.id, now)) continue;
      const auto info = scheduler_info(seams.gate, c, account.id, now);
      if (info.paused || info.quiet_now || info.capped || info.queued <= 0) continue;
      auto due = db::query_fb_post_row(c, due_post_sql(), {db::Value{account.id}, db::Value{now}});
      if (!due) continue; // no row, or a database error
      // The gate is tried last, when a due post is known, because its note needs the group name
      // and an account with nothing due should not be taken. A busy account is left for a later
      // pass.
      auto guard = queue::try_take(seams.gate, account.id, scheduled_gate_note(due->group_name));
      if (!guard) continue;
      // A post that could not be marked is not run: should its outcome not
      // be written either, it would still be queued and be posted again.
      if (auto r = mark_posting(c, due->id); !r) {
        logger()->warn("fb post {}: cannot mark posting: {}", due->id, r.error());
        continue; // dropping the guard frees the account
      }
      taken.push_back(Taken{std::move(account), std::move(*due), std::move(*guard)});
    }
  });
  if (taken.empty()) return 0;
  seams.emit(app::events::kFbPostsChanged, runtime::json::object());
  // The runs start only after the database call has ended, since each of them needs the database
  // itself. Moving the guard hands the account over without a gap in which it is free.
  for (auto& t : taken) seams.spawn(std::move(t.account), std::move(t.post), std::move(t.guard));
  return taken.size();
}

PostPassSeams app_post_pass_seams(const std::shared_ptr<app::AppState>& state) {
  app::AppState& s = *state;
  // The values are given by position and must keep the field order of PostPassSeams. The emit
  // lambda and the page_holds pointer refer into *state, which the shared_ptr captured by the
  // spawn lambda keeps alive as long as the seams exist.
  return PostPassSeams{
      s.db,
      s.gate,
      s.wall,
      [state](records::Account account, records::FbPost post, queue::GateGuard guard) {
        runtime::spawn(state->rt.executor(),
                       run_scheduled_post(state, std::move(account), std::move(post), std::move(guard)),
                       "run_scheduled_post");
      },
      [&s](std::string_view event, const runtime::json& payload) { (void)s.app.emit(std::string(event), payload); },
      &s.page_holds,
  };
}

asio::awaitable<void> post_scheduler_loop(std::shared_ptr<app::AppState> state) {
  const PostPassSeams seams = app_post_pass_seams(state);
  for (;;) {
    // Sleeps before the pass, so the first one comes a full period after the start.
    co_await state->sleeper.sleep_ms(kPostPassPeriodMs);
    run_post_pass(seams);
  }
}

RunSeams default_run_seams() { return RunSeams{scheduled_post_routine(), nullptr}; }

asio::awaitable<void> run_scheduled_post(std::shared_ptr<app::AppState> state, records::Account account,
                                         records::FbPost post, queue::GateGuard guard) {
  RunSeams seams = default_run_seams();
  co_await run_scheduled_post(std::move(state), std::move(account), std::move(post), std::move(guard),
                              std::move(seams));
}

asio::awaitable<void> run_scheduled_post(std::shared_ptr<app::AppState> state, records::Account account,
                                         records::FbPost post, queue::GateGuard guard, RunSeams seams) {
  app::AppState& s = *state;
  const bool dry_run = false;
  PostOutcome outcome = co_await run_post_routine(seams.post, s, account, post, dry_run);
  const runtime::json payload = {{"accountId", post.account_id}};

  // Nothing reached the page: no outcome, no retry counted, no pause.
  const PostFailure kind = outcome ? PostFailure::by_text : outcome.error().kind;
  // On success kind is only a filler, because error() may be read on a failure alone, and this
  // branch is passed by. A withdrawn post gets no write to its row here, so the change that
  // withdrew it stands.
  if (kind == PostFailure::not_ready || kind == PostFailure::withdrawn || kind == PostFailure::held) {
    const std::string& why = outcome.error().text;
    if (kind == PostFailure::not_ready) {
      // Back in the queue as it was (same time, attempts and error); the
      // account waits for its page.
      accounts::hold_for_page(s, account, accounts::page_need(account, why));
      s.with_db([&](db::Connection& c) { (void)db::return_unposted_fb_post(c, post.id); });
      logger()->warn("fb post {} did not reach the page; it waits for the page: {}", post.id, why);
    } else if (kind == PostFailure::held) {
      // Back in the queue as it was (a post cancelled in between keeps its row).
      s.with_db([&](db::Connection& c) { (void)db::return_unposted_fb_post(c, post.id); });
      logger()->info("fb post {} held back before its page was asked; not posted: {}", post.id, why);
    } else {
      logger()->info("fb post {} was cancelled, deleted or queued again while it waited; not posted", post.id);
    }
    (void)s.app.emit(std::string(app::events::kFbPostsChanged), payload);
    (void)s.app.emit(std::string(app::events::kFbGroupsChanged), payload); // the group page may have been read
    // Released last, once the row and the events are done, so no other run takes the account
    // before this one has settled its post.
    guard.release();
    co_return;
  }

  const std::int64_t now = s.now_secs();
  const bool by_text = !outcome && outcome.error().kind == PostFailure::by_text;
  const bool skipped = by_text && is_skip(outcome.error().text);
  // Changes the outcome in place, so the row, the log and the notice below show the same text.
  // attempts is the count from before this run, hence the + 1: the first failure is noted as 1. A
  // skip keeps its text unmarked.
  if (!outcome && !skipped) outcome.error().text = retry_note(post.attempts + 1, now) + outcome.error().text;

  if (outcome) {
    record_post_result(s, post, outcome);
    logger()->info("fb post {} -> {} ok", post.id, post.group_name);
  } else if (skipped) {
    record_post_result(s, post, outcome);
    logger()->info("fb post {} skipped: {}", post.id, outcome.error().text);
  } else if (const std::string& error = outcome.error().text; by_text && needs_user_action(error)) {
    // This branch stands before the attempts check, so a post that waits for the user is put back
    // however many tries it has had. sat_add keeps the sum from overflowing.
    const std::int64_t at = runtime::sat_add(now, kNeedsUserDelaySecs);
    s.with_db([&](db::Connection& c) { (void)db::requeue_fb_post(c, post.id, at, error, false); });
    logger()->warn("fb post {} needs the user: {}", post.id, error);
    desktop::notify(s, std::string(kNeedsUserTitle), error);
  } else if (post.attempts > 1 || outcome.error().kind == PostFailure::final) {
    // Reached with attempts at 2 or more, or at once for a final failure. With 0 or 1 the failure
    // goes to the retry below.
    record_post_result(s, post, outcome);
    logger()->warn("fb post {} failed for good: {}", post.id, error);
    desktop::notify(s, std::string(kFailedTitle), fmt::format("{}: {}", post.group_name, error));
  } else {
    // The delay is random within the two bounds and counts from a fresh reading of the clock, not
    // from now.
    const std::int64_t delay = rng_of(seams).uniform(kRetryMinSecs, kRetryMaxSecs);
    const std::int64_t at = runtime::sat_add(s.now_secs(), delay);
    s.with_db([&](db::Connection& c) { (void)db::requeue_fb_post(c, post.id, at, error, true); });
    logger()->warn("fb post {} failed (attempt {}), retry in {}s: {}", post.id, post.attempts + 1, delay, error);
  }

  (void)s.app.emit(std::string(app::events::kFbPostsChanged), payload);
  (void)s.app.emit(std::string(app::events::kFbGroupsChanged), payload);

  // The guard is held through this pause, so run_post_pass finds the account busy and its next
  // post cannot follow at once. Other accounts are not held up.
  const auto pause_ms = static_cast<std::uint64_t>(rng_of(seams).uniform(kPauseMinMs, kPauseMaxMs));
  co_await s.sleeper.sleep_ms(pause_ms);
  guard.release();
}

} // namespace facebook
