#pragma once
// Reading what a page sends. A page's engine writes a lone UTF-16 surrogate of
// a broken string (an emoji cut in two, a crafted name) as a \u escape, which
// strict JSON refuses, and with it the whole message.
#include <string_view>

#include "runtime/json.hpp"

namespace runtime {

// As parse_json, except that a \u escape of a lone surrogate (a high half not
// followed by a low half, or a low half alone) reads as U+FFFD.
Result<json> parse_page_json(std::string_view text);

} // namespace runtime
