// Text normalisation and keyword matching. Matching runs for every incoming
// message against every rule, so the common cases (ASCII, Vietnamese letters)
// stay off the allocation-heavy general path.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "autoreply/autoreply.hpp"
#include "records/rows.hpp"
#include "runtime/text.hpp"

namespace autoreply {
namespace {

namespace text = runtime::text;

struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0; // 0: not a valid sequence
};

// Decodes one UTF-8 sequence starting at s[i] (a lead byte >= 0x80).
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (i + len > s.size()) return {};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, len};
}

bool ascii_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

bool ascii_alnum(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// The general path: any input, invalid bytes included.
std::string normalize_slow(std::string_view s) {
  const std::u32string cps = text::to_u32(s);
  std::string joined;
  bool pending = false;
  for (char32_t cp : cps) {
    if (text::is_white_space(cp)) {
      pending = !joined.empty();
      continue;
    }
    if (pending) joined.push_back(' '), pending = false;
    text::append_utf8(joined, cp);
  }
  return text::to_lower(joined);
}

// Whether the character starting at byte i of a valid text is a letter or digit.
bool alnum_at(std::string_view t, std::size_t i) {
  const auto b = static_cast<unsigned char>(t[i]);
  if (b < 0x80) return ascii_alnum(b);
  const Decoded d = decode_at(t, i);
  return d.len != 0 && text::is_alphanumeric(d.cp);
}

// Whether the character ending just before byte i is a letter or digit.
bool alnum_before(std::string_view t, std::size_t i) {
  std::size_t start = i - 1;
  while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80 && i - start < 4) --start;
  return alnum_at(t, start);
}

bool keyword_matches(std::string_view mode, std::string_view t, std::string_view k) {
  if (mode == records::match_mode::kExact) return t == k;
  if (mode == records::match_mode::kStarts)
    return t.starts_with(k) && (t.size() == k.size() || !alnum_at(t, k.size()));
  // Whole-word contains: occurrences from left to right.
  for (std::size_t pos = t.find(k); pos != std::string_view::npos; pos = t.find(k, pos + 1)) {
    const std::size_t end = pos + k.size();
    const bool left = pos == 0 || !alnum_before(t, pos);
    const bool right = end == t.size() || !alnum_at(t, end);
    if (left && right) return true;
  }
  return false;
}

constexpr std::size_t kSplitCacheSize = 1024;

constexpr std::array<std::string_view, 26> kMediaPreviews{
    "gif",        "file",       "link",      "ảnh",        "video",          "tệp",
    "voice",      "[gif]",      "[file]",    "[link]",     "sticker",        "[video]",
    "[sticker]",  "vị trí",     "hình ảnh",  "[vị trí]",   "danh thiếp",     "cuộc gọi",
    "nhắc hẹn",   "bình chọn",  "[hình ảnh]", "[danh thiếp]", "tin nhắn thoại", "cuộc gọi video",
    "[tin nhắn thoại]", "cuộc gọi thoại",
};

} // namespace

std::string normalize_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      if (ascii_space(b)) {
        pending = !out.empty();
        continue;
      }
      if (pending) out.push_back(' '), pending = false;
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      continue;
    }
    // Per-character lower-casing equals the full one except for U+0130
    // (which grows) and capital sigma (which depends on its neighbours);
    // those and invalid bytes take the general path.
    const Decoded d = decode_at(s, i);
    if (d.len == 0) return normalize_slow(s);
    i += d.len;
    if (text::is_white_space(d.cp)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' '), pending = false;
    if (d.cp == 0x0130 || d.cp == 0x03A3) return normalize_slow(s);
    text::append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.cp))));
  }
  return out;
}

std::vector<std::string> split_keywords(std::string_view keywords) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = keywords.find_first_of("\r\n,;", start);
    std::string piece = normalize_text(keywords.substr(start, end == std::string_view::npos ? end : end - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool match_prepared(const records::AutoReply& rule, std::span<const std::string> keywords, std::string_view kind,
                    std::string_view normalized_text) {
  if (!rule.enabled) return false;
  if (rule.scope != records::reply_scope::kAll && rule.scope != kind) return false;
  if (normalized_text.empty()) return false;
  return std::any_of(keywords.begin(), keywords.end(),
                     [&](const std::string& k) { return keyword_matches(rule.match_mode, normalized_text, k); });
}

bool match_rule(const records::AutoReply& rule, std::string_view kind, std::string_view text) {
  if (!rule.enabled) return false;
  if (rule.scope != records::reply_scope::kAll && rule.scope != kind) return false;
  // One message is matched against every rule in turn, and the same rules
  // against every message: both preparations are remembered per thread.
  thread_local std::string last_text, last_normalized;
  if (last_text != text) {
    last_normalized = normalize_text(text);
    last_text.assign(text);
  }
  if (last_normalized.empty()) return false;
  thread_local std::unordered_map<std::string, std::vector<std::string>> split_cache;
  auto it = split_cache.find(rule.keywords);
  if (it == split_cache.end()) {
    if (split_cache.size() >= kSplitCacheSize) split_cache.clear();
    it = split_cache.emplace(rule.keywords, split_keywords(rule.keywords)).first;
  }
  return match_prepared(rule, it->second, kind, last_normalized);
}

bool is_media_preview(std::string_view text) {
  const std::string t = normalize_text(text);
  return std::find(kMediaPreviews.begin(), kMediaPreviews.end(), t) != kMediaPreviews.end();
}

std::vector<records::AutoReply> enabled_rules(std::vector<records::AutoReply> rules) {
  std::erase_if(rules, [](const records::AutoReply& r) { return !r.enabled; });
  return rules;
}

} // namespace autoreply
