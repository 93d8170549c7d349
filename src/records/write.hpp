#pragma once
#include <vector>

#include "runtime/json.hpp"

namespace records {

// A list of records as a JSON array, in the given order; each element is
// written by the record's own `to_json` (found by argument lookup).
template <class T>
runtime::ojson to_json_array(const std::vector<T>& rows) {
  runtime::ojson out = runtime::ojson::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

} // namespace records
