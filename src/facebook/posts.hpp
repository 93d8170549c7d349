#pragma once
// The group post queue: the post commands, the per-account posting state
// (FbSchedulerInfo), and the routines shared by the immediate and the
// scheduled post (content rule, new row, recording an outcome).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "app/state.hpp"
#include "records/replies.hpp"
#include "records/rows.hpp"
#include "runtime/json.hpp"
#include "runtime/random.hpp"

namespace facebook {

// How a failed run of the post routine is to be taken.
enum class PostFailure {
  // The text decides: a leading "SKIP:" marks a group that cannot take the
  // post; a phrase of a failure that needs the user holds it for them;
  // anything else is an ordinary failure with its retries.
  by_text,
  // The page did not answer the core in time before the post was submitted:
  // an ordinary failure, whatever the words of the timeout text.
  no_answer,
  // No automatic run again: the post may already be in the group ("createPost"
  // timed out or failed after "Đăng" was clicked), or the run broke down
  // unexpectedly.
  final,
  // The account's page was not ready (readiness wait failed): the post did
  // not reach the page.
  not_ready,
  // The post was cancelled, deleted or put back in the queue while the run
  // waited: it was not posted and its row is left as the user left it.
  withdrawn,
  // A scheduled run found its account paused or in its quiet hours when the
  // post was about to be handed to the page: the post is queued again as it
  // was, untried.
  held,
};

struct PostError {
  std::string text;
  PostFailure kind = PostFailure::by_text;
  PostError() = default;
  PostError(std::string t, PostFailure k = PostFailure::by_text) : text(std::move(t)), kind(k) {}
  PostError(const char* t) : text(t) {}
  friend bool operator==(const PostError& e, const std::string& t) { return e.text == t; }
  friend bool operator==(const PostError& e, const char* t) { return e.text == t; }
};
std::ostream& operator<<(std::ostream& os, const PostError& e);

// What one run of the post routine gave: the page's CreatePostReply, or the
// failure.
using PostOutcome = std::expected<runtime::json, PostError>;

// Put in front of the error of a post that may already be in the group.
inline constexpr std::string_view kMayBePosted =
    "Có thể bài đã lên nhóm dù báo lỗi: mở nhóm kiểm tra trước khi đăng lại (bài này không tự đăng lại).";
// The error of a run whose post was cancelled, deleted or queued again
// while it waited.
inline constexpr std::string_view kPostWithdrawn =
    "Bài này đã bị huỷ, xoá hoặc đưa lại vào hàng đợi trong lúc chờ trang Facebook, nên không đăng.";
// "Lỗi bất thường khi đăng bài ({what}); bài này không tự đăng lại."
std::string unexpected_post_error(std::string_view what);

inline constexpr std::string_view kSkipPrefix = "SKIP:";
inline constexpr std::size_t kMaxImages = 10;
inline constexpr std::int64_t kDefaultGapSecs = 2700;
inline constexpr std::int64_t kDefaultJitterMin = 20;
inline constexpr std::int64_t kMaxJitterMin = 1440;
inline constexpr std::int64_t kListDefaultLimit = 200;
inline constexpr std::int64_t kListMaxLimit = 2000;

inline constexpr std::string_view kEmptyPost = "Nhập nội dung hoặc chọn ảnh";
inline constexpr std::string_view kTooManyImages = "Tối đa 10 ảnh một bài";
inline constexpr std::string_view kNoGroups = "Chọn ít nhất một nhóm";
inline constexpr std::string_view kPostBusy = "Bài đang được đăng, chờ xong rồi xoá";

// ---- shared routines

// The content rule, on the already trimmed text: an error text or none.
std::optional<std::string> validate_post_input(std::string_view trimmed_text, std::size_t image_count);

// A new post, not stored: fresh id, the group's id, name and address, the
// account's acting profile, no outcome yet.
records::FbPost new_post_row(const records::Account& account, const records::FbGroup& group, std::string text,
                             std::vector<std::string> images, std::int64_t run_at,
                             std::optional<std::string> batch_id, std::string_view status, std::int64_t now);

// The text after every leading "SKIP:", trimmed at both ends.
std::string strip_skip(std::string_view error);
bool is_skip(std::string_view error);

// Writes the outcome of one run into the post row (skipped, failed, posted
// or pending_approval) and into its group row. Takes the database lock
// itself; database errors are dropped; emits nothing.
void record_post_result(app::AppState& state, const records::FbPost& post, const PostOutcome& outcome);

// The account's posting state at `now`. Database errors give zero counts.
// The caller holds the database lock; the gate test never waits.
records::FbSchedulerInfo scheduler_info(queue::AccountGate& gate, db::Connection& c, std::string_view account_id,
                                        std::int64_t now);
records::FbSchedulerInfo scheduler_info(app::AppState& state, db::Connection& c, std::string_view account_id);

// "Không tìm thấy nhóm, đồng bộ lại danh sách nhóm"
std::string group_not_found_error();

// ---- commands

struct SchedulePosts {
  std::string account_id;
  std::vector<std::string> group_ids;
  std::string text;
  std::vector<std::string> images;
  std::optional<std::int64_t> start_at;
  std::optional<std::int64_t> gap_min;
  std::optional<std::int64_t> jitter_min;
};
std::expected<std::vector<records::FbPost>, std::string> fb_schedule_posts(app::AppState& state,
                                                                           const SchedulePosts& req,
                                                                           runtime::Random& rng);
std::expected<std::int64_t, std::string> fb_post_now(app::AppState& state, const std::string& id);
// Cancel and delete take a queued post, and one in posting whose run still
// waits for its page (the run then does not post it); a post whose page was
// asked to publish it is left to finish (delete refuses with kPostBusy).
std::expected<std::int64_t, std::string> fb_cancel_post(app::AppState& state, const std::string& id);
std::expected<std::int64_t, std::string> fb_delete_post(app::AppState& state, const std::string& id);
std::expected<std::vector<records::FbPost>, std::string> fb_list_posts(app::AppState& state,
                                                                       const std::string& account_id,
                                                                       std::optional<std::int64_t> limit);
records::FbSchedulerInfo fb_scheduler_info(app::AppState& state, const std::string& account_id);

} // namespace facebook
