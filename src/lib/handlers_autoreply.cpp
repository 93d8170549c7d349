// Handlers of the auto-reply rule commands and the reply log.
#include <unordered_map>

#include "autoreply/autoreply.hpp"
#include "lib/command.hpp"
#include "app/state.hpp"
#include "records/rows.hpp"

namespace lib {
namespace {

using runtime::ojson;

CmdResult list_auto_replies(Call& c) {
  return rows(autoreply::list_auto_replies(c.state.db, c.args.get<std::string>(0)));
}

CmdResult save_auto_reply(Call& c) {
  auto& a = c.args;
  // The positions below are the contract with the caller. A new field has to go at the end as
  // position 8, because one put in the middle would shift every later argument.
  autoreply::SaveAutoReply req;
  req.account_id = a.take<std::string>(0);
  // An empty id is passed on as such, so autoreply::save_auto_reply can tell a call without an id
  // from one that names a rule.
  req.id = a.take_opt<std::string>(1);
  req.keywords = a.take<std::string>(2);
  req.match_mode = a.take<std::string>(3);
  req.scope = a.take<std::string>(4);
  req.reply = a.take<std::string>(5);
  req.cooldown_secs = a.take_opt<std::int64_t>(6);
  req.enabled = a.take_opt<bool>(7);
  // The time is read here and passed in, so the save works with the clock of the state.
  auto r = autoreply::save_auto_reply(c.state.db, req, c.state.now_secs());
  if (!r) return std::unexpected(std::move(r.error()));
  return records::to_json(*r);
}

CmdResult delete_auto_reply(Call& c) {
  auto r = autoreply::delete_auto_reply(c.state.db, c.args.get<std::string>(0));
  if (!r) return std::unexpected(std::move(r.error()));
  // The value is wrapped as plain JSON, with no record around it.
  return ojson(*r);
}

CmdResult auto_reply_log(Call& c) {
  return rows(autoreply::auto_reply_log(c.state.db, c.args.get<std::string>(0), c.args.take_opt<std::int64_t>(1)));
}

} // namespace

// An unlisted name gives a default Handlers, with neither sync nor async set.
Handlers autoreply_handlers_for(std::string_view name) {
  static const std::unordered_map<std::string_view, Handlers> built = {
      {"list_auto_replies", {.sync = list_auto_replies}},
      {"save_auto_reply", {.sync = save_auto_reply}},
      {"delete_auto_reply", {.sync = delete_auto_reply}},
      {"auto_reply_log", {.sync = auto_reply_log}},
  };
  auto it = built.find(name);
  return it == built.end() ? Handlers{} : it->second;
}

} // namespace lib
