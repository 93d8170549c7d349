#pragma once
// Cells of the CSV files the program writes for spreadsheet programs, and
// the reader of the CSV files it imports.
//
// A spreadsheet takes a cell that begins with "=", "+", "-", "@", a tab or a
// carriage return as a formula. Names and addresses in those files come
// from other people, so such a cell is written with an apostrophe in front,
// which spreadsheets show as text; the program's own readers take exactly
// that apostrophe off again. A cell that already begins with apostrophes
// before such a character gets one more, so that every text reads back as
// it was written.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace runtime::csv {

// Whether the cell, after any apostrophes at its start, begins with one of
// the formula characters.
bool looks_like_formula(std::string_view cell);

// The cell as written: one apostrophe in front when looks_like_formula.
std::string guard_cell(std::string_view cell);

// The cell as read back: the one apostrophe that guard_cell put in front
// taken off; any other cell unchanged.
std::string_view unguard_cell(std::string_view cell);

// ---- reading
//
// Cells are separated by commas; a double quote switches quoting on and off
// anywhere in a cell, and inside quotes two double quotes stand for one, a
// comma is text and so is a line break. A record ends at a line feed outside
// quotes (one carriage return before it is dropped) or at the end of the
// text.
//
// Files that are not quite CSV keep being read line by line: a line break
// stays inside a quoted cell only when the cell began with its quote (after
// white space at most) and a closing quote follows later that ends the cell
// (followed, after spaces or tabs, by a comma, a line end or the end of the
// text). Otherwise the line end ends the record and the open quote with it,
// as a lone stray quote never swallows the rest of a file.

// One cell as read: its text, and the part of it that stood between quotes,
// where white space is data and not padding.
struct Cell {
  std::string text;
  std::size_t quoted_from = std::string::npos; // npos: nothing in the cell was quoted
  std::size_t quoted_to = 0;
};

// The cell's text without white space (Unicode) at either end, except white
// space that stood inside quotes.
std::string trimmed(const Cell& cell);

struct Record {
  std::string_view source;  // the record's text, without its line end
  std::vector<Cell> cells;  // at least one
};

class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : text_(text) {}
  // Reads the next record into `out` (reusing its storage); false at the end
  // of the text. A text that ends with a line feed has no empty record after
  // it.
  bool next(Record& out);

 private:
  // Whether a quoted cell still open at the line end before `from` is closed
  // cleanly later on.
  bool closes_cleanly(std::size_t from);

  std::string_view text_;
  std::size_t pos_ = 0;
  // The last search for a closing quote: every line start from memo_from_ up
  // to memo_quote_ finds the same quote, so a file is searched once.
  std::size_t memo_from_ = std::string::npos;
  std::size_t memo_quote_ = 0;
  bool memo_clean_ = false;
};

} // namespace runtime::csv
