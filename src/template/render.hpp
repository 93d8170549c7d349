#pragma once
// The one message renderer: placeholders ({name}, {ngay}, ...) and spintax
// ({a|b|c}). Every message that leaves the program goes through it at the
// moment it is sent.
//
// The module is `template`; that word is reserved in C++, so the namespace
// carries a trailing underscore.
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/random.hpp"

namespace template_ {

// Renders `text` for the recipient `name`. Date, time and weekday are those
// of `now_secs` at UTC+7; one random draw per spintax group with options.
// Never fails.
std::string render_message_at(std::string_view text, std::string_view name, runtime::Random& rng,
                              std::int64_t now_secs);

// The same at the current time (db::now_secs, read once).
std::string render_message(std::string_view text, std::string_view name, runtime::Random& rng);

} // namespace template_
