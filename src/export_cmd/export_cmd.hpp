#pragma once
// Conversation and member export: the HTML transcript of a conversation with
// its photos, the members CSV of a group, and the member listing of the send
// tab. Both exports share one slot (one export at a time in the process),
// the cancel flag and the "export-progress" event.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/state.hpp"
#include "records/payloads.hpp"
#include "records/replies.hpp"
#include "records/rows.hpp"
#include "runtime/json.hpp"

namespace export_cmd {

template <class T>
using Result = runtime::Result<T>;

// ---- texts
inline constexpr std::string_view kBusyNote = "Cửa sổ Zalo đang bận (gửi tin / tác vụ khác), xếp hàng chờ…";
inline constexpr std::string_view kAnotherExport = "Đang có một lượt xuất khác chạy, chờ xong đã";
inline constexpr std::string_view kConversationCancelled = "Đã huỷ xuất hội thoại";
inline constexpr std::string_view kMembersCancelled = "Đã huỷ xuất thành viên";
inline constexpr std::string_view kConversationNote = "Đang xuất hội thoại";
inline constexpr std::string_view kMembersNote = "Đang xuất thành viên nhóm";
inline constexpr std::string_view kListingNote = "Đang đọc thành viên nhóm";
inline constexpr std::string_view kLoadNote = "Đang mở hội thoại và tải lịch sử…";
inline constexpr std::string_view kWriteNote = "Đang ghi file…";
inline constexpr std::string_view kNoMessages = "Hội thoại không có tin nhắn nào (hoặc chưa tải được)";
inline constexpr std::string_view kImagesSkipped = "không tải ảnh (tuỳ chọn)";
inline constexpr std::string_view kEmptyImage = "dữ liệu ảnh rỗng";

inline constexpr std::int64_t kDefaultMaxMessages = 2000;
inline constexpr std::int64_t kMaxMessagesCap = 50000;
inline constexpr std::int64_t kMemberLimit = 5000;

// ---- the export frame
// Emits "export-progress" {phase, done, total, note}; a failed emit is dropped.
void emit_progress(shell::App& app, std::string_view phase, std::uint64_t done, std::uint64_t total,
                   std::optional<std::string_view> note);
// Emits ("load", 0, 0, kBusyNote) when the account's gate is held at this
// moment; never keeps the gate.
void announce_if_window_busy(shell::App& app, app::AppState& state, std::string_view account_id);

// The one export slot: taken with an atomic exchange (which also clears the
// cancel flag), freed when the holder goes away.
class ExportSlot {
 public:
  // None when another export holds the slot; nothing is changed then.
  static std::optional<ExportSlot> take(app::AppState& state);
  ExportSlot(ExportSlot&& o) noexcept : state_(o.state_) { o.state_ = nullptr; }
  ExportSlot& operator=(ExportSlot&&) = delete;
  ExportSlot(const ExportSlot&) = delete;
  ~ExportSlot();

 private:
  explicit ExportSlot(app::AppState& s) : state_(&s) {}
  app::AppState* state_;
};

// ---- file and folder names
// A display name as a part of a file or folder name: letters, digits,
// spaces, "-", "." and "_" stay, each run of other characters becomes one
// "_", spaces, dots and underscores are stripped at both ends, then the
// first 60 characters; "conversation" when nothing is left. Never holds a
// path separator and is never "." or "..".
std::string safe_file_part(std::string_view text);
// The start of a name part that, with `rest_bytes` bytes of prefix and
// suffix, still fits the file system's limit of one name (255 bytes); cut
// on a character boundary. safe_file_part counts characters, and 60 letters
// of four bytes each already take 240 bytes.
std::string_view fitted_part(std::string_view part, std::size_t rest_bytes);
// "%Y-%m-%d_%H%M" at UTC+7.
std::string stamp(std::int64_t unix_secs);

// ---- members file
// {folder}/members_{safe_file_part(group)}_{stamp}.csv
std::filesystem::path members_file_name(const std::filesystem::path& folder, std::string_view group_name,
                                        std::int64_t now_secs);
// The whole file (byte-order mark, header, one CRLF line per row).
std::string members_csv(std::string_view group_name, std::string_view group_id,
                        const std::vector<records::GroupMember>& rows);
// Writes members_csv whole over the path (a new file renamed over an earlier
// one, which stays untouched when the write fails); the system's message on
// failure.
Result<void> write_members_csv(const std::filesystem::path& path, std::string_view group_name,
                               std::string_view group_id, const std::vector<records::GroupMember>& rows);
// The members with a uid and a name that are not the account itself, in order.
std::vector<records::GroupMember> members_to_rows(std::vector<records::GroupMember> members);

// ---- transcript
std::string html_escape(std::string_view s);
// "%d/%m/%Y %H:%M" at UTC+7 of a time in milliseconds; "??" for none or a
// time outside the representable calendar.
std::string format_time(std::optional<std::int64_t> ms);
// "%A %d/%m/%Y" at UTC+7; none for none or an unrepresentable time.
std::optional<std::string> day_text(std::optional<std::int64_t> ms);
// The document "conversation.html"; `now_ms` is the time of writing.
std::string transcript_html(const records::BridgeExport& ex, std::int64_t now_ms);
// Builds the document and writes it whole (as write_members_csv does).
Result<void> render_transcript(const std::filesystem::path& path, const records::BridgeExport& ex,
                               std::int64_t now_ms);

// ---- conversation export
struct ConversationRequest {
  std::string account_id;
  std::string target_id;
  std::string target_name;
  std::string out_dir;
  std::optional<std::int64_t> max_messages;
  bool with_images = false;
};

// The message limit: 2000 when absent, else clamped to 1..50000.
std::int64_t effective_max_messages(std::optional<std::int64_t> requested);
// Extension of a saved photo by its exact type; "bin" for any other.
std::string_view image_extension(std::string_view mime);
// Creates a new folder {out_dir}/{safe_file_part(name)}_{stamp} and its
// "images" subfolder (with missing parents). When a folder of that name is
// already there (an earlier export in the same minute), the new one takes
// the first free name with "_2", "_3", ... appended, so no earlier export is
// overwritten.
Result<std::filesystem::path> conversation_folder(const std::filesystem::path& out_dir, std::string_view target_name,
                                                  std::int64_t now_secs);

// The body, run inside the frame.
asio::awaitable<Result<records::ConversationExportResult>> export_conversation_job(app::AppState& state,
                                                                                   ConversationRequest req);
// Command `export_conversation`: the frame around the body.
asio::awaitable<Result<records::ConversationExportResult>> export_conversation(app::AppState& state,
                                                                               ConversationRequest req);

// ---- group members
struct MembersRequest {
  std::string account_id;
  std::string target_id;
  std::string target_name;
  std::string out_dir;
  std::optional<bool> with_ids;
};

// Command `list_group_members`.
asio::awaitable<Result<std::vector<records::GroupMember>>> list_group_members(app::AppState& state,
                                                                              std::string account_id,
                                                                              std::string group_id,
                                                                              std::string group_name);
// The rows of a members export from the page's reply: the members, friends
// without uid filled from a unique friend contact of the same name, then the
// ids known only from the group's stored ids (up to 5000 rows).
struct MemberRows {
  std::vector<records::GroupMember> rows;
  std::uint64_t id_only = 0;
};
MemberRows build_member_rows(const records::BridgeMembers& reply, const std::vector<records::Contact>& friends);

// The body of `export_group_members`, frame included.
asio::awaitable<Result<records::MembersExportResult>> export_members_job(app::AppState& state, MembersRequest req);
asio::awaitable<Result<records::MembersExportResult>> export_group_members(app::AppState& state,
                                                                           MembersRequest req);
// Command `cancel_members_export`: sets the cancel flag and asks the page to
// stop (5 s, the outcome ignored).
asio::awaitable<void> cancel_members_export(app::AppState& state, std::string account_id);

} // namespace export_cmd
