#pragma once
// CSV reading shared by the imports: the line splitter, the whole-file read
// of an imported text file, and the group-members file with its turn into
// message recipients.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/replies.hpp"
#include "runtime/json.hpp"

namespace friends {

// Splits one line (without its line end) at commas outside double quotes;
// "" inside quotes is one quote, and a quote that does not close on the
// line is a character of its field. At least one field; fields are not
// trimmed.
std::vector<std::string> split_csv_line(std::string_view line);

// The largest list or CSV file an import reads (64 MiB, some five million
// phone numbers); a larger file is refused before it is read.
inline constexpr std::uint64_t kImportMaxBytes = 64ull * 1024 * 1024;
inline constexpr std::string_view kNotAFile = "đọc file: không phải tệp thông thường";
inline constexpr std::string_view kFileTooLarge = "đọc file: tệp lớn hơn 64 MB";
// An import whose account was removed while its rows went in.
inline constexpr std::string_view kAccountRemovedDuringImport =
    "Tài khoản đã bị xoá trong khi nhập danh sách; đã dừng nhập.";
inline constexpr std::string_view kNotText =
    "đọc file: tệp không phải văn bản UTF-8 (tệp nhị phân hoặc mã hoá khác); hãy chọn tệp CSV/TXT lưu dạng UTF-8";

// Reads a file the user chose whole, as text: byte-order marks at the start
// are dropped, and a file that holds a NUL byte or is not valid UTF-8 (a
// binary file picked by mistake, a spreadsheet saved in another encoding) is
// refused with kNotText before anything is made of it. Only a regular file
// of at most kImportMaxBytes is read. Failures: "đọc file: {system message}"
// (a folder among them), kNotAFile for a device or pipe, kFileTooLarge,
// kNotText.
runtime::Result<std::string> read_import_text(const std::string& path);

struct MemberRow {
  std::string uid;
  std::string name;
  bool is_friend = false;
  bool is_me = false;

  bool operator==(const MemberRow&) const = default;
};

struct MembersCsv {
  std::string group_name;
  std::optional<std::string> group_id;
  std::vector<MemberRow> rows;
};

// Parses the text of a members file (columns found by their header words).
runtime::Result<MembersCsv> parse_members_csv(std::string_view text);
// Reads and parses a members file.
runtime::Result<MembersCsv> read_members_csv(const std::string& path);

// The rows that can be messaged: not the account itself, and a uid of at
// least 8 ASCII digits. Friends stay, marked.
std::vector<records::MemberTarget> member_targets_from_rows(const std::vector<MemberRow>& rows,
                                                            std::string_view group_id,
                                                            std::string_view group_name);

// Command `import_member_targets`: a members file as recipients of a send.
runtime::Result<std::vector<records::MemberTarget>> import_member_targets(const std::string& path);

// Whether a member uid is usable: at least 8 characters, all ASCII digits.
bool is_member_uid(std::string_view uid);

} // namespace friends
