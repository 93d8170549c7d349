// Handlers of the account, page-bridge and gate commands.
#include <unordered_map>

#include "accounts/accounts.hpp"
#include "lib/command.hpp"
#include "app/state.hpp"
#include "queue/gate.hpp"

namespace lib {
namespace {

// The coroutine handlers take their arguments into plain locals first: no
// temporaries inside a co_await expression (g++ 12 destroys some of those
// twice).

CmdResult list_accounts(Call& c) { return accounts::list_accounts(c.state); }

// Both arguments are optional and go on as empty optionals when the caller left them out, so
// accounts::add_account decides what a missing name or kind means. The result is already a
// CmdResult, so it is returned without unwrapping.
asio::awaitable<CmdResult> add_account(Call& c) {
  auto name = c.args.take_opt<std::string>(0);
  auto kind = c.args.take_opt<std::string>(1);
  auto r = co_await accounts::add_account(c.state, std::move(name), std::move(kind));
  co_return r;
}

// The two get calls are arguments of one function call, so C++ leaves their order open. That is
// harmless because each reads by a fixed position: 0 is the first string passed on, 1 the second.
CmdResult rename_account(Call& c) {
  return accounts::rename_account(c.state, c.args.get<std::string>(0), c.args.get<std::string>(1));
}

asio::awaitable<CmdResult> remove_account(Call& c) {
  auto id = c.args.take<std::string>(0);
  auto r = co_await accounts::remove_account(c.state, std::move(id));
  co_return r;
}

CmdResult account_overview(Call& c) { return accounts::account_overview(c.state, c.args.get<std::string>(0)); }

asio::awaitable<CmdResult> open_zalo(Call& c) {
  auto id = c.args.take<std::string>(0);
  auto r = co_await accounts::open_zalo(c.state, std::move(id));
  co_return r;
}

asio::awaitable<CmdResult> close_zalo(Call& c) {
  auto id = c.args.take<std::string>(0);
  auto r = co_await accounts::close_zalo(c.state, std::move(id));
  co_return r;
}

asio::awaitable<CmdResult> set_zalo_viewport(Call& c) {
  // Braces evaluate their parts from left to right, so arguments 0 to 5 fill the members in
  // declaration order. Reordering the members of ZaloViewport would silently swap the four
  // doubles, since they share one type.
  app::ZaloViewport vp{c.args.take<std::string>(0), c.args.get<double>(1), c.args.get<double>(2),
                  c.args.get<double>(3), c.args.get<double>(4), c.args.get<bool>(5)};
  auto r = co_await accounts::set_zalo_viewport(c.state, std::move(vp));
  co_return r;
}

asio::awaitable<CmdResult> zalo_status(Call& c) {
  auto id = c.args.take<std::string>(0);
  auto r = co_await accounts::zalo_status(c.state, std::move(id));
  co_return r;
}

asio::awaitable<CmdResult> zalo_call(Call& c) {
  // JSON null is the value passed on when the caller gives no params. Argument 2 is read only
  // after present(2) says it is there.
  runtime::json params = nullptr;
  if (c.args.present(2)) params = c.args.take<runtime::json>(2);
  // Positions are those of the original call: taking argument 2 first does not shift 0, 1 or 3.
  std::string account_id = c.args.take<std::string>(0);
  std::string method = c.args.take<std::string>(1);
  // Kept as an optional, so a missing timeout reaches accounts::zalo_call as "none given" and not
  // as 0 ms.
  std::optional<std::uint64_t> timeout_ms = c.args.take_opt<std::uint64_t>(3);
  auto r = co_await accounts::zalo_call(c.state, std::move(account_id), std::move(method), std::move(params),
                                        timeout_ms);
  co_return r;
}

CmdResult queue_snapshot(Call& c) { return queue::to_json(queue::snapshot(c.state.gate)); }

// The label comes from the Call itself and not from the argument list, so accounts::bridge_result
// learns which caller answered apart from what the caller wrote in its arguments. bridge_event
// passes it the same way.
CmdResult bridge_result(Call& c) {
  return accounts::bridge_result(c.state, c.label, c.args.get<std::string>(0), c.args.get<bool>(1),
                                 c.args.get<runtime::json>(2));
}

CmdResult bridge_event(Call& c) {
  return accounts::bridge_event(c.state, c.label, c.args.get<std::string>(0), c.args.get<runtime::json>(1));
}

} // namespace

// Gives the handler pair for a command name. An unknown name is no error: it gives a default
// Handlers with neither member set, which the caller has to test before calling.
Handlers account_handlers_for(std::string_view name) {
  // Built once, on the first call, and only read afterwards; C++ makes that first initialisation
  // thread-safe. The string_view keys point at literals, which live as long as the program. Each
  // row sets exactly one of sync and async, matching the handler's signature.
  static const std::unordered_map<std::string_view, Handlers> built = {
      {"list_accounts", {.sync = list_accounts}},
      {"add_account", {.async = add_account}},
      {"rename_account", {.sync = rename_account}},
      {"remove_account", {.async = remove_account}},
      {"account_overview", {.sync = account_overview}},
      {"open_zalo", {.async = open_zalo}},
      {"close_zalo", {.async = close_zalo}},
      {"set_zalo_viewport", {.async = set_zalo_viewport}},
      {"zalo_status", {.async = zalo_status}},
      {"zalo_call", {.async = zalo_call}},
      {"queue_snapshot", {.sync = queue_snapshot}},
      {"bridge_result", {.sync = bridge_result}},
      {"bridge_event", {.sync = bridge_event}},
  };
  auto it = built.find(name);
  return it == built.end() ? Handlers{} : it->second;
}

} // namespace lib
