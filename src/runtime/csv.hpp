#pragma once
// Cells of the CSV files the program writes for spreadsheet programs.
//
// A spreadsheet takes a cell that begins with "=", "+", "-", "@", a tab or a
// carriage return as a formula. Names and addresses in those files come
// from other people, so such a cell is written with an apostrophe in front,
// which spreadsheets show as text; the program's own readers take exactly
// that apostrophe off again. A cell that already begins with apostrophes
// before such a character gets one more, so that every text reads back as
// it was written.
#include <string>
#include <string_view>

namespace runtime::csv {

// Whether the cell, after any apostrophes at its start, begins with one of
// the formula characters.
bool looks_like_formula(std::string_view cell);

// The cell as written: one apostrophe in front when looks_like_formula.
std::string guard_cell(std::string_view cell);

// The cell as read back: the one apostrophe that guard_cell put in front
// taken off; any other cell unchanged.
std::string_view unguard_cell(std::string_view cell);

} // namespace runtime::csv
