#pragma once
// What the desktop shell and the test host call in the core: start-up, the
// setup sequence, the main-window size rule, command dispatch and the
// single-instance callback.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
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

namespace app {
struct AppState;
} // namespace app

namespace lib {

// The process-wide state lives in the bottom layer (src/app); the
// dispatcher, the handlers and setup work on it.
using app::AppState;

// ---- command table
enum class Mode { Sync, Async };

// Argument types of the command table.
enum class ArgType {
  Text,            // text
  OptText,         // text?
  Bool,            // bool
  OptBool,         // bool?
  Number,          // number (any JSON number, as a 64-bit float)
  OptInteger,      // integer? (signed 64-bit)
  OptCount,        // count? (unsigned 64-bit)
  TextList,        // list of text
  OptTextList,     // list of text?
  OptIntegerList,  // list of integer?
  Json,            // JSON (null included)
  OptJson,         // JSON? (null is absent)
  AppSettings,     // record AppSettings
  AccountSettings, // record AccountSettings
  FriendSettings,  // record friends::Settings
  NewJobTargets,   // list of NewJobTarget
  FoundGroups,     // list of FoundGroup
};

// The type word as the table writes it ("text?", "list of text", ...).
std::string_view type_word(ArgType t);
// Whether an absent (or null) value is allowed.
bool is_optional(ArgType t);

struct ArgSpec {
  std::string_view key; // camelCase key in the argument object
  ArgType type = ArgType::Text;
};

struct CommandSpec {
  std::string_view name;
  Mode mode = Mode::Sync;
  std::vector<ArgSpec> args;
};

// All 89 commands, in table order. The one source of command names.
const std::vector<CommandSpec>& command_table();
// The command of that exact name (byte for byte), or nullptr.
const CommandSpec* find_command(std::string_view name);

// ---- dispatch
struct Invocation {
  std::string cmd;
  runtime::json args;         // the payload (any JSON value)
  bool bytes_payload = false; // the payload was raw bytes
  std::string label;          // the calling web view (already checked)
};

// The answer: the result as compact JSON text, or one error text (the shell
// sends it to the page as a JSON string).
using Answer = std::expected<std::string, std::string>;
using ReplyFn = std::function<void(Answer)>;

// Dispatches one call. `reply` is called exactly once: synchronous commands
// and every refusal ("Command {} not found", argument errors of synchronous
// commands) answer before this returns, on the calling (event-loop) thread;
// asynchronous commands answer later from a runtime worker. Returns whether
// the name was one of the commands.
bool invoke_handler(AppState& state, Invocation inv, ReplyFn reply);

// A call from a web view as the shell receives it: a name outside the table
// answers "Command {} not found"; a known name goes through the permission
// check of the calling view (`inv.label` and the page address `url`, both
// taken from the view that received the message), then to invoke_handler.
// The desktop shell and the test host both hand their calls here.
void receive_call(AppState& state, std::string_view url, Invocation inv, ReplyFn reply);

// Called in the running process when the program is launched a second time.
void on_second_instance(AppState& state);

// ---- start-up

// Main-window inner size in logical pixels for the primary monitor (none when
// the shell reports none). Logs "screen {}x{} logical: window {}x{}" when the
// size is not 1440x860.
shell::Size main_window_size(const std::optional<shell::MonitorInfo>& monitor);

// The file in the data folder whose exclusive hold a running copy keeps, and
// the start of the text a second copy on the same folder stops with (the
// single-instance check only sees one desktop session), of the text a start
// stops with when the file cannot be held at all (a folder in its place, a
// data folder where it cannot be made), and of the one for a data folder
// that cannot be written.
inline constexpr std::string_view kDataDirLockFile = "quorvane.lock";
inline constexpr std::string_view kDataDirInUse = "Quorvane đang chạy trong một phiên khác với cùng thư mục dữ liệu";
inline constexpr std::string_view kLockFileUnusable = "Không dùng được tệp khoá của thư mục dữ liệu";
inline constexpr std::string_view kDataDirReadOnly = "Quorvane không ghi được vào thư mục dữ liệu";

// What setup needs besides the shell.
struct SetupEnv {
  runtime::Runtime& rt;
  const runtime::WallClock& wall;
  const runtime::MonoClock& mono;
  runtime::Sleeper& sleeper;
  // Start the update check and the background loops (the test host leaves
  // them off unless asked).
  bool start_background = true;
};

// The setup sequence: data directory and its exclusive hold (a folder held
// by another running copy stops the start with kDataDirInUse, a lock file
// that cannot be held with kLockFileUnusable, a folder that cannot be
// written with kDataDirReadOnly; each is also shown as a desktop
// notification), database, seeding, recovery of jobs
// left running, AppState, the main window with its "ui" view, tray, window
// handler and keep-awake thread, then the background tasks. Runs once on the
// event-loop thread before any window exists. An error ends the program at
// start.
std::expected<std::shared_ptr<AppState>, std::string> setup_app(shell::App& app, SetupEnv env);

// Builds a value on a fresh thread with an 8 MiB stack and waits for it
// (the embedded application context is built this way). Fails with
// "unable to create thread with 8MiB stack" when the thread cannot start.
std::expected<void, std::string> run_on_big_stack(const std::function<void()>& work);

// The desktop shell's side of start-up (implemented in src/shell_gtk; no GTK
// type crosses this line).
class ShellDriver {
 public:
  virtual ~ShellDriver() = default;
  // Assembles the shell's facilities in order: single instance first (calling
  // `second_instance` in the running process on a second launch), file
  // dialogs, opener, notifications, start at login, updates.
  virtual void assemble(std::function<void()> second_instance) = 0;
  // Builds the embedded application context (configuration, permissions,
  // assets). lib::run calls it on a thread with an 8 MiB stack and waits.
  virtual std::expected<void, std::string> build_context() = 0;
  // Builds the application from the context and runs the event loop; calls
  // `setup` once, on the event-loop thread, when the loop is ready (a setup
  // error is fatal: report it on stderr and end with the code 101). Returns
  // the loop's exit code.
  virtual int run_loop(std::function<std::expected<void, std::string>(shell::App&)> setup) = 0;
};

// The state lib::run's setup produced; nullptr before setup has finished.
AppState* app_state();

// Program start: logger, shell assembly, context on an 8 MiB thread, event
// loop with lib::setup_app as its setup step. Does not return: the process
// ends with the loop's exit code (101 when the context cannot be built).
[[noreturn]] void run(ShellDriver& driver);

} // namespace lib
