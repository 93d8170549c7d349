#pragma once
// Direct JSON text for the long list replies (contacts, jobs, the friend
// queue): the rows are
// appended to one string without building a JSON tree. The text is byte for
// byte what runtime::dump(to_json_array(rows)) writes: same keys in the same
// order, compact, non-ASCII kept as UTF-8, control characters as \u00XX
// (except \b \f \n \r \t), invalid UTF-8 replaced by U+FFFD.
#include <string>
#include <string_view>
#include <vector>

#include "records/rows.hpp"

namespace records {

// A text as a quoted JSON string, escaped as the dump escapes it.
void append_json_string(std::string& out, std::string_view s);

// True when `text` is one JSON value written exactly as the dump writes its
// parsed value (compact, object keys in ascending byte order without
// repeats, integers only, only the escapes the dump uses). Such a text is
// its own re-serialisation; anything else (floats included) answers false
// and goes through the parser.
bool is_canonical_json(std::string_view text);

// The stored `raw` text as the JSON it holds: null when absent or not JSON.
void append_raw_json(std::string& out, const std::optional<std::string>& raw);

void append_json(std::string& out, const Contact& r);
void append_json(std::string& out, const Job& r);
void append_json(std::string& out, const FriendRequest& r);

std::string json_text(const std::vector<Contact>& rows);
std::string json_text(const std::vector<Job>& rows);

} // namespace records
