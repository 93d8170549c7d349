#include "friends/members_file.hpp"

#include "runtime/csv.hpp"
#include "runtime/files.hpp"
#include "runtime/text.hpp"

namespace friends {
namespace {

namespace text = runtime::text;

bool blank(std::string_view s) { return text::trim(s).empty(); }

// Lines at LF, one CR before each LF removed.
template <class F>
void for_each_line(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i <= s.size()) {
    auto nl = s.find('\n', i);
    std::string_view line = s.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
}

std::optional<std::size_t> column_of(const std::vector<std::string>& cells,
                                     std::initializer_list<std::string_view> words) {
  for (std::size_t i = 0; i < cells.size(); ++i)
    for (auto w : words)
      if (cells[i] == w) return i;
  return std::nullopt;
}

// The cell of a column, without the apostrophe that the members export puts
// before a formula-like cell; none when the line has no such cell.
std::optional<std::string_view> cell(const std::vector<std::string>& cells, std::optional<std::size_t> col) {
  if (!col || *col >= cells.size()) return std::nullopt;
  return runtime::csv::unguard_cell(cells[*col]);
}

} // namespace

bool is_sep_line(std::string_view line) {
  if (line.size() < 4) return false;
  auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return low(line[0]) == 's' && low(line[1]) == 'e' && low(line[2]) == 'p' && line[3] == '=';
}

std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        cur.push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == ',' && !quoted) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(std::move(cur));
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
  return text::import_text(*bytes);
}

runtime::Result<MembersCsv> parse_members_csv(std::string_view content) {
  std::vector<std::string_view> lines;
  for_each_line(content, [&](std::string_view l) {
    if (!blank(l)) lines.push_back(l);
  });
  std::size_t at = 0;
  if (at < lines.size() && is_sep_line(lines[at])) ++at;
  if (at >= lines.size()) return std::unexpected(std::string("file csv trống"));

  std::vector<std::string> header = split_csv_line(lines[at++]);
  for (auto& h : header) h = text::to_lower(text::trim(h));
  const auto uid_col = column_of(header, {"id", "uid", "userid", "user id"});
  const auto name_col = column_of(header, {"ten", "tên", "name"});
  const auto friend_col = column_of(header, {"ban be", "friend", "isfriend", "bạn bè"});
  const auto note_col = column_of(header, {"note", "ghi chu", "ghi chú"});
  const auto gid_col = column_of(header, {"nhom id", "groupid", "nhóm id", "group id"});
  const auto gname_col = column_of(header, {"nhom", "nhóm", "group"});
  if (!uid_col) return std::unexpected(std::string("file csv thiếu cột 'User ID'"));

  MembersCsv out;
  out.rows.reserve(lines.size() - at);
  for (; at < lines.size(); ++at) {
    const auto cells = split_csv_line(lines[at]);
    MemberRow row;
    if (auto c = cell(cells, uid_col)) row.uid = text::trim(*c);
    if (auto c = cell(cells, friend_col)) {
      const auto v = text::to_lower(text::trim(*c));
      row.is_friend = v == "1" || v == "co" || v == "có" || v == "yes" || v == "true";
    }
    if (!out.group_id) {
      if (auto c = cell(cells, gid_col)) {
        auto v = text::trim(*c);
        if (!v.empty()) out.group_id = std::move(v);
      }
    }
    if (out.group_name.empty()) {
      if (auto c = cell(cells, gname_col)) out.group_name = text::trim(*c);
    }
    if (auto c = cell(cells, name_col)) row.name = text::trim(*c);
    if (auto c = cell(cells, note_col)) row.is_me = text::trim(*c) == "Tôi";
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
