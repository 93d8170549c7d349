#pragma once
// Unicode-aware text helpers (ICU underneath). "Characters" are code points.
#include <cstddef>
#include <string>
#include <string_view>

namespace runtime::text {

// Trims characters of the Unicode White_Space set at both ends.
std::string trim(std::string_view s);
std::string trim_start(std::string_view s);
std::string trim_end(std::string_view s);
bool is_white_space(char32_t c);

// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view s);

// Unicode Alphabetic / Numeric properties of one code point.
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);

// The first n characters (code points) of a UTF-8 text.
std::string take_chars(std::string_view s, std::size_t n);
// Number of characters (code points).
std::size_t char_count(std::string_view s);

// Whether s is valid UTF-8.
bool is_valid_utf8(std::string_view s);
// Decodes bytes as UTF-8, one U+FFFD per maximal invalid subsequence.
std::string decode_utf8_lossy(std::string_view bytes);
// Removes one leading byte-order mark (EF BB BF).
std::string_view strip_bom(std::string_view s);
// An imported text file's bytes as text: lossy UTF-8, leading BOM removed.
std::string import_text(std::string_view bytes);

// Code points of a UTF-8 text (invalid bytes read as U+FFFD) and back.
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// Text written into a page script as a JSON string literal, with quotes;
// quotes, backslashes, control characters, U+2028 and U+2029 escaped.
std::string js_string(std::string_view s);

} // namespace runtime::text
