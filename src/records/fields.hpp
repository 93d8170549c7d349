#pragma once
// One list of fields per record, walked by one writer and one reader.
//
// A record declares its fields once, beside its members:
//
//   struct PageGroup {
//     std::string fb_id;
//     ...
//     static constexpr auto fields() {
//       return describe<PageGroup>("PageGroup",
//           required("fbId", &PageGroup::fb_id), ...,
//           optional("note", &PageGroup::note));
//     }
//   };
//
// Each entry is a JSON key, a member and what an absent key means:
//   required  - absent is "missing field `{key}`"; needs its element in the
//               positional form;
//   optional  - a std::optional member: absent or null is none; needs no
//               element unless marked with .with_element();
//   defaulted - absent keeps the member's declared default; needs no element.
// `to_json` writes every key in the listed order (absent values as null) and
// `read_record<T>` reads the object or positional form with the shared reader's
// texts (runtime::jr::read_record). The name given to `describe` is the one
// the reader's texts show ("struct {Name}").
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/json.hpp"

namespace records {

enum class FieldKind { Required, Optional, Defaulted };

template <class S, class M>
struct Field {
  using Record = S;
  using Member = M;

  std::string_view key;
  M S::*member;
  FieldKind kind = FieldKind::Required;
  // Positional form: whether the field needs its element.
  bool element = true;
  // Writes the member in place of the plain value writer (for a member whose
  // JSON is not its own value, such as stored raw text).
  runtime::ojson (*write)(const M&) = nullptr;

  // An optional field that still needs its element in the positional form.
  constexpr Field with_element() const {
    Field f = *this;
    f.element = true;
    return f;
  }
  constexpr Field written_by(runtime::ojson (*w)(const M&)) const {
    Field f = *this;
    f.write = w;
    return f;
  }
};

// A member record whose fields are written into the enclosing object, in
// its own declared order (writer only).
template <class S, class M>
struct Flatten {
  using Record = S;
  M S::*member;
};

template <class S, class... Fs>
struct Description {
  std::string_view name;
  std::tuple<Fs...> fields;
};

template <class S, class... Fs>
constexpr Description<S, Fs...> describe(std::string_view name, Fs... fs) {
  static_assert((std::is_same_v<typename Fs::Record, S> && ...), "every field belongs to the record");
  return {name, std::tuple<Fs...>{fs...}};
}

// A record with a field list.
template <class T>
concept Described = requires { T::fields(); };

namespace detail_fields {
template <class T>
struct is_optional : std::false_type {};
template <class V>
struct is_optional<std::optional<V>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class V>
struct is_vector<std::vector<V>> : std::true_type {};
template <class T>
struct is_record_list : std::false_type {};
template <class V>
struct is_record_list<std::vector<V>> : std::bool_constant<Described<V>> {};
} // namespace detail_fields

template <class S, class M>
constexpr Field<S, M> required(std::string_view key, M S::*member) {
  static_assert(!detail_fields::is_optional<M>::value, "a std::optional member is an optional field");
  return {key, member, FieldKind::Required, true};
}

template <class S, class M>
constexpr Field<S, M> optional(std::string_view key, M S::*member) {
  static_assert(detail_fields::is_optional<M>::value, "an optional field is a std::optional member");
  return {key, member, FieldKind::Optional, false};
}

template <class S, class M>
constexpr Field<S, M> defaulted(std::string_view key, M S::*member) {
  static_assert(!detail_fields::is_optional<M>::value, "a std::optional member is an optional field");
  return {key, member, FieldKind::Defaulted, false};
}

template <class S, class M>
constexpr Flatten<S, M> flatten(M S::*member) {
  return {member};
}

// ---- writer

template <Described T>
runtime::ojson to_json(const T& r);

namespace detail_fields {

template <class M>
runtime::ojson write_value(const M& v) {
  if constexpr (is_optional<M>::value) {
    if (!v) return nullptr;
    return write_value(*v);
  } else if constexpr (Described<M>) {
    return to_json(v);
  } else if constexpr (is_record_list<M>::value) {
    runtime::ojson out = runtime::ojson::array();
    for (const auto& e : v) out.push_back(to_json(e));
    return out;
  } else {
    return runtime::ojson(v);
  }
}

template <class T, class S, class M>
void write_entry(runtime::ojson& o, const T& r, const Field<S, M>& f) {
  const M& v = r.*f.member;
  o[std::string(f.key)] = f.write ? f.write(v) : write_value(v);
}

template <class T>
void write_fields(runtime::ojson& o, const T& r);

template <class T, class S, class M>
void write_entry(runtime::ojson& o, const T& r, const Flatten<S, M>& f) {
  write_fields(o, r.*f.member);
}

template <class T>
void write_fields(runtime::ojson& o, const T& r) {
  static constexpr auto d = T::fields();
  std::apply([&](const auto&... f) { (write_entry(o, r, f), ...); }, d.fields);
}

} // namespace detail_fields

// The record as one JSON object: every listed key, in listed order.
template <Described T>
runtime::ojson to_json(const T& r) {
  runtime::ojson o = runtime::ojson::object();
  detail_fields::write_fields(o, r);
  return o;
}

// ---- reader

template <Described T>
runtime::Result<T> read_record(const runtime::json& v);

namespace detail_fields {

template <class M>
runtime::Result<M> read_value(const runtime::json& v) {
  namespace jr = runtime::jr;
  if constexpr (std::is_same_v<M, std::string>) {
    return jr::read_string(v);
  } else if constexpr (std::is_same_v<M, bool>) {
    return jr::read_bool(v);
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return jr::read_i64(v);
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return jr::read_u64(v);
  } else if constexpr (std::is_same_v<M, runtime::json>) {
    return jr::read_any(v);
  } else if constexpr (is_optional<M>::value) {
    using V = typename M::value_type;
    return jr::read_opt<V>(v, read_value<V>);
  } else if constexpr (is_vector<M>::value) {
    using V = typename M::value_type;
    return jr::read_vec<V>(v, read_value<V>);
  } else {
    static_assert(Described<M>, "no reader for this member type");
    return read_record<M>(v);
  }
}

template <class S, class M>
runtime::jr::Field<S> reader_field(const Field<S, M>& f) {
  namespace jr = runtime::jr;
  using Absent = typename jr::Field<S>::Absent;
  const auto member = f.member;
  jr::Field<S> out;
  out.key = f.key;
  if constexpr (is_optional<M>::value) {
    // Only an optional field has a std::optional member (see `optional`).
    // Null is none; anything else goes to the value's reader.
    out.read = [member](const runtime::json& v, S& s) -> std::optional<std::string> {
      if (v.is_null()) {
        s.*member = std::nullopt;
        return std::nullopt;
      }
      auto r = read_value<typename M::value_type>(v);
      if (!r) return std::move(r.error());
      s.*member = std::move(*r);
      return std::nullopt;
    };
    out.absent = Absent::Optional;
    out.set_default = [member](S& s) { s.*member = std::nullopt; };
  } else {
    out.read = [member](const runtime::json& v, S& s) -> std::optional<std::string> {
      auto r = read_value<M>(v);
      if (!r) return std::move(r.error());
      s.*member = std::move(*r);
      return std::nullopt;
    };
    // A defaulted member keeps the value the record was constructed with.
    out.absent = f.kind == FieldKind::Required ? Absent::Required : Absent::Default;
  }
  out.positional_required = f.element;
  return out;
}

template <class S, class M>
runtime::jr::Field<S> reader_field(const Flatten<S, M>&) {
  static_assert(sizeof(M) == 0, "a flattened record is written only");
  return {};
}

template <class T>
runtime::jr::Fields<T> reader_fields() {
  static constexpr auto d = T::fields();
  return std::apply([](const auto&... f) { return runtime::jr::Fields<T>{reader_field(f)...}; },
                    d.fields);
}

} // namespace detail_fields

// Reads a record in object or positional form (see runtime::jr::read_record).
template <Described T>
runtime::Result<T> read_record(const runtime::json& v) {
  static constexpr auto d = T::fields();
  static const runtime::jr::Fields<T> fields = detail_fields::reader_fields<T>();
  return runtime::jr::read_record<T>(v, d.name, fields);
}

// A list of records: fails as a whole at its first failing element.
template <Described T>
runtime::Result<std::vector<T>> read_list(const runtime::json& v) {
  return runtime::jr::read_vec<T>(v, read_record<T>);
}

} // namespace records
