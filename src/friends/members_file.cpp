#include "friends/members_file.hpp"

#include "runtime/csv.hpp"
#include "runtime/files.hpp"
#include "runtime/text.hpp"

namespace friends {
namespace {

namespace text = runtime::text;

bool blank(std::string_view s) { return text::trim(s).empty(); }

std::optional<std::size_t> column_of(const std::vector<std::string>& cells,
                                     std::initializer_list<std::string_view> words) {
  for (std::size_t i = 0; i < cells.size(); ++i)
    for (auto w : words)
      if (cells[i] == w) return i;
  return std::nullopt;
}

// A cell of a column, trimmed (white space inside quotes stays), without the
// apostrophe that the members export puts before a formula-like cell; none
// when the line has no such cell.
std::optional<std::string> cell(const runtime::csv::Record& rec, std::optional<std::size_t> col) {
  if (!col || *col >= rec.cells.size()) return std::nullopt;
  return std::string(runtime::csv::unguard_cell(runtime::csv::trimmed(rec.cells[*col])));
}

} // namespace

std::vector<std::string> split_csv_line(std::string_view line) {
  runtime::csv::RecordReader reader(line);
  runtime::csv::Record rec;
  if (!reader.next(rec)) return {std::string()};
  std::vector<std::string> out;
  out.reserve(rec.cells.size());
  for (auto& c : rec.cells) out.push_back(std::move(c.text));
  return out;
}

runtime::Result<std::string> read_import_text(const std::string& path) {
  auto bytes = runtime::files::read_regular_file(path, kImportMaxBytes);
  if (!bytes) {
    switch (bytes.error().kind) {
      case runtime::files::ReadFailure::NotRegular: return std::unexpected(std::string(kNotAFile));
      case runtime::files::ReadFailure::TooLarge: return std::unexpected(std::string(kFileTooLarge));
      default: return std::unexpected("đọc file: " + bytes.error().message);
    }
  }
  std::string& content = *bytes;
  std::size_t bom = 0;
  while (content.compare(bom, 3, "\xEF\xBB\xBF") == 0) bom += 3;
  content.erase(0, bom);
  if (content.find('\0') != std::string::npos || !text::is_valid_utf8(content))
    return std::unexpected(std::string(kNotText));
  return std::move(content);
}

runtime::Result<MembersCsv> parse_members_csv(std::string_view content) {
  // Read line by line: a quote never carries a cell over a line end.
  runtime::csv::RecordReader reader(content, {.sep = runtime::csv::separator_of(content)});
  runtime::csv::Record rec;
  auto next_filled = [&] {
    while (reader.next(rec))
      if (!blank(rec.source)) return true;
    return false;
  };
  if (!next_filled()) return std::unexpected(std::string("file csv trống"));
  if (runtime::csv::is_sep_line(rec.source) && !next_filled()) return std::unexpected(std::string("file csv trống"));

  std::vector<std::string> header;
  for (const auto& c : rec.cells) header.push_back(text::to_lower(runtime::csv::trimmed(c)));
  const auto uid_col = column_of(header, {"id", "uid", "userid", "user id"});
  const auto name_col = column_of(header, {"ten", "tên", "name"});
  const auto friend_col = column_of(header, {"ban be", "friend", "isfriend", "bạn bè"});
  const auto note_col = column_of(header, {"note", "ghi chu", "ghi chú"});
  const auto gid_col = column_of(header, {"nhom id", "groupid", "nhóm id", "group id"});
  const auto gname_col = column_of(header, {"nhom", "nhóm", "group"});
  if (!uid_col) return std::unexpected(std::string("file csv thiếu cột 'User ID'"));

  MembersCsv out;
  while (next_filled()) {
    MemberRow row;
    if (auto c = cell(rec, uid_col)) row.uid = std::move(*c);
    if (auto c = cell(rec, friend_col)) {
      const auto v = text::to_lower(*c);
      row.is_friend = v == "1" || v == "co" || v == "có" || v == "yes" || v == "true";
    }
    if (!out.group_id) {
      if (auto c = cell(rec, gid_col); c && !c->empty()) out.group_id = std::move(*c);
    }
    if (out.group_name.empty()) {
      if (auto c = cell(rec, gname_col)) out.group_name = std::move(*c);
    }
    if (auto c = cell(rec, name_col)) row.name = std::move(*c);
    if (auto c = cell(rec, note_col)) row.is_me = *c == "Tôi";
    out.rows.push_back(std::move(row));
  }
  return out;
}

runtime::Result<MembersCsv> read_members_csv(const std::string& path) {
  auto content = read_import_text(path);
  if (!content) return std::unexpected(std::move(content.error()));
  return parse_members_csv(*content);
}

bool is_member_uid(std::string_view uid) {
  if (uid.size() < 8) return false;
  for (char c : uid)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<records::MemberTarget> member_targets_from_rows(const std::vector<MemberRow>& rows,
                                                            std::string_view group_id,
                                                            std::string_view group_name) {
  std::vector<records::MemberTarget> out;
  for (const auto& r : rows) {
    if (r.is_me || !is_member_uid(r.uid)) continue;
    out.push_back({r.uid, r.name, std::string(group_id), std::string(group_name), r.is_friend});
  }
  return out;
}

runtime::Result<std::vector<records::MemberTarget>> import_member_targets(const std::string& path) {
  auto file = read_members_csv(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (!file->group_id)
    return std::unexpected(std::string(
        "File này không ghi nhóm (xuất từ bản cũ). Xuất lại danh sách thành viên rồi nhập lại"));
  const std::string group_name = file->group_name.empty() ? std::string("nhóm") : file->group_name;
  return member_targets_from_rows(file->rows, *file->group_id, group_name);
}

} // namespace friends
