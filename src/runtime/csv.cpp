/*
 * Splits CSV text into records, guesses the separator and protects cells that a spreadsheet would
 * take for formulas. RecordReader::next() walks the text once per record and goes back only when a
 * quote turns out not to close. separator_of() runs the same reader on a single line, so a
 * separator inside quotes does not count. Each cell remembers which part of its text was quoted,
 * and trimmed() uses that to keep quoted blanks.
 */
#include "runtime/csv.hpp"

#include <algorithm>

#include "runtime/text.hpp"

namespace runtime::csv {

bool looks_like_formula(std::string_view cell) {
  // Leading apostrophes are skipped so that an already guarded cell still counts: "'=1" is a
  // formula here, while "'" alone and " =1" are not.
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

// unguard_cell() undoes this exactly. "=1" becomes "'=1", and a cell that already reads "'=1"
// becomes "''=1", so one apostrophe is taken off again; "'abc" passes both ways unchanged.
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
  // Both bounds are forced into the text, with from no greater than to, as clamp and the substr
  // lengths need. For two blanks, a quoted " a " and two blanks the range is 2 to 5, and " a "
  // remains.
  const std::size_t from = std::min(cell.quoted_from, t.size());
  const std::size_t to = std::clamp(cell.quoted_to, from, t.size());
  std::string out = text::trim_start(t.substr(0, from));
  out += t.substr(from, to - from);
  out += text::trim_end(t.substr(to));
  return out;
}

bool is_sep_line(std::string_view line) {
  if (line.size() < 4) return false;
  auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return low(line[0]) == 's' && low(line[1]) == 'e' && low(line[2]) == 'p' && line[3] == '=';
}

namespace {

// The first line of the text from `at` on that holds more than spaces and
// tabs; `at` moves past its line end.
std::string_view next_filled_line(std::string_view text, std::size_t& at) {
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view line = text.substr(at, end - at);
    // At the end of the text this puts at one past the size, which ends the loop and makes a
    // further call return an empty line.
    at = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) return line;
  }
  return {};
}

std::size_t cells_with(std::string_view line, char sep) {
  RecordReader reader(line, {.sep = sep});
  Record rec;
  return reader.next(rec) ? rec.cells.size() : 0;
}

} // namespace

char separator_of(std::string_view text) {
  std::size_t at = 0;
  std::string_view line = next_filled_line(text, at);
  if (const auto b = line.find_first_not_of(" \t"); b != std::string_view::npos && is_sep_line(line.substr(b))) {
    // A quote, a blank, a non-ASCII byte or nothing after "sep=" names no separator; the next
    // filled line is then used for the guess.
    const std::string_view named = line.substr(b + 4);
    if (!named.empty() && named[0] != '"' && named[0] != ' ' && static_cast<unsigned char>(named[0]) < 0x80)
      return named[0];
    line = next_filled_line(text, at);
  }
  // The order decides ties: "a;b,c" gives a comma. The line "a,b";c with its quotes is one cell
  // for a comma and two for a semicolon, so the semicolon wins.
  for (char sep : {',', ';', '\t'})
    if (cells_with(line, sep) > 1) return sep;
  return ',';
}

bool RecordReader::closes_cleanly(std::size_t from) {
  // Any start between the last one and the quote found gives the same answer, so a cell of many
  // lines is not scanned again at each line end. Without a closing quote, the remembered range
  // reaches the end of the text.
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
    // Blanks may follow the closing quote, but a tab that is the separator must stop the skip, as
    // it ends the cell.
    std::size_t j = quote + 1;
    while (j < text_.size() && (text_[j] == ' ' || text_[j] == '\t') && text_[j] != dialect_.sep) ++j;
    clean = j == text_.size() || text_[j] == dialect_.sep || text_[j] == '\r' || text_[j] == '\n';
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
  const char sep = dialect_.sep;
  std::size_t used = 0;
  // Reuses the cells of the caller's record and their buffers. Adding a cell can move the vector's
  // storage, so cur must be set anew from each call.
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
  // The open quote, and the cell as it stood before it: a quote still open
  // at the line end is taken back and kept as a character.
  std::size_t open_at = 0, open_size = 0, open_from = std::string::npos, open_to = 0;
  std::size_t end = size, next = size;
  for (std::size_t i = start;; ++i) {
    const bool at_end = i == size;
    // The end of the text acts as a line break, so a last record without one is finished by the
    // same path.
    const char c = at_end ? '\n' : text_[i];
    if (c == '\n' || c == '\r') {
      if (quoted) {
        if (!at_end && dialect_.quoted_lines && may_span && closes_cleanly(i + 1)) {
          cur->text.push_back(c);
          continue;
        }
        // Going back to the quote reads the rest as plain text: a"b,c gives the cells a"b and c.
        // Each return passes one more quote, so the loop ends.
        cur->text.resize(open_size);
        cur->quoted_from = open_from;
        cur->quoted_to = open_to;
        cur->text.push_back('"');
        quoted = false;
        leading = false;
        i = open_at;
        continue;
      }
      end = i;
      // CR LF counts as one line end. A final line end yields no extra record, but an empty line
      // yields a record with one empty cell.
      next = at_end ? size : i + (c == '\r' && i + 1 < size && text_[i + 1] == '\n' ? 2 : 1);
      break;
    }
    if (c == '"') {
      if (!quoted) {
        quoted = true;
        may_span = leading;
        leading = false;
        open_at = i;
        open_size = cur->text.size();
        open_from = cur->quoted_from;
        open_to = cur->quoted_to;
        // Only the first quote sets the start while each closing quote moves the end, so "a" b "c"
        // is covered from 0 to 5.
        if (cur->quoted_from == std::string::npos) cur->quoted_from = cur->text.size();
      } else if (i + 1 < size && text_[i + 1] == '"') {
        cur->text.push_back('"');
        ++i;
      } else {
        quoted = false;
        cur->quoted_to = cur->text.size();
      }
    } else if (c == sep && !quoted) {
      cur = &fresh_cell();
      leading = true;
    } else {
      if (c != ' ' && c != '\t') leading = false;
      cur->text.push_back(c);
    }
  }
  // Drops cells left over from a longer record read into the same object.
  out.cells.resize(used);
  out.source = text_.substr(start, end - start);
  pos_ = next;
  return true;
}

} // namespace runtime::csv
