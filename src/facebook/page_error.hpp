#pragma once
// The failure of waiting for a Facebook page or of loading an address in it.
#include <expected>
#include <string>

#include "runtime/json.hpp"

namespace facebook {

// Its text, and whether it came down to the page not answering the core in
// time (the text then holds the bridge's timeout text, whose hint is no sign
// of a login page).
struct PageError {
  std::string text;
  bool no_answer = false;
};
using CheckedStatus = std::expected<runtime::json, PageError>;

} // namespace facebook
