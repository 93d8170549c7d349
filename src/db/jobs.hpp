#pragma once
// Queries of the `jobs` and `batches` tables.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/sqlite.hpp"
#include "records/rows.hpp"

namespace db {

inline constexpr std::string_view JOB_COLUMNS =
    "id, account_id, target_id, target_name, text, run_at, status, result, created_at, images, "
    "split_images, batch_id, sent_at, via_group_id, via_group_name, sent_text, error, attempts, phone";

// The select list of one job row: JOB_COLUMNS, then whether the job is at
// its page.
inline constexpr std::string_view JOB_SELECT =
    "id, account_id, target_id, target_name, text, run_at, status, result, created_at, images, "
    "split_images, batch_id, sent_at, via_group_id, via_group_name, sent_text, error, attempts, phone, "
    "status = 'running' AND page_called_at IS NOT NULL";

// The select list of the batch aggregate (batches b LEFT JOIN jobs j).
inline constexpr std::string_view BATCH_COLUMNS =
    "b.id, b.account_id, b.name, b.created_at, COUNT(j.id), SUM(j.status = 'pending'), "
    "SUM(j.status = 'running'), SUM(j.status = 'running' AND j.page_called_at IS NOT NULL), "
    "SUM(j.status = 'done'), SUM(j.status = 'failed'), "
    "SUM(j.status = 'cancelled'), MIN(CASE WHEN j.status = 'pending' THEN j.run_at END)";

Result<records::Job> job_from_row(const Stmt& row);
Result<records::Batch> batch_from_row(const Stmt& row);

Result<void> insert_job(Connection& c, const records::Job& job);

// Outcome of one send.
struct JobSuccess {
  std::string result;                   // the page's reply as JSON text
  std::optional<std::string> sent_text; // the rendered text, when kept
};
struct JobFailure {
  std::string error;
};
using JobOutcome = std::variant<JobSuccess, JobFailure>;

// Records the outcome; returns the rows changed (0 or 1). A success marks the
// job done. A failure with a retry time puts it back to pending at that time,
// without one marks it failed; both only while the job is still running: a
// job cancelled (or otherwise moved) meanwhile keeps its status, run_at and
// result and records just the error and the attempt.
Result<std::int64_t> record_job_outcome(Connection& c, std::string_view id, const JobOutcome& outcome,
                                        std::optional<std::int64_t> retry_at);

// Whether the job is running and not yet handed to its page (its run may
// still ask the page to send it).
Result<bool> job_waits_for_page(Connection& c, std::string_view id);

// Notes that the page of a running job has been asked to send it: from here
// on the message may go out even if no answer comes back. Returns the rows
// changed (0 when the job is no longer running).
Result<std::int64_t> mark_job_handed_to_page(Connection& c, std::string_view id, std::int64_t now);

// A running job that was not handed to its page (the page was not ready, the
// call could not be made, or the account was held back at the hand-over)
// goes back to pending untried: its time and attempts stay. A job never
// tried yet gets `why` (a short text saying what it waits for) as its error,
// which the jobs tab shows as its result; one that failed before keeps that
// failure. Returns the rows changed (0 when the job is no longer
// running: cancelled or deleted meanwhile).
Result<std::int64_t> return_unsent_job(Connection& c, std::string_view id, std::string_view why);

// The jobs that a stop of the user takes away: every job but a running one
// whose page has already been asked to send it (that one is left to finish).
// A running job that still waits for its page is taken like a pending one;
// its run finds it gone at the hand-over and sends nothing.
inline constexpr std::string_view JOB_NOT_AT_PAGE = "(status <> 'running' OR page_called_at IS NULL)";
// The jobs not sent and not at their page: what a cancel, or a clear of the
// unsent ones, takes (pending, and running but still waiting for the page).
inline constexpr std::string_view JOB_UNSENT = "(status = 'pending' OR (status = 'running' AND page_called_at IS NULL))";

// What the start did with the jobs a previous run left running.
struct RecoveredJobs {
  std::int64_t resent = 0;  // never handed to their page: pending again
  std::int64_t stopped = 0; // handed to their page: failed, never sent again by themselves
};
inline constexpr std::string_view kInterruptedResent = "Gián đoạn khi app tắt, sẽ gửi lại";
inline constexpr std::string_view kInterruptedWhileSending =
    "Gián đoạn khi app tắt lúc đang gửi: không biết tin đã đến người nhận chưa nên lệnh này không tự gửi lại. "
    "Mở hội thoại kiểm tra, rồi bấm \"Chạy lại\" nếu cần.";

// At start, in one transaction: a running job whose page was never asked to
// send goes back to pending with kInterruptedResent; one whose page was asked
// is failed with kInterruptedWhileSending (one more attempt), since whether
// its message went out cannot be known.
Result<RecoveredJobs> recover_running_jobs(Connection& c);

// The oldest pending job due at `now` whose account is not in `skip` and
// which is not a phone-addressed job of an account in `phone_capped`; none
// when there is no such job. Writes nothing.
Result<std::optional<records::Job>> due_jobs(Connection& c, std::int64_t now,
                                             const std::vector<std::string>& skip,
                                             const std::vector<std::string>& phone_capped);

// Accounts with a pending or running job due by `until`.
Result<std::vector<std::string>> accounts_with_due_jobs(Connection& c, std::int64_t until);

// Puts the pending, failed and done jobs among `ids` back to pending at
// start, start + step, ... in the order of their current run_at; one
// transaction. Returns how many were put back.
Result<std::int64_t> requeue_job(Connection& c, const std::vector<std::string>& ids,
                                 std::int64_t start, std::int64_t step);

Result<std::vector<std::string>> batch_job_ids(Connection& c, std::string_view batch_id,
                                               std::string_view status);

// Deletes the given jobs but those handed to their page (JOB_NOT_AT_PAGE);
// one transaction; returns the count.
Result<std::int64_t> delete_job(Connection& c, const std::vector<std::string>& ids);

// At most `limit` jobs of one account and one batch when given, newest run
// time first. When there are more, the list holds the jobs still to send
// (pending, running) due first, then the finished ones last run first: the
// jobs about to go out are always among those listed.
Result<std::vector<records::Job>> list_jobs(Connection& c, const std::optional<std::string>& account_id,
                                            const std::optional<std::string>& batch_id,
                                            std::int64_t limit);
// The same rows as JSON text, written as they are read.
Result<std::string> list_jobs_json(Connection& c, const std::optional<std::string>& account_id,
                                   const std::optional<std::string>& batch_id, std::int64_t limit);

// How many jobs an account has, in all and by status, and the earliest run
// time of its pending ones.
struct JobCounts {
  std::int64_t total = 0;
  std::int64_t pending = 0;
  std::int64_t running = 0;
  std::int64_t at_page = 0; // running and handed to their page
  std::int64_t done = 0;
  std::int64_t failed = 0;
  std::int64_t cancelled = 0;
  std::optional<std::int64_t> next_run_at;
};
Result<JobCounts> count_jobs(Connection& c, std::string_view account_id);

Result<std::int64_t> count_sent_since(Connection& c, std::string_view account_id, std::int64_t since);
Result<std::int64_t> count_phone_sent_since(Connection& c, std::string_view account_id,
                                            std::int64_t since);
Result<std::optional<std::int64_t>> last_sent_at(Connection& c, std::string_view account_id);
Result<std::optional<std::int64_t>> next_run_at(Connection& c, std::string_view account_id);

Result<void> insert_batch(Connection& c, std::string_view id, std::string_view account_id,
                          std::string_view name);
Result<std::vector<records::Batch>> list_batches(Connection& c,
                                                 const std::optional<std::string>& account_id,
                                                 std::int64_t limit);
Result<std::optional<records::Batch>> get_batch(Connection& c, std::string_view id);
// Deletes the batch's jobs but those handed to their page (JOB_NOT_AT_PAGE),
// and the batch row when no job is left; one transaction; returns the jobs
// deleted.
Result<std::int64_t> delete_batch(Connection& c, std::string_view id);

} // namespace db
