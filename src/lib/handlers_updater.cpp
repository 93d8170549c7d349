// Handlers of the update commands.
#include <unordered_map>

#include "lib/command.hpp"
#include "app/state.hpp"
#include "updater/updater.hpp"

namespace lib {
namespace {

// Maps the update command names to coroutines that await the updater with the call's state and
// pass its result on.
asio::awaitable<CmdResult> check_update(Call& c) {
  auto r = co_await updater::check_update(c.state);
  co_return r;
}

asio::awaitable<CmdResult> install_update(Call& c) {
  auto r = co_await updater::install_update(c.state);
  co_return r;
}

} // namespace

Handlers updater_handlers_for(std::string_view name) {
  // Built on the first call; the keys view string literals, which live as long as the program.
  static const std::unordered_map<std::string_view, Handlers> built = {
      {"check_update", {.async = check_update}},
      {"install_update", {.async = install_update}},
  };
  auto it = built.find(name);
  return it == built.end() ? Handlers{} : it->second;
}

} // namespace lib
