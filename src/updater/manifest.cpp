/*
 * Decides from a manifest body whether a newer release exists, and supplies the version parsing
 * and ordering behind that decision. read_manifest checks the version, notes, date and the
 * platforms map first, then compares with the running version, and looks up the platform's entry
 * only when the manifest is newer. A malformed date is therefore an error even when no update is
 * due, while a missing package matters only when one is. Nothing is kept between calls.
 */
#include "updater/manifest.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "runtime/json.hpp"

namespace updater {
namespace {

bool all_digits(std::string_view s) {
  // The empty check is needed because all_of is true for an empty range.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes plain decimals only: "0" gives 0, while "07", "+7", the empty string and values beyond 64
// bits give none.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// Callers rely on this to refuse stray separators. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool ident_ok(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Fixed-width decimal field; none when not all digits.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  // A field reaching past the end gives none, so callers may ask for fixed positions without
  // checking the length first.
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The month must already be within 1 to 12, since it indexes the table. February has 28 days in
// 1900 and 29 in 2000.
int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

std::string invalid(std::string_view detail) { return fmt::format("{}: {}", kReleaseNotFound, detail); }

} // namespace

// Peels the text from the outside in: "v1.2.3-rc.1+5" loses "v", then the build part "5", then the
// pre-release "rc" and "1", leaving the core "1.2.3".
std::expected<Version, std::string> parse_version(std::string_view text) {
  const std::string bad = fmt::format("phiên bản không hợp lệ: \"{}\"", text);
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // The build part is cut first because it may contain hyphens: in "1.2.3+a-b" the hyphen does not
  // start a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!ident_ok(id)) return std::unexpected(bad);
    text = text.substr(0, plus);
  }
  Version v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // A numeric identifier must also pass number(), so "rc.01" is refused. compare depends on
      // there being no leading zeros.
      if (!ident_ok(id) || (all_digits(id) && !number(id))) return std::unexpected(bad);
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::unexpected(bad);
  auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::unexpected(bad);
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A pre-release ranks below its release.
  if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
  if (a.pre.empty()) return std::strong_ordering::greater;
  if (b.pre.empty()) return std::strong_ordering::less;
  // The first differing identifier decides. Two numeric ones compare by length, then as text,
  // which is numeric order without leading zeros: 9 ranks below 10. A numeric one ranks below one
  // with letters or hyphens.
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (xn && yn)
      c = x.size() != y.size() ? x.size() <=> y.size() : x.compare(y) <=> 0;
    else if (xn != yn)
      c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      c = x.compare(y) <=> 0;
    if (c != 0) return c;
  }
  // When the shared identifiers are equal, the longer list ranks higher: "rc" is below "rc.1".
  return a.pre.size() <=> b.pre.size();
}

// Reformats without converting: the local time and its offset are both kept as given.
std::expected<std::string, std::string> display_date(std::string_view s) {
  const std::string bad = fmt::format("ngày phát hành không hợp lệ: \"{}\"", s);
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2), h = digits(s, 11, 2), mi = digits(s, 14, 2),
       se = digits(s, 17, 2);
  // The digit checks must come first: once the seconds at 17 and 18 were read, the text has at
  // least 19 characters and the separator positions can be indexed.
  if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':')
    return std::unexpected(bad);
  // The month is tested before days_in_month uses it. A seconds value of 60 is refused.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || *h > 23 || *mi > 59 || *se > 59)
    return std::unexpected(bad);
  std::size_t at = 19;
  std::string frac;
  if (at < s.size() && s[at] == '.') {
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') frac += s[at++];
    // A dot needs one to nine digits after it. Trailing zeros then go but one digit stays: "500"
    // becomes "5" and "000" becomes "0".
    if (frac.empty() || frac.size() > 9) return std::unexpected(bad);
  }
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  if (frac.empty()) frac = "0";
  // The offset is mandatory; a time without one is refused.
  if (at >= s.size()) return std::unexpected(bad);
  char sign = '+';
  int oh = 0, om = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    if (at + 1 != s.size()) return std::unexpected(bad);
  } else {
    auto a = digits(s, at + 1, 2), b = digits(s, at + 4, 2);
    // With the offset at 19, "+07:00" has its hours at 20, the colon at 22, the minutes at 23 and
    // must end at 25. Both digit reads succeed before the colon is indexed.
    if ((s[at] != '+' && s[at] != '-') || !a || !b || s[at + 3] != ':' || at + 6 != s.size() || *a > 23 || *b > 59)
      return std::unexpected(bad);
    sign = s[at];
    oh = *a;
    om = *b;
    // "-00:00" is shown as "+00:00:00".
    if (oh == 0 && om == 0) sign = '+';
  }
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", *y, *mo, *d, *h, *mi, *se, frac, sign, oh,
                     om);
}

// Fixed by the architecture compiled for, not the machine: a 32-bit x86 build on a 64-bit system
// still asks for the i686 package.
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body, const Version& current,
                                                                 std::string_view platform) {
  auto doc = runtime::parse_json(body);
  if (!doc) return std::unexpected(invalid(doc.error()));
  if (!doc->is_object()) return std::unexpected(invalid("not a JSON object"));
  const auto& m = *doc;

  auto text_field = [&](std::string_view key, bool required) -> std::expected<std::optional<std::string>, std::string> {
    auto it = m.find(std::string(key));
    // An explicit null counts as absent. A value of another type fails even for an optional field.
    if (it == m.end() || it->is_null()) {
      if (required) return std::unexpected(invalid(runtime::jr::missing_field(key)));
      return std::optional<std::string>{};
    }
    auto r = runtime::jr::read_string(*it);
    if (!r) return std::unexpected(invalid(fmt::format("{}: {}", key, r.error())));
    return std::optional<std::string>{std::move(*r)};
  };

  auto version_text = text_field("version", true);
  if (!version_text) return std::unexpected(version_text.error());
  // The double dereference is sound because a required field that is absent has already returned
  // an error.
  auto version = parse_version(**version_text);
  if (!version) return std::unexpected(invalid(version.error()));
  auto notes = text_field("notes", false);
  if (!notes) return std::unexpected(notes.error());
  auto pub_date = text_field("pub_date", false);
  if (!pub_date) return std::unexpected(pub_date.error());
  std::optional<std::string> date;
  if (*pub_date) {
    auto d = display_date(**pub_date);
    if (!d) return std::unexpected(invalid(d.error()));
    date = std::move(*d);
  }
  auto platforms = m.find("platforms");
  if (platforms == m.end()) return std::unexpected(invalid(runtime::jr::missing_field("platforms")));
  if (!platforms->is_object()) return std::unexpected(invalid("platforms: " + runtime::jr::invalid_type(*platforms, "a map")));

  // Having nothing newer is a success with an empty result. Build metadata does not count, so
  // "0.7.4+2" offers nothing to a running 0.7.4.
  if (compare(*version, current) != std::strong_ordering::greater) return std::optional<Release>{};

  auto entry = platforms->find(std::string(platform));
  // An entry that is not an object is treated like a missing one.
  if (entry == platforms->end() || !entry->is_object())
    return std::unexpected(fmt::format("bản {} không có gói cho nền tảng {}", **version_text, platform));
  Release r;
  for (auto [key, out] : {std::pair{"url", &r.url}, std::pair{"signature", &r.signature}}) {
    auto it = entry->find(key);
    if (it == entry->end()) return std::unexpected(invalid(fmt::format("{}: {}", platform, runtime::jr::missing_field(key))));
    auto v = runtime::jr::read_string(*it);
    if (!v) return std::unexpected(invalid(fmt::format("{}.{}: {}", platform, key, v.error())));
    *out = std::move(*v);
  }
  // Only the leading "v" goes; pre-release and build parts stay in the version handed on.
  std::string_view shown = **version_text;
  if (shown.starts_with('v')) shown.remove_prefix(1);
  r.version = std::string(shown);
  r.notes = std::move(*notes);
  r.date = std::move(date);
  return std::optional<Release>{std::move(r)};
}

} // namespace updater
