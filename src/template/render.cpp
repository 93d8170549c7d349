#include "template/render.hpp"

#include <array>
#include <optional>
#include <vector>

#include "db/clock.hpp"
#include "runtime/text.hpp"
#include "runtime/time.hpp"

namespace template_ {
namespace {

// Bytes reserved while a text is rendered.
constexpr char kTokenOpen = '\x01';
constexpr char kTokenClose = '\x02';
constexpr char kLiteralOpen = '\x03';
constexpr char kLiteralClose = '\x04';

// Keys in index order: name, date, time, weekday, then the Vietnamese ones.
constexpr std::array<std::string_view, 8> kKeys = {"name", "date", "time", "weekday",
                                                   "ten",  "ngay", "gio",  "thu"};

constexpr std::array<std::string_view, 7> kWeekdays = {  // 0 = Sunday
    "Chủ nhật", "Thứ Hai", "Thứ Ba", "Thứ Tư", "Thứ Năm", "Thứ Sáu", "Thứ Bảy"};

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

std::optional<int> key_index_of(std::string_view folded) {
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == folded) return static_cast<int>(i);
  return std::nullopt;
}

// The key's index when the text between two braces, trimmed and lower-cased,
// is one of the eight keys.
std::optional<int> key_index(std::string_view raw) {
  bool ascii = true;
  for (unsigned char c : raw)
    if (c >= 0x80) { ascii = false; break; }
  if (ascii) {
    std::size_t b = 0, e = raw.size();
    while (b < e && ascii_space(static_cast<unsigned char>(raw[b]))) ++b;
    while (e > b && ascii_space(static_cast<unsigned char>(raw[e - 1]))) --e;
    if (e - b > 7) return std::nullopt;
    std::string folded(raw.substr(b, e - b));
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key_index_of(folded);
  }
  // Lower-casing never lowers the number of characters, so a key of more
  // than seven characters (more than 28 bytes surely is) cannot match.
  const std::string trimmed = runtime::text::trim(raw);
  if (trimmed.size() > 28 || runtime::text::char_count(trimmed) > 7) return std::nullopt;
  return key_index_of(runtime::text::to_lower(trimmed));
}

// Pass 1: recognised placeholders become tokens (0x01 index 0x02).
std::string placeholders_to_tokens(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto open = s.find('{', i);
    if (open == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, open - i));
    const auto next = s.find_first_of("{}", open + 1);
    if (next != std::string_view::npos && s[next] == '}') {
      const auto key = s.substr(open + 1, next - open - 1);
      if (auto idx = key_index(key)) {
        out.push_back(kTokenOpen);
        out.push_back(static_cast<char>('0' + *idx));
        out.push_back(kTokenClose);
      } else {
        out.push_back('{');
        out.append(key);
        out.push_back('}');
      }
      i = next + 1;
    } else {
      out.push_back('{');
      i = open + 1;
    }
  }
  return out;
}

// Pass 2: spintax, innermost and leftmost group first. One walk with the
// positions of the open braces in the output built so far: a "}" closes the
// group of the latest open "{", whose body by then holds no brace (the groups
// inside it were already resolved). Groups come out in the same order as
// rescanning the text from its start after every replacement would find
// them, so the random draws are the same.
std::string resolve_spintax(std::string_view s, runtime::Random& rng) {
  std::string out;
  out.reserve(s.size());
  std::vector<std::size_t> opens;
  std::vector<std::size_t> bars;  // positions of "|" in the body of the top group
  for (char c : s) {
    if (c == '{') {
      opens.push_back(out.size());
      out.push_back(c);
    } else if (c == '}' && !opens.empty()) {
      const std::size_t open = opens.back();
      opens.pop_back();
      bars.clear();
      for (std::size_t k = open + 1; k < out.size(); ++k)
        if (out[k] == '|') bars.push_back(k);
      if (bars.empty()) {
        out[open] = kLiteralOpen;
        out.push_back(kLiteralClose);
      } else {
        const auto n = static_cast<std::int64_t>(bars.size() + 1);
        auto pick = rng.uniform(0, n - 1);
        if (pick < 0 || pick >= n) pick = 0;
        const std::size_t from = pick == 0 ? open + 1 : bars[static_cast<std::size_t>(pick - 1)] + 1;
        const std::size_t to = static_cast<std::size_t>(pick) == bars.size()
                                   ? out.size()
                                   : bars[static_cast<std::size_t>(pick)];
        out.erase(to);
        out.erase(open, from - open);
      }
    } else {
      out.push_back(c);
    }
  }
  for (char& c : out) {
    if (c == kLiteralOpen) c = '{';
    else if (c == kLiteralClose) c = '}';
  }
  return out;
}

// Pass 3: tokens become values; values are inserted as they are and never
// read again.
std::string insert_values(std::string_view s, const std::array<std::string_view, 8>& values) {
  std::string out;
  out.reserve(s.size() + 64);
  std::size_t i = 0;
  while (i < s.size()) {
    const auto t = s.find(kTokenOpen, i);
    if (t == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, t - i));
    if (t + 2 < s.size() && s[t + 1] >= '0' && s[t + 1] <= '7' && s[t + 2] == kTokenClose) {
      out.append(values[static_cast<std::size_t>(s[t + 1] - '0')]);
      i = t + 3;
    } else {
      out.push_back(kTokenOpen);
      i = t + 1;
    }
  }
  return out;
}

} // namespace

std::string render_message_at(std::string_view text, std::string_view name, runtime::Random& rng,
                              std::int64_t now_secs) {
  const auto civil = runtime::vn_civil(now_secs);
  const std::string date = runtime::vn_format(now_secs, "%d/%m/%Y");
  const std::string time = runtime::vn_format(now_secs, "%H:%M");
  const std::string_view weekday = kWeekdays[static_cast<std::size_t>(civil.weekday % 7)];
  const std::array<std::string_view, 8> values = {name, date, time, weekday, name, date, time, weekday};

  if (text.find_first_of("{\x01\x03\x04") == std::string_view::npos) return std::string(text);
  const std::string tokens = placeholders_to_tokens(text);
  const std::string spun = resolve_spintax(tokens, rng);
  return insert_values(spun, values);
}

std::string render_message(std::string_view text, std::string_view name, runtime::Random& rng) {
  return render_message_at(text, name, rng, db::now_secs());
}

} // namespace template_
