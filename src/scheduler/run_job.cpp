// Running one scheduled job: page, images, text, send, outcome, notices,
// pause, release.
#include <utility>

#include <fmt/format.h>

#include "accounts/accounts.hpp"
#include "accounts/readiness.hpp"
#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/contacts.hpp"
#include "db/jobs.hpp"
#include "desktop/desktop.hpp"
#include "facebook/images.hpp"
#include "app/events.hpp"
#include "runtime/async.hpp"
#include "runtime/log.hpp"
#include "scheduler/scheduler.hpp"
#include "scheduler/send_status.hpp"
#include "settings/settings.hpp"
#include "template/render.hpp"

namespace scheduler {
namespace {

auto logger() { return runtime::log::get("scheduler"); }

// The generator to draw from now. Without an injected one, the thread's own
// is looked up at each draw: the task may resume on another worker.
runtime::Random& rng_of(const JobSeams& seams) { return seams.rng ? *seams.rng : runtime::thread_random(); }

using Step = std::expected<void, std::string>;

// How a run that sent nothing ended.
enum class Miss {
  failed,       // a failure, classified by its text
  failed_final, // a failure that is final whatever the text says
  not_ready,    // the page was not ready or could not be asked: not tried
  withdrawn,    // cancelled or deleted while the run waited: not sent
  held,         // the account was held back at the hand-over: pending again, not tried
};
struct SendError {
  std::string text;
  Miss miss = Miss::failed;
  SendError(std::string t, Miss m = Miss::failed) : text(std::move(t)), miss(m) {}
};
using Sent = std::expected<runtime::json, SendError>;

// The question every page call of the run asks (bridge::For): the job is
// still this run's (running, not yet at its page: not cancelled, deleted or
// moved on meanwhile), and its account may send now by the rule of the pick
// (pause, quiet hours, the daily caps), taken again at the time of the call.
// With `hand_over` (the send itself) the job is also marked as handed to its
// page in the same hold of the database: from then on no stop of the user
// can take it, and a start after a crash does not send it a second time.
bridge::StillWanted job_still_wanted(app::AppState& s, const records::Job& job, bool hand_over) {
  return [&s, &job, hand_over](db::Connection& c) -> std::optional<bridge::Refusal> {
    auto r = db::guard([&]() -> std::optional<bridge::Refusal> {
      db::Tx tx(c);
      const std::int64_t now = s.now_secs();
      if (!db::take(db::job_waits_for_page(c, job.id))) return bridge::Refusal{bridge::Refused::withdrawn, {}};
      if (auto reason = held_back_reason(send_status(c, job.account_id, now), job))
        return bridge::Refusal{bridge::Refused::held, std::move(*reason)};
      if (hand_over && db::take(db::mark_job_handed_to_page(c, job.id, now)) == 0)
        return bridge::Refusal{bridge::Refused::withdrawn, {}};
      tx.commit();
      return std::nullopt;
    });
    // A database that cannot answer: the page is not asked, and the run
    // fails as any step would (a retry later).
    if (!r) return bridge::Refusal{bridge::Refused::error, fmt::format("db: {}", r.error())};
    return std::move(*r);
  };
}

// A refusal of the job's work, as the run's miss.
SendError refused(bridge::Refusal no) {
  if (no.why == bridge::Refused::held) return SendError{std::move(no.text), Miss::held};
  if (no.why == bridge::Refused::error) return SendError{std::move(no.text), Miss::failed};
  return SendError{std::move(no.text), Miss::withdrawn};
}

// Everything up to the page's reply; the error of the first failing step.
// `account` receives the job's account once it is read.
asio::awaitable<Sent> send(app::AppState& s, const records::Job& job, const JobSeams& seams, std::string& rendered,
                           bool& keep, std::optional<records::Account>& account) {
  // 1. the account
  auto found = s.with_db([&](db::Connection& c) { return db::get_account(c, job.account_id); });
  if (!found) co_return std::unexpected(fmt::format("db: {}", found.error()));
  if (!*found) co_return std::unexpected(std::string(kAccountDeleted));
  account = std::move(**found);

  // 2. a logged-in page; a page that is not ready was not asked anything,
  // nor was the page of a job stopped while it waited
  records::Account acc = *account;
  bridge::StillWanted prepare = job_still_wanted(s, job, false);
  auto ready = co_await seams.wait_ready(std::move(acc), prepare);
  if (!ready) {
    if (auto no = bridge::refusal(s, bridge::For{job.account_id, prepare})) co_return std::unexpected(refused(*no));
    co_return std::unexpected(SendError{std::move(ready.error()), Miss::not_ready});
  }
  accounts::page_was_ready(s, job.account_id);

  // 3. hidden chat and its PIN
  bool hidden = false;
  std::optional<std::string> pin;
  s.with_db([&](db::Connection& c) {
    hidden = job.target_id.starts_with("h:") || db::contact_hidden(c, job.account_id, job.target_id).value_or(false);
    if (hidden) pin = settings::hidden_pin(c, job.account_id);
  });

  // 4. images, read on the pool meant for blocking work
  // Only a pointer is captured: run_on's wrapper can be destroyed twice by
  // GCC 12, which is harmless for trivially destructible captures.
  auto read_images = [paths = &job.images] { return facebook::load_images(*paths); };
  auto images = co_await runtime::run_on(s.rt.blocking_executor(), std::move(read_images));
  if (!images) co_return std::unexpected(std::move(images.error()));

  // 5. text
  rendered = template_::render_message(job.text, job.target_name, rng_of(seams));
  keep = facebook::has_brace_placeholder(job.text);

  // 6-7. the page call
  runtime::json list = runtime::json::array();
  for (auto& img : *images)
    list.push_back({{"name", std::move(img.name)}, {"mime", std::move(img.mime)}, {"b64", std::move(img.b64)}});
  runtime::json params = send_params(job, rendered, std::move(list), hidden, pin);
  const auto timeout = job.via_group_id ? bridge::kSendMessageViaGroupTimeout : bridge::kSendMessageTimeout;
  std::string method = "sendMessage";
  // The hand-over: the job is marked as at its page as the call is made,
  // unless the user stopped it (or its account may not send now) while the
  // run waited; then nothing is asked of the page and its row stays as left.
  bridge::For send_for{job.account_id, job_still_wanted(s, job, true)};
  auto reply = co_await bridge::call_page_checked(s, std::move(send_for), std::move(method), std::move(params), timeout);
  if (reply) co_return std::move(*reply);
  if (reply.error().kind == bridge::CallFailure::refused)
    co_return std::unexpected(refused(bridge::Refusal{reply.error().refused, std::move(reply.error().text)}));
  // The script never ran in the page: nothing was sent.
  if (reply.error().kind == bridge::CallFailure::not_made)
    co_return std::unexpected(SendError{std::move(reply.error().text), Miss::not_ready});
  // The page goes on after the core stops waiting: without an answer the
  // message may have gone out, so it is never sent again by itself.
  const bool unanswered =
      reply.error().kind == bridge::CallFailure::timeout || reply.error().kind == bridge::CallFailure::closed;
  if (unanswered || (reply.error().kind == bridge::CallFailure::page && failed_after_send(reply.error().text)))
    co_return std::unexpected(SendError{fmt::format("{}{}", kMaybeSentNote, reply.error().text), Miss::failed_final});
  co_return std::unexpected(SendError{std::move(reply.error().text)});
}

// send(), with an exception thrown anywhere in it (a failure nothing else
// reports, e.g. memory exhausted while reading the images) turned into a
// final failure, so the job still gets its outcome and releases everything.
asio::awaitable<Sent> send_guarded(app::AppState& s, const records::Job& job, const JobSeams& seams,
                                   std::string& rendered, bool& keep, std::optional<records::Account>& account) {
  std::string broke;
  try {
    auto r = co_await send(s, job, seams, rendered, keep, account);
    co_return r;
  } catch (const std::exception& e) {
    broke = e.what();
  } catch (...) {
    broke = "?";
  }
  logger()->error("job {} ({}): the run broke down: {}", job.id, job.account_id, broke);
  co_return std::unexpected(SendError{unexpected_error(broke), Miss::failed_final});
}

// Runs one write of the job's row; a failed write is logged and tried once
// more after a short delay, so a job is not left running (and recovered
// wrongly at the next start) because of one busy moment of the database.
template <class Write>
asio::awaitable<void> write_row(app::AppState& s, const records::Job& job, Write write, const JobSeams& seams) {
  auto r = write();
  if (r) co_return;
  logger()->error("job {} ({}): outcome not recorded, trying again: {}", job.id, job.account_id, r.error());
  co_await s.sleeper.sleep_ms(seams.write_retry_ms);
  r = write();
  if (!r) logger()->error("job {} ({}): outcome not recorded: {}", job.id, job.account_id, r.error());
}

asio::awaitable<void> record(app::AppState& s, const records::Job& job, const db::JobOutcome& outcome,
                             std::optional<std::int64_t> retry_at, const JobSeams& seams) {
  auto write = [&] {
    return s.with_db([&](db::Connection& c) { return db::record_job_outcome(c, job.id, outcome, retry_at); });
  };
  co_await write_row(s, job, write, seams);
}

// The job did not reach its page: it waits again, untried, and the account
// is held until its page is ready.
asio::awaitable<void> return_unsent(app::AppState& s, const records::Job& job, const records::Account& account,
                                    const std::string& why, const JobSeams& seams) {
  // The hold comes first, so that a page reporting itself logged in from
  // now on ends it rather than being overtaken by it.
  const accounts::PageNeed need = accounts::page_need(account, why);
  accounts::hold_for_page(s, account, need);
  const std::string waits_for = fmt::format("{}{}", kHeldForPage, accounts::page_need_what(account, need));
  auto write = [&] {
    return s.with_db([&](db::Connection& c) { return db::return_unsent_job(c, job.id, waits_for); });
  };
  co_await write_row(s, job, write, seams);
  logger()->warn("job {} ({}) did not reach its page; it waits for the page: {}", job.id, job.account_id, why);
}

} // namespace

std::optional<std::string> held_back_reason(const records::SendStatus& status, const records::Job& job) {
  if (status.paused) return std::string(kHeldPaused);
  if (status.quiet_now) return std::string(kHeldQuiet);
  if (status.capped) return fmt::format("Đã gửi đủ {} tin hôm nay, chờ sang ngày mai", status.daily_cap);
  if (job.phone && status.phone_capped)
    return fmt::format("Đã gửi đủ {} tin tới số điện thoại hôm nay, chờ sang ngày mai", status.phone_daily_cap);
  return std::nullopt;
}

std::string unexpected_error(std::string_view what) {
  return fmt::format("Lỗi bất thường khi chạy lệnh gửi ({}); lệnh này không tự gửi lại.", what);
}

bool failed_after_send(std::string_view error) {
  for (auto text : kAfterSendPageTexts)
    if (error.find(text) != std::string_view::npos) return true;
  return false;
}

Classified classify_failure(const records::Job& job, std::string_view error, std::int64_t now,
                            runtime::Random& rng) {
  if (job.attempts > 1) return {};
  for (auto text : kFinalTexts)
    if (error.find(text) != std::string_view::npos) return {};
  return Classified{true, runtime::sat_add(now, rng.uniform(60, 120))};
}

Classified classify_failure(const records::Job& job, std::string_view error, std::int64_t now) {
  return classify_failure(job, error, now, runtime::thread_random());
}

runtime::json send_params(const records::Job& job, const std::string& text, runtime::json images, bool hidden,
                          const std::optional<std::string>& hidden_pin) {
  auto opt = [](const std::optional<std::string>& v) { return v ? runtime::json(*v) : runtime::json(nullptr); };
  runtime::json p = runtime::json::object();
  p["query"] = job.target_name;
  p["targetId"] = job.target_id;
  p["text"] = text;
  p["images"] = images.is_array() ? std::move(images) : runtime::json::array();
  p["splitImages"] = job.split_images;
  p["hidden"] = hidden;
  p["hiddenPin"] = hidden ? opt(hidden_pin) : runtime::json(nullptr);
  p["viaGroupId"] = opt(job.via_group_id);
  p["viaGroupName"] = opt(job.via_group_name);
  p["phone"] = opt(job.phone);
  return p;
}

JobSeams default_job_seams(const std::shared_ptr<app::AppState>& state) {
  JobSeams seams;
  seams.wait_ready = [state](records::Account a, bridge::StillWanted still_wanted) {
    return accounts::wait_zalo_ready(*state, std::move(a), std::move(still_wanted));
  };
  return seams;
}

asio::awaitable<void> run_job(std::shared_ptr<app::AppState> state, records::Job job, queue::GateGuard guard) {
  JobSeams seams = default_job_seams(state);
  co_await run_job(std::move(state), std::move(job), std::move(guard), std::move(seams));
}

asio::awaitable<void> run_job(std::shared_ptr<app::AppState> state, records::Job job, queue::GateGuard guard,
                              JobSeams seams) {
  app::AppState& s = *state;
  std::string rendered;
  bool keep = false;
  std::optional<records::Account> account;
  auto reply = co_await send_guarded(s, job, seams, rendered, keep, account);

  // Nothing reached the page: no outcome, no pause.
  if (!reply && (reply.error().miss == Miss::not_ready || reply.error().miss == Miss::withdrawn ||
                 reply.error().miss == Miss::held)) {
    if (reply.error().miss == Miss::not_ready) {
      co_await return_unsent(s, job, *account, reply.error().text, seams);
    } else if (reply.error().miss == Miss::held) {
      // Pending again, untried, saying why it waits (a job cancelled in
      // between keeps its row).
      const std::string why = reply.error().text;
      auto write = [&] { return s.with_db([&](db::Connection& c) { return db::return_unsent_job(c, job.id, why); }); };
      co_await write_row(s, job, write, seams);
      logger()->info("job {} ({}) held back before its page was asked; not sent: {}", job.id, job.account_id, why);
    } else
      logger()->info("job {} ({}) was cancelled or deleted while it waited for its page; not sent", job.id,
                     job.account_id);
    (void)s.app.emit(std::string(app::events::kJobsChanged), nullptr);
    guard.release();
    co_return;
  }

  // 8. outcome
  const std::int64_t now = s.now_secs();
  // (Arguments of the awaited calls are built as named locals first: GCC 12
  // destroys some temporaries of a co_await expression twice.)
  if (reply) {
    const std::string result = reply->dump(-1, ' ', false, runtime::json::error_handler_t::replace);
    const db::JobOutcome ok = db::JobSuccess{result, keep ? std::optional<std::string>(rendered) : std::nullopt};
    const std::optional<std::int64_t> no_retry;
    co_await record(s, job, ok, no_retry, seams);
    logger()->info("job {} ({}) -> ok", job.id, job.account_id);
  } else {
    const std::string error = reply.error().text;
    const bool final = reply.error().miss == Miss::failed_final;
    const Classified c = final ? Classified{} : classify_failure(job, error, now, rng_of(seams));
    const db::JobOutcome failed = db::JobFailure{error};
    std::optional<std::int64_t> retry_at;
    if (c.retry) retry_at = c.retry_at;
    co_await record(s, job, failed, retry_at, seams);
    if (c.retry) {
      logger()->warn("job {} ({}) failed (attempt {}), retry in {}s: {}", job.id, job.account_id, job.attempts + 1,
                     c.retry_at - now, error);
    } else {
      logger()->warn("job {} ({}) failed for good: {}", job.id, job.account_id, error);
      desktop::notify(s, std::string(kFailedTitle), fmt::format("{}: {}", job.target_name, error));
    }
  }

  // 9-10. batch, event
  notify_if_batch_done(s, job);
  (void)s.app.emit(std::string(app::events::kJobsChanged), nullptr);

  // 11-12. pause with the gate still held, then release it
  const auto pause_ms = rng_of(seams).uniform(1500, 3999);
  co_await s.sleeper.sleep_ms(static_cast<std::uint64_t>(pause_ms));
  guard.release();
}

void notify_if_batch_done(app::AppState& state, const records::Job& job) {
  if (!job.batch_id) return;
  auto batch = state.with_db([&](db::Connection& c) { return db::get_batch(c, *job.batch_id); });
  if (!batch || !*batch) return;
  const records::Batch& b = **batch;
  if (b.pending > 0 || b.running > 0 || b.total <= 1) return;
  const std::string body = b.failed > 0 ? fmt::format("{}: {} đã gửi, {} lỗi", b.name, b.done, b.failed)
                                        : fmt::format("{}: đã gửi xong {} tin", b.name, b.done);
  desktop::notify(state, std::string(kBatchDoneTitle), body);
}

} // namespace scheduler
