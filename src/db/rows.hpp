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

} // namespace db
