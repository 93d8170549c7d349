// Handlers of the friend-request commands.
#include <unordered_map>

#include "friends/friends.hpp"
#include "lib/command.hpp"
#include "app/state.hpp"
#include "records/replies.hpp"
#include "records/rows.hpp"
#include "records/settings.hpp"
#include "runtime/async.hpp"

namespace lib {
namespace {

using runtime::ojson;

// This result type has its JSON writer in friends and not in records, so the record() template
// below cannot serve it.
CmdResult recall_all(friends::Result<friends::RecallAllResult> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return friends::to_json(*r);
}

// Ends the commands that answer with a count. The value is unsigned, so "nothing changed" is 0 and
// a failure shows only through the error side.
CmdResult number(friends::Result<std::uint64_t> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return ojson(*r);
}

// One ending for every result type that has a records::to_json overload; the overload is picked by
// T at compile time, and a type without one fails to compile.
template <class T>
CmdResult record(friends::Result<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return records::to_json(*r);
}

// A queue of millions after an import: listed, deleted and requeued off the
// window's thread.
asio::awaitable<CmdResult> friend_list(Call& c) {
  std::string account_id = c.args.take<std::string>(0);
  // Captures references to the Call and to a local of this coroutine. Both outlive the work
  // because the coroutine stays suspended until run_on delivers the result.
  auto list = [&c, &account_id] { return friends::friend_list_text(c.state, account_id); };
  auto r = co_await runtime::run_on(c.state.rt.blocking_executor(), std::move(list));
  if (!r) co_return std::unexpected(std::move(r.error()));
  // The list arrives as finished JSON text and is moved into the Call, so no JSON tree of a
  // possibly huge list is built. The null returned next is only a placeholder for "success".
  c.answer_text = std::move(*r);
  co_return nullptr;
}
asio::awaitable<CmdResult> friend_delete(Call& c) {
  std::vector<std::string> ids = c.args.take<std::vector<std::string>>(0);
  // The vector is a named local that is moved in, so even this short form keeps argument
  // temporaries out of the co_await expression. friend_requeue follows the same pattern.
  co_return number(co_await friends::friend_delete(c.state, std::move(ids)));
}
asio::awaitable<CmdResult> friend_requeue(Call& c) {
  std::vector<std::string> ids = c.args.take<std::vector<std::string>>(0);
  co_return number(co_await friends::friend_requeue(c.state, std::move(ids)));
}
CmdResult friend_settings(Call& c) {
  return records::to_json(friends::friend_settings(c.state, c.args.get<std::string>(0)));
}
CmdResult friend_save_settings(Call& c) {
  // Argument 1 is converted to a complete FriendSettings first, then stored for the account in
  // argument 0. The reply is the record that friend_save_settings returns, not the one the caller
  // sent.
  return record(friends::friend_save_settings(c.state, c.args.get<std::string>(0),
                                              c.args.get<records::FriendSettings>(1)));
}
asio::awaitable<CmdResult> friend_import(Call& c) {
  std::string account_id = c.args.take<std::string>(0);
  std::string path = c.args.take<std::string>(1);
  // The group id and name are separate optionals, so one can be present without the other;
  // friends::friend_import gets both as they came.
  std::optional<std::string> group_id = c.args.take_opt<std::string>(2);
  std::optional<std::string> group_name = c.args.take_opt<std::string>(3);
  auto r = co_await friends::friend_import(c.state, std::move(account_id), std::move(path), std::move(group_id),
                                           std::move(group_name));
  co_return record(std::move(r));
}
asio::awaitable<CmdResult> friend_import_phones(Call& c) {
  std::string account_id = c.args.take<std::string>(0);
  std::string path = c.args.take<std::string>(1);
  auto r = co_await friends::friend_import_phones(c.state, std::move(account_id), std::move(path));
  co_return record(std::move(r));
}
CmdResult friend_preview_message(Call& c) {
  // The preview is a plain string with no error side, so it is wrapped directly.
  return ojson(friends::friend_preview_message(c.state, c.args.get<std::string>(0), c.args.get<std::string>(1)));
}

// Common body of friend_send_now and friend_recall_now, which differ only in the flag. The two
// wrappers are needed because a table entry takes the Call alone and has no room for a second
// parameter.
asio::awaitable<CmdResult> send_or_recall(Call& c, bool recall) {
  std::string id = c.args.get<std::string>(0);
  // The seams are built from the state for each command and moved into the callee, so nothing is
  // shared between two commands through this object.
  friends::Seams seams = friends::default_seams(c.state);
  auto r = co_await friends::send_or_recall_now(c.state, std::move(id), recall, std::move(seams));
  co_return record(std::move(r));
}
asio::awaitable<CmdResult> friend_send_now(Call& c) { co_return co_await send_or_recall(c, false); }
asio::awaitable<CmdResult> friend_recall_now(Call& c) { co_return co_await send_or_recall(c, true); }

asio::awaitable<CmdResult> friend_check_accepted(Call& c) {
  std::string account_id = c.args.get<std::string>(0);
  friends::Seams seams = friends::default_seams(c.state);
  auto r = co_await friends::friend_check_accepted(c.state, std::move(account_id), std::move(seams));
  co_return number(std::move(r));
}
asio::awaitable<CmdResult> friend_recall_tool_sent(Call& c) {
  // There is no co_await here: co_return alone makes the function a coroutine, which the async
  // slot requires. The work therefore runs without suspending, and the count is ready when
  // friend_recall_tool_sent returns.
  co_return number(friends::friend_recall_tool_sent(c.state, c.args.get<std::string>(0), friends::default_seams(c.state)));
}
asio::awaitable<CmdResult> friend_recall_all_zalo(Call& c) {
  std::string account_id = c.args.get<std::string>(0);
  friends::Seams seams = friends::default_seams(c.state);
  auto r = co_await friends::friend_recall_all_zalo(c.state, std::move(account_id), std::move(seams));
  co_return recall_all(std::move(r));
}
// Answers null once the cancel call has returned. It gives no count, unlike friend_delete or
// friend_requeue.
asio::awaitable<CmdResult> friend_bulk_cancel(Call& c) {
  std::string account_id = c.args.get<std::string>(0);
  co_await friends::friend_bulk_cancel(c.state, std::move(account_id));
  co_return ojson(nullptr);
}

} // namespace

// The slot has to follow the handler's type and not how long it works: friend_recall_tool_sent
// never suspends, yet it is listed as async because it returns an awaitable. A name not found
// gives a default Handlers.
Handlers friends_handlers_for(std::string_view name) {
  static const std::unordered_map<std::string_view, Handlers> built = {
      {"friend_list", {.async = friend_list}},
      {"friend_delete", {.async = friend_delete}},
      {"friend_requeue", {.async = friend_requeue}},
      {"friend_settings", {.sync = friend_settings}},
      {"friend_save_settings", {.sync = friend_save_settings}},
      {"friend_import", {.async = friend_import}},
      {"friend_import_phones", {.async = friend_import_phones}},
      {"friend_preview_message", {.sync = friend_preview_message}},
      {"friend_send_now", {.async = friend_send_now}},
      {"friend_recall_now", {.async = friend_recall_now}},
      {"friend_check_accepted", {.async = friend_check_accepted}},
      {"friend_recall_tool_sent", {.async = friend_recall_tool_sent}},
      {"friend_recall_all_zalo", {.async = friend_recall_all_zalo}},
      {"friend_bulk_cancel", {.async = friend_bulk_cancel}},
  };
  auto it = built.find(name);
  return it == built.end() ? Handlers{} : it->second;
}

} // namespace lib
