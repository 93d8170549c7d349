// The command table: every command the UI and the page scripts can call,
// with its arguments in reading order and its mode.
#include <unordered_map>
#include <string_view>
#include <vector>

#include "config/acl.hpp"
#include "lib/api.hpp"

namespace lib {

// Holds the single list of commands, each with a name, a mode and its named, typed arguments, and
// answers lookups from it. find_command indexes the list by name on first use and hands out
// pointers into it, while app_command_names copies out the names in table order; both rely on the
// list being built once and not changed afterwards. type_word and is_optional each describe one
// argument type: the word ends in a question mark for exactly the types that is_optional accepts,
// so the two switches must be changed together.
std::string_view type_word(ArgType t) {
  switch (t) {
    case ArgType::Text: return "text";
    case ArgType::OptText: return "text?";
    case ArgType::Bool: return "bool";
    case ArgType::OptBool: return "bool?";
    case ArgType::Number: return "number";
    case ArgType::OptInteger: return "integer?";
    case ArgType::OptCount: return "count?";
    case ArgType::TextList: return "list of text";
    case ArgType::OptTextList: return "list of text?";
    case ArgType::OptIntegerList: return "list of integer?";
    case ArgType::Json: return "JSON";
    case ArgType::OptJson: return "JSON?";
    case ArgType::AppSettings: return "AppSettings";
    case ArgType::AccountSettings: return "AccountSettings";
    case ArgType::FriendSettings: return "friends::Settings";
    case ArgType::NewJobTargets: return "list of NewJobTarget";
    case ArgType::FoundGroups: return "list of FoundGroup";
  }
  // The switch has no default, so a compiler can warn when an enumerator has no case; a value that
  // matches none gets an empty word.
  return "";
}

// Optional types are named one by one. For example, OptCount gives true, while Number and
// AppSettings fall through to the default and give false.
bool is_optional(ArgType t) {
  switch (t) {
    case ArgType::OptText:
    case ArgType::OptBool:
    case ArgType::OptInteger:
    case ArgType::OptCount:
    case ArgType::OptTextList:
    case ArgType::OptIntegerList:
    case ArgType::OptJson: return true;
    // A new optional type that is not added above lands here and counts as required, and the
    // default keeps the usual switch warning from pointing it out.
    default: return false;
  }
}

// Returns a reference to one static vector, so callers may hold pointers to its rows for the rest
// of the run.
const std::vector<CommandSpec>& command_table() {
  using T = ArgType;
  constexpr Mode S = Mode::Sync;
  // The mode goes with the slot that the command's handler fills: clear_thread_autoreply is S and
  // sets .sync, check_update is A and sets .async.
  constexpr Mode A = Mode::Async;
  // Argument order matters because handlers read by position: clear_thread_autoreply takes
  // accountId with get<std::string>(0) and targetId with get<std::string>(1). Both are text, so
  // swapping them in the row would raise no type error; change a row and its handler together. An
  // empty list means the command takes no arguments.
  static const std::vector<CommandSpec> table = {
      {"list_accounts", S, {}},
      {"add_account", A, {{"name", T::OptText}, {"kind", T::OptText}}},
      {"rename_account", S, {{"id", T::Text}, {"name", T::Text}}},
      {"remove_account", A, {{"id", T::Text}}},
      {"account_overview", S, {{"accountId", T::Text}}},
      {"open_zalo", A, {{"accountId", T::Text}}},
      {"close_zalo", A, {{"accountId", T::Text}}},
      {"set_zalo_viewport", A, {{"accountId", T::Text}, {"x", T::Number}, {"y", T::Number}, {"w", T::Number}, {"h", T::Number}, {"visible", T::Bool}}},
      {"zalo_status", A, {{"accountId", T::Text}}},
      {"zalo_call", A, {{"accountId", T::Text}, {"method", T::Text}, {"params", T::OptJson}, {"timeoutMs", T::OptCount}}},
      {"queue_snapshot", S, {}},
      {"bridge_result", S, {{"id", T::Text}, {"ok", T::Bool}, {"data", T::Json}}},
      {"bridge_event", S, {{"kind", T::Text}, {"payload", T::Json}}},
      {"list_thread_autoreply", S, {{"accountId", T::Text}}},
      {"clear_thread_autoreply", S, {{"accountId", T::Text}, {"targetId", T::Text}}},
      {"add_jobs", S, {{"accountId", T::Text}, {"targets", T::NewJobTargets}, {"text", T::Text}, {"runAt", T::OptInteger}, {"gapSecs", T::OptInteger}, {"images", T::OptTextList}, {"repeat", T::OptInteger}, {"repeatEverySecs", T::OptInteger}, {"roundStarts", T::OptIntegerList}, {"splitImages", T::OptBool}, {"batchName", T::OptText}}},
      {"list_jobs", S, {{"accountId", T::OptText}, {"batchId", T::OptText}, {"limit", T::OptInteger}}},
      {"cancel_job", S, {{"id", T::Text}}},
      {"delete_job", S, {{"id", T::Text}}},
      {"delete_jobs", S, {{"ids", T::TextList}}},
      {"clear_jobs", S, {{"accountId", T::OptText}, {"status", T::OptText}, {"batchId", T::OptText}}},
      {"count_jobs", S, {{"accountId", T::Text}}},
      {"run_jobs_now", S, {{"ids", T::TextList}}},
      {"list_batches", S, {{"accountId", T::OptText}, {"limit", T::OptInteger}}},
      {"rename_batch", S, {{"id", T::Text}, {"name", T::Text}}},
      {"cancel_batch", S, {{"id", T::Text}}},
      {"retry_batch", S, {{"id", T::Text}}},
      {"delete_batch", S, {{"id", T::Text}}},
      {"list_contacts", S, {{"accountId", T::Text}, {"kind", T::OptText}}},
      {"set_contacts_tag", S, {{"accountId", T::Text}, {"ids", T::TextList}, {"tag", T::Text}, {"add", T::Bool}}},
      {"set_contacts_excluded", S, {{"accountId", T::Text}, {"ids", T::TextList}, {"excluded", T::Bool}}},
      {"refresh_threads", A, {{"accountId", T::Text}}},
      {"sync_contacts", A, {{"accountId", T::Text}}},
      {"import_phone_targets", A, {{"path", T::Text}}},
      {"list_templates", S, {{"accountId", T::Text}}},
      {"save_template", S, {{"accountId", T::Text}, {"id", T::OptText}, {"name", T::Text}, {"text", T::Text}, {"images", T::OptTextList}, {"splitImages", T::OptBool}}},
      {"delete_template", S, {{"id", T::Text}}},
      {"render_preview", S, {{"text", T::Text}, {"name", T::Text}}},
      {"scheduler_info", S, {{"accountId", T::Text}}},
      {"list_auto_replies", S, {{"accountId", T::Text}}},
      {"save_auto_reply", S, {{"accountId", T::Text}, {"id", T::OptText}, {"keywords", T::Text}, {"matchMode", T::Text}, {"scope", T::Text}, {"reply", T::Text}, {"cooldownSecs", T::OptInteger}, {"enabled", T::OptBool}}},
      {"delete_auto_reply", S, {{"id", T::Text}}},
      {"auto_reply_log", S, {{"accountId", T::Text}, {"limit", T::OptInteger}}},
      {"friend_list", A, {{"accountId", T::Text}}},
      {"friend_delete", A, {{"ids", T::TextList}}},
      {"friend_requeue", A, {{"ids", T::TextList}}},
      {"friend_settings", S, {{"accountId", T::Text}}},
      {"friend_save_settings", S, {{"accountId", T::Text}, {"settings", T::FriendSettings}}},
      {"friend_import", A, {{"accountId", T::Text}, {"path", T::Text}, {"groupId", T::OptText}, {"groupName", T::OptText}}},
      {"friend_import_phones", A, {{"accountId", T::Text}, {"path", T::Text}}},
      {"import_member_targets", A, {{"path", T::Text}}},
      {"friend_preview_message", S, {{"accountId", T::Text}, {"template", T::Text}}},
      {"friend_send_now", A, {{"id", T::Text}}},
      {"friend_recall_now", A, {{"id", T::Text}}},
      {"friend_check_accepted", A, {{"accountId", T::Text}}},
      {"friend_recall_tool_sent", A, {{"accountId", T::Text}}},
      {"friend_recall_all_zalo", A, {{"accountId", T::Text}}},
      {"friend_bulk_cancel", A, {{"accountId", T::Text}}},
      {"app_settings", S, {}},
      {"save_app_settings", S, {{"settings", T::AppSettings}}},
      {"account_settings", S, {{"accountId", T::Text}}},
      {"save_account_settings", S, {{"accountId", T::Text}, {"settings", T::AccountSettings}}},
      {"tray_status", S, {}},
      {"cancel_export", S, {}},
      {"check_update", A, {}},
      {"install_update", A, {}},
      {"facebook_user_agents", S, {}},
      {"fb_list_groups", S, {{"accountId", T::Text}}},
      {"fb_add_groups", S, {{"accountId", T::Text}, {"groups", T::FoundGroups}}},
      {"fb_delete_group", S, {{"accountId", T::Text}, {"id", T::Text}}},
      {"fb_import_groups", A, {{"accountId", T::Text}, {"path", T::Text}}},
      {"fb_export_groups", A, {{"accountId", T::Text}, {"outDir", T::Text}}},
      {"fb_list_posts", S, {{"accountId", T::Text}, {"limit", T::OptInteger}}},
      {"fb_schedule_posts", S, {{"accountId", T::Text}, {"groupIds", T::TextList}, {"text", T::Text}, {"images", T::TextList}, {"startAt", T::OptInteger}, {"gapMin", T::OptInteger}, {"jitterMin", T::OptInteger}}},
      {"fb_post_now", S, {{"id", T::Text}}},
      {"fb_cancel_post", S, {{"id", T::Text}}},
      {"fb_delete_post", S, {{"id", T::Text}}},
      {"fb_scheduler_info", S, {{"accountId", T::Text}}},
      {"fb_search_groups", A, {{"accountId", T::Text}, {"keyword", T::Text}, {"limit", T::OptInteger}}},
      {"fb_sync_groups", A, {{"accountId", T::Text}}},
      {"fb_enrich_groups", A, {{"accountId", T::Text}, {"ids", T::TextList}}},
      {"fb_leave_group", A, {{"accountId", T::Text}, {"groupId", T::Text}, {"dryRun", T::OptBool}}},
      {"fb_list_profiles", A, {{"accountId", T::Text}}},
      {"fb_switch_profile", A, {{"accountId", T::Text}, {"name", T::Text}}},
      {"fb_create_post", A, {{"accountId", T::Text}, {"groupId", T::Text}, {"text", T::Text}, {"images", T::TextList}, {"dryRun", T::OptBool}}},
      {"reload_account_window", A, {{"accountId", T::Text}}},
      {"list_group_members", A, {{"accountId", T::Text}, {"groupId", T::Text}, {"groupName", T::Text}}},
      {"export_group_members", A, {{"accountId", T::Text}, {"targetId", T::Text}, {"targetName", T::Text}, {"outDir", T::Text}, {"withIds", T::OptBool}}},
      {"export_conversation", A, {{"accountId", T::Text}, {"targetId", T::Text}, {"targetName", T::Text}, {"outDir", T::Text}, {"maxMessages", T::OptInteger}, {"withImages", T::OptBool}}},
      {"cancel_members_export", A, {{"accountId", T::Text}}},
  };
  return table;
}

// The returned row belongs to the table and must not be freed. Names match exactly, case included:
// "check_update" finds an async row without arguments, "Check_Update" finds nothing.
const CommandSpec* find_command(std::string_view name) {
  // The lambda runs once, on the first call, and the language guarantees that even when several
  // threads arrive together. It calls command_table() while building, so the table is complete
  // before the index and is destroyed after it.
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> m;
    // The row must be bound by reference, since the address of a loop copy would dangle. emplace
    // keeps the first entry for a key, so a second row with the same name would never be found
    // here, though app_command_names would still list it.
    for (const auto& c : command_table()) m.emplace(c.name, &c);
    return m;
  }();
  auto it = index.find(name);
  // Null means the name is unknown, so callers must test the pointer before using it.
  return it == index.end() ? nullptr : it->second;
}

} // namespace lib

namespace config {

// The names come straight from the table, so a command added there appears here with no second
// list to keep in step. The caller owns the vector but not the characters, which the views borrow
// from the table's rows.
std::vector<std::string_view> app_command_names() {
  std::vector<std::string_view> names;
  // The final size is known, so one allocation is enough and push_back never has to regrow the
  // vector.
  names.reserve(lib::command_table().size());
  for (const auto& c : lib::command_table()) names.push_back(c.name);
  return names;
}

} // namespace config
