#pragma once
// Shared reading and writing rules of stored values.
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/json_text.hpp"

namespace db {

// A JSON array of texts; any other text (not JSON, an object, an array
// holding a non-text) reads as the empty list.
std::vector<std::string> parse_string_list(std::string_view text);

// The compact JSON array text of a list ("[]" when empty, and "[]" should
// the list not be writable as JSON).
std::string string_list_json(const std::vector<std::string>& list);

// The JSON array text of the rows `s` gives, each read by `read` and
// written by records::append_json. Room for `rows` rows of the first row's
// size is taken at once, so a list of megabytes is not copied again at every
// doubling; room never written costs no memory.
template <class Read>
std::string json_rows(Stmt& s, Read&& read, std::size_t rows) {
  std::string out = "[";
  while (s.step()) {
    const bool first = out.size() == 1;
    if (!first) out.push_back(',');
    records::append_json(out, read(s));
    if (first && out.capacity() < rows * out.size()) out.reserve(rows * out.size());
  }
  out.push_back(']');
  return out;
}

} // namespace db
