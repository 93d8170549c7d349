// The dispatcher: finds the command by its exact name, reads its arguments
// and runs it on the right thread; every call gets exactly one answer.
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "config/acl.hpp"
#include "lib/command.hpp"
#include "app/state.hpp"
#include "runtime/async.hpp"
#include "runtime/log.hpp"

namespace lib {
namespace {

// The handler table is built on the first call, in command_table order, and then shared by the
// synchronous and asynchronous paths. The index is the distance of spec from the table's first
// element (the third command gives 2), so spec must be a reference into that table; a copy would
// give a meaningless index.
const Handlers& handlers_of(const CommandSpec& spec) {
  static const std::vector<Handlers> all = [] {
    std::vector<Handlers> v;
    for (const auto& c : command_table()) v.push_back(handlers_for(c.name));
    return v;
  }();
  return all[static_cast<std::size_t>(&spec - command_table().data())];
}

// The error is tested first, so answer_text counts only when the handler succeeded; otherwise the
// returned value is dumped as JSON.
Answer to_answer(Call& call, CmdResult r) {
  if (!r) return std::unexpected(std::move(r.error()));
  if (call.answer_text) return std::move(*call.answer_text);
  return runtime::dump(*r);
}

Answer failed_with(std::string_view cmd, const char* what) {
  runtime::log::get("")->error("command {} threw: {}", cmd, what);
  return std::unexpected(fmt::format("{}: {}", cmd, what));
}

Answer run_sync(const Handlers& h, Call& call) {
  if (!h.sync) return std::unexpected(not_built(call.cmd));
  // An exception from the handler or from writing its result becomes an error answer, so the
  // caller still gets its reply.
  try {
    return to_answer(call, h.sync(call));
  } catch (const std::exception& e) {
    return failed_with(call.cmd, e.what());
  }
}

// Invocation and reply are taken by value, so they live in the coroutine frame after
// invoke_handler has returned. state and spec are references and must outlive the coroutine.
asio::awaitable<void> run_async(AppState& state, const CommandSpec& spec, Invocation inv, ReplyFn reply) {
  auto args = bind_args(spec, inv.args, inv.bytes_payload);
  if (!args) {
    reply(std::unexpected(std::move(args.error())));
    co_return;
  }
  const Handlers& h = handlers_of(spec);
  if (!h.async) {
    reply(std::unexpected(not_built(spec.name)));
    co_return;
  }
  // Handlers get this Call by reference; it stays in the frame while they are suspended.
  Call call{state, std::move(inv.cmd), std::move(inv.label), std::move(*args)};
  Answer answer;
  try {
    answer = to_answer(call, co_await h.async(call));
  } catch (const std::exception& e) {
    answer = failed_with(call.cmd, e.what());
  }
  // Sent outside the try block, so an exception thrown by reply itself is not taken for a handler
  // failure and answered a second time.
  reply(std::move(answer));
}

} // namespace

std::string not_built(std::string_view name) { return fmt::format("{}: not built yet", name); }

bool invoke_handler(AppState& state, Invocation inv, ReplyFn reply) {
  const CommandSpec* spec = find_command(inv.cmd);
  if (!spec) {
    reply(std::unexpected(fmt::format("Command {} not found", inv.cmd)));
    return false;
  }
  if (spec->mode == Mode::Sync) {
    auto args = bind_args(*spec, inv.args, inv.bytes_payload);
    if (!args) {
      reply(std::unexpected(std::move(args.error())));
      return true;
    }
    Call call{state, std::move(inv.cmd), std::move(inv.label), std::move(*args)};
    reply(run_sync(handlers_of(*spec), call));
    return true;
  }
  // The task name comes from spec, not inv.cmd, because inv is moved from in the same call
  // expression.
  runtime::spawn(state.rt.executor(), run_async(state, *spec, std::move(inv), std::move(reply)),
                 std::string(spec->name));
  return true;
}

void receive_call(AppState& state, std::string_view url, Invocation inv, ReplyFn reply) {
  // Unknown names are answered before the permission check, with the same text invoke_handler
  // gives.
  if (!find_command(inv.cmd)) {
    reply(std::unexpected(fmt::format("Command {} not found", inv.cmd)));
    return;
  }
  // This is where the view's permission is checked; invoke_handler does not repeat it, so calls
  // from web views have to enter through receive_call.
  if (auto ok = config::check_command(inv.label, url, inv.cmd); !ok) {
    reply(std::unexpected(std::move(ok.error())));
    return;
  }
  invoke_handler(state, std::move(inv), std::move(reply));
}

} // namespace lib
