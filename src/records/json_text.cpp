#include "records/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "runtime/json.hpp"

namespace records {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence starting at s[i] (lead byte
// >= 0x80), or 0 with `bad_at` set to the first byte that breaks it (the
// lead itself, a continuation byte, or s.size() when the text ends inside
// the sequence). The ranges are those of RFC 3629, which is also what the
// dump's decoder accepts, byte for byte.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad_at) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) len = 2;
  else if (b == 0xE0) len = 3, lo = 0xA0;
  else if (b >= 0xE1 && b <= 0xEC) len = 3;
  else if (b == 0xED) len = 3, hi = 0x9F;
  else if (b >= 0xEE && b <= 0xEF) len = 3;
  else if (b == 0xF0) len = 4, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) len = 4;
  else if (b == 0xF4) len = 4, hi = 0x8F;
  else {
    bad_at = i;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      bad_at = s.size();
      return 0;
    }
    const auto c = static_cast<unsigned char>(s[i + k]);
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) {
      bad_at = i + k;
      return 0;
    }
  }
  return len;
}

inline bool plain_ascii(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

template <class I>
void append_int(std::string& out, I v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void append_opt(std::string& out, const std::optional<std::string>& v) {
  if (v) append_json_string(out, *v);
  else out += "null";
}

void append_opt(std::string& out, const std::optional<std::int64_t>& v) {
  if (v) append_int(out, *v);
  else out += "null";
}

void append_strings(std::string& out, const std::vector<std::string>& v) {
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, v[i]);
  }
  out.push_back(']');
}

// ---- the canonical-form check of stored raw texts
class Canonical {
 public:
  explicit Canonical(std::string_view t) : s_(t) {}

  bool whole() { return value(0) && i_ == s_.size(); }

 private:
  static constexpr int kMaxDepth = 200;
  std::string_view s_;
  std::size_t i_ = 0;

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // A string; `escaped` tells whether it held any escape.
  bool string(bool& escaped) {
    escaped = false;
    ++i_; // opening quote
    while (i_ < s_.size()) {
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        ++i_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        escaped = true;
        if (i_ + 1 >= s_.size()) return false;
        const char e = s_[i_ + 1];
        if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          i_ += 2;
          continue;
        }
        // Only \u0000..\u001f in lower case, and not those with a short form.
        if (e != 'u' || i_ + 6 > s_.size() || s_[i_ + 2] != '0' || s_[i_ + 3] != '0') return false;
        const char h = s_[i_ + 4], l = s_[i_ + 5];
        if (h != '0' && h != '1') return false;
        int lv;
        if (l >= '0' && l <= '9') lv = l - '0';
        else if (l >= 'a' && l <= 'f') lv = l - 'a' + 10;
        else return false;
        const int cp = (h - '0') * 16 + lv;
        if (cp == 0x08 || cp == 0x09 || cp == 0x0A || cp == 0x0C || cp == 0x0D) return false;
        i_ += 6;
        continue;
      }
      if (b >= 0x80) {
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(s_, i_, bad);
        if (len == 0) return false;
        i_ += len;
        continue;
      }
      ++i_;
    }
    return false;
  }

  // An integer the dump writes back as the same digits: no fraction or
  // exponent, no "-0", inside the 64-bit ranges.
  bool number() {
    const bool negative = at('-');
    if (negative) ++i_;
    const std::size_t digits = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    const std::size_t n = i_ - digits;
    if (n == 0 || (s_[digits] == '0' && n > 1)) return false;
    if (at('.') || at('e') || at('E')) return false;
    std::uint64_t v = 0;
    auto res = std::from_chars(s_.data() + digits, s_.data() + i_, v);
    if (res.ec != std::errc()) return false;
    if (negative) {
      if (v == 0) return false;
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return false;
    }
    return true;
  }

  bool value(int depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '"': {
        bool escaped;
        return string(escaped);
      }
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++i_;
    if (at(']')) {
      ++i_;
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      if (at(',')) {
        ++i_;
        continue;
      }
      if (!at(']')) return false;
      ++i_;
      return true;
    }
  }

  bool object(int depth) {
    if (depth > kMaxDepth) return false;
    ++i_;
    if (at('}')) {
      ++i_;
      return true;
    }
    std::string_view prev;
    bool first = true;
    for (;;) {
      if (!at('"')) return false;
      const std::size_t key_start = i_ + 1;
      bool escaped;
      if (!string(escaped) || escaped) return false; // keys with escapes: left to the parser
      const std::string_view key = s_.substr(key_start, i_ - 1 - key_start);
      // Keys come out in ascending byte order, each once.
      if (!first && !(prev < key)) return false;
      prev = key;
      first = false;
      if (!at(':')) return false;
      ++i_;
      if (!value(depth)) return false;
      if (at(',')) {
        ++i_;
        continue;
      }
      if (!at('}')) return false;
      ++i_;
      return true;
    }
  }
};

std::size_t text_size(const std::optional<std::string>& v) { return v ? v->size() : 4; }

std::size_t estimate(const Contact& r) {
  std::size_t n = 200 + r.account_id.size() + r.id.size() + r.kind.size() + r.name.size() + text_size(r.avatar) +
                  text_size(r.source) + text_size(r.raw);
  for (const auto& t : r.tags) n += t.size() + 3;
  return n;
}

std::size_t estimate(const Job& r) {
  std::size_t n = 320 + r.id.size() + r.account_id.size() + r.target_id.size() + r.target_name.size() +
                  r.text.size() + r.status.size() + text_size(r.result) + text_size(r.sent_text) +
                  text_size(r.error) + text_size(r.batch_id) + text_size(r.via_group_id) +
                  text_size(r.via_group_name) + text_size(r.phone);
  for (const auto& t : r.images) n += t.size() + 3;
  return n;
}

template <class T>
std::string array_text(const std::vector<T>& rows) {
  std::size_t size = 2;
  for (const auto& r : rows) size += estimate(r);
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out.push_back(',');
    append_json(out, rows[i]);
  }
  out.push_back(']');
  return out;
}

} // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0; // start of bytes not yet copied
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (plain_ascii(b)) {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      std::size_t bad = 0;
      const std::size_t len = utf8_sequence(s, i, bad);
      if (len) {
        i += len;
        continue;
      }
      // The broken sequence becomes one U+FFFD; a continuation byte that
      // broke it is read again as the start of what follows.
      out.append(s.data() + run, i - run);
      out += kReplacement;
      i = bad == i ? i + 1 : bad;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

bool is_canonical_json(std::string_view text) { return Canonical(text).whole(); }

void append_raw_json(std::string& out, const std::optional<std::string>& raw) {
  if (!raw) {
    out += "null";
    return;
  }
  if (is_canonical_json(*raw)) {
    out += *raw;
    return;
  }
  auto parsed = runtime::parse_json(*raw);
  if (!parsed) {
    out += "null";
    return;
  }
  // The sorted tree writes its keys in the order the ordered copy would.
  out += runtime::dump(*parsed);
}

void append_json(std::string& out, const Contact& r) {
  out += "{\"accountId\":";
  append_json_string(out, r.account_id);
  out += ",\"id\":";
  append_json_string(out, r.id);
  out += ",\"kind\":";
  append_json_string(out, r.kind);
  out += ",\"name\":";
  append_json_string(out, r.name);
  out += ",\"avatar\":";
  append_opt(out, r.avatar);
  out += ",\"source\":";
  append_opt(out, r.source);
  out += ",\"hidden\":";
  append_bool(out, r.hidden);
  out += ",\"raw\":";
  append_raw_json(out, r.raw);
  out += ",\"pinned\":";
  append_bool(out, r.pinned);
  out += ",\"unread\":";
  append_int(out, r.unread);
  out += ",\"lastMsgAt\":";
  append_opt(out, r.last_msg_at);
  out += ",\"excluded\":";
  append_bool(out, r.excluded);
  out += ",\"tags\":";
  append_strings(out, r.tags);
  out.push_back('}');
}

void append_json(std::string& out, const Job& r) {
  out += "{\"id\":";
  append_json_string(out, r.id);
  out += ",\"accountId\":";
  append_json_string(out, r.account_id);
  out += ",\"targetId\":";
  append_json_string(out, r.target_id);
  out += ",\"targetName\":";
  append_json_string(out, r.target_name);
  out += ",\"text\":";
  append_json_string(out, r.text);
  out += ",\"runAt\":";
  append_int(out, r.run_at);
  out += ",\"status\":";
  append_json_string(out, r.status);
  out += ",\"result\":";
  append_opt(out, r.result);
  out += ",\"sentText\":";
  append_opt(out, r.sent_text);
  out += ",\"error\":";
  append_opt(out, r.error);
  out += ",\"attempts\":";
  append_int(out, r.attempts);
  out += ",\"createdAt\":";
  append_int(out, r.created_at);
  out += ",\"images\":";
  append_strings(out, r.images);
  out += ",\"splitImages\":";
  append_bool(out, r.split_images);
  out += ",\"batchId\":";
  append_opt(out, r.batch_id);
  out += ",\"sentAt\":";
  append_opt(out, r.sent_at);
  out += ",\"viaGroupId\":";
  append_opt(out, r.via_group_id);
  out += ",\"viaGroupName\":";
  append_opt(out, r.via_group_name);
  out += ",\"phone\":";
  append_opt(out, r.phone);
  out.push_back('}');
}

std::string json_text(const std::vector<Contact>& rows) { return array_text(rows); }
std::string json_text(const std::vector<Job>& rows) { return array_text(rows); }

} // namespace records
