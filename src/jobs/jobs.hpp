#pragma once
// Jobs and batches: bulk and repeated sends stored as one job per recipient
// and round, grouped in a named batch; the commands of the schedule tab.
//
// Every command that changes jobs or batches emits "jobs-changed" after its
// statements succeeded (also when they changed nothing) and nothing on an
// error. The database lock is taken per command, never across the emit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/jobs.hpp"
#include "db/sqlite.hpp"
#include "records/payloads.hpp"
#include "records/rows.hpp"
#include "runtime/guarded.hpp"
#include "runtime/json.hpp"
#include "runtime/random.hpp"
#include "shell/app.hpp"

namespace jobs {

using Db = runtime::Guarded<db::Connection>;
template <class T>
using Result = runtime::Result<T>;

// Most jobs one add_jobs may create, and most rounds of a counted repeat.
inline constexpr std::int64_t kMaxJobs = 20000;
inline constexpr std::int64_t kMaxRounds = 1000;
// How far in the past a repeated schedule may begin, seconds: a repeat whose
// first round is older is refused, since every round already past would be
// due at once. A single send time in the past means "now".
inline constexpr std::int64_t kPastRoundGrace = 300;
// Spacing of requeued jobs, seconds.
inline constexpr std::int64_t kRequeueStep = 8;

struct AddJobsArgs {
  std::string account_id;
  std::vector<records::NewJobTarget> targets;
  std::string text;
  std::optional<std::int64_t> run_at;
  std::optional<std::int64_t> gap_secs;
  std::optional<std::vector<std::string>> images;
  std::optional<std::int64_t> repeat;
  std::optional<std::int64_t> repeat_every_secs;
  std::optional<std::vector<std::int64_t>> round_starts;
  std::optional<bool> split_images;
  std::optional<std::string> batch_name;
};

// Validates the request and stores one batch with all its jobs in one
// transaction: on any failure nothing is stored and nothing is emitted.
// `now` is the creation time and the default start; `rng` draws the jitter.
Result<std::vector<records::Job>> add_jobs(Db& db, shell::App& app, const AddJobsArgs& args,
                                           std::int64_t now, runtime::Random& rng);
// The same at the current time with the thread's random source (for callers
// inside the program, such as the conversation bar's send-later).
Result<std::vector<records::Job>> add_jobs(Db& db, shell::App& app, const AddJobsArgs& args);

// ---- helpers of add_jobs
// The batch name argument trimmed; none when absent or blank.
std::optional<std::string> trimmed_batch_name(const std::optional<std::string>& name);
// "{first non-blank line, at most 40 characters, … when cut} · {dd/mm HH:MM}",
// or "{n} ảnh · {time}" for a text without such a line; time at UTC+7.
std::string default_batch_name(std::string_view text, std::size_t image_count, std::int64_t now);
// start + i × interval for i in [0, rounds), saturating.
std::vector<std::int64_t> round_starts(std::int64_t start, std::int64_t rounds, std::int64_t interval);
// The targets whose id is not excluded, in order (repeats stay).
std::vector<records::NewJobTarget> drop_excluded_targets(const std::vector<records::NewJobTarget>& targets,
                                                         const std::unordered_set<std::string>& excluded);

// ---- the other commands
Result<std::vector<records::Job>> list_jobs(Db& db, const std::optional<std::string>& account_id,
                                            const std::optional<std::string>& batch_id,
                                            std::optional<std::int64_t> limit);
Result<std::string> list_jobs_json(Db& db, const std::optional<std::string>& account_id,
                                   const std::optional<std::string>& batch_id, std::optional<std::int64_t> limit);
Result<std::vector<records::Batch>> list_batches(Db& db, const std::optional<std::string>& account_id,
                                                 std::optional<std::int64_t> limit);
Result<std::uint64_t> cancel_job(Db& db, shell::App& app, std::string_view id);
Result<std::uint64_t> cancel_batch(Db& db, shell::App& app, std::string_view id);
Result<std::uint64_t> run_jobs_now(Db& db, shell::App& app, const std::vector<std::string>& ids,
                                   std::int64_t now);
Result<std::uint64_t> retry_batch(Db& db, shell::App& app, std::string_view id, std::int64_t now);
Result<std::uint64_t> delete_job(Db& db, shell::App& app, std::string_view id);
Result<std::uint64_t> delete_jobs(Db& db, shell::App& app, const std::vector<std::string>& ids);
// Deletes the jobs (but the running ones) of an account, of a status and of
// a batch, each when given.
Result<std::uint64_t> clear_jobs(Db& db, shell::App& app, const std::optional<std::string>& account_id,
                                 const std::optional<std::string>& status,
                                 const std::optional<std::string>& batch_id = std::nullopt);
// The account's jobs counted in all and by status (db::count_jobs).
Result<db::JobCounts> count_jobs(Db& db, std::string_view account_id);
Result<std::uint64_t> delete_batch(Db& db, shell::App& app, std::string_view id);
Result<void> rename_batch(Db& db, shell::App& app, std::string_view id, std::string_view name);

} // namespace jobs
