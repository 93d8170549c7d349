// Handlers of the conversation bar's UI commands.
#include <unordered_map>

#include "lib/command.hpp"
#include "app/state.hpp"
#include "thread_ui/thread_ui.hpp"

namespace lib {
namespace {

// Resolves a conversation bar command name to its synchronous handler, which passes the call's two
// text arguments to thread_ui, turns a failure into the command's error and answers JSON null on
// success.
CmdResult clear_thread_autoreply(Call& c) {
  auto r = thread_ui::clear_thread_autoreply(c.state, c.args.get<std::string>(0), c.args.get<std::string>(1));
  if (!r) return std::unexpected(std::move(r.error()));
  return runtime::ojson(nullptr);
}

} // namespace

Handlers threadbar_handlers_for(std::string_view name) {
  static const std::unordered_map<std::string_view, Handlers> built = {
      {"clear_thread_autoreply", {.sync = clear_thread_autoreply}},
  };
  auto it = built.find(name);
  // A name not in the map gets an empty Handlers, not an error.
  return it == built.end() ? Handlers{} : it->second;
}

} // namespace lib
