#pragma once
// The account's local copy of its Zalo friends, groups and conversations,
// with the user's tags and exclusion marks: the contact commands, the full
// sync from the page, the conversation-list refresh and the automatic first
// sync after a login.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/sqlite.hpp"
#include "app/state.hpp"
#include "records/payloads.hpp"
#include "records/rows.hpp"
#include "runtime/guarded.hpp"
#include "runtime/json.hpp"

namespace contacts {

using Db = runtime::Guarded<db::Connection>;
template <class T>
using Result = runtime::Result<T>;

inline constexpr std::string_view kSyncNote = "Đang đồng bộ danh bạ từ Zalo";
inline constexpr std::string_view kThreadsNote = "Đang đọc danh sách hội thoại";
// A page that lists nothing while the account has stored contacts (usually a
// page that is not logged in) leaves the stored rows as they are.
inline constexpr std::string_view kEmptyAnswer =
    "Trang Zalo không trả về danh bạ nào (có thể chưa đăng nhập); danh bạ đã lưu được giữ nguyên.";
// Seconds the automatic sync waits after the login before it starts.
inline constexpr std::uint64_t kAutoSyncDelayMs = 5000;

// ---- synchronous commands
Result<std::vector<records::Contact>> list_contacts(Db& db, std::string_view account_id,
                                                    const std::optional<std::string>& kind);
// The same list as the command's JSON reply text.
Result<std::string> list_contacts_json(Db& db, std::string_view account_id, const std::optional<std::string>& kind);
// The tag trimmed must have 1 to 40 characters and no U+001F.
Result<std::uint64_t> set_contacts_tag(Db& db, std::string_view account_id, const std::vector<std::string>& ids,
                                       std::string_view tag, bool add);
Result<std::uint64_t> set_contacts_excluded(Db& db, std::string_view account_id,
                                            const std::vector<std::string>& ids, bool excluded);

// ---- page reads
// A contact of the page as the row that replaces the stored ones.
records::Contact contact_row(std::string_view account_id, const records::RawContact& raw);
// The page's conversations as the rows the refresh writes (field for field).
std::vector<records::RawThread> threads_to_rows(std::vector<records::RawThread> threads);

// The full sync: takes the account's gate, reads the page's contacts,
// replaces the stored rows (keeping exclusions by id), refreshes the
// conversation list (a failure there is only logged) and lists the contacts.
asio::awaitable<Result<std::vector<records::Contact>>> sync_from_page(app::AppState& state,
                                                                      std::string account_id);
// The conversation-list refresh without gate: the number of conversations written.
asio::awaitable<Result<std::uint64_t>> read_threads(app::AppState& state, std::string account_id);

// ---- asynchronous commands
asio::awaitable<Result<std::vector<records::Contact>>> sync_contacts(app::AppState& state, std::string account_id);
asio::awaitable<Result<std::vector<records::Contact>>> refresh_threads(app::AppState& state,
                                                                       std::string account_id);

// The first sync after a login: waits 5 s, syncs, and emits
// "contacts-changed" {accountId, friends, groups, auto: true} on success.
asio::awaitable<void> auto_sync_after_login(app::AppState& state, std::string account_id);
// Starts auto_sync_after_login as its own task.
void start_auto_sync(app::AppState& state, const std::string& account_id);

} // namespace contacts
