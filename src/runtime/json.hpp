#pragma once
// JSON reading and writing shared by every module.
//
// Reading: strict readers over an already parsed value (nlohmann::json, whose
// objects iterate in ascending byte order of keys). Every failure is one text
// in the forms the UI shows:
//   "missing field `{key}`"
//   "invalid type: {found}, expected {expected}"
//   "invalid value: {found}, expected {expected}"
//   "invalid length {n}, expected {expected}"
// Writing: nlohmann::ordered_json, keys in declared order, absent -> null.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace runtime {

using json = nlohmann::json;          // parsed input (sorted keys)
using ojson = nlohmann::ordered_json; // records written out (declared order)

template <class T>
using Result = std::expected<T, std::string>;

// Parses one JSON document (white space around it allowed); a syntax error
// gives its message. A key repeated in the text keeps its last value. As the
// reference reader does, "-0" is read as the floating-point value -0.0.
Result<json> parse_json(std::string_view text);

// Compact dump that never throws (invalid UTF-8 is replaced).
std::string dump(const json& v);
std::string dump(const ojson& v);

// Converts between the two JSON flavours (keys of objects from the sorted
// flavour come out sorted).
ojson to_ordered(const json& v);
json to_sorted(const ojson& v);

namespace jr {

// The {found} text of a value: unit value, boolean `true`, integer `5`,
// floating point `20.0`, string "abc", sequence, map.
std::string describe(const json& v);

std::string invalid_type(const json& found, std::string_view expected);
std::string invalid_value(const json& found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);

// Pieces of describe(): a floating-point number as the reader writes it
// ("20.0", "18446744073709552000.0", "0.0000001", "-0.0") and a string in
// double quotes with \0 \t \r \n \\ \" escaped and non-printable or
// combining characters as \u{hex}.
std::string format_float(double d);
std::string quote_string(std::string_view s);

// Expected words for the value readers.
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBool = "a boolean";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kI32 = "i32";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kF64 = "f64";
inline constexpr std::string_view kSeq = "a sequence";

// Value readers.
Result<std::string> read_string(const json& v);
Result<bool> read_bool(const json& v);
Result<std::int64_t> read_i64(const json& v);  // integers only; > i64 max is "invalid value"
Result<std::uint64_t> read_u64(const json& v); // negative is "invalid value"
Result<std::int32_t> read_i32(const json& v);  // out of range is "invalid value", expected i32
Result<std::uint32_t> read_u32(const json& v); // out of range is "invalid value", expected u32
Result<double> read_f64(const json& v);        // any number
inline Result<json> read_any(const json& v) { return v; }

// A list: the whole read fails at its first failing element.
template <class T, class F>
Result<std::vector<T>> read_vec(const json& v, F&& elem) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, kSeq));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = elem(e);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

inline Result<std::vector<std::string>> read_string_vec(const json& v) {
  return read_vec<std::string>(v, read_string);
}

// An optional value: null is none, anything else goes to the inner reader.
template <class T, class F>
Result<std::optional<T>> read_opt(const json& v, F&& inner) {
  if (v.is_null()) return std::optional<T>{};
  auto r = inner(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>{std::move(*r)};
}

// ---- records
//
// A record reader is a list of fields. Object form: entries are visited in
// ascending key order, unknown keys skipped, each known field read (first
// failure returns); then, in declared order, each absent field gets its
// default, none when it is optional, else "missing field `{key}`". A key
// present with null is never missing. Positional form (array): element i for
// field i, or the field's default when it needs no element, else
// "invalid length {i}, expected struct {Name} with {N} elements"; a longer
// array is "invalid length {len}, expected fewer elements in array".
template <class T>
struct Field {
  enum class Absent {
    Required, // absent -> "missing field"; needs an element in positional form
    Optional, // absent -> none (set_default resets the member)
    Default,  // absent -> set_default
  };
  std::string_view key;
  // Reads the value into the record; returns the error text on failure.
  std::function<std::optional<std::string>(const json&, T&)> read;
  Absent absent = Absent::Required;
  std::function<void(T&)> set_default = {};
  // Positional form: whether the field needs its element. When unset, only a
  // Required field needs one; an Optional or Default field takes none or its
  // default. The record's Part says which fields need an element: mark an
  // optional field that needs one (such as `ts` of ExportMessage) with
  // needs_element() below or by setting positional_required.
  std::optional<bool> positional_required = {};

  bool needs_element() const {
    if (positional_required) return *positional_required;
    return absent == Absent::Required;
  }
};

template <class T>
using Fields = std::vector<Field<T>>;

namespace detail {
std::optional<std::string> read_record_into(
    const json& v, std::string_view name, std::size_t nfields,
    const std::function<std::optional<std::string>(std::size_t, const json&)>& read_field,
    const std::function<std::optional<std::size_t>(std::string_view)>& index_of,
    const std::function<std::optional<std::string>(std::size_t)>& absent_field,
    const std::function<bool(std::size_t)>& needs_element);
}

// Reads a record of type T (default-constructed first) with the given fields.
template <class T>
Result<T> read_record(const json& v, std::string_view name, const Fields<T>& fields) {
  T out{};
  auto err = detail::read_record_into(
      v, name, fields.size(),
      [&](std::size_t i, const json& e) { return fields[i].read(e, out); },
      [&](std::string_view key) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < fields.size(); ++i)
          if (fields[i].key == key) return i;
        return std::nullopt;
      },
      [&](std::size_t i) -> std::optional<std::string> {
        const auto& f = fields[i];
        switch (f.absent) {
          case Field<T>::Absent::Required: return missing_field(f.key);
          case Field<T>::Absent::Optional:
          case Field<T>::Absent::Default:
            if (f.set_default) f.set_default(out);
            return std::nullopt;
        }
        return std::nullopt;
      },
      [&](std::size_t i) { return fields[i].needs_element(); });
  if (err) return std::unexpected(std::move(*err));
  return out;
}

// A reader of records of type T, usable wherever a value reader is (nested
// records, read_vec, read_opt, args::required).
template <class T>
auto record_reader(std::string_view name, Fields<T> fields) {
  auto shared = std::make_shared<const Fields<T>>(std::move(fields));
  return [name, shared](const json& v) -> Result<T> { return read_record<T>(v, name, *shared); };
}

// Field builders for the common member kinds.
template <class T, class M, class R>
Field<T> field(std::string_view key, M T::*member, R reader) {
  return Field<T>{key, [member, reader](const json& v, T& t) -> std::optional<std::string> {
                    auto r = reader(v);
                    if (!r) return std::move(r.error());
                    t.*member = std::move(*r);
                    return std::nullopt;
                  }};
}

// A field with a default value when absent.
template <class T, class M, class R, class D>
Field<T> field_or(std::string_view key, M T::*member, R reader, D def) {
  auto f = field<T>(key, member, reader);
  f.absent = Field<T>::Absent::Default;
  f.set_default = [member, def](T& t) { t.*member = def; };
  return f;
}

// An optional member (std::optional<V>): absent or null -> none. In the
// positional form it needs no element unless marked with needs_element().
template <class T, class V, class R>
Field<T> field_opt(std::string_view key, std::optional<V> T::*member, R reader) {
  Field<T> f{key, [member, reader](const json& v, T& t) -> std::optional<std::string> {
               if (v.is_null()) { t.*member = std::nullopt; return std::nullopt; }
               auto r = reader(v);
               if (!r) return std::move(r.error());
               t.*member = std::move(*r);
               return std::nullopt;
             }};
  f.absent = Field<T>::Absent::Optional;
  f.set_default = [member](T& t) { t.*member = std::nullopt; };
  return f;
}

// Overrides whether the field needs an element in the positional form.
template <class T>
Field<T> no_element(Field<T> f) {
  f.positional_required = false;
  return f;
}
template <class T>
Field<T> needs_element(Field<T> f) {
  f.positional_required = true;
  return f;
}

} // namespace jr

// ---- command arguments
//
// Texts of argument binding:
//   outer: "invalid args `{key}` for command `{cmd}`: {inner}"
//   inner: "command {cmd} missing required key {key}" or the reader's message
namespace args {

std::string invalid_args(std::string_view cmd, std::string_view key, std::string_view inner);
std::string missing_key(std::string_view cmd, std::string_view key);
std::string bytes_payload(std::string_view cmd, std::string_view key);

// The argument payload of a call: a JSON value, or raw bytes (no command
// accepts those: every key then fails with the bytes-payload text). A plain
// json converts implicitly.
struct Payload {
  const json& value;
  bool bytes = false;
  Payload(const json& v, bool is_bytes = false) : value(v), bytes(is_bytes) {}
};

// The value under key in the payload, or nullptr when the payload is not an
// object or has no such key.
const json* find(const json& payload, std::string_view key);

namespace detail {
struct Deduce {};
template <class T, class R>
using ValueOf = std::conditional_t<std::is_same_v<T, Deduce>,
    typename std::remove_cvref_t<std::invoke_result_t<R&, const json&>>::value_type, T>;
} // namespace detail

// Required argument: absent -> missing key; null or wrong -> the reader's
// message; all wrapped in the outer text. T is deduced from the reader.
template <class T = detail::Deduce, class R>
Result<detail::ValueOf<T, R>> required(const Payload& payload, std::string_view cmd, std::string_view key, R&& reader) {
  if (payload.bytes) return std::unexpected(invalid_args(cmd, key, bytes_payload(cmd, key)));
  const json* v = find(payload.value, key);
  if (!v) return std::unexpected(invalid_args(cmd, key, missing_key(cmd, key)));
  auto r = reader(*v);
  if (!r) return std::unexpected(invalid_args(cmd, key, r.error()));
  return std::move(*r);
}

// Optional argument: absent or null -> none.
template <class T = detail::Deduce, class R>
Result<std::optional<detail::ValueOf<T, R>>> optional(const Payload& payload, std::string_view cmd, std::string_view key, R&& reader) {
  using V = detail::ValueOf<T, R>;
  if (payload.bytes) return std::unexpected(invalid_args(cmd, key, bytes_payload(cmd, key)));
  const json* v = find(payload.value, key);
  if (!v || v->is_null()) return std::optional<V>{};
  auto r = reader(*v);
  if (!r) return std::unexpected(invalid_args(cmd, key, r.error()));
  return std::optional<V>{std::move(*r)};
}

} // namespace args

// ---- writing helpers
namespace jw {
// An optional as its value or null.
template <class T>
ojson opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  return ojson(*v);
}
} // namespace jw

} // namespace runtime
