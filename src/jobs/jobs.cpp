#include "jobs/jobs.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "db/clock.hpp"
#include "db/contacts.hpp"
#include "db/jobs.hpp"
#include "db/rows.hpp"
#include "runtime/saturating.hpp"
#include "runtime/text.hpp"
#include "runtime/time.hpp"

namespace jobs {
namespace {

namespace text = runtime::text;

constexpr std::string_view kJobsChanged = "jobs-changed";

void emit_changed(shell::App& app) { (void)app.emit(std::string(kJobsChanged), nullptr); }

std::string err(std::string_view e) { return db::db_err(e); }

std::optional<std::string> non_empty(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  return v;
}

constexpr std::string_view kDropOrphanBatches =
    "DELETE FROM batches WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.batch_id = batches.id)";

// "DELETE FROM batches" of every batch left without jobs; errors are dropped.
void drop_orphan_batches(db::Connection& c) {
  (void)db::guard([&] {
    db::Stmt s(c, kDropOrphanBatches);
    s.run();
  });
}

// A delete of jobs (`bind` binds its statement) and the drop of the batches
// it leaves empty, in one transaction: a failure, or the program ending
// between the two, leaves both tables as they were.
template <class Bind>
db::Result<std::int64_t> delete_jobs_and_orphans(db::Connection& c, std::string_view sql, Bind&& bind) {
  return db::guard([&] {
    db::Tx tx(c);
    db::Stmt s(c, sql);
    bind(s);
    const std::int64_t n = s.run();
    db::Stmt(c, kDropOrphanBatches).run();
    tx.commit();
    return n;
  });
}

// The insert of one new job (the columns of db::JOB_COLUMNS in order).
const std::string kInsertJob = fmt::format(
    "INSERT INTO jobs({}) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19)",
    db::JOB_COLUMNS);

void bind_new_job(db::Stmt& s, const records::Job& j, const std::string& images_json) {
  s.bind(1, j.id).bind(2, j.account_id).bind(3, j.target_id).bind(4, j.target_name);
  s.bind(5, j.text).bind(6, j.run_at).bind(7, j.status).bind(8, j.result).bind(9, j.created_at);
  s.bind(10, images_json).bind_flag(11, j.split_images).bind(12, j.batch_id);
  s.bind(13, j.sent_at).bind(14, j.via_group_id).bind(15, j.via_group_name);
  s.bind(16, j.sent_text).bind(17, j.error).bind(18, j.attempts).bind(19, j.phone);
}

std::uint64_t count(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

// Runs a changing statement group under the lock; emits on success.
template <class F>
Result<std::uint64_t> change(Db& db, shell::App& app, F&& f) {
  auto r = db.with([&](db::Connection& c) -> db::Result<std::int64_t> { return f(c); });
  if (!r) return std::unexpected(err(r.error()));
  emit_changed(app);
  return count(*r);
}

} // namespace

std::optional<std::string> trimmed_batch_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  auto t = text::trim(*name);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string default_batch_name(std::string_view msg, std::size_t image_count, std::int64_t now) {
  const std::string when = runtime::vn_format(now, "%d/%m %H:%M");
  std::size_t i = 0;
  while (i <= msg.size()) {
    const auto nl = msg.find('\n', i);
    std::string_view line = msg.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto t = text::trim(line);
    if (!t.empty()) {
      std::string head = text::take_chars(t, 40);
      if (head.size() < t.size()) head += "…";
      return head + " · " + when;
    }
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  return fmt::format("{} ảnh · {}", image_count, when);
}

std::vector<std::int64_t> round_starts(std::int64_t start, std::int64_t rounds, std::int64_t interval) {
  std::vector<std::int64_t> out;
  if (rounds > 0) out.reserve(static_cast<std::size_t>(rounds));
  for (std::int64_t r = 0; r < rounds; ++r) out.push_back(runtime::sat_add(start, runtime::sat_mul(r, interval)));
  return out;
}

std::vector<records::NewJobTarget> drop_excluded_targets(const std::vector<records::NewJobTarget>& targets,
                                                         const std::unordered_set<std::string>& excluded) {
  std::vector<records::NewJobTarget> out;
  out.reserve(targets.size());
  for (const auto& t : targets)
    if (!excluded.contains(t.id)) out.push_back(t);
  return out;
}

Result<std::vector<records::Job>> add_jobs(Db& db, shell::App& app, const AddJobsArgs& a, std::int64_t now,
                                           runtime::Random& rng) {
  const std::vector<std::string> no_images;
  const auto& images = a.images ? *a.images : no_images;
  const bool text_blank = text::trim(a.text).empty();

  // 1-2: content and recipients
  if (text_blank && images.empty()) return std::unexpected(std::string("Chưa có nội dung hoặc ảnh"));
  if (a.targets.empty()) return std::unexpected(std::string("Chưa chọn người nhận"));

  // 3-4: exclusions
  auto excluded = db.with([&](db::Connection& c) { return db::excluded_contact_ids(c, a.account_id); });
  if (!excluded) return std::unexpected(err(excluded.error()));
  // The given list is used as it is unless some target is excluded.
  std::vector<records::NewJobTarget> kept;
  const bool any_excluded = std::ranges::any_of(a.targets, [&](const auto& t) { return excluded->contains(t.id); });
  if (any_excluded) kept = drop_excluded_targets(a.targets, *excluded);
  const auto& targets = any_excluded ? kept : a.targets;
  if (targets.empty())
    return std::unexpected(std::string("Tất cả người nhận đã chọn đều nằm trong danh sách loại trừ"));

  // 5: images
  for (const auto& p : images) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(p), ec))
      return std::unexpected("Không tìm thấy ảnh: " + p);
  }

  // 6: gap
  const std::int64_t gap = a.gap_secs ? std::max<std::int64_t>(*a.gap_secs, 2) : 8;

  // 7: rounds
  std::vector<std::int64_t> starts;
  if (a.round_starts && !a.round_starts->empty()) {
    starts = *a.round_starts;
  } else {
    const std::int64_t rounds = a.repeat ? std::clamp<std::int64_t>(*a.repeat, 1, kMaxRounds) : 1;
    const std::int64_t interval = a.repeat_every_secs && *a.repeat_every_secs > 0 ? *a.repeat_every_secs : 0;
    if (rounds >= 2 && interval == 0)
      return std::unexpected(std::string("Lặp nhiều lần thì phải đặt khoảng cách giữa các lần"));
    starts = round_starts(a.run_at.value_or(now), rounds, interval);
  }

  // 8: size
  const auto rounds = static_cast<std::int64_t>(starts.size());
  const auto people = static_cast<std::int64_t>(targets.size());
  const std::int64_t total = runtime::sat_mul(rounds, people);
  if (total > kMaxJobs)
    return std::unexpected(fmt::format(
        "Quá nhiều lệnh ({} lượt × {} người = {}). Giới hạn {} lệnh. Hãy rút ngắn khoảng thời gian hoặc "
        "giảm số người nhận.",
        rounds, people, total, kMaxJobs));

  // A repeat that began in the past would send all its past rounds back to
  // back (a daily plan from January entered in June: one message a day
  // since January, to every recipient, at once).
  const bool repeated = (a.round_starts && !a.round_starts->empty()) || rounds >= 2;
  if (repeated) {
    const std::int64_t first = std::ranges::min(starts);
    if (first < runtime::sat_sub(now, kPastRoundGrace))
      return std::unexpected(fmt::format(
          "Lịch gửi lặp bắt đầu trong quá khứ (lượt đầu lúc {}): mọi lượt đã qua sẽ bị gửi dồn cùng lúc. "
          "Hãy chọn thời gian bắt đầu từ bây giờ trở đi.",
          runtime::vn_format(first, "%H:%M %d/%m/%Y")));
  }

  // 9-10: the batch and its jobs, one transaction
  const std::string batch_id = runtime::uuid_v4();
  const std::string name = trimmed_batch_name(a.batch_name).value_or(default_batch_name(a.text, images.size(), now));
  const bool split = a.split_images.value_or(false) && !images.empty() && !text_blank;
  const std::int64_t max_jitter = gap / 2;

  std::vector<records::Job> created;
  created.reserve(static_cast<std::size_t>(total));
  const std::string images_json = db::string_list_json(images);
  auto stored = db.with([&](db::Connection& c) {
    return db::guard([&] {
      db::Tx tx(c);
      db::take(db::insert_batch(c, batch_id, a.account_id, name));
      // One statement for every job of the batch, bound afresh per job.
      db::Stmt ins(c, kInsertJob);
      for (const std::int64_t s : starts) {
        for (std::size_t k = 0; k < targets.size(); ++k) {
          const auto& t = targets[k];
          const std::int64_t jitter = rng.uniform(0, max_jitter);
          records::Job j;
          j.id = runtime::uuid_v4();
          j.account_id = a.account_id;
          j.target_id = t.id;
          j.target_name = t.name;
          j.text = a.text;
          j.run_at = runtime::sat_add(runtime::sat_add(s, runtime::sat_mul(static_cast<std::int64_t>(k), gap)), jitter);
          j.status = std::string(records::job_status::kPending);
          j.created_at = now;
          j.images = images;
          j.split_images = split;
          j.batch_id = batch_id;
          j.via_group_id = non_empty(t.via_group_id);
          j.via_group_name = non_empty(t.via_group_name);
          j.phone = non_empty(t.phone);
          bind_new_job(ins, j, images_json);
          ins.run();
          ins.reset();
          created.push_back(std::move(j));
        }
      }
      tx.commit();
    });
  });
  if (!stored) return std::unexpected(err(stored.error()));

  // 11
  emit_changed(app);
  return created;
}

Result<std::vector<records::Job>> add_jobs(Db& db, shell::App& app, const AddJobsArgs& args) {
  return add_jobs(db, app, args, db::now_secs(), runtime::thread_random());
}

Result<std::vector<records::Job>> list_jobs(Db& db, const std::optional<std::string>& account_id,
                                            const std::optional<std::string>& batch_id,
                                            std::optional<std::int64_t> limit) {
  auto r = db.with([&](db::Connection& c) { return db::list_jobs(c, account_id, batch_id, limit.value_or(200)); });
  if (!r) return std::unexpected(err(r.error()));
  return std::move(*r);
}

Result<std::string> list_jobs_json(Db& db, const std::optional<std::string>& account_id,
                                   const std::optional<std::string>& batch_id, std::optional<std::int64_t> limit) {
  auto r = db.with([&](db::Connection& c) { return db::list_jobs_json(c, account_id, batch_id, limit.value_or(200)); });
  if (!r) return std::unexpected(err(r.error()));
  return std::move(*r);
}

Result<std::vector<records::Batch>> list_batches(Db& db, const std::optional<std::string>& account_id,
                                                 std::optional<std::int64_t> limit) {
  auto r = db.with([&](db::Connection& c) { return db::list_batches(c, account_id, limit.value_or(100)); });
  if (!r) return std::unexpected(err(r.error()));
  return std::move(*r);
}

// Cancels a job not yet at its page; a job sent, failed, cancelled or
// already at its page is left as it is (0).
Result<std::uint64_t> cancel_job(Db& db, shell::App& app, std::string_view id) {
  return change(db, app, [&](db::Connection& c) {
    return db::guard([&] {
      db::Stmt s(c, fmt::format("UPDATE jobs SET status = 'cancelled' WHERE id = ?1 AND {}", db::JOB_UNSENT));
      s.bind(1, id);
      return s.run();
    });
  });
}

Result<std::uint64_t> cancel_batch(Db& db, shell::App& app, std::string_view id) {
  return change(db, app, [&](db::Connection& c) {
    return db::guard([&] {
      // Also a job whose run still waits for its page: the run finds it
      // cancelled at the hand-over and does not send it.
      db::Stmt s(c, fmt::format("UPDATE jobs SET status = 'cancelled' WHERE batch_id = ?1 AND {}", db::JOB_UNSENT));
      s.bind(1, id);
      return s.run();
    });
  });
}

Result<std::uint64_t> run_jobs_now(Db& db, shell::App& app, const std::vector<std::string>& ids,
                                   std::int64_t now) {
  return change(db, app, [&](db::Connection& c) { return db::requeue_job(c, ids, now, kRequeueStep); });
}

Result<std::uint64_t> retry_batch(Db& db, shell::App& app, std::string_view id, std::int64_t now) {
  return change(db, app, [&](db::Connection& c) -> db::Result<std::int64_t> {
    auto ids = db::batch_job_ids(c, id, records::job_status::kFailed);
    if (!ids) return std::unexpected(std::move(ids.error()));
    return db::requeue_job(c, *ids, now, kRequeueStep);
  });
}

Result<std::uint64_t> delete_job(Db& db, shell::App& app, std::string_view id) {
  return change(db, app, [&](db::Connection& c) {
    return delete_jobs_and_orphans(c, "DELETE FROM jobs WHERE id = ?1", [&](db::Stmt& s) { s.bind(1, id); });
  });
}

Result<std::uint64_t> delete_jobs(Db& db, shell::App& app, const std::vector<std::string>& ids) {
  return change(db, app, [&](db::Connection& c) {
    auto n = db::delete_job(c, ids);
    if (n) drop_orphan_batches(c);
    return n;
  });
}

Result<std::uint64_t> clear_jobs(Db& db, shell::App& app, const std::optional<std::string>& account_id,
                                 const std::optional<std::string>& status,
                                 const std::optional<std::string>& batch_id) {
  return change(db, app, [&](db::Connection& c) {
    // "pending" is every unsent job: a running one that still waits for its
    // page has not been sent either.
    return delete_jobs_and_orphans(c,
                                   fmt::format("DELETE FROM jobs WHERE {} AND (?1 IS NULL OR account_id = ?1) "
                                               "AND (?2 IS NULL OR status = ?2 OR (?2 = 'pending' AND {})) "
                                               "AND (?3 IS NULL OR batch_id = ?3)",
                                               db::JOB_NOT_AT_PAGE, db::JOB_UNSENT),
                                   [&](db::Stmt& s) { s.bind(1, account_id).bind(2, status).bind(3, batch_id); });
  });
}

Result<db::JobCounts> count_jobs(Db& db, std::string_view account_id) {
  auto r = db.with([&](db::Connection& c) { return db::count_jobs(c, account_id); });
  if (!r) return std::unexpected(err(r.error()));
  return *r;
}

Result<std::uint64_t> delete_batch(Db& db, shell::App& app, std::string_view id) {
  return change(db, app, [&](db::Connection& c) { return db::delete_batch(c, id); });
}

Result<void> rename_batch(Db& db, shell::App& app, std::string_view id, std::string_view name) {
  const std::string trimmed = text::trim(name);
  if (trimmed.empty()) return std::unexpected(std::string("Tên chiến dịch không được trống"));
  auto r = change(db, app, [&](db::Connection& c) {
    return db::guard([&] {
      db::Stmt s(c, "UPDATE batches SET name = ?2 WHERE id = ?1");
      s.bind(1, id).bind(2, trimmed);
      return s.run();
    });
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

} // namespace jobs
