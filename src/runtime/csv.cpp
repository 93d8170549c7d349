#include "runtime/csv.hpp"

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

} // namespace runtime::csv
