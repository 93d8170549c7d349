#pragma once
// Unicode-aware text helpers (ICU underneath). "Characters" are code points.
#include <cstddef>
#include <string>
#include <string_view>

namespace runtime::text {

// Trims characters of the Unicode White_Space set at both ends (U+3000,
// U+00A0, U+2028, U+0085 ... are trimmed; U+200B and U+FEFF are not).
// Invalid bytes are never trimmed.
std::string trim(std::string_view s);
std::string trim_start(std::string_view s);
std::string trim_end(std::string_view s);
bool is_white_space(char32_t c);

// Full Unicode lower-casing (root locale; final sigma handled; invalid bytes
// become U+FFFD).
std::string to_lower(std::string_view s);

// Unicode Alphabetic property; Numeric is the general categories Nd, Nl, No.
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);

// The first n characters (code points) of a UTF-8 text, as its original
// bytes. A maximal invalid subsequence counts as one character.
std::string take_chars(std::string_view s, std::size_t n);
// Number of characters (code points; an invalid subsequence counts as one).
std::size_t char_count(std::string_view s);

// Whether s is valid UTF-8.
bool is_valid_utf8(std::string_view s);
// Decodes bytes as UTF-8, one U+FFFD per maximal invalid subsequence.
std::string decode_utf8_lossy(std::string_view bytes);
// Removes one leading byte-order mark (EF BB BF).
std::string_view strip_bom(std::string_view s);
// Removes every U+FEFF at the very start.
std::string_view strip_leading_feff(std::string_view s);
// An imported text file's bytes as text: lossy UTF-8 (decode_utf8_lossy),
// then every U+FEFF at the very start removed.
std::string import_text(std::string_view bytes);

// Code points of a UTF-8 text (invalid bytes read as U+FFFD) and back.
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// Text written into a page script as a JSON string literal, with quotes;
// quotes, backslashes, control characters, U+2028 and U+2029 escaped, and
// '<' written \u003c (so "</script>" or "<!--" stay inert in any context);
// invalid UTF-8 replaced by U+FFFD. Valid JSON and valid JavaScript.
std::string js_string(std::string_view s);

// Text written into HTML (element content or a quoted attribute): '&', '<',
// '>' and '"' as character references; everything else as it is.
std::string html_escape(std::string_view s);

} // namespace runtime::text
