// The scheduler's pass and its background loop.
#include <algorithm>
#include <utility>

#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/jobs.hpp"
#include "desktop/desktop.hpp"
#include "app/events.hpp"
#include "runtime/async.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "scheduler/scheduler.hpp"
#include "scheduler/send_status.hpp"
#include "settings/settings.hpp"

namespace scheduler {
namespace {

auto logger() { return runtime::log::get("scheduler"); }

// The pending -> running step. The statement keeps sent_at as it is; the
// page has not been asked to send this run yet.
db::Result<std::int64_t> mark_running(db::Connection& c, const std::string& id) {
  return db::guard([&] {
    db::Stmt st(c,
                "UPDATE jobs SET status = ?2, sent_at = COALESCE(?3, sent_at), page_called_at = NULL WHERE id = ?1");
    st.bind(1, id).bind(2, "running").bind(3, std::nullopt);
    return st.run();
  });
}

struct Picked {
  records::Job job;
  queue::GateGuard guard;
};

} // namespace

std::vector<std::string> accounts_held_back(db::Connection& c, const std::vector<records::Account>& accounts,
                                            std::int64_t now) {
  std::vector<std::string> out;
  for (const auto& a : accounts) {
    const auto s = send_status(c, a.id, now);
    if (s.paused || s.quiet_now || s.capped) out.push_back(a.id);
  }
  return out;
}

std::vector<std::string> accounts_held_back(db::Connection& c, const std::vector<records::Account>& accounts) {
  return accounts_held_back(c, accounts, db::now_secs());
}

std::vector<std::string> accounts_flagged(db::Connection& c, const std::vector<records::Account>& accounts,
                                          std::int64_t now) {
  std::vector<std::string> out;
  for (const auto& a : accounts)
    if (send_status(c, a.id, now).phone_capped) out.push_back(a.id);
  return out;
}

std::vector<std::string> accounts_flagged(db::Connection& c, const std::vector<records::Account>& accounts) {
  return accounts_flagged(c, accounts, db::now_secs());
}

// Stops at the first account that qualifies. The distinct accounts of the
// jobs table are walked by index (one seek each), so the cost does not grow
// with the number of waiting jobs.
constexpr std::string_view kDueSoonSql = R"sql(
WITH RECURSIVE acc(a) AS (
  SELECT (SELECT account_id FROM jobs ORDER BY account_id LIMIT 1)
  UNION ALL
  SELECT (SELECT account_id FROM jobs WHERE account_id > acc.a ORDER BY account_id LIMIT 1)
  FROM acc WHERE acc.a IS NOT NULL
)
SELECT 1 FROM acc
WHERE acc.a IS NOT NULL
  AND NOT EXISTS (SELECT 1 FROM json_each(?2) WHERE value = acc.a)
  AND (EXISTS (SELECT 1 FROM jobs j WHERE j.account_id = acc.a AND j.status = 'pending' AND j.run_at <= ?1)
       OR EXISTS (SELECT 1 FROM jobs j WHERE j.account_id = acc.a AND j.status = 'running' AND j.run_at <= ?1))
LIMIT 1
)sql";

bool keep_awake_wanted(db::Connection& c, const std::vector<std::string>& held_back, std::int64_t now) {
  if (!settings::load_app_flags(c).prevent_sleep) return false;
  const std::string held = runtime::json(held_back).dump();
  auto found = db::guard([&] {
    db::Stmt st(c, kDueSoonSql);
    st.bind(1, runtime::sat_add(now, kKeepAwakeHorizonSecs)).bind(2, held);
    return st.step();
  });
  return found.value_or(false);
}

void update_keep_awake(db::Connection& c, const std::vector<std::string>& held_back) {
  desktop::KEEP_AWAKE.store(keep_awake_wanted(c, held_back, db::now_secs()));
}

PassReport run_pass(const PassSeams& seams) {
  std::vector<Picked> started;
  PassReport report;
  seams.db.with([&](db::Connection& c) {
    const auto t0 = std::chrono::steady_clock::now();
    // A failed account list counts as no account held back.
    const auto accounts = db::list_accounts(c).value_or(std::vector<records::Account>{});
    const std::int64_t status_now = seams.wall.now_secs();
    std::vector<std::string> held;
    std::vector<std::string> phone_capped;
    for (const auto& a : accounts) {
      const auto s = send_status(c, a.id, status_now);
      if (s.paused || s.quiet_now || s.capped) held.push_back(a.id);
      if (s.phone_capped) phone_capped.push_back(a.id);
    }
    seams.keep_awake(keep_awake_wanted(c, held, status_now));

    // The running marks of a pass are one transaction: one commit instead
    // of one per started job keeps the lock short.
    std::optional<db::Tx> tx;
    if (auto r = db::guard([&] { tx.emplace(c); }); !r) {
      logger()->error("scheduler db: {}", r.error());
      report.db_held = std::chrono::steady_clock::now() - t0;
      return;
    }
    std::vector<std::string> excluded = held;
    if (seams.page_holds)
      for (const auto& a : accounts)
        if (seams.page_holds->held(a.id, status_now)) excluded.push_back(a.id);
    for (;;) {
      const std::int64_t now = seams.wall.now_secs();
      auto due = db::due_jobs(c, now, excluded, phone_capped);
      if (!due) {
        logger()->error("scheduler db: {}", due.error());
        break;
      }
      if (!*due) break;
      records::Job job = std::move(**due);
      excluded.push_back(job.account_id); // before the try: a busy account gets nothing more this pass
      auto guard = queue::try_take(seams.gate, job.account_id, std::string(kGateNote));
      if (!guard) continue;
      // A job that could not be marked running is not sent: its row would
      // stay pending and be picked again while this send runs.
      if (auto r = mark_running(c, job.id); !r) {
        logger()->error("job {} ({}): cannot mark running: {}", job.id, job.account_id, r.error());
        continue; // the guard is dropped here, which frees the account
      }
      job.status = records::job_status::kRunning;
      started.push_back(Picked{std::move(job), std::move(*guard)});
    }
    if (!started.empty()) {
      if (auto r = db::guard([&] { tx->commit(); }); !r) {
        // Nothing was marked: start nothing (dropping the holds frees the accounts).
        logger()->error("scheduler db: {}", r.error());
        started.clear();
      }
    }
    tx.reset();
    report.db_held = std::chrono::steady_clock::now() - t0;
  });
  report.started = started.size();
  if (started.empty()) return report;
  seams.emit(app::events::kJobsChanged);
  for (auto& p : started) seams.spawn(std::move(p.job), std::move(p.guard));
  return report;
}

PassSeams app_pass_seams(const std::shared_ptr<app::AppState>& state) {
  app::AppState& s = *state;
  return PassSeams{
      s.db,
      s.gate,
      s.wall,
      [state](records::Job job, queue::GateGuard guard) {
        runtime::spawn(state->rt.executor(), run_job(state, std::move(job), std::move(guard)), "run_job");
      },
      [&s](std::string_view event) { (void)s.app.emit(std::string(event), nullptr); },
      [](bool on) { desktop::KEEP_AWAKE.store(on); },
      &s.page_holds,
  };
}

asio::awaitable<void> scheduler_loop(std::shared_ptr<app::AppState> state) {
  const PassSeams seams = app_pass_seams(state);
  for (;;) {
    co_await state->sleeper.sleep_ms(kPassPeriodMs);
    run_pass(seams);
  }
}

} // namespace scheduler
