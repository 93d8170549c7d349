// The group post queue and its synchronous commands.
#include "facebook/posts.hpp"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "db/clock.hpp"
#include "db/facebook.hpp"
#include "facebook/groups.hpp"
#include "app/events.hpp"
#include "queue/gate.hpp"
#include "runtime/saturating.hpp"
#include "runtime/text.hpp"
#include "scheduler/send_status.hpp"
#include "settings/settings.hpp"

namespace facebook {
namespace {

namespace st = records::fb_post_status;

// Keeps the queue of group posts and the commands that change it. fb_schedule_posts turns one
// request into a batch of rows spaced out in time; the scheduler later runs them, and
// record_post_result writes each outcome into the post row and its group row. The group flags
// stored there feed back into left_out, which decides what groups a later batch takes. Commands
// work on the database inside state.with_db and emit their change event only after that call has
// returned.
void emit(app::AppState& state, std::string_view event, runtime::json payload) {
  (void)state.app.emit(std::string(event), payload);
}

runtime::json account_payload(const std::string& account_id) { return runtime::json{{"accountId", account_id}}; }

// The error_code overload makes a missing or unreadable path answer false instead of throwing; a
// directory is false too.
bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// A group the queue leaves out silently: private and not joined, read under
// another identity, or known not to take posts.
bool left_out(const records::Account& account, const records::FbGroup& g) {
  // The posting routine would only skip such a group, so no slot in the batch is spent on it.
  if (g.privacy == records::fb_group_privacy::kPrivate && !g.joined) return true;
  // Both ids must be known to differ; if either is missing, the group stays in.
  if (g.profile_id && account.fb_profile_id && *g.profile_id != *account.fb_profile_id) return true;
  // An unset flag means not known yet and keeps the group in; only a stored false leaves it out.
  if (g.postable && !*g.postable) return true;
  return false;
}

// A queued post, or one in posting whose run still waits for the page (its
// run finds it cancelled at the hand-over and does not post it).
db::Result<std::int64_t> cancel_waiting(db::Connection& c, const std::string& id) {
  // The state is tested in the UPDATE itself, not read beforehand. Either the cancel comes first
  // and the run finds its row withdrawn, or the hand-over comes first and this changes 0 rows.
  return db::guard([&] {
    db::Stmt s(c, "UPDATE fb_posts SET status = 'cancelled' WHERE id = ?1 AND "
                  "(status = 'queued' OR (status = 'posting' AND page_called_at IS NULL))");
    s.bind(1, id);
    return s.run();
  });
}

// Any post but one whose page was asked to publish it.
db::Result<std::int64_t> delete_post_row(db::Connection& c, const std::string& id) {
  return db::guard([&] {
    // Only the constant condition is formatted into the SQL; the id stays a bound parameter.
    db::Stmt s(c, fmt::format("DELETE FROM fb_posts WHERE id = ?1 AND {}", db::FB_POST_NOT_AT_PAGE));
    s.bind(1, id);
    return s.run();
  });
}

} // namespace

// Text of blanks alone counts as empty only because callers trim first. Images without text are
// enough, and 10 images pass while 11 are refused.
std::optional<std::string> validate_post_input(std::string_view trimmed_text, std::size_t image_count) {
  if (trimmed_text.empty() && image_count == 0) return std::string(kEmptyPost);
  if (image_count > kMaxImages) return std::string(kTooManyImages);
  return std::nullopt;
}

// Copies the group's name and address into the post, so the run works from the row as it was
// scheduled and needs no second look at the group.
records::FbPost new_post_row(const records::Account& account, const records::FbGroup& group, std::string text,
                             std::vector<std::string> images, std::int64_t run_at,
                             std::optional<std::string> batch_id, std::string_view status, std::int64_t now) {
  records::FbPost p;
  p.id = runtime::uuid_v4();
  p.account_id = account.id;
  p.group_id = group.id;
  p.group_name = group.name;
  p.group_url = group.url;
  p.text = std::move(text);
  p.images = std::move(images);
  p.status = std::string(status);
  p.created_at = now;
  p.run_at = run_at;
  p.batch_id = std::move(batch_id);
  p.attempts = 0;
  // Ties the post to the identity it was scheduled under: post_to_group compares this id with the
  // page's and switches profile when they differ. Without an id no switch is tried.
  p.profile_id = account.fb_profile_id;
  p.profile_name = account.fb_profile_name;
  return p;
}

std::ostream& operator<<(std::ostream& os, const PostError& e) { return os << e.text; }

std::string unexpected_post_error(std::string_view what) {
  return fmt::format("Lỗi bất thường khi đăng bài ({}); bài này không tự đăng lại.", what);
}

bool is_skip(std::string_view error) { return error.starts_with(kSkipPrefix); }

// Prefixes are removed before trimming, so "SKIP:SKIP: closed" gives "closed".
std::string strip_skip(std::string_view error) {
  while (error.starts_with(kSkipPrefix)) error.remove_prefix(kSkipPrefix.size());
  return runtime::text::trim(error);
}

void record_post_result(app::AppState& state, const records::FbPost& post, const PostOutcome& outcome) {
  std::string_view status;
  std::optional<std::string> post_url;
  std::optional<std::string> error;
  if (!outcome) {
    const std::string& text = outcome.error().text;
    // The prefix counts only for by_text failures. Any other kind is stored as failed with its
    // text unchanged, even if that text began with "SKIP:".
    if (outcome.error().kind == PostFailure::by_text && is_skip(text)) {
      status = st::kSkipped;
      error = strip_skip(text);
    } else {
      status = st::kFailed;
      error = text;
    }
  } else {
    const auto& reply = *outcome;
    // The type is tested before the read because get<bool> throws on another type. A reply whose
    // "pending" is absent or not a boolean therefore counts as posted.
    const bool pending = reply.is_object() && reply.contains("pending") && reply["pending"].is_boolean() &&
                         reply["pending"].get<bool>();
    status = pending ? st::kPendingApproval : st::kPosted;
    if (reply.is_object() && reply.contains("postUrl") && reply["postUrl"].is_string())
      post_url = reply["postUrl"].get<std::string>();
  }
  state.with_db([&](db::Connection& c) {
    (void)db::set_fb_post_result(c, post.id, status, post_url, error);
    if (!post.group_id) return;
    const std::string& gid = *post.group_id;
    // A skip stores the flag that makes left_out drop the group from later batches, and a post
    // that went through sets it back to true. An ordinary failure says nothing about the group and
    // leaves its row alone.
    if (status == st::kSkipped) {
      (void)db::set_fb_group_flags(c, gid, std::nullopt, false, std::nullopt);
    } else if (status == st::kPosted || status == st::kPendingApproval) {
      (void)db::set_fb_group_last_posted(c, gid);
      (void)db::set_fb_group_flags(c, gid, true, true, std::nullopt);
    }
  });
}

records::FbSchedulerInfo scheduler_info(queue::AccountGate& gate, db::Connection& c, std::string_view account_id,
                                        std::int64_t now) {
  records::FbSchedulerInfo info;
  const auto send = scheduler::send_status(c, account_id, now);
  info.paused = send.paused;
  info.quiet_now = send.quiet_now;
  info.daily_cap = settings::load_account_settings(c, account_id).fb_daily_cap;
  // The count starts at the beginning of the Vietnamese day, the same boundary post_still_wanted
  // uses for the cap.
  info.posted_today = db::count_fb_posted_since(c, account_id, runtime::vn_day_start(now)).value_or(0);
  if (auto q = db::fb_queue_summary(c, account_id)) {
    info.queued = q->queued;
    info.next_run_at = q->next_run_at;
  }
  info.busy = queue::is_account_busy(gate, account_id);
  // A cap of 0 or less means no limit. With a cap of 5, the account is capped from the fifth post
  // of the day on.
  info.capped = info.daily_cap > 0 && info.posted_today >= info.daily_cap;
  return info;
}

records::FbSchedulerInfo scheduler_info(app::AppState& state, db::Connection& c, std::string_view account_id) {
  return scheduler_info(state.gate, c, account_id, state.now_secs());
}

std::string group_not_found_error() { return "Không tìm thấy nhóm, đồng bộ lại danh sách nhóm"; }

// Refuses bad input before anything is stored. Group ids are not deduplicated, so one listed twice
// gets two posts. If every group is left out, the call still succeeds with an empty list.
std::expected<std::vector<records::FbPost>, std::string> fb_schedule_posts(app::AppState& state,
                                                                           const SchedulePosts& req,
                                                                           runtime::Random& rng) {
  std::string text = runtime::text::trim(req.text);
  if (auto e = validate_post_input(text, req.images.size())) return std::unexpected(std::move(*e));
  if (req.group_ids.empty()) return std::unexpected(std::string(kNoGroups));
  // The rows keep paths, not image data; load_images reads the files when the post runs, so they
  // must still exist then.
  for (const auto& path : req.images)
    if (!is_file(path)) return std::unexpected(fmt::format("Không thấy file ảnh {}", path));
  auto account = require_facebook_account(state, req.account_id);
  if (!account) return std::unexpected(std::move(account.error()));

  // A given gap is at least one minute, so 0 or a negative value becomes 60 s. The saturating
  // product keeps a huge value from overflowing.
  const std::int64_t gap = req.gap_min ? runtime::sat_mul(std::max<std::int64_t>(*req.gap_min, 1), 60)
                                       : kDefaultGapSecs;
  // Clamping comes before the multiplication, which bounds the result to 1440 * 60 = 86400 s.
  const std::int64_t jitter_secs =
      (req.jitter_min ? std::clamp<std::int64_t>(*req.jitter_min, 0, kMaxJitterMin) : kDefaultJitterMin) * 60;
  const std::int64_t now = state.now_secs();
  // A start in the past is moved up to now.
  const std::int64_t t0 = std::max(req.start_at.value_or(now), now);
  const std::string batch_id = runtime::uuid_v4();

  // All of the call's posts or none: a refused group id later in the list
  // must not leave the earlier posts queued, or fixing the list and calling
  // again would post twice into those groups.
  auto made = state.with_db([&](db::Connection& c) -> std::expected<std::vector<records::FbPost>, std::string> {
    // The optional lets the transaction be opened inside guard, which turns a throw into an error,
    // yet live on through the loop. Each early return below leaves it uncommitted.
    std::optional<db::Tx> tx;
    if (auto begun = db::guard([&] { tx.emplace(c); }); !begun) return std::unexpected(db::db_err(begun.error()));
    std::vector<records::FbPost> out;
    std::int64_t run_at = t0;
    for (const auto& gid : req.group_ids) {
      auto group = db::get_fb_group(c, req.account_id, gid);
      if (!group) return std::unexpected(db::db_err(group.error()));
      if (!*group) return std::unexpected(fmt::format("Không tìm thấy nhóm {}, đồng bộ lại danh sách", gid));
      if (left_out(*account, **group)) continue;
      // The first post taken runs exactly at t0, and left-out groups use up no gap. Each later
      // time builds on the previous one: with a gap of 2700 s and draws of 300 and 900, the posts
      // run at t0, t0 + 3000 and t0 + 6600.
      if (!out.empty()) {
        const std::int64_t extra = jitter_secs > 0 ? rng.uniform(0, jitter_secs) : 0;
        run_at = runtime::sat_add(runtime::sat_add(run_at, gap), extra);
      }
      auto post = new_post_row(*account, **group, text, req.images, run_at, batch_id, st::kQueued, now);
      if (auto r = db::insert_fb_post(c, post); !r) return std::unexpected(db::db_err(r.error()));
      out.push_back(std::move(post));
    }
    if (auto done = db::guard([&] { tx->commit(); }); !done) return std::unexpected(db::db_err(done.error()));
    return out;
  });
  if (!made) return made;
  emit(state, app::events::kFbPostsChanged, account_payload(req.account_id));
  return made;
}

// Posts nothing itself: the row goes back into the queue with the current time, and a scheduler
// pass picks it up.
std::expected<std::int64_t, std::string> fb_post_now(app::AppState& state, const std::string& id) {
  const std::int64_t now = state.now_secs();
  auto n = state.with_db([&](db::Connection& c) { return db::requeue_fb_post(c, id, now, std::nullopt, false); });
  if (!n) return std::unexpected(db::db_err(n.error()));
  // Only the post id is known here, so the event names no account.
  emit(state, app::events::kFbPostsChanged, runtime::json::object());
  return *n;
}

// A result of 0 is not an error: no post with this id was still waiting. The event is sent in that
// case too.
std::expected<std::int64_t, std::string> fb_cancel_post(app::AppState& state, const std::string& id) {
  auto n = state.with_db([&](db::Connection& c) { return cancel_waiting(c, id); });
  if (!n) return std::unexpected(db::db_err(n.error()));
  emit(state, app::events::kFbPostsChanged, runtime::json::object());
  return *n;
}

// The delete and the follow-up read share one with_db call, so the read explains the same state
// the delete met. An unknown id gives 0, not an error.
std::expected<std::int64_t, std::string> fb_delete_post(app::AppState& state, const std::string& id) {
  return state.with_db([&](db::Connection& c) -> std::expected<std::int64_t, std::string> {
    auto n = delete_post_row(c, id);
    if (!n) return std::unexpected(db::db_err(n.error()));
    if (*n > 0) return *n;
    // Nothing deleted: no such post, or its page is publishing it.
    auto post = db::get_fb_post(c, id);
    if (!post) return std::unexpected(db::db_err(post.error()));
    if (*post) return std::unexpected(std::string(kPostBusy));
    return 0;
  });
}

std::expected<std::vector<records::FbPost>, std::string> fb_list_posts(app::AppState& state,
                                                                       const std::string& account_id,
                                                                       std::optional<std::int64_t> limit) {
  // A limit of 0 or less becomes 1, and anything above 2000 becomes 2000.
  const std::int64_t n = limit ? std::clamp<std::int64_t>(*limit, 1, kListMaxLimit) : kListDefaultLimit;
  auto rows = state.with_db([&](db::Connection& c) { return db::list_fb_posts(c, account_id, n); });
  if (!rows) return std::unexpected(db::db_err(rows.error()));
  return rows;
}

// Takes the database here because scheduler_info expects its caller to hold it already.
records::FbSchedulerInfo fb_scheduler_info(app::AppState& state, const std::string& account_id) {
  return state.with_db([&](db::Connection& c) { return scheduler_info(state, c, account_id); });
}

} // namespace facebook
