/*
 * Turns stored JSON text back into a JSON value for output, with null as the fallback.
 */
#include "records/rows.hpp"

namespace records {

runtime::ojson raw_json_value(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  auto parsed = runtime::parse_json(*text);
  // Text that does not parse costs this one value, not the whole record.
  if (!parsed) return nullptr;
  return runtime::to_ordered(*parsed);
}

} // namespace records
