#include "records/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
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

// Rows are written through a raw cursor into room reserved for the row
// (an escaped byte takes at most six); the same writer run in counting mode
// gives the exact size when the room must be measured.
template <bool kCount>
struct Out {
  char* p = nullptr;  // writing
  std::size_t n = 0;  // counting

  void put(std::string_view s) {
    if constexpr (kCount) {
      n += s.size();
    } else {
      std::memcpy(p, s.data(), s.size());
      p += s.size();
    }
  }
  template <std::size_t N>
  void lit(const char (&s)[N]) {
    put(std::string_view(s, N - 1));
  }
  void ch(char c) {
    if constexpr (kCount) ++n;
    else *p++ = c;
  }

  void str(std::string_view s);

  template <class I>
  void integer(I v) {
    if constexpr (kCount) {
      char buf[24];
      n += static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
    } else {
      p = std::to_chars(p, p + 24, v).ptr;
    }
  }
  void boolean(bool b) {
    if (b) lit("true");
    else lit("false");
  }
  void opt(const std::optional<std::string>& v) {
    if (v) str(*v);
    else lit("null");
  }
  void opt(const std::optional<std::int64_t>& v) {
    if (v) integer(*v);
    else lit("null");
  }
  void strings(const std::vector<std::string>& v) {
    ch('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) ch(',');
      str(v[i]);
    }
    ch(']');
  }
};

constexpr std::size_t kIntRoom = 24;

std::size_t room(const std::string& s) { return 6 * s.size() + 2; }
std::size_t room(const std::optional<std::string>& s) { return s ? room(*s) : 4; }
std::size_t room(const std::vector<std::string>& v) {
  std::size_t n = 2;
  for (const auto& s : v) n += room(s) + 1;
  return n;
}

// Appends one row of at most `bound` bytes, written by `write(out)`. When
// the string lacks room for the bound, the row is measured first so that it
// grows only by what the row really needs.
template <class W>
void append_row(std::string& out, std::size_t bound, W&& write) {
  const std::size_t old = out.size();
  std::size_t need = bound;
  if (out.capacity() - old < bound) {
    Out<true> counter;
    write(counter);
    need = counter.n;
    if (out.capacity() - old < need) out.reserve(std::max(old + need, 2 * out.capacity()));
  }
  out.resize_and_overwrite(old + need, [&](char* buf, std::size_t) {
    Out<false> c{buf + old};
    write(c);
    return static_cast<std::size_t>(c.p - buf);
  });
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

template <bool kCount>
void Out<kCount>::str(std::string_view s) {
  ch('"');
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
      put(s.substr(run, i - run));
      put(kReplacement);
      i = bad == i ? i + 1 : bad;
      run = i;
      continue;
    }
    put(s.substr(run, i - run));
    switch (b) {
      case '"': lit("\\\""); break;
      case '\\': lit("\\\\"); break;
      case '\b': lit("\\b"); break;
      case '\f': lit("\\f"); break;
      case '\n': lit("\\n"); break;
      case '\r': lit("\\r"); break;
      case '\t': lit("\\t"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        put(std::string_view(esc, 6));
      }
    }
    ++i;
    run = i;
  }
  put(s.substr(run));
  ch('"');
}

} // namespace

void append_json_string(std::string& out, std::string_view s) {
  append_row(out, 6 * s.size() + 2, [&](auto& c) { c.str(s); });
}

bool is_canonical_json(std::string_view text) { return Canonical(text).whole(); }

namespace {

// The JSON text of a stored raw value; a re-serialisation, when one is
// needed, is kept in `holder`.
std::string_view raw_text(const std::optional<std::string>& raw, std::string& holder) {
  if (!raw) return "null";
  if (is_canonical_json(*raw)) return *raw;
  auto parsed = runtime::parse_json(*raw);
  if (!parsed) return "null";
  // The sorted tree writes its keys in the order its ordered copy would.
  holder = runtime::dump(*parsed);
  return holder;
}

} // namespace

void append_raw_json(std::string& out, const std::optional<std::string>& raw) {
  std::string holder;
  out += raw_text(raw, holder);
}

namespace {

template <class O>
void write_row(O& c, const Contact& r, std::string_view raw) {
  c.lit("{\"accountId\":");
  c.str(r.account_id);
  c.lit(",\"id\":");
  c.str(r.id);
  c.lit(",\"kind\":");
  c.str(r.kind);
  c.lit(",\"name\":");
  c.str(r.name);
  c.lit(",\"avatar\":");
  c.opt(r.avatar);
  c.lit(",\"source\":");
  c.opt(r.source);
  c.lit(",\"hidden\":");
  c.boolean(r.hidden);
  c.lit(",\"raw\":");
  c.put(raw);
  c.lit(",\"pinned\":");
  c.boolean(r.pinned);
  c.lit(",\"unread\":");
  c.integer(r.unread);
  c.lit(",\"lastMsgAt\":");
  c.opt(r.last_msg_at);
  c.lit(",\"excluded\":");
  c.boolean(r.excluded);
  c.lit(",\"tags\":");
  c.strings(r.tags);
  c.ch('}');
}

template <class O>
void write_row(O& c, const Job& r) {
  c.lit("{\"id\":");
  c.str(r.id);
  c.lit(",\"accountId\":");
  c.str(r.account_id);
  c.lit(",\"targetId\":");
  c.str(r.target_id);
  c.lit(",\"targetName\":");
  c.str(r.target_name);
  c.lit(",\"text\":");
  c.str(r.text);
  c.lit(",\"runAt\":");
  c.integer(r.run_at);
  c.lit(",\"status\":");
  c.str(r.status);
  c.lit(",\"result\":");
  c.opt(r.result);
  c.lit(",\"sentText\":");
  c.opt(r.sent_text);
  c.lit(",\"error\":");
  c.opt(r.error);
  c.lit(",\"attempts\":");
  c.integer(r.attempts);
  c.lit(",\"createdAt\":");
  c.integer(r.created_at);
  c.lit(",\"images\":");
  c.strings(r.images);
  c.lit(",\"splitImages\":");
  c.boolean(r.split_images);
  c.lit(",\"batchId\":");
  c.opt(r.batch_id);
  c.lit(",\"sentAt\":");
  c.opt(r.sent_at);
  c.lit(",\"viaGroupId\":");
  c.opt(r.via_group_id);
  c.lit(",\"viaGroupName\":");
  c.opt(r.via_group_name);
  c.lit(",\"phone\":");
  c.opt(r.phone);
  c.lit(",\"atPage\":");
  c.boolean(r.at_page);
  c.ch('}');
}

template <class O>
void write_row(O& c, const FriendRequest& r) {
  c.lit("{\"id\":");
  c.str(r.id);
  c.lit(",\"accountId\":");
  c.str(r.account_id);
  c.lit(",\"uid\":");
  c.str(r.uid);
  c.lit(",\"name\":");
  c.str(r.name);
  c.lit(",\"groupId\":");
  c.str(r.group_id);
  c.lit(",\"groupName\":");
  c.str(r.group_name);
  c.lit(",\"status\":");
  c.str(r.status);
  c.lit(",\"message\":");
  c.opt(r.message);
  c.lit(",\"error\":");
  c.opt(r.error);
  c.lit(",\"createdAt\":");
  c.integer(r.created_at);
  c.lit(",\"sentAt\":");
  c.opt(r.sent_at);
  c.lit(",\"recalledAt\":");
  c.opt(r.recalled_at);
  c.lit(",\"updatedAt\":");
  c.integer(r.updated_at);
  c.lit(",\"phone\":");
  c.opt(r.phone);
  c.ch('}');
}

} // namespace

void append_json(std::string& out, const FriendRequest& r) {
  const std::size_t bound = 200 + 4 * kIntRoom + room(r.id) + room(r.account_id) + room(r.uid) + room(r.name) +
                            room(r.group_id) + room(r.group_name) + room(r.status) + room(r.message) +
                            room(r.error) + room(r.phone);
  append_row(out, bound, [&](auto& c) { write_row(c, r); });
}

void append_json(std::string& out, const Contact& r) {
  std::string holder;
  const std::string_view raw = raw_text(r.raw, holder);
  const std::size_t bound = 160 + 3 * kIntRoom + room(r.account_id) + room(r.id) + room(r.kind) + room(r.name) +
                            room(r.avatar) + room(r.source) + raw.size() + room(r.tags);
  append_row(out, bound, [&](auto& c) { write_row(c, r, raw); });
}

void append_json(std::string& out, const Job& r) {
  const std::size_t bound = 260 + 6 * kIntRoom + room(r.id) + room(r.account_id) + room(r.target_id) +
                            room(r.target_name) + room(r.text) + room(r.status) + room(r.result) +
                            room(r.sent_text) + room(r.error) + room(r.images) + room(r.batch_id) +
                            room(r.via_group_id) + room(r.via_group_name) + room(r.phone);
  append_row(out, bound, [&](auto& c) { write_row(c, r); });
}

namespace {

// Room for the whole list: exact for jobs; for contacts, the texts as they
// are (the raw value is not re-read here), the rows grow it when needed.
std::size_t measure(const Job& r) {
  Out<true> counter;
  write_row(counter, r);
  return counter.n;
}

std::size_t measure(const Contact& r) {
  std::size_t n = 200 + r.account_id.size() + r.id.size() + r.kind.size() + r.name.size();
  for (const auto* v : {&r.avatar, &r.source, &r.raw}) n += *v ? (*v)->size() + 2 : 4;
  for (const auto& t : r.tags) n += t.size() + 3;
  return n;
}

template <class T>
std::string array_text(const std::vector<T>& rows) {
  std::size_t size = 2 + (rows.empty() ? 0 : rows.size() - 1);
  for (const auto& r : rows) size += measure(r);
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

std::string json_text(const std::vector<Contact>& rows) { return array_text(rows); }
std::string json_text(const std::vector<Job>& rows) { return array_text(rows); }

} // namespace records
