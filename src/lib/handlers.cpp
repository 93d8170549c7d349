// Handlers of the commands whose modules are built: each takes its bound
// arguments, calls the command function and gives its JSON result.
#include <atomic>
#include <unordered_map>

#include "lib/command.hpp"
#include "lib/fbposts.hpp"
#include "lib/messaging.hpp"
#include "app/state.hpp"
#include "desktop/desktop.hpp"
#include "records/replies.hpp"
#include "records/rows.hpp"
#include "scheduler/send_status.hpp"
#include "settings/settings.hpp"
#include "thread_ui/thread_ui.hpp"

namespace lib {
namespace {

using runtime::ojson;

// ---- settings
CmdResult app_settings(Call& c) { return settings::app_settings(c.state.db, c.state.app); }

// The indexes given to c.args are positions in the command table, here and in the handlers below.
// Reordering a command's arguments there means changing the indexes here too.
CmdResult save_app_settings(Call& c) {
  return settings::save_app_settings(c.state.db, c.state.app, c.args.get<records::AppSettings>(0));
}

CmdResult account_settings(Call& c) { return settings::account_settings(c.state.db, c.args.get<std::string>(0)); }

// Position 0 is the account id and position 1 the settings record; both are passed as references
// into c.args, which lives until the answer is made.
CmdResult save_account_settings(Call& c) {
  return settings::save_account_settings(c.state.db, c.state.app, c.args.get<std::string>(0),
                                         c.args.get<records::AccountSettings>(1));
}

// ---- whether the tray icon is shown (the settings screen explains close-to-tray without one)
CmdResult tray_status(Call& c) { return desktop::tray_status(c.state); }

// ---- export control: the handler does the work itself
CmdResult cancel_export(Call& c) {
  // Only raises the flag and answers null at once; it does not wait for an export to stop.
  c.state.export_cancel.store(true, std::memory_order_seq_cst);
  return ojson(nullptr);
}

// ---- Facebook browser identities
CmdResult facebook_user_agents(Call&) { return records::to_json_array(records::user_agent_choices()); }

// ---- conversation overrides
CmdResult list_thread_autoreply(Call& c) {
  // A reference into the bound arguments is enough, because the lambda runs before the handler
  // returns.
  const auto& account_id = c.args.get<std::string>(0);
  auto items = c.state.with_db([&](db::Connection& conn) { return thread_ui::list_thread_autoreply(conn, account_id); });
  if (!items) return std::unexpected(std::move(items.error()));
  // Starting from an array makes an account without overrides answer [] and not null.
  ojson out = ojson::array();
  for (const auto& i : *items) out.push_back(thread_ui::to_json(i));
  return out;
}

// ---- send status
CmdResult scheduler_info(Call& c) {
  const auto& account_id = c.args.get<std::string>(0);
  // The clock is read once, before the database is entered, so the whole status is worked out for
  // a single moment.
  const auto now = c.state.now_secs();
  auto st = c.state.with_db([&](db::Connection& conn) { return scheduler::send_status(conn, account_id, now); });
  return records::to_json(st);
}

} // namespace

// These lookups are declared here and defined in the files named beside them. The parameter lists
// must stay the same on both sides, or the program does not link.
Handlers account_handlers_for(std::string_view name); // handlers_accounts.cpp
Handlers autoreply_handlers_for(std::string_view name); // handlers_autoreply.cpp
Handlers export_handlers_for(std::string_view name); // handlers_export.cpp
Handlers fbgroups_handlers_for(std::string_view name);  // handlers_fbgroups.cpp
Handlers updater_handlers_for(std::string_view name); // handlers_updater.cpp
Handlers threadbar_handlers_for(std::string_view name); // handlers_threadbar.cpp
Handlers friends_handlers_for(std::string_view name); // handlers_friends.cpp

// Asks the module lookups in turn and takes the first answer with a sync or async handler; the map
// below is reached only when all nine come back empty, so a module that claims one of its names
// would hide the entry here. The dispatcher calls this once per command and keeps the result, so
// the answer must depend on the name alone.
Handlers handlers_for(std::string_view name) {
  if (auto h = account_handlers_for(name); h.sync || h.async) return h;
  if (auto h = autoreply_handlers_for(name); h.sync || h.async) return h;
  if (auto h = messaging_handlers_for(name); h.sync || h.async) return h;
  if (auto h = export_handlers_for(name); h.sync || h.async) return h;
  if (auto h = fbgroups_handlers_for(name); h.sync || h.async) return h;
  if (auto h = updater_handlers_for(name); h.sync || h.async) return h;
  if (auto h = threadbar_handlers_for(name); h.sync || h.async) return h;
  if (auto h = friends_handlers_for(name); h.sync || h.async) return h;
  if (auto h = fbposts_handlers_for(name); h.sync || h.async) return h;
  // The entries fill only the sync slot, so their commands must be Sync in the command table; as
  // Async they would get the not-built answer. The string_view keys point at literals, which live
  // as long as the program.
  static const std::unordered_map<std::string_view, Handlers> built = {
      {"app_settings", {.sync = app_settings}},
      {"save_app_settings", {.sync = save_app_settings}},
      {"account_settings", {.sync = account_settings}},
      {"save_account_settings", {.sync = save_account_settings}},
      {"tray_status", {.sync = tray_status}},
      {"cancel_export", {.sync = cancel_export}},
      {"facebook_user_agents", {.sync = facebook_user_agents}},
      {"list_thread_autoreply", {.sync = list_thread_autoreply}},
      {"scheduler_info", {.sync = scheduler_info}},
  };
  auto it = built.find(name);
  // A name found nowhere gives an empty pair, which the dispatcher answers with the not_built text
  // once the arguments are bound.
  return it == built.end() ? Handlers{} : it->second;
}

} // namespace lib
