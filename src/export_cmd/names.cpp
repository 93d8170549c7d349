// File and folder names of the exports, and the members file.
#include <unordered_set>

#include "export_cmd/export_cmd.hpp"
#include "export_cmd/detail.hpp"
#include "runtime/csv.hpp"
#include "runtime/files.hpp"
#include "runtime/text.hpp"
#include "runtime/time.hpp"

namespace export_cmd {
namespace {

// Turns display names into usable file names and member rows into CSV text. A name is cleaned by
// character in safe_file_part, then shortened by bytes in fitted_part once the prefix and suffix
// are known. For the CSV, each cell passes through put_cell, and the finished text is handed to an
// atomic write in one piece.
constexpr std::size_t kNameChars = 60;
constexpr std::string_view kFallbackName = "conversation";
// Lets spreadsheet programs recognise the file as UTF-8, so the Vietnamese letters show correctly.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kHeader = "STT,Tên,User ID,Vai trò,Bạn bè,Ghi chú,Nhóm,Nhóm ID,Avatar";

bool kept_as_is(char32_t c) {
  return c == U' ' || c == U'-' || c == U'.' || c == U'_' || runtime::text::is_alphanumeric(c);
}

bool stripped(char32_t c) { return c == U' ' || c == U'.' || c == U'_'; }

// The semicolon is included because spreadsheets in some regional settings split columns on it.
bool needs_quotes(std::string_view cell) { return cell.find_first_of(",;\"\r\n") != std::string_view::npos; }

// Guarded first (a name such as "=HYPERLINK(...)" stays text in a
// spreadsheet), then quoted when needed.
void put_cell(std::string& out, std::string_view raw) {
  const std::string guarded = runtime::csv::guard_cell(raw);
  const std::string_view cell = guarded;
  if (!needs_quotes(cell)) {
    out += cell;
    return;
  }
  out.push_back('"');
  for (char ch : cell) {
    // A quote inside a quoted cell is doubled: a "b" is written as "a ""b""".
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
}

std::string_view role_label(std::string_view role) {
  if (role == "owner") return "Trưởng nhóm";
  if (role == "admin") return "Phó nhóm";
  return "Thành viên";
}

// The own row is tested first, so it keeps its note even when its name is empty.
std::string_view note_of(const records::GroupMember& m) {
  if (m.me) return "Tôi";
  if (m.name.empty()) return "Chỉ có ID (Zalo không hiện tên)";
  return "";
}

} // namespace

std::string safe_file_part(std::string_view text) {
  std::u32string out;
  bool in_run = false;
  for (char32_t c : runtime::text::to_u32(text)) {
    if (kept_as_is(c)) {
      out.push_back(c);
      // A kept character ends the run, so separate runs each get their own "_": "A/B**C" becomes
      // "A_B_C".
      in_run = false;
    } else if (!in_run) {
      out.push_back(U'_');
      in_run = true;
    }
  }
  std::size_t b = 0, e = out.size();
  while (b < e && stripped(out[b])) ++b;
  while (e > b && stripped(out[e - 1])) --e;
  std::u32string_view core(out.data() + b, e - b);
  // Counted on decoded characters, so the cut cannot split a UTF-8 sequence.
  if (core.size() > kNameChars) core = core.substr(0, kNameChars);
  if (core.empty()) return std::string(kFallbackName);
  return runtime::text::to_utf8(core);
}

// The result is a view into `part` and must be copied while that text lives. rest_bytes must not
// exceed kNameMaxBytes, as the unsigned subtraction would wrap.
std::string_view fitted_part(std::string_view part, std::size_t rest_bytes) {
  return runtime::files::cut_to_bytes(part, runtime::files::kNameMaxBytes - rest_bytes);
}

std::string stamp(std::int64_t unix_secs) { return runtime::vn_format(unix_secs, "%Y-%m-%d_%H%M"); }

std::filesystem::path members_file_name(const std::filesystem::path& folder, std::string_view group_name,
                                        std::int64_t now_secs) {
  const std::string head = "members_";
  const std::string tail = "_" + stamp(now_secs) + ".csv";
  // The prefix takes 8 bytes and a tail such as "_2024-01-31_0905.csv" takes 20, which leaves 227
  // of the 255 bytes for the group name.
  return folder / (head + std::string(fitted_part(safe_file_part(group_name), head.size() + tail.size())) + tail);
}

std::string members_csv(std::string_view group_name, std::string_view group_id,
                        const std::vector<records::GroupMember>& rows) {
  std::string out;
  out.reserve(128 + rows.size() * 96);
  out += kBom;
  out += kHeader;
  out += "\r\n";
  std::uint64_t n = 0;
  for (const auto& m : rows) {
    // Kept in a named local because the cells below are views and would outlive a temporary.
    const std::string pos = std::to_string(++n);
    const std::string_view cells[] = {
        pos,        m.name,     m.uid ? std::string_view(*m.uid) : std::string_view(),
        role_label(m.role),     m.is_friend ? "Có" : "Không",
        note_of(m), group_name, group_id,
        m.avatar ? std::string_view(*m.avatar) : std::string_view(),
    };
    bool first = true;
    for (auto cell : cells) {
      if (!first) out.push_back(',');
      first = false;
      put_cell(out, cell);
    }
    out += "\r\n";
  }
  return out;
}

Result<void> write_members_csv(const std::filesystem::path& path, std::string_view group_name,
                               std::string_view group_id, const std::vector<records::GroupMember>& rows) {
  return runtime::files::write_atomic(path, members_csv(group_name, group_id, rows));
}

std::vector<records::GroupMember> members_to_rows(std::vector<records::GroupMember> members) {
  // The CSV export does not use this filter, so its file keeps nameless rows, rows without a uid
  // and the account's own row.
  std::erase_if(members, [](const records::GroupMember& m) { return !m.uid || m.name.empty() || m.me; });
  return members;
}

} // namespace export_cmd
