#include "runtime/csv.hpp"

#include <algorithm>

#include "runtime/text.hpp"

namespace runtime::csv {

bool looks_like_formula(std::string_view cell) {
  const auto at = cell.find_first_not_of('\'');
  if (at == std::string_view::npos) return false;
  switch (cell[at]) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

std::string guard_cell(std::string_view cell) {
  if (!looks_like_formula(cell)) return std::string(cell);
  std::string out;
  out.reserve(cell.size() + 1);
  out.push_back('\'');
  out += cell;
  return out;
}

std::string_view unguard_cell(std::string_view cell) {
  if (cell.starts_with('\'') && looks_like_formula(cell.substr(1))) cell.remove_prefix(1);
  return cell;
}

std::string trimmed(const Cell& cell) {
  if (cell.quoted_from == std::string::npos) return text::trim(cell.text);
  const std::string_view t = cell.text;
  const std::size_t from = std::min(cell.quoted_from, t.size());
  const std::size_t to = std::clamp(cell.quoted_to, from, t.size());
  std::string out = text::trim_start(t.substr(0, from));
  out += t.substr(from, to - from);
  out += text::trim_end(t.substr(to));
  return out;
}

bool RecordReader::closes_cleanly(std::size_t from) {
  if (memo_from_ != std::string::npos && from >= memo_from_ && from <= memo_quote_) return memo_clean_;
  // The first double quote that is not one of a pair closes the cell.
  std::size_t quote = text_.size();
  for (std::size_t i = text_.find('"', from); i != std::string_view::npos; i = text_.find('"', i)) {
    if (i + 1 < text_.size() && text_[i + 1] == '"') {
      i += 2;
      continue;
    }
    quote = i;
    break;
  }
  bool clean = false;
  if (quote < text_.size()) {
    std::size_t j = quote + 1;
    while (j < text_.size() && (text_[j] == ' ' || text_[j] == '\t')) ++j;
    clean = j == text_.size() || text_[j] == ',' || text_[j] == '\r' || text_[j] == '\n';
  }
  memo_from_ = from;
  memo_quote_ = quote;
  memo_clean_ = clean;
  return clean;
}

bool RecordReader::next(Record& out) {
  const std::size_t size = text_.size();
  if (pos_ >= size) return false;
  const std::size_t start = pos_;
  std::size_t used = 0;
  auto fresh_cell = [&]() -> Cell& {
    if (used == out.cells.size()) out.cells.emplace_back();
    Cell& c = out.cells[used++];
    c.text.clear();
    c.quoted_from = std::string::npos;
    c.quoted_to = 0;
    return c;
  };
  Cell* cur = &fresh_cell();
  bool quoted = false;
  bool leading = true;   // nothing but spaces or tabs in the cell so far
  bool may_span = false; // the open quote began the cell
  std::size_t end = size, next = size;
  for (std::size_t i = start; i < size; ++i) {
    const char c = text_[i];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
        may_span = leading;
        leading = false;
        if (cur->quoted_from == std::string::npos) cur->quoted_from = cur->text.size();
      } else if (i + 1 < size && text_[i + 1] == '"') {
        cur->text.push_back('"');
        ++i;
      } else {
        quoted = false;
        cur->quoted_to = cur->text.size();
      }
    } else if (c == ',' && !quoted) {
      cur = &fresh_cell();
      leading = true;
    } else if (c == '\n') {
      if (quoted && may_span && closes_cleanly(i + 1)) {
        cur->text.push_back('\n');
        continue;
      }
      end = i;
      next = i + 1;
      if (end > start && text_[end - 1] == '\r') {
        --end;
        if (!cur->text.empty() && cur->text.back() == '\r') cur->text.pop_back();
      }
      break;
    } else {
      if (c != ' ' && c != '\t') leading = false;
      cur->text.push_back(c);
    }
  }
  if (quoted) cur->quoted_to = cur->text.size(); // an open quote ends with the record
  out.cells.resize(used);
  out.source = text_.substr(start, end - start);
  pos_ = next;
  return true;
}

} // namespace runtime::csv
