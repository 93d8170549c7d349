// Reading a command's arguments out of its payload, in table order.
#include "lib/command.hpp"
#include "records/payloads.hpp"
#include "records/settings.hpp"

namespace lib {
namespace {

using runtime::json;
namespace jr = runtime::jr;

// Lifts a typed reader result into ArgValue, so T has to be one of the variant's alternatives. A
// reader's error text passes through unchanged; bind_args adds the command and key around it.
template <class T>
runtime::Result<ArgValue> wrap(runtime::Result<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return ArgValue{std::move(*r)};
}

// Reads a present, non-null value (or a null one for the types that take it).
runtime::Result<ArgValue> read_value(ArgType t, const json& v) {
  // The alternative stored here is the type a handler must name in Args::get or take. If a case
  // starts returning another type, std::get throws in the handlers that still ask for the old one.
  switch (t) {
    case ArgType::Text:
    case ArgType::OptText: return wrap(jr::read_string(v));
    case ArgType::Bool:
    case ArgType::OptBool: return wrap(jr::read_bool(v));
    case ArgType::Number: return wrap(jr::read_f64(v));
    case ArgType::OptInteger: return wrap(jr::read_i64(v));
    case ArgType::OptCount: return wrap(jr::read_u64(v));
    case ArgType::TextList:
    case ArgType::OptTextList: return wrap(jr::read_string_vec(v));
    case ArgType::OptIntegerList: return wrap(jr::read_vec<std::int64_t>(v, jr::read_i64));
    case ArgType::Json:
    case ArgType::OptJson: return ArgValue{v};
    case ArgType::AppSettings: return wrap(records::read_app_settings(v));
    case ArgType::AccountSettings: return wrap(records::read_account_settings(v));
    case ArgType::FriendSettings: return wrap(records::read_friend_settings(v));
    case ArgType::NewJobTargets: return wrap(records::read_new_job_targets(v));
    case ArgType::FoundGroups: return wrap(records::read_found_groups(v));
  }
  return ArgValue{};
}

} // namespace

runtime::Result<Args> bind_args(const CommandSpec& spec, const json& payload, bool bytes_payload) {
  namespace ra = runtime::args;
  Args out;
  out.values.reserve(spec.args.size());
  for (const auto& a : spec.args) {
    // Tested inside the loop, so a raw-bytes payload is refused under the first key of the table,
    // while a command without arguments accepts it.
    if (bytes_payload)
      return std::unexpected(ra::invalid_args(spec.name, a.key, ra::bytes_payload(spec.name, a.key)));
    const json* v = ra::find(payload, a.key);
    const bool optional = is_optional(a.type);
    // Null counts as absent only for optional types. For a required type it goes on to read_value,
    // where Json keeps it as a value.
    if (!v || (optional && v->is_null())) {
      if (!optional)
        return std::unexpected(ra::invalid_args(spec.name, a.key, ra::missing_key(spec.name, a.key)));
      // The placeholder keeps later positions in step with the table: with three arguments and the
      // second absent, the third is still read at index 2.
      out.values.emplace_back(std::monostate{});
      continue;
    }
    auto r = read_value(a.type, *v);
    if (!r) return std::unexpected(ra::invalid_args(spec.name, a.key, r.error()));
    out.values.push_back(std::move(*r));
  }
  return out;
}

} // namespace lib
