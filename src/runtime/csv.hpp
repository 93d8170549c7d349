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
// A line ends at a line feed, a carriage return alone (spreadsheets on the
// Mac write those) or the pair CR LF. Cells are separated by the file's
// separator; a double quote switches quoting on and off anywhere in a cell,
// and inside quotes two double quotes stand for one and the separator is
// text. A quote that is not closed on its own line is an ordinary character
// of the cell: a stray quote (an inch mark, a ditto mark, a name typed with
// one quote) never takes the cells after it, nor the next line.
//
// Lists people make (phone lists, members files) are read line by line. The
// group list reads back our own export, whose names may hold line breaks:
// with `quoted_lines`, a quoted cell runs on over line ends when it began
// with its quote (after white space at most) and a closing quote follows
// later that ends the cell (followed, after spaces or tabs, by the
// separator, a line end or the end of the text).

// How a file's text is cut into cells.
struct Dialect {
  char sep = ',';
  bool quoted_lines = false;
};

// Whether a line is the separator hint spreadsheet programs write ("sep="
// with the letters in any case, then the separator).
bool is_sep_line(std::string_view line);

// The separator of a file: the one a first "sep=" line names; otherwise ";"
// or a tab when the first non-blank line holds it outside quotes and holds
// no comma; otherwise the comma.
char separator_of(std::string_view text);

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
  explicit RecordReader(std::string_view text, Dialect dialect = {}) : text_(text), dialect_(dialect) {}
  // Reads the next record into `out` (reusing its storage); false at the end
  // of the text. A text that ends with a line end has no empty record after
  // it.
  bool next(Record& out);
  // Bytes of the text read so far.
  std::size_t position() const { return pos_; }

 private:
  // Whether a quoted cell still open at the line end before `from` is closed
  // cleanly later on.
  bool closes_cleanly(std::size_t from);

  std::string_view text_;
  Dialect dialect_;
  std::size_t pos_ = 0;
  // The last search for a closing quote: every line start from memo_from_ up
  // to memo_quote_ finds the same quote, so a file is searched once.
  std::size_t memo_from_ = std::string::npos;
  std::size_t memo_quote_ = 0;
  bool memo_clean_ = false;
};

} // namespace runtime::csv
