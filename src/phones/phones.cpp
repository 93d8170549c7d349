#include "phones/phones.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <unordered_set>

#include "friends/members_file.hpp"
#include "runtime/text.hpp"

namespace phones {
namespace {

namespace text = runtime::text;

constexpr std::array<std::string_view, 10> kPhoneWords = {
    "sđt", "sdt", "số điện thoại", "so dien thoai", "điện thoại", "dien thoai", "phone", "mobile", "tel", "số"};
constexpr std::array<std::string_view, 9> kNameWords = {
    "tên", "ten", "name", "họ tên", "ho ten", "họ và tên", "ho va ten", "khách", "khach"};

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

// Unicode trim with an ASCII fast path (most cells are plain ASCII).
std::string_view trim_view(std::string_view s, std::string& scratch) {
  bool ascii_edges = (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 &&
                                    static_cast<unsigned char>(s.back()) < 0x80));
  if (ascii_edges) {
    std::size_t b = 0, e = s.size();
    while (b < e && ascii_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
    // A non-ASCII white space may sit right inside the ASCII edge.
    if (b == e || (static_cast<unsigned char>(s[b]) < 0x80 && static_cast<unsigned char>(s[e - 1]) < 0x80))
      return s.substr(b, e - b);
  }
  scratch = text::trim(s);
  return scratch;
}

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// A cell of a data line: white space, then apostrophes, trimmed at both ends.
std::string data_cell(std::string_view raw) {
  std::string scratch;
  return std::string(trim_char(trim_view(raw, scratch), '\''));
}

bool starts_with_any(std::string_view s, auto const& words) {
  for (auto w : words)
    if (s.starts_with(w)) return true;
  return false;
}

bool has_letter(std::string_view s) {
  for (char32_t c : text::to_u32(s))
    if ((c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || text::is_alphabetic(c)) return true;
  return false;
}

} // namespace

std::string ascii_digits_only(std::string_view s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d.push_back(c);
  return d;
}

std::optional<std::string> normalize_phone(std::string_view s) {
  std::string d = ascii_digits_only(s);
  if (d.size() == 11 && d.starts_with("84")) d = "0" + d.substr(2);
  else if (d.size() == 9 && d[0] != '0') d = "0" + d;
  if (d.size() != 10 || d[0] != '0' || d[1] == '0') return std::nullopt;
  return d;
}

runtime::Result<PhoneList> parse_phone_list(std::string_view content) {
  content = text::strip_leading_feff(content);

  // Non-blank lines, trimmed.
  std::vector<std::string_view> lines;
  std::deque<std::string> owned;  // lines whose trim needed a copy (stable addresses)
  std::size_t i = 0;
  while (i <= content.size()) {
    const auto nl = content.find('\n', i);
    std::string_view line =
        content.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string scratch;
    auto t = trim_view(line, scratch);
    if (!t.empty()) {
      if (!scratch.empty() && t.data() == scratch.data()) {
        owned.push_back(std::move(scratch));
        lines.push_back(owned.back());
      } else {
        lines.push_back(t);
      }
    }
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }

  std::size_t at = 0;
  if (at >= lines.size()) return std::unexpected(std::string("file csv trống"));
  if (friends::is_sep_line(lines[at])) {
    ++at;
    if (at >= lines.size()) return std::unexpected(std::string("file csv trống"));
  }

  std::vector<std::string> head = friends::split_csv_line(lines[at]);
  for (auto& h : head) {
    std::string scratch;
    h = text::to_lower(trim_char(trim_view(h, scratch), '"'));
  }
  std::optional<std::size_t> phone_col, name_col;
  for (std::size_t k = 0; k < head.size() && !phone_col; ++k)
    if (starts_with_any(head[k], kPhoneWords)) phone_col = k;
  bool header = false;
  if (phone_col) {
    header = true;
    for (std::size_t k = 0; k < head.size() && !name_col; ++k)
      if (starts_with_any(head[k], kNameWords)) name_col = k;
  } else {
    phone_col = 0;
    if (head.size() >= 2) name_col = 1;
    header = !normalize_phone(head[0]) && has_letter(head[0]);
  }
  if (header) ++at;

  PhoneList out;
  out.entries.reserve(lines.size() - at);
  // A normalised phone is ten digits: kept as a number, the set of phones
  // seen stays small and quick for lists of millions of lines.
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(lines.size() - at);
  for (; at < lines.size(); ++at) {
    const auto cells = friends::split_csv_line(lines[at]);
    const std::string phone_cell = *phone_col < cells.size() ? data_cell(cells[*phone_col]) : std::string();
    auto phone = normalize_phone(phone_cell);
    if (!phone) {
      ++out.invalid;
      continue;
    }
    if (!seen.insert(std::stoull(*phone)).second) continue;
    std::string name;
    if (name_col && *name_col < cells.size()) name = data_cell(cells[*name_col]);
    out.entries.push_back({std::move(*phone), std::move(name)});
  }
  return out;
}

runtime::Result<records::PhoneImportResult> import_phone_targets(const std::string& path) {
  auto content = friends::read_import_text(path);
  if (!content) return std::unexpected(std::move(content.error()));
  auto list = parse_phone_list(*content);
  if (!list) return std::unexpected(std::move(list.error()));
  if (list->entries.empty())
    return std::unexpected(std::string("File không có số điện thoại hợp lệ (10 số, bắt đầu bằng 0)"));
  return records::PhoneImportResult{std::move(list->entries), list->invalid};
}

} // namespace phones
