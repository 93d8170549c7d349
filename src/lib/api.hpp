#pragma once
// What the desktop shell and the test host call in the core: the setup
// sequence, command dispatch and the single-instance callback.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/json.hpp"
#include "shell/app.hpp"

namespace runtime {
class Runtime;
struct WallClock;
struct MonoClock;
struct Sleeper;
} // namespace runtime

namespace lib {

struct AppState;

// ---- command table
enum class Mode { Sync, Async };

struct ArgSpec {
  std::string_view key;  // camelCase key in the argument object
  std::string_view type; // type word of the command table
  bool optional = false;
};

struct CommandSpec {
  std::string_view name;
  Mode mode = Mode::Sync;
  std::vector<ArgSpec> args;
};

// All commands, in table order. The one source of command names.
const std::vector<CommandSpec>& command_table();

// ---- dispatch
struct Invocation {
  std::string cmd;
  runtime::json args;         // the payload (any JSON value)
  bool bytes_payload = false; // the payload was raw bytes
  std::string label;          // the calling web view (already checked)
};

// The answer: the result as compact JSON text, or one error text.
using Answer = std::expected<std::string, std::string>;
using ReplyFn = std::function<void(Answer)>;

// Dispatches one call. `reply` is called exactly once: synchronous commands
// answer before this returns (on the calling, event-loop thread);
// asynchronous ones answer later from a runtime worker.
void invoke_handler(AppState& state, Invocation inv, ReplyFn reply);

// Called in the running process when the program is launched a second time.
void on_second_instance(AppState& state);

} // namespace lib
