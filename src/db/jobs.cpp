/*
 * Moves jobs through their statuses in SQL and reads them back as records, counts or JSON.
 * due_jobs picks the next pending job; while a job runs, page_called_at divides its life in two:
 * still null, nothing was asked of the page; set, the message may be out. The hand-over, the
 * recovery at start and the deletes all depend on that division. Status tests sit inside the
 * UPDATE statements, so a job cancelled meanwhile shows as a row count or a kept status. Work on
 * several rows runs in one transaction.
 */
#include "db/jobs.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/clock.hpp"
#include "db/rows.hpp"

namespace db {

namespace {

// Reads by position, so the select list must be JOB_SELECT: columns 0 to 18 are JOB_COLUMNS in
// order and 19 is the computed page flag. A new column has to be added to both lists, here and in
// insert_job.
records::Job read_job(const Stmt& s) {
  records::Job j;
  j.id = s.text(0);
  j.account_id = s.text(1);
  j.target_id = s.text(2);
  j.target_name = s.text(3);
  j.text = s.text(4);
  j.run_at = s.i64(5);
  j.status = s.text(6);
  j.result = s.opt_text(7);
  j.created_at = s.i64(8);
  j.images = parse_string_list(s.text(9));
  j.split_images = s.flag(10);
  j.batch_id = s.opt_text(11);
  j.sent_at = s.opt_i64(12);
  j.via_group_id = s.opt_text(13);
  j.via_group_name = s.opt_text(14);
  j.sent_text = s.opt_text(15);
  j.error = s.opt_text(16);
  j.attempts = s.i64(17);
  j.phone = s.opt_text(18);
  j.at_page = s.flag(19);
  return j;
}

// The counts of jobs by status (a batch's or an account's), read from the
// columns COUNT, SUM x 6 (pending, running, at the page, done, failed,
// cancelled) and MIN starting at `at`.
template <class Counts>
void read_counts(const Stmt& s, int at, Counts& n) {
  n.total = s.i64(at);
  // SUM gives NULL, not 0, when it has no values to add, as for an account without jobs or an
  // empty batch; COUNT gives 0 by itself.
  n.pending = s.opt_i64(at + 1).value_or(0);
  n.running = s.opt_i64(at + 2).value_or(0);
  n.at_page = s.opt_i64(at + 3).value_or(0);
  n.done = s.opt_i64(at + 4).value_or(0);
  n.failed = s.opt_i64(at + 5).value_or(0);
  n.cancelled = s.opt_i64(at + 6).value_or(0);
  // Stays empty when nothing is pending, which a 0 would turn into a real time.
  n.next_run_at = s.opt_i64(at + 7);
}

records::Batch read_batch(const Stmt& s) {
  records::Batch b;
  b.id = s.text(0);
  b.account_id = s.text(1);
  b.name = s.text(2);
  b.created_at = s.i64(3);
  // The batch's own four columns take 0 to 3, so its counts fill 4 to 11 of BATCH_COLUMNS.
  read_counts(s, 4, b);
  return b;
}

std::optional<std::int64_t> opt_aggregate(Connection& c, std::string_view sql,
                                          std::string_view account_id) {
  Stmt s(c, sql);
  s.bind(1, account_id);
  // An aggregate without GROUP BY yields one row even when no job matches, so a missing row is an
  // error, while a NULL in that row becomes an empty result.
  if (!s.step()) throw_no_rows();
  return s.opt_i64(0);
}

std::int64_t count_since(Connection& c, std::string_view sql, std::string_view account_id,
                         std::int64_t since) {
  Stmt s(c, sql);
  s.bind(1, account_id).bind(2, since);
  if (!s.step()) throw_no_rows();
  return s.i64(0);
}

// A list of ids as a JSON array of their bytes in upper-case hex, compared
// with hex(account_id) in SQL: the list stays one bound parameter and any
// byte of an id compares exactly.
std::string hex_id_list(const std::vector<std::string>& ids) {
  static constexpr char digits[] = "0123456789ABCDEF";
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& id : ids) {
    std::string h;
    h.reserve(id.size() * 2);
    // The bytes must be unsigned: a char of 0x80 or above could be negative and index outside the
    // digits. The id "a1" has bytes 0x61 and 0x31 and becomes "6131", the same text SQLite's hex()
    // gives. An empty list becomes [], which matches no account.
    for (unsigned char ch : id) {
      h.push_back(digits[ch >> 4]);
      h.push_back(digits[ch & 15]);
    }
    arr.push_back(std::move(h));
  }
  return arr.dump();
}

// Walks the distinct account ids of `jobs` through the index (one seek per
// account), takes for every account that is not skipped its oldest due job
// (for a phone-capped account its oldest due job without a phone), and
// returns the oldest of those. Only correlated scalar subqueries: a join or
// an IN list over the walk would build a temporary table on every call.
constexpr std::string_view kDueSql = R"sql(
WITH RECURSIVE acc(a) AS (
  SELECT (SELECT account_id FROM jobs ORDER BY account_id LIMIT 1)
  UNION ALL
  SELECT (SELECT account_id FROM jobs WHERE account_id > acc.a ORDER BY account_id LIMIT 1)
  FROM acc WHERE acc.a IS NOT NULL
)
SELECT {} FROM jobs WHERE id = (
  SELECT id FROM (
    SELECT id, MIN(run_at) FROM (
      SELECT (SELECT p.id FROM jobs p
              WHERE p.account_id = acc.a AND p.status = 'pending' AND p.run_at <= ?1
                AND (p.phone IS NULL OR NOT EXISTS (SELECT 1 FROM json_each(?3) WHERE value = hex(acc.a)))
              ORDER BY p.run_at LIMIT 1) AS id,
             (SELECT p.run_at FROM jobs p
              WHERE p.account_id = acc.a AND p.status = 'pending' AND p.run_at <= ?1
                AND (p.phone IS NULL OR NOT EXISTS (SELECT 1 FROM json_each(?3) WHERE value = hex(acc.a)))
              ORDER BY p.run_at LIMIT 1) AS run_at
      FROM acc
      WHERE acc.a IS NOT NULL AND NOT EXISTS (SELECT 1 FROM json_each(?2) WHERE value = hex(acc.a))
    ) WHERE id IS NOT NULL
  )
)
)sql";

} // namespace

// The row must come from a select of JOB_SELECT, since read_job goes by position.
Result<records::Job> job_from_row(const Stmt& row) {
  return guard([&] { return read_job(row); });
}

Result<records::Batch> batch_from_row(const Stmt& row) {
  return guard([&] { return read_batch(row); });
}

Result<void> insert_job(Connection& c, const records::Job& j) {
  return guard([&] {
    // The 19 placeholders follow the order of JOB_COLUMNS, one above the index read_job uses for
    // the same field. at_page is not written, because it is computed on reading.
    Stmt s(c, fmt::format("INSERT INTO jobs({}) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,"
                          "?15,?16,?17,?18,?19)",
                          JOB_COLUMNS));
    s.bind(1, j.id).bind(2, j.account_id).bind(3, j.target_id).bind(4, j.target_name);
    s.bind(5, j.text).bind(6, j.run_at).bind(7, j.status).bind(8, j.result).bind(9, j.created_at);
    s.bind(10, string_list_json(j.images)).bind_flag(11, j.split_images).bind(12, j.batch_id);
    s.bind(13, j.sent_at).bind(14, j.via_group_id).bind(15, j.via_group_name);
    s.bind(16, j.sent_text).bind(17, j.error).bind(18, j.attempts).bind(19, j.phone);
    s.run();
  });
}

Result<std::int64_t> record_job_outcome(Connection& c, std::string_view id, const JobOutcome& outcome,
                                        std::optional<std::int64_t> retry_at) {
  return guard([&]() -> std::int64_t {
    // No status test here: a job cancelled while its page was at work still becomes done, since
    // the message went out. The sent_at set now is what count_sent_since and last_sent_at read;
    // attempts stays as it was.
    if (auto* ok = std::get_if<JobSuccess>(&outcome)) {
      Stmt s(c,
             "UPDATE jobs SET status = 'done', result = ?2, sent_text = ?3, error = NULL, sent_at = ?4 "
             "WHERE id = ?1");
      s.bind(1, id).bind(2, ok->result).bind(3, ok->sent_text).bind(4, now_secs());
      return s.run();
    }
    const auto& fail = std::get<JobFailure>(outcome);
    // SQLite evaluates every right-hand side against the row as it was before the update, so each
    // CASE sees the old status although status is assigned first. A running job with attempts 1
    // and retry_at 500 becomes pending at 500 with attempts 2; a cancelled one only gets attempts
    // 2 and the error.
    if (retry_at) {
      Stmt s(c,
             "UPDATE jobs SET "
             "status = CASE WHEN status = 'running' THEN 'pending' ELSE status END, "
             "run_at = CASE WHEN status = 'running' THEN ?3 ELSE run_at END, "
             "attempts = attempts + 1, "
             "result = CASE WHEN status = 'running' THEN NULL ELSE result END, "
             "sent_text = CASE WHEN status = 'running' THEN NULL ELSE sent_text END, "
             "error = ?2 WHERE id = ?1");
      s.bind(1, id).bind(2, fail.error).bind(3, *retry_at);
      return s.run();
    }
    // run_at is left alone, so requeue_job can still order failed jobs by their old time.
    Stmt s(c,
           "UPDATE jobs SET "
           "status = CASE WHEN status = 'running' THEN 'failed' ELSE status END, "
           "attempts = attempts + 1, "
           "result = CASE WHEN status = 'running' THEN NULL ELSE result END, "
           "sent_text = CASE WHEN status = 'running' THEN NULL ELSE sent_text END, "
           "error = ?2 WHERE id = ?1");
    s.bind(1, id).bind(2, fail.error);
    return s.run();
  });
}

Result<bool> job_waits_for_page(Connection& c, std::string_view id) {
  return guard([&] {
    Stmt s(c, "SELECT 1 FROM jobs WHERE id = ?1 AND status = 'running' AND page_called_at IS NULL");
    s.bind(1, id);
    return s.step();
  });
}

Result<std::int64_t> mark_job_handed_to_page(Connection& c, std::string_view id, std::int64_t now) {
  return guard([&] {
    // Test and write are one statement: a cancel that comes after job_waits_for_page said yes
    // shows here as 0 rows, and the cancelled job gets no mark.
    Stmt s(c, "UPDATE jobs SET page_called_at = ?2 WHERE id = ?1 AND status = 'running'");
    s.bind(1, id).bind(2, now);
    return s.run();
  });
}

Result<std::int64_t> return_unsent_job(Connection& c, std::string_view id, std::string_view why) {
  return guard([&] {
    // Only the status is tested, so the caller must know that nothing was sent. Clearing
    // page_called_at makes job_waits_for_page true again on the next run. As run_at stays,
    // due_jobs can pick the job again at once unless its account is in skip.
    Stmt s(c,
           "UPDATE jobs SET status = 'pending', page_called_at = NULL, "
           "error = CASE WHEN attempts = 0 THEN ?2 ELSE error END WHERE id = ?1 AND status = 'running'");
    s.bind(1, id).bind(2, why);
    return s.run();
  });
}

Result<RecoveredJobs> recover_running_jobs(Connection& c) {
  return guard([&] {
    Tx tx(c);
    RecoveredJobs out;
    {
      Stmt s(c,
             "UPDATE jobs SET status = 'failed', result = NULL, attempts = attempts + 1, error = ?1 "
             "WHERE status = 'running' AND page_called_at IS NOT NULL");
      s.bind(1, kInterruptedWhileSending);
      out.stopped = s.run();
    }
    {
      // Must come second: it takes whatever is still running, and only the update above has
      // removed the jobs already handed to their page. In the other order those would go back to
      // pending and could be sent twice.
      Stmt s(c, "UPDATE jobs SET status = 'pending', result = NULL, error = ?1 WHERE status = 'running'");
      s.bind(1, kInterruptedResent);
      out.resent = s.run();
    }
    tx.commit();
    return out;
  });
}

Result<std::optional<records::Job>> due_jobs(Connection& c, std::int64_t now,
                                             const std::vector<std::string>& skip,
                                             const std::vector<std::string>& phone_capped) {
  return guard([&]() -> std::optional<records::Job> {
    // kDueSql is a format string, so a literal brace added to it must be doubled. Its walk over
    // accounts ends when the next account id is NULL, which also covers an empty table. SQLite
    // takes the bare id beside MIN(run_at) from the row holding the minimum; with nothing due that
    // id is NULL, the outer comparison matches no row and the result is empty. Both inner
    // subqueries need the same conditions, or id and run_at would describe different jobs.
    Stmt s(c, fmt::format(kDueSql, JOB_SELECT));
    s.bind(1, now).bind(2, hex_id_list(skip)).bind(3, hex_id_list(phone_capped));
    return first(s, read_job);
  });
}

Result<std::vector<std::string>> accounts_with_due_jobs(Connection& c, std::int64_t until) {
  return guard([&] {
    // Running jobs count too, so an account whose only due job is already under way is still
    // listed.
    Stmt s(c, "SELECT DISTINCT account_id FROM jobs WHERE status IN ('pending', 'running') AND run_at <= ?1");
    s.bind(1, until);
    return collect(s, text0);
  });
}

Result<std::int64_t> requeue_job(Connection& c, const std::vector<std::string>& ids,
                                 std::int64_t start, std::int64_t step) {
  return guard([&] {
    Tx tx(c);
    std::vector<std::pair<std::string, std::int64_t>> found;
    {
      Stmt sel(c, "SELECT id, run_at FROM jobs WHERE id = ?1 AND status IN ('pending', 'failed', 'done')");
      for (const auto& id : ids) {
        // SQLite refuses new bindings on a statement that was stepped and not reset.
        sel.reset();
        sel.bind(1, id);
        // An unknown id or a running or cancelled job gives no row and takes up no time slot.
        if (sel.step()) found.emplace_back(sel.text(0), sel.i64(1));
      }
    }
    // All old times are read before the first update overwrites one. Jobs with equal times keep
    // the order of ids. With start 1000 and step 60, jobs at 300, 100 and 200 move to 1120, 1000
    // and 1060.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    Stmt upd(c,
             "UPDATE jobs SET run_at = ?2, status = 'pending', attempts = 0, result = NULL, "
             "sent_text = NULL, error = NULL WHERE id = ?1 AND status IN ('pending', 'failed', 'done')");
    std::int64_t k = 0;
    for (const auto& [id, run_at] : found) {
      upd.reset();
      upd.bind(1, id).bind(2, start + k * step);
      upd.run();
      ++k;
    }
    tx.commit();
    return static_cast<std::int64_t>(found.size());
  });
}

Result<std::vector<std::string>> batch_job_ids(Connection& c, std::string_view batch_id,
                                               std::string_view status) {
  return guard([&] {
    Stmt s(c, "SELECT id FROM jobs WHERE batch_id = ?1 AND status = ?2 ORDER BY run_at");
    s.bind(1, batch_id).bind(2, status);
    return collect(s, text0);
  });
}

Result<std::int64_t> delete_job(Connection& c, const std::vector<std::string>& ids) {
  return guard([&] {
    Tx tx(c);
    std::int64_t total = 0;
    {
      Stmt s(c, fmt::format("DELETE FROM jobs WHERE id = ?1 AND {}", JOB_NOT_AT_PAGE));
      for (const auto& id : ids) {
        s.reset();
        s.bind(1, id);
        // An unknown id, a repeated one or a job at its page adds 0.
        total += s.run();
      }
    }
    tx.commit();
    return total;
  });
}

namespace {

constexpr std::int64_t kReserveRows = 10000;

// The jobs of one account and one batch when given: the `limit` nearest to
// their turn (the open ones due first, then the finished ones last run
// first), listed newest run time first.
Stmt list_jobs_stmt(Connection& c, const std::optional<std::string>& account_id,
                    const std::optional<std::string>& batch_id, std::int64_t limit) {
  // The inner query chooses the rows, the outer one only reorders them. Negating the times of
  // finished jobs makes one ascending sort put them latest first. With limit 3, open jobs at 100
  // and 200 and done ones at 50 and 90 sort as 100, 200, 90, 50; the first three are kept and
  // listed 200, 100, 90. page_called_at is passed through because the last expression of
  // JOB_SELECT needs it outside.
  Stmt s(c, fmt::format("SELECT {0} FROM (SELECT {1}, page_called_at, status IN ('pending', 'running') AS is_open "
                        "FROM jobs "
                        "WHERE (?1 IS NULL OR account_id = ?1) AND (?2 IS NULL OR batch_id = ?2) "
                        "ORDER BY is_open DESC, CASE WHEN is_open THEN run_at ELSE -run_at END, "
                        "CASE WHEN is_open THEN created_at ELSE -created_at END LIMIT ?3) "
                        "ORDER BY run_at DESC, created_at DESC",
                        JOB_SELECT, JOB_COLUMNS));
  // An absent account or batch is bound as NULL, which switches its condition off.
  s.bind(1, account_id).bind(2, batch_id).bind(3, limit);
  return s;
}

} // namespace

Result<std::vector<records::Job>> list_jobs(Connection& c, const std::optional<std::string>& account_id,
                                            const std::optional<std::string>& batch_id,
                                            std::int64_t limit) {
  return guard([&] {
    Stmt s = list_jobs_stmt(c, account_id, batch_id, limit);
    return collect(s, read_job);
  });
}

Result<std::string> list_jobs_json(Connection& c, const std::optional<std::string>& account_id,
                                   const std::optional<std::string>& batch_id, std::int64_t limit) {
  return guard([&] {
    Stmt s = list_jobs_stmt(c, account_id, batch_id, limit);
    // Only the row count given to json_rows is clamped; the query keeps the caller's limit. 50
    // stays 50, a million becomes 10000, and -1 becomes 1 where a plain cast would wrap to a huge
    // size.
    return json_rows(s, read_job, static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, kReserveRows)));
  });
}

Result<JobCounts> count_jobs(Connection& c, std::string_view account_id) {
  return guard([&] {
    // A comparison is 0 or 1 in SQLite, so SUM counts the rows where it holds. Jobs at their page
    // are counted under running as well, so the two must not be added up.
    Stmt s(c,
           "SELECT COUNT(*), SUM(status = 'pending'), SUM(status = 'running'), "
           "SUM(status = 'running' AND page_called_at IS NOT NULL), SUM(status = 'done'), "
           "SUM(status = 'failed'), SUM(status = 'cancelled'), MIN(CASE WHEN status = 'pending' THEN run_at END) "
           "FROM jobs WHERE account_id = ?1");
    s.bind(1, account_id);
    if (!s.step()) throw_no_rows();
    JobCounts n;
    read_counts(s, 0, n);
    return n;
  });
}

Result<std::int64_t> count_sent_since(Connection& c, std::string_view account_id, std::int64_t since) {
  return guard([&] {
    // The status test matters: requeue_job keeps the old sent_at, so a job put back to pending
    // would otherwise go on counting. A job sent exactly at `since` is included.
    return count_since(
        c, "SELECT COUNT(*) FROM jobs WHERE account_id = ?1 AND status = 'done' AND sent_at >= ?2",
        account_id, since);
  });
}

Result<std::int64_t> count_phone_sent_since(Connection& c, std::string_view account_id,
                                            std::int64_t since) {
  return guard([&] {
    // A set phone is also what makes due_jobs pass over a job of an account in phone_capped.
    return count_since(c,
                       "SELECT COUNT(*) FROM jobs WHERE account_id = ?1 AND status = 'done' AND "
                       "phone IS NOT NULL AND sent_at >= ?2",
                       account_id, since);
  });
}

Result<std::optional<std::int64_t>> last_sent_at(Connection& c, std::string_view account_id) {
  return guard([&] {
    return opt_aggregate(c, "SELECT MAX(sent_at) FROM jobs WHERE account_id = ?1 AND status = 'done'",
                         account_id);
  });
}

Result<std::optional<std::int64_t>> next_run_at(Connection& c, std::string_view account_id) {
  return guard([&] {
    // The time may lie in the past when a due job has not been picked yet.
    return opt_aggregate(c, "SELECT MIN(run_at) FROM jobs WHERE account_id = ?1 AND status = 'pending'",
                         account_id);
  });
}

Result<void> insert_batch(Connection& c, std::string_view id, std::string_view account_id,
                          std::string_view name) {
  return guard([&] {
    Stmt s(c, "INSERT INTO batches(id, account_id, name, created_at) VALUES(?1, ?2, ?3, ?4)");
    s.bind(1, id).bind(2, account_id).bind(3, name).bind(4, now_secs());
    s.run();
  });
}

Result<std::vector<records::Batch>> list_batches(Connection& c,
                                                 const std::optional<std::string>& account_id,
                                                 std::int64_t limit) {
  return guard([&] {
    // The left join keeps batches without jobs, and the limit applies after grouping, so it counts
    // batches, not jobs.
    Stmt s(c, fmt::format("SELECT {} FROM batches b LEFT JOIN jobs j ON j.batch_id = b.id WHERE "
                          "(?1 IS NULL OR b.account_id = ?1) GROUP BY b.id ORDER BY b.created_at DESC "
                          "LIMIT ?2",
                          BATCH_COLUMNS));
    s.bind(1, account_id).bind(2, limit);
    return collect(s, read_batch);
  });
}

Result<std::optional<records::Batch>> get_batch(Connection& c, std::string_view id) {
  return guard([&]() -> std::optional<records::Batch> {
    // GROUP BY is needed even for one id: without it the aggregates would return a row of NULLs
    // and zeros for an unknown batch, where now there is no row and the result is empty.
    Stmt s(c, fmt::format("SELECT {} FROM batches b LEFT JOIN jobs j ON j.batch_id = b.id "
                          "WHERE b.id = ?1 GROUP BY b.id",
                          BATCH_COLUMNS));
    s.bind(1, id);
    return first(s, read_batch);
  });
}

Result<std::int64_t> delete_batch(Connection& c, std::string_view id) {
  return guard([&] {
    Tx tx(c);
    std::int64_t deleted = 0;
    {
      Stmt del(c, fmt::format("DELETE FROM jobs WHERE batch_id = ?1 AND {}", JOB_NOT_AT_PAGE));
      del.bind(1, id);
      deleted = del.run();
    }
    std::int64_t left = 0;
    {
      // Counted after the delete, so what is left are jobs at their page. Of 5 jobs with 1 at its
      // page, 4 go, the batch row stays for the last one, and 4 is returned; a later call can
      // remove the rest.
      Stmt cnt(c, "SELECT COUNT(*) FROM jobs WHERE batch_id = ?1");
      cnt.bind(1, id);
      if (!cnt.step()) throw_no_rows();
      left = cnt.i64(0);
    }
    if (left == 0) {
      Stmt s(c, "DELETE FROM batches WHERE id = ?1");
      s.bind(1, id);
      s.run();
    }
    tx.commit();
    return deleted;
  });
}

} // namespace db
