/*
 * Converts string lists to and from the JSON array text stored in TEXT columns.
 */
#include "db/rows.hpp"

#include <nlohmann/json.hpp>

namespace db {

std::vector<std::string> parse_string_list(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!v.is_array()) return {};
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::string string_list_json(const std::vector<std::string>& list) {
  try {
    // dump() throws when a string is not valid UTF-8, which is how the fallback below is reached.
    return nlohmann::json(list).dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

} // namespace db
