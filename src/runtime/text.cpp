/*
 * Handles UTF-8 text one code point at a time, with ICU supplying character properties and
 * lower-casing. A single decoder drives trimming, counting, cutting, validation, lossy decoding
 * and script quoting, so these agree on where a character ends and how far an invalid sequence
 * reaches. The decoder always moves forward by at least one byte, which is what ends the loops
 * built on it. In the other direction, one encoder turns code points back into bytes.
 */
#include "runtime/text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace runtime::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One step of UTF-8 decoding at s[i]: the code point and the number of bytes
// read. An invalid sequence gives ok = false and the length of its maximal
// subpart (Unicode 15, section 3.9, "U+FFFD substitution of maximal
// subparts"), at least 1.
struct Step {
  char32_t cp;
  std::size_t len;
  bool ok;
};

// Needs i < s.size(). The lead byte fixes the number of continuation bytes and narrows the range
// of the second: E0 and F0 raise its lower bound to refuse overlong forms, ED lowers the upper
// bound to refuse surrogates, and F4 does so to refuse values above U+10FFFF.
inline Step decode_step(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
  else if (b0 == 0xE0) { need = 2; cp = b0 & 0x0F; lo = 0xA0; }
  else if (b0 >= 0xE1 && b0 <= 0xEC) { need = 2; cp = b0 & 0x0F; }
  else if (b0 == 0xED) { need = 2; cp = b0 & 0x0F; hi = 0x9F; }
  else if (b0 >= 0xEE && b0 <= 0xEF) { need = 2; cp = b0 & 0x0F; }
  else if (b0 == 0xF0) { need = 3; cp = b0 & 0x07; lo = 0x90; }
  else if (b0 >= 0xF1 && b0 <= 0xF3) { need = 3; cp = b0 & 0x07; }
  else if (b0 == 0xF4) { need = 3; cp = b0 & 0x07; hi = 0x8F; }
  else return {kReplacement, 1, false}; // 80..C1, F5..FF
  // On failure j is the number of bytes accepted so far, and the offending byte is not consumed.
  // For E2 82 41, 82 passes and 41 fails at j = 2, so the length is 2 and 'A' is decoded next on
  // its own.
  std::size_t j = 1;
  for (; j <= need; ++j) {
    if (i + j >= s.size()) return {kReplacement, j, false};
    const auto b = static_cast<unsigned char>(s[i + j]);
    const unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
    if (b < l || b > h) return {kReplacement, j, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

// Decodes the code point before position `end` (for trimming from the end);
// invalid bytes count as a non-space unit.
bool ends_with_space(std::string_view s, std::size_t end, std::size_t& start) {
  // Walk back to the start of the last code point (at most 4 bytes).
  std::size_t b = end;
  std::size_t back = 0;
  while (b > 0 && back < 4) {
    --b;
    ++back;
    const auto c = static_cast<unsigned char>(s[b]);
    if ((c & 0xC0) != 0x80) break;
  }
  auto st = decode_step(s, b);
  // The sequence must end exactly at `end`. With a space followed by a stray 80, the walk back
  // stops at the space, which decodes to length 1 instead of 2, so the stray byte is kept and
  // trimming stops. `start` is written only on success.
  if (!st.ok || b + st.len != end) return false;
  if (!is_white_space(st.cp)) return false;
  start = b;
  return true;
}

icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

} // namespace

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto st = decode_step(s, i);
    if (!st.ok || !is_white_space(st.cp)) break;
    i += st.len;
  }
  return std::string(s.substr(i));
}

std::string trim_end(std::string_view s) {
  std::size_t end = s.size();
  std::size_t start = 0;
  while (end > 0 && ends_with_space(s, end, start)) end = start;
  return std::string(s.substr(0, end));
}

std::string trim(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto st = decode_step(s, i);
    if (!st.ok || !is_white_space(st.cp)) break;
    i += st.len;
  }
  // Scanning back over the remainder alone means a text made up entirely of white space is already
  // empty here and the second loop does not run.
  std::string_view rest = s.substr(i);
  std::size_t end = rest.size();
  std::size_t start = 0;
  while (end > 0 && ends_with_space(rest, end, start)) end = start;
  return std::string(rest.substr(0, end));
}

std::string to_lower(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  // The root locale keeps the result independent of the machine's settings; under a Turkish
  // locale, 'I' would become a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

std::string take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Advances by whole steps, so the cut never falls inside a valid sequence; an n beyond the end
  // returns the whole text.
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += decode_step(s, i).len;
  return std::string(s.substr(0, i));
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += decode_step(s, i).len;
  return n;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto st = decode_step(s, i);
    if (!st.ok) return false;
    i += st.len;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Copy runs of valid sequences in one go.
    std::size_t run = i;
    // Declared outside the inner loop because its length is needed afterwards to step over the
    // invalid part. For 61 FF 62, the run stops at 1, "a" is copied, U+FFFD is added, and i
    // becomes 2, where "b" starts the next run.
    Step st{};
    while (run < bytes.size()) {
      st = decode_step(bytes, run);
      if (!st.ok) break;
      run += st.len;
    }
    out.append(bytes.substr(i, run - i));
    if (run >= bytes.size()) break;
    out += "\xEF\xBF\xBD";
    i = run + st.len;
  }
  return out;
}

std::string_view strip_bom(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

std::string_view strip_leading_feff(std::string_view s) {
  while (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

std::string import_text(std::string_view bytes) {
  std::string decoded = decode_utf8_lossy(bytes);
  std::string_view rest = strip_leading_feff(decoded);
  // The view points into the local `decoded`, so it has to be copied before returning.
  return std::string(rest);
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto st = decode_step(s, i);
    out.push_back(st.cp);
    i += st.len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them here keeps the
  // appended bytes valid whatever the caller passes.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For U+00E9, c >> 6 is 3 and the low six bits are 29 in hex, giving the bytes C3 A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::string js_string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    auto st = decode_step(s, i);
    i += st.len;
    const char32_t c = st.cp; // U+FFFD for invalid bytes
    // `continue` applies to the enclosing loop, so an escaped character skips the code below the
    // switch; the rest leave through `break` and reach it.
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\f': out += "\\f"; continue;
      case U'<': out += "\\u003c"; continue; // "</script>", "<!--" stay inert
      case 0x2028: out += "\\u2028"; continue;
      case 0x2029: out += "\\u2029"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    append_utf8(out, c);
  }
  out.push_back('"');
  return out;
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  // Working on bytes is enough: the four escaped characters are ASCII, and bytes of multi-byte
  // UTF-8 sequences are all 0x80 or above. The single pass also means the '&' of a reference just
  // written is not escaped again.
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(ch);
    }
  }
  return out;
}

} // namespace runtime::text
