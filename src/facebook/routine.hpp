#pragma once
// The post-to-group routine: carries one post onto the account's Facebook
// page (images, text, readiness, identity, group page, join, post). The
// caller holds the account's gate for the whole run and records the outcome.
#include <functional>

#include <asio/awaitable.hpp>

#include "facebook/posts.hpp"
#include "app/state.hpp"
#include "records/rows.hpp"
#include "runtime/random.hpp"

namespace facebook {

inline constexpr std::string_view kStepReady = "\n• bước: mở Facebook của tài khoản";
inline constexpr std::string_view kStepGroupState =
    "\n• bước: đọc trạng thái nhóm (công khai / đã tham gia / có ô soạn)";
inline constexpr std::string_view kStepJoin = "\n• bước: bấm Tham gia nhóm";
inline constexpr std::string_view kSkipUnavailable = "SKIP: nhóm không tồn tại hoặc không xem được";
inline constexpr std::string_view kSkipJoinPending = "SKIP: đã gửi yêu cầu tham gia, chờ quản trị viên duyệt";
inline constexpr std::string_view kSkipPrivate = "SKIP: nhóm riêng tư, chưa tham gia";
inline constexpr std::string_view kSkipDryNotJoined = "SKIP: chưa tham gia nhóm (thử khô không tự tham gia)";
inline constexpr std::string_view kSkipQuestions =
    "SKIP: nhóm hỏi câu hỏi khi tham gia, bạn vào nhóm bằng tay trước";
inline constexpr std::string_view kSkipJoinFailed = "SKIP: không tham gia được nhóm";

// Who runs the post. A run of the post scheduler looks at the account's pause
// and quiet hours again at the hand-over to the page, as its pick did: when
// either holds, the post goes back to the queue untried (PostFailure::held).
// The user's own post (fb_create_post) is posted as asked.
enum class RunBy { user, schedule };

// Returns the page's CreatePostReply unchanged, or one error text. `rng`
// serves the text's variations and the pause after a join.
asio::awaitable<PostOutcome> post_to_group(app::AppState& state, records::Account account, records::FbPost post,
                                           bool dry_run, runtime::Random& rng, RunBy by = RunBy::user);
asio::awaitable<PostOutcome> post_to_group(app::AppState& state, records::Account account, records::FbPost post,
                                           bool dry_run);

// How the callers run the routine; tests put a scripted one in its place.
using PostRoutine =
    std::function<asio::awaitable<PostOutcome>(app::AppState&, records::Account, records::FbPost, bool)>;
// The routine as the user's post runs it.
PostRoutine default_post_routine();
// The routine as the post scheduler runs it (RunBy::schedule).
PostRoutine scheduled_post_routine();

// Runs a routine for one of its callers: an exception thrown inside it (a
// failure nothing else reports) becomes a final failure with its own text,
// so the caller still records the outcome and lets everything go.
asio::awaitable<PostOutcome> run_post_routine(const PostRoutine& routine, app::AppState& state,
                                              records::Account account, records::FbPost post, bool dry_run);

} // namespace facebook
