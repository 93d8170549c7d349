#pragma once
// The group list as a CSV file: the export's fixed layout and the lenient
// import (the export's own files, other column names, or one link per line).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "records/payloads.hpp"
#include "records/replies.hpp"
#include "records/rows.hpp"
#include "runtime/json.hpp"

namespace app {
struct AppState;
}

namespace facebook {

inline constexpr std::string_view kGroupsCsvHeader =
    "Tên,URL,ID,Quyền riêng tư,Đã tham gia,Thành viên,Nguồn,Đăng lần cuối,Đăng được";
inline constexpr std::string_view kNothingToExport = "Chưa có nhóm nào để xuất";
inline constexpr std::string_view kNoGroupInFile =
    "Không thấy link hay ID nhóm nào trong file (cần cột URL / ID, hoặc mỗi dòng một link nhóm)";

// Quotes a value that holds a comma, double quote, semicolon, CR or LF, or
// that begins or ends with white space (double quotes doubled); other values
// unchanged.
std::string csv_field(std::string_view value);

// Every character that is neither a letter nor a digit (Unicode) becomes "-".
std::string sanitize_file_name(std::string_view name);

// The part of a text before its first space, "#", "/" or "?".
std::string cut_at_url_delimiter(std::string_view text);

// The group id of a group link, or a bare id; none otherwise.
std::optional<std::string> parse_group_url(std::string_view text);

// The export file's bytes: byte-order mark, header, one row per group, CR LF
// after every line.
std::string groups_csv(const std::vector<records::FbGroup>& groups);

// "nhom-facebook-{name part}-{%Y%m%d-%H%M at UTC+7}.csv".
std::string groups_csv_name(std::string_view account_name, std::int64_t now_secs);

// The distinct groups of an imported file's text (already decoded), in file
// order.
std::vector<records::FoundGroup> parse_groups_text(std::string_view text);

// fb_export_groups: the full path of the file written into out_dir.
runtime::Result<std::string> export_groups(app::AppState& state, std::string_view account_id,
                                           std::string_view out_dir);

// fb_import_groups: merges the file's groups with source "import"; emits
// "fb-groups-changed". The file is read and parsed on the blocking pool and
// the groups are merged kImportBatchGroups at a time, each batch in its own
// transaction, so a long list never holds the database for long. Each batch
// first makes sure the account is still there, and stops the import with
// friends::kAccountRemovedDuringImport when it is not. A failed batch leaves
// the batches before it merged, and its error then says how many groups
// they added; "fb-groups-changed" is emitted on failure too.
inline constexpr std::size_t kImportBatchGroups = 5000;
asio::awaitable<runtime::Result<records::GroupAddResult>> import_groups(app::AppState& state,
                                                                        std::string account_id, std::string path);

} // namespace facebook
