/*
 * Parses JSON text, prints it back, and words the errors for values that do not fit. Text enters
 * through parse_json, which adjusts negative zeros before the library parses it; the value readers
 * then test the kind and range of a parsed value and return either a C++ value or a message built
 * on describe(). Records go through read_record_into, which knows nothing of the record's type and
 * works through callbacks that the templates in the header supply. The args functions look up a
 * command's argument and word the failures around it. No state is kept between calls.
 */
#include "runtime/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <unicode/uchar.h>

#include "runtime/text.hpp"

namespace runtime {

namespace {

// "-0" (an integer token of negative zero) is a floating-point -0.0 for the
// reference reader; nlohmann reads it as the integer 0. Rewrites such tokens
// outside strings to "-0.0". Returns nullopt when there is none.
std::optional<std::string> rewrite_negative_zero(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that the quote in \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') { in_string = true; continue; }
    if (c != '-' || i + 1 >= text.size() || text[i + 1] != '0') continue;
    std::size_t j = i + 2;
    if (j < text.size()) {
      char d = text[j];
      // "-0.5" and "-0e3" are floating-point tokens already, and "-01" is left for the parser to
      // reject.
      if ((d >= '0' && d <= '9') || d == '.' || d == 'e' || d == 'E') continue;
    }
    if (!out) out.emplace();
    // `copied` marks how much of the input is already in `out`. For "[-0,1]" this appends "[-0"
    // and then ".0"; the tail ",1]" follows after the loop, giving "[-0.0,1]".
    out->append(text.substr(copied, j - copied));
    out->append(".0");
    copied = j;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// One body for both JSON flavours. Indent -1 gives the compact form, and non-ASCII text is written
// as it is. A dump that still throws comes out as "null", which a caller cannot tell from a real
// null value.
template <class J>
std::string dump_impl(const J& v) {
  try {
    return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
}

std::string strip_exception_prefix(std::string msg) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (!msg.empty() && msg.front() == '[') {
    auto end = msg.find("] ");
    if (end != std::string::npos) msg.erase(0, end + 2);
  }
  return msg;
}

bool needs_escape(char32_t c) {
  // The plain space is a space separator too, so it must be let through before the switch; other
  // spaces, such as U+00A0, are escaped.
  if (c == U' ') return false;
  // A combining mark would otherwise merge on screen with the character or quote before it.
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

} // namespace

Result<json> parse_json(std::string_view text) {
  // Must outlive `src`, which may view into it. Columns in a syntax error count in the rewritten
  // text, so each token rewritten earlier on the line shifts them by two.
  auto rewritten = rewrite_negative_zero(text);
  std::string_view src = rewritten ? std::string_view(*rewritten) : text;
  try {
    // nlohmann's object keeps one value per key: the last one written.
    return json::parse(src.begin(), src.end());
  } catch (const json::exception& e) {
    return std::unexpected(strip_exception_prefix(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string dump(const json& v) { return dump_impl(v); }
std::string dump(const ojson& v) { return dump_impl(v); }

ojson to_ordered(const json& v) { return ojson(v); }
json to_sorted(const ojson& v) { return json(v); }

namespace jr {

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then written positionally.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  int exp = 0;
  // from_chars accepts a minus sign but no plus sign, so a "+" after the "e" is stepped over
  // first.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  // value = 0.digits * 10^(exp+1); point after (exp+1) digits
  int point = exp + 1;
  int n = static_cast<int>(digits.size());
  // Three layouts, by where the point falls among the digits. 1e-07 has digits "1" and point -6,
  // giving "0." with six zeros and "1". 2e+01 has digits "2" and point 2, giving "20.0". 1.5e+00
  // has digits "15" and point 1, giving "1.5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string quote_string(std::string_view s) {
  std::string out = "\"";
  for (char32_t c : text::to_u32(s)) {
    // Each `continue` goes on to the next character of the string, so these short escapes never
    // reach the hex form below, which control characters would otherwise take.
    switch (c) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      default: break;
    }
    if (needs_escape(c)) {
      char hex[16];
      int len = std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
      out.append(hex, static_cast<std::size_t>(len));
    } else {
      text::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "unit value";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // The parser stores negative integers as signed and the others as unsigned; separate cases
    // keep values above the signed 64-bit maximum correct.
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case json::value_t::string: return "string " + quote_string(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: return "unit value";
  }
  return "unit value";
}

std::string invalid_type(const json& found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += describe(found);
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(const json& found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += describe(found);
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string out = "invalid length ";
  out += std::to_string(n);
  out += ", expected ";
  out += expected;
  return out;
}

std::string missing_field(std::string_view key) {
  std::string out = "missing field `";
  out += key;
  out += '`';
  return out;
}

Result<std::string> read_string(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, kString));
  return v.get<std::string>();
}

Result<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, kBool));
  return v.get<bool>();
}

namespace {
template <class I>
Result<I> read_int(const json& v, std::string_view expected) {
  // Must come first: is_number_integer() is true for unsigned values as well, and reading one
  // above the signed maximum as int64 would turn it negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
      return std::unexpected(invalid_value(v, expected));
    return static_cast<I>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<I>) {
      if (i < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
        return std::unexpected(invalid_value(v, expected));
    } else {
      // The sign is tested before the cast: for a 64-bit I, -1 would become the largest value and
      // pass the upper bound.
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return std::unexpected(invalid_value(v, expected));
    }
    return static_cast<I>(i);
  }
  return std::unexpected(invalid_type(v, expected));
}
} // namespace

Result<std::int64_t> read_i64(const json& v) { return read_int<std::int64_t>(v, kI64); }
Result<std::uint64_t> read_u64(const json& v) { return read_int<std::uint64_t>(v, kU64); }
Result<std::int32_t> read_i32(const json& v) { return read_int<std::int32_t>(v, kI32); }
Result<std::uint32_t> read_u32(const json& v) { return read_int<std::uint32_t>(v, kU32); }

// Integers are accepted too; those beyond 2^53 may be rounded to the nearest double.
Result<double> read_f64(const json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, kF64));
  return v.get<double>();
}

namespace detail {

// In the callbacks that return text, nullopt means success. index_of must return an index below
// nfields, since it is used on `seen` unchecked. After an error the fields read earlier have
// already been stored, so the caller has to discard the record.
std::optional<std::string> read_record_into(
    const json& v, std::string_view name, std::size_t nfields,
    const std::function<std::optional<std::string>(std::size_t, const json&)>& read_field,
    const std::function<std::optional<std::size_t>(std::string_view)>& index_of,
    const std::function<std::optional<std::string>(std::size_t)>& absent_field,
    const std::function<bool(std::size_t)>& needs_element) {
  if (v.is_object()) {
    std::vector<bool> seen(nfields, false);
    // nlohmann's object iterates in ascending byte order of keys.
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto idx = index_of(it.key());
      if (!idx) continue;
      // Set whatever the value is, so a key holding null counts as present and its reader decides.
      // Absent fields wait for the second pass, so a bad value is reported before a missing field.
      seen[*idx] = true;
      if (auto err = read_field(*idx, it.value())) return err;
    }
    for (std::size_t i = 0; i < nfields; ++i) {
      if (seen[i]) continue;
      if (auto err = absent_field(i)) return err;
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    const std::size_t len = v.size();
    for (std::size_t i = 0; i < nfields; ++i) {
      if (i < len) {
        if (auto err = read_field(i, v[i])) return err;
        continue;
      }
      // With three fields and an array of one element, a second field that needs its element gives
      // "invalid length 1" and "with 3 elements".
      if (needs_element(i)) {
        std::string expected = "struct ";
        expected += name;
        expected += " with ";
        expected += std::to_string(nfields);
        expected += nfields == 1 ? " element" : " elements";
        return invalid_length(i, expected);
      }
      // A field that needs no element takes its default (or none); a
      // required field marked so keeps its constructed value.
      (void)absent_field(i);
    }
    // Checked last, so a bad element is reported before the excess length.
    if (len > nfields) return invalid_length(len, "fewer elements in array");
    return std::nullopt;
  }
  std::string expected = "struct ";
  expected += name;
  return invalid_type(v, expected);
}

} // namespace detail
} // namespace jr

namespace args {

// `inner` is the reader's message or one of the two texts below, as in "invalid args `id` for
// command `open`: command open missing required key id".
std::string invalid_args(std::string_view cmd, std::string_view key, std::string_view inner) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += cmd;
  out += "`: ";
  out += inner;
  return out;
}

std::string missing_key(std::string_view cmd, std::string_view key) {
  std::string out = "command ";
  out += cmd;
  out += " missing required key ";
  out += key;
  return out;
}

std::string bytes_payload(std::string_view cmd, std::string_view key) {
  std::string out = "command ";
  out += cmd;
  out += " expected a value for key ";
  out += key;
  out += " but the IPC call used a bytes payload";
  return out;
}

// The pointer leads into `payload` and is valid only while that lives unchanged. A key holding
// null gives a pointer to the null value, not nullptr, which lets required() pass null to its
// reader while optional() takes it as none.
const json* find(const json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  if (it == payload.end()) return nullptr;
  return &*it;
}

} // namespace args

} // namespace runtime
