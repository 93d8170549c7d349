#pragma once
// A Facebook account's group list: the account check, listing, adding found
// groups, deleting a row, and the page work that reads the joined groups,
// searches for groups, reads group pages and leaves a group.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "facebook/page_error.hpp"
#include "records/payloads.hpp"
#include "records/replies.hpp"
#include "records/rows.hpp"
#include "runtime/json.hpp"
#include "runtime/random.hpp"

namespace app {
struct AppState;
}

namespace facebook {

inline constexpr std::string_view kNoAccount = "Không tìm thấy tài khoản";
inline constexpr std::string_view kNotFacebook = "Tài khoản này không phải Facebook";
inline constexpr std::string_view kNoGroupChosen = "Chưa chọn nhóm nào";
inline constexpr std::string_view kNoKeyword = "Nhập từ khoá";
inline constexpr std::string_view kNoGroup = "Không tìm thấy nhóm";

// The account row when it exists and is a Facebook account. Errors:
// "db: {e}", "Không tìm thấy tài khoản", "Tài khoản này không phải Facebook".
runtime::Result<records::Account> require_facebook_account(app::AppState& state, std::string_view account_id);

// Emits "fb-groups-changed" {accountId}.
void groups_changed(app::AppState& state, std::string_view account_id);

// The group's address on the desktop site: "{site}/groups/{fbId}/".
std::string group_url(std::string_view fb_id);

// fb_list_groups: the account's rows by name (no account check).
runtime::Result<std::vector<records::FbGroup>> list_groups(app::AppState& state, std::string_view account_id);

// fb_add_groups: merges found groups with source "search"; emits
// "fb-groups-changed".
runtime::Result<records::GroupAddResult> add_groups(app::AppState& state, std::string_view account_id,
                                                    const std::vector<records::FoundGroup>& groups);

// The account check, then the groups merged into the account's list under
// `source` and the account's acting identity; emits "fb-groups-changed".
runtime::Result<records::GroupAddResult> merge_groups(app::AppState& state, std::string_view account_id,
                                                      std::string_view source,
                                                      const std::vector<records::FoundGroup>& groups);

// fb_delete_group: rows deleted (0 or 1); emits "fb-groups-changed" either way.
runtime::Result<std::int64_t> delete_group(app::AppState& state, std::string_view account_id, std::string_view id);

// What the page commands need of the page-status layer: readiness, loading
// an address and the classification of errors that need the user. Each
// returns the page status record on success.
struct GroupPageSteps {
  asio::awaitable<runtime::Result<runtime::json>> (*wait_ready)(app::AppState& state,
                                                                const records::Account& account) = nullptr;
  asio::awaitable<CheckedStatus> (*navigate)(app::AppState& state, std::string account_id,
                                             std::string url) = nullptr;
  bool (*needs_user)(std::string_view error) = nullptr;
  runtime::Random* rng = nullptr; // the thread's generator when null
};

// Page-call timeouts (seconds).
inline constexpr std::uint64_t kMyGroupsTimeoutSecs = 180;
inline constexpr std::uint64_t kGroupStateTimeoutSecs = 20;
inline constexpr std::uint64_t kLeaveGroupTimeoutSecs = 60;

// Result count asked of a search (1..100; 100 when absent) and its timeout
// (60 s + 2 s per result, at most 600 s).
std::int64_t search_limit(std::optional<std::int64_t> limit);
std::uint64_t search_timeout_secs(std::int64_t effective_limit);
// "{site}/groups/search/groups/?q={keyword, form-encoded}".
std::string search_url(std::string_view keyword);
// application/x-www-form-urlencoded of one value (space "+", A-Z a-z 0-9
// * - . _ kept, every other UTF-8 byte percent-encoded).
std::string form_encode(std::string_view value);

// fb_sync_groups: reads the joined groups from the page, stores them and
// returns the account's whole list.
asio::awaitable<runtime::Result<std::vector<records::FbGroup>>> sync_groups(app::AppState& state,
                                                                            std::string account_id,
                                                                            const GroupPageSteps& steps);

// fb_search_groups: the page's results, stored nowhere.
asio::awaitable<runtime::Result<std::vector<records::FoundGroup>>> search_groups(app::AppState& state,
                                                                                 std::string account_id,
                                                                                 std::string keyword,
                                                                                 std::optional<std::int64_t> limit,
                                                                                 const GroupPageSteps& steps);

// fb_enrich_groups: reads the chosen group pages (or those lacking privacy or
// member count); the number of rows written.
asio::awaitable<runtime::Result<std::int64_t>> enrich_groups(app::AppState& state, std::string account_id,
                                                             std::vector<std::string> ids,
                                                             const GroupPageSteps& steps);

// fb_leave_group: the page's "leaveGroup" reply, unchanged.
asio::awaitable<runtime::Result<runtime::json>> leave_group(app::AppState& state, std::string account_id,
                                                            std::string group_id, bool dry_run,
                                                            const GroupPageSteps& steps);

} // namespace facebook
