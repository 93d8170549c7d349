#include "friends/members_file.hpp"

#include <algorithm>

#include "runtime/files.hpp"
#include "runtime/text.hpp"

namespace friends {
namespace {

namespace text = runtime::text;

// Whether the line ends inside quotes: every double quote switches quoting,
// and a pair inside quotes switches it twice.
bool quote_open_at_end(std::string_view line) {
  return line.find('"') != std::string_view::npos && std::ranges::count(line, '"') % 2 == 1;
}

// The most lines that one separator cuts into one same number of cells, two
// or more.
std::size_t lines_cut_alike(const std::vector<std::string_view>& lines, char sep) {
  std::vector<std::size_t> counts;
  runtime::csv::Record rec;
  for (auto line : lines) {
    runtime::csv::RecordReader reader(line, {.sep = sep});
    if (reader.next(rec) && rec.cells.size() > 1) counts.push_back(rec.cells.size());
  }
  std::ranges::sort(counts);
  std::size_t best = 0;
  for (std::size_t i = 0, j = 0; i < counts.size(); i = j) {
    while (j < counts.size() && counts[j] == counts[i]) ++j;
    best = std::max(best, j - i);
  }
  return best;
}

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

bool blank_line(std::string_view line) {
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return text::trim(line).empty();
    if (u != ' ' && (u < 0x09 || u > 0x0d)) return false;
  }
  return true;
}

char list_separator(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0, end = 0; at < text.size() && lines.size() < kSeparatorLines; at = end + 1) {
    // A line ends at LF, at CR, or at CR LF (an empty line, blank, after the CR).
    end = at;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view line = text.substr(at, end - at);
    if (blank_line(line)) continue;
    if (lines.empty()) {
      if (const auto b = line.find_first_not_of(" \t");
          b != std::string_view::npos && runtime::csv::is_sep_line(line.substr(b))) {
        const std::string_view named = line.substr(b + 4);
        if (!named.empty() && named[0] != '"' && named[0] != ' ' && static_cast<unsigned char>(named[0]) < 0x80)
          return named[0];
        continue;
      }
    }
    lines.push_back(line);
  }
  char best = ',';
  std::size_t most = 0;
  for (char sep : {',', ';', '\t'}) {
    if (const std::size_t n = lines_cut_alike(lines, sep); n > most) {
      best = sep;
      most = n;
    }
  }
  return best;
}

bool ListReader::next(Record& out) {
  while (pos_ < text_.size()) {
    if (text_[pos_] == '\n' || text_[pos_] == '\r') {
      ++pos_; // an empty line, or the LF of a CR LF
      continue;
    }
    start_ = pos_;
    pos_ += read_next_line(out);
    // Most lines begin with a letter or a digit.
    const auto first = out.source.empty() ? 0 : static_cast<unsigned char>(out.source.front());
    if ((first <= ' ' || first >= 0x80) && blank_line(out.source)) continue;
    if (is_entry_ && holds_quote(start_, pos_) && quote_open_at_end(out.source)) take_lines(out);
    return true;
  }
  return false;
}

std::size_t ListReader::read_next_line(Record& out) {
  const std::size_t at = pos_, size = text_.size();
  // The next LF and the next CR, each looked for again once passed.
  if (next_lf_ < at) next_lf_ = first_of('\n', at);
  if (next_cr_ < at) next_cr_ = first_of('\r', at);
  const std::size_t end = std::min(next_lf_, next_cr_);
  if (holds_quote(at, end)) return read_line(at, out);
  std::size_t used = 0;
  for (std::size_t from = at;;) {
    const std::size_t to = from + std::min(text_.substr(from, end - from).find(sep_), end - from);
    if (used == out.cells.size()) out.cells.emplace_back();
    auto& cell = out.cells[used++];
    cell.text.assign(text_.data() + from, to - from);
    cell.quoted_from = std::string::npos;
    cell.quoted_to = 0;
    if (to == end) break;
    from = to + 1;
  }
  out.cells.resize(used);
  out.source = text_.substr(at, end - at);
  if (end == size) return end - at;
  return end - at + (text_[end] == '\r' && end + 1 < size && text_[end + 1] == '\n' ? 2 : 1);
}

void ListReader::take_lines(Record& out) {
  for (std::size_t at = pos_; at < text_.size();) {
    const std::size_t length = read_line(at, scratch_);
    const bool entry = is_entry_(scratch_);
    at += length;
    if (!quote_open_at_end(scratch_.source)) {
      // The quote is still open after this line, which it would take in whole.
      if (entry) return;
      continue;
    }
    // The quote closes on this line. The lines are one record when it began
    // its cell and only the separator or the line end follows where it
    // closes, as spreadsheets write such a cell; and when the record is as
    // many entries as the first line and this one would be alone (the rest
    // of a row after a cell over several lines is an entry's shape too).
    const std::size_t alone = (is_entry_(out) ? 1 : 0) + (entry ? 1 : 0);
    const std::string_view lines = text_.substr(start_, at - start_);
    runtime::csv::RecordReader whole(lines, {.sep = sep_, .quoted_lines = true});
    if (whole.next(scratch_) && whole.position() == lines.size() && alone <= (is_entry_(scratch_) ? 1u : 0u)) {
      std::swap(out, scratch_);
      pos_ = at;
    }
    return;
  }
}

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
  ListReader reader(content, list_separator(content));
  runtime::csv::Record rec;
  if (!reader.next(rec)) return std::unexpected(std::string("file csv trống"));
  if (runtime::csv::is_sep_line(rec.source) && !reader.next(rec)) return std::unexpected(std::string("file csv trống"));

  std::vector<std::string> header;
  for (const auto& c : rec.cells) header.push_back(text::to_lower(runtime::csv::trimmed(c)));
  const auto uid_col = column_of(header, {"id", "uid", "userid", "user id"});
  const auto name_col = column_of(header, {"ten", "tên", "name"});
  const auto friend_col = column_of(header, {"ban be", "friend", "isfriend", "bạn bè"});
  const auto note_col = column_of(header, {"note", "ghi chu", "ghi chú"});
  const auto gid_col = column_of(header, {"nhom id", "groupid", "nhóm id", "group id"});
  const auto gname_col = column_of(header, {"nhom", "nhóm", "group"});
  if (!uid_col) return std::unexpected(std::string("file csv thiếu cột 'User ID'"));
  // A whole member line: the cells of the header, or more, and a usable id.
  reader.set_entry_shape([cells = rec.cells.size(), uid_col](const runtime::csv::Record& line) {
    if (line.cells.size() < cells) return false;
    const auto uid = cell(line, uid_col);
    return uid && is_member_uid(*uid);
  });

  MembersCsv out;
  while (reader.next(rec)) {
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
