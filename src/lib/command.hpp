#pragma once
// What a command handler receives: the call with its arguments already read
// and typed in table order. Handlers live in src/lib/handlers*.cpp and call
// the command functions of their modules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/reply.hpp"
#include "lib/api.hpp"
#include "records/payloads.hpp"
#include "records/settings.hpp"
#include "records/write.hpp"
#include "runtime/json.hpp"

namespace lib {

// One bound argument; monostate is an absent optional.
using ArgValue = std::variant<std::monostate, std::string, bool, double, std::int64_t, std::uint64_t,
                              std::vector<std::string>, std::vector<std::int64_t>, runtime::json,
                              records::AppSettings, records::AccountSettings, records::FriendSettings,
                              std::vector<records::NewJobTarget>, std::vector<records::FoundGroup>>;

// The bound arguments, by table position. The binder has checked every type,
// so the accessors cannot fail for the position's own type.
class Args {
 public:
  std::vector<ArgValue> values;

  bool present(std::size_t i) const { return !std::holds_alternative<std::monostate>(values[i]); }

  template <class T>
  const T& get(std::size_t i) const { return std::get<T>(values[i]); }

  // Moves the value out (texts and lists are handed over, not copied).
  template <class T>
  T take(std::size_t i) { return std::move(std::get<T>(values[i])); }

  template <class T>
  std::optional<T> take_opt(std::size_t i) {
    if (!present(i)) return std::nullopt;
    return std::move(std::get<T>(values[i]));
  }
};

// Reads the arguments of a command from its payload in table order; the
// first failure gives "invalid args `{key}` for command `{cmd}`: {inner}".
runtime::Result<Args> bind_args(const CommandSpec& spec, const runtime::json& payload, bool bytes_payload);

struct Call {
  AppState& state;
  std::string cmd;
  std::string label; // the calling web view
  Args args;
  // Set by a handler whose answer is already written as JSON text (the long
  // list replies); on success the dispatcher sends it as it is and ignores
  // the handler's returned value.
  std::optional<std::string> answer_text{};
};

// The reply helpers of the bottom layer (app/reply.hpp).
using app::CmdResult;
using app::emit;
using app::rows;

using SyncHandler = CmdResult (*)(Call&);
using AsyncHandler = asio::awaitable<CmdResult> (*)(Call&);

// Handlers of the commands whose modules exist; a command with neither
// answers "{name}: not built yet" once its arguments are bound.
struct Handlers {
  SyncHandler sync = nullptr;
  AsyncHandler async = nullptr;
};
Handlers handlers_for(std::string_view name);

// Text of a command whose module is not there yet.
std::string not_built(std::string_view name);

} // namespace lib
