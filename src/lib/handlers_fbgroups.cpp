// Handlers of the Facebook group list commands that need no page: list, add,
// delete, CSV import and export.
#include <unordered_map>

#include "facebook/groups.hpp"
#include "facebook/groups_csv.hpp"
#include "lib/command.hpp"
#include "app/state.hpp"
#include "records/replies.hpp"
#include "records/rows.hpp"
#include "runtime/async.hpp"

namespace lib {
namespace {

using runtime::ojson;

CmdResult fb_list_groups(Call& c) { return rows(facebook::list_groups(c.state, c.args.get<std::string>(0))); }

CmdResult fb_add_groups(Call& c) {
  // Argument 1 is converted to a whole vector of FoundGroup before add_groups is called, so an
  // element that fails to convert stops the command before any group is added.
  auto r = facebook::add_groups(c.state, c.args.get<std::string>(0), c.args.get<std::vector<records::FoundGroup>>(1));
  if (!r) return std::unexpected(std::move(r.error()));
  return records::to_json(*r);
}

// Needs the account id as well as the group id. The success value is answered as bare JSON, while
// fb_add_groups answers a record.
CmdResult fb_delete_group(Call& c) {
  auto r = facebook::delete_group(c.state, c.args.get<std::string>(0), c.args.get<std::string>(1));
  if (!r) return std::unexpected(std::move(r.error()));
  return ojson(*r);
}

asio::awaitable<CmdResult> fb_import_groups(Call& c) {
  std::string account_id = c.args.take<std::string>(0);
  std::string path = c.args.take<std::string>(1);
  auto r = co_await facebook::import_groups(c.state, std::move(account_id), std::move(path));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return records::to_json(*r);
}

// The file of a list of any length is built and written off the window's
// thread.
asio::awaitable<CmdResult> fb_export_groups(Call& c) {
  std::string account_id = c.args.take<std::string>(0);
  std::string out_dir = c.args.take<std::string>(1);
  // The lambda holds references only. They stay valid because this coroutine's frame keeps both
  // strings while it is suspended below, and the Call has to outlive the command. Returning before
  // the write ends would leave them dangling.
  auto write = [&c, &account_id, &out_dir] { return facebook::export_groups(c.state, account_id, out_dir); };
  // The closure runs on the blocking executor, so facebook::export_groups touches c.state from a
  // thread of that pool. The coroutine goes on only once the result is there.
  auto r = co_await runtime::run_on(c.state.rt.blocking_executor(), std::move(write));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return ojson(*r);
}

} // namespace

// A new command needs a row here as well as its function; without one the lookup gives a default
// Handlers, as for a misspelt name.
Handlers fbgroups_handlers_for(std::string_view name) {
  static const std::unordered_map<std::string_view, Handlers> built = {
      {"fb_list_groups", {.sync = fb_list_groups}},
      {"fb_add_groups", {.sync = fb_add_groups}},
      {"fb_delete_group", {.sync = fb_delete_group}},
      {"fb_import_groups", {.async = fb_import_groups}},
      {"fb_export_groups", {.async = fb_export_groups}},
  };
  auto it = built.find(name);
  return it == built.end() ? Handlers{} : it->second;
}

} // namespace lib
