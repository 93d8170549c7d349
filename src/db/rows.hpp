#pragma once
// Shared reading and writing rules of stored values.
#include <string>
#include <string_view>
#include <vector>

namespace db {

// A JSON array of texts; any other text (not JSON, an object, an array
// holding a non-text) reads as the empty list.
std::vector<std::string> parse_string_list(std::string_view text);

// The compact JSON array text of a list ("[]" when empty, and "[]" should
// the list not be writable as JSON).
std::string string_list_json(const std::vector<std::string>& list);

// Room in a JSON list text that holds its first row for `rows` rows of that
// size: a list of megabytes is then not copied again at every doubling.
// Room never written costs no memory.
inline void reserve_rows(std::string& out, std::size_t rows) {
  if (out.capacity() < rows * out.size()) out.reserve(rows * out.size());
}

} // namespace db
