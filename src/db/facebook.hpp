#pragma once
// Queries of the Facebook group list and the group post queue.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/payloads.hpp"
#include "records/rows.hpp"

namespace db {

inline constexpr std::string_view FB_GROUP_COLUMNS =
    "id, account_id, fb_id, name, url, note, synced_at, last_posted_at, created_at, privacy, joined, "
    "source, members, postable, profile_id";
inline constexpr std::string_view FB_POST_COLUMNS =
    "id, account_id, group_id, group_name, group_url, text, images, status, post_url, error, created_at, "
    "posted_at, run_at, batch_id, attempts, profile_id, profile_name";

// ---- groups
Result<records::FbGroup> fb_group_from_row(const Stmt& row);
Result<std::optional<records::FbGroup>> get_fb_group(Connection& c, std::string_view account_id,
                                                     std::string_view id);
Result<std::vector<records::FbGroup>> list_fb_groups(Connection& c, std::string_view account_id);

struct FbSyncCounts {
  std::int64_t inserted = 0;
  std::int64_t deleted = 0;
};
// Brings the account's joined groups in line with the page's list: updates
// or inserts each, then deletes the joined rows this sync did not see (of
// the given profile or of none; all of them without a profile).
Result<FbSyncCounts> sync_joined_fb_groups(Connection& c, std::string_view account_id,
                                           const std::vector<records::PageGroup>& groups,
                                           const std::optional<std::string>& profile_id);

struct FbUpsertResult {
  std::vector<std::string> ids; // one per given group, in the given order
  std::int64_t inserted = 0;
};
// Adds found ("search") or imported ("import") groups, updating the known ones.
Result<FbUpsertResult> upsert_fb_groups(Connection& c, std::string_view account_id, std::string_view source,
                                        std::span<const records::FoundGroup> groups,
                                        const std::optional<std::string>& profile_id);

Result<void> update_fb_group_state(Connection& c, std::string_view id,
                                   const std::optional<std::string>& privacy,
                                   std::optional<bool> joined,
                                   const std::optional<std::string>& members);
Result<void> set_fb_group_flags(Connection& c, std::string_view id, std::optional<bool> joined,
                                std::optional<bool> postable, const std::optional<std::string>& privacy);
Result<void> set_fb_group_last_posted(Connection& c, std::string_view id);

// ---- posts
Result<records::FbPost> fb_post_from_row(const Stmt& row);
Result<std::optional<records::FbPost>> get_fb_post(Connection& c, std::string_view id);
Result<std::vector<records::FbPost>> list_fb_posts(Connection& c, std::string_view account_id,
                                                   std::int64_t limit);
Result<void> insert_fb_post(Connection& c, const records::FbPost& post);
// posted_at is cleared for "failed" and set to now for every other status.
Result<void> set_fb_post_result(Connection& c, std::string_view id, std::string_view status,
                                const std::optional<std::string>& post_url,
                                const std::optional<std::string>& error);
// Rows changed: 0 for a missing, posted or pending-approval post.
Result<std::int64_t> requeue_fb_post(Connection& c, std::string_view id, std::int64_t run_at,
                                     const std::optional<std::string>& error, bool count_attempt);
// A post in posting whose run did not reach the page goes back to queued as
// it was (time, attempts and error kept). Rows changed: 0 when it is no
// longer posting.
Result<std::int64_t> return_unposted_fb_post(Connection& c, std::string_view id);
// Notes that the run of a post in posting asks the page to publish it now;
// from here on the user can no longer cancel or delete it. Rows changed: 0
// when the post is no longer posting (cancelled, deleted or queued again
// meanwhile) or was handed over already.
Result<std::int64_t> hand_fb_post_to_page(Connection& c, std::string_view id, std::int64_t now);
// The posts that the user can still cancel or delete: every post but one in
// posting whose page was asked to publish it.
inline constexpr std::string_view FB_POST_NOT_AT_PAGE = "(status <> 'posting' OR page_called_at IS NULL)";

inline constexpr std::string_view kInterruptedWhilePosting =
    "Gián đoạn khi app tắt lúc đang đăng: có thể bài đã lên nhóm. Mở nhóm kiểm tra trước khi bấm \"Thử lại\" "
    "(bài này không tự đăng lại).";
inline constexpr std::string_view kInterruptedBeforePosting =
    "Gián đoạn khi app tắt trước khi đăng: bài chưa lên nhóm, sẽ đăng lại theo lịch.";
// Whether the post is in posting and not yet handed to its page (its run may
// still ask the page to publish it).
Result<bool> fb_post_waits_for_page(Connection& c, std::string_view id);
// What the start did with the posts a previous run left in posting.
struct RecoveredPosts {
  std::int64_t requeued = 0; // never handed to their page: queued again
  std::int64_t stopped = 0;  // handed to their page: failed, never posted again by themselves
};
// At start, in one transaction: a post whose page was asked to publish it is
// failed with kInterruptedWhilePosting, since whether it reached the group
// cannot be known, and is never posted again by itself; one whose run never
// reached that step was not posted and goes back to the queue with
// kInterruptedBeforePosting (its time and attempts kept).
Result<RecoveredPosts> recover_posting_posts(Connection& c);

struct FbQueueSummary {
  std::int64_t queued = 0;
  std::optional<std::int64_t> next_run_at;
};
Result<FbQueueSummary> fb_queue_summary(Connection& c, std::string_view account_id);
// The account's posts made since `since` (posted, waiting for approval, or
// being posted), but the post `except_id` (the one about to be posted).
Result<std::int64_t> count_fb_posted_since(Connection& c, std::string_view account_id, std::int64_t since,
                                           std::string_view except_id = {});
// Runs a statement reading FB_POST_COLUMNS and maps its first row; no row
// is the no-rows error.
Result<records::FbPost> query_fb_post_row(Connection& c, std::string_view sql,
                                          const std::vector<Value>& params);

} // namespace db
