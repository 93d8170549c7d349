#include "runtime/page_json.hpp"

#include <optional>
#include <string>

namespace runtime {
namespace {

// The value of the four hex digits at `at`, or -1.
int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool is_high(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The text with every escape of a lone surrogate written as \ufffd; none when
// there is none. In JSON a backslash occurs only inside strings, each one
// starting an escape, so the escapes are walked from left to right.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  std::size_t i = text.find('\\');
  while (i != std::string_view::npos && i + 1 < text.size()) {
    std::size_t next = i + 2;
    bool lone = false;
    if (text[i + 1] == 'u') {
      const int u = hex4(text, i + 2);
      if (u >= 0) next = i + 6;
      if (is_high(u)) {
        const bool low_follows = next + 1 < text.size() && text[next] == '\\' && text[next + 1] == 'u' &&
                                 is_low(hex4(text, next + 2));
        if (low_follows) next += 6;
        else lone = true;
      } else if (is_low(u)) {
        lone = true;
      }
    }
    if (lone) {
      if (!out) out.emplace();
      out->append(text.substr(copied, i - copied));
      out->append("\\ufffd");
      copied = i + 6;
    }
    i = text.find('\\', next);
  }
  if (out) out->append(text.substr(copied));
  return out;
}

} // namespace

Result<json> parse_page_json(std::string_view text) {
  auto mended = replace_lone_surrogates(text);
  return parse_json(mended ? std::string_view(*mended) : text);
}

} // namespace runtime
