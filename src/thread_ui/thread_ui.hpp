#pragma once
// The conversation bar's core side: the page events of the bar inside an
// account's Zalo page (open conversation, note, auto-reply override, send
// later, export), what the bar is told about a conversation (ThreadInfo),
// the page hooks it calls, and the overrides as the UI lists them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "app/state.hpp"
#include "records/rows.hpp"
#include "runtime/json.hpp"

namespace thread_ui {

// One `thread_autoreply` row as the UI shows it.
struct ThreadAutoreplyItem {
  std::string target_id;
  std::string target_name;
  std::string mode;
  std::string label; // the override label in mode "on", else empty
  std::int64_t updated_at = 0;

  bool operator==(const ThreadAutoreplyItem&) const = default;
};

runtime::ojson to_json(const ThreadAutoreplyItem& r);

// A rule's label: its first three keywords (split at newlines and commas,
// trimmed, empty pieces dropped) joined by ", ", then " → ", then the first
// 40 characters of its reply and "…" when the reply is longer.
std::string join_labels(const records::AutoReply& rule);

// The label of an override: "mẫu \"{name}\"" or "luật \"{rule label}\"";
// "mẫu đã xoá" / "luật đã xoá" when the template or rule is gone or cannot
// be read.
std::string override_label(db::Connection& c, const records::ThreadAutoreply& row);

// The account's overrides, most recently changed first. The caller holds the
// database lock for the whole call. Error: "db: {e}".
runtime::Result<std::vector<ThreadAutoreplyItem>> list_thread_autoreply(db::Connection& c,
                                                                        std::string_view account_id);

// ---- what the bar shows for one conversation
// Every read falls back silently: empty note, no override ({mode:"default"}),
// empty lists, not excluded, no tags, the account setting's default.
// Keys in order: id, name, note, autoReply, rules, templates, globalOn,
// excluded, tags. The caller holds the database lock.
runtime::ojson thread_info(db::Connection& c, std::string_view account_id, std::string_view target_id,
                           std::string_view name);

// ---- page hooks (no answer awaited; a closed view or a refused evaluation
// drops the call)
// Evaluates "window.__za && window.__za.{method}({json});" in "zalo-{accountId}".
void eval_za(app::AppState& state, std::string_view account_id, std::string_view method,
             const runtime::ojson& value);
void toast(app::AppState& state, std::string_view account_id, std::string_view text, bool ok,
           bool clear_composer);
// Builds the ThreadInfo (under the lock) and hands it to the page's setThreadInfo.
void push_thread_info(app::AppState& state, std::string_view account_id, std::string_view target_id,
                      std::string_view name);

// ---- the bar's page events
// True for "thread-open", "note-save", "autoreply-set", "schedule" and
// "export" (exact), which it handles; false, doing nothing, for any other
// kind. Errors reach the user only as toasts in the page.
bool handle_event(app::AppState& state, const std::string& account_id, const std::string& kind,
                  const runtime::json& payload);
// The page's "schedule" time: a JSON integer greater than 0 that fits a
// signed 64-bit value; anything else is none.
std::optional<std::int64_t> run_at_of(const runtime::json& payload);

// Offers the router every Zalo page event (keeps its other hooks). Called
// once by the setup step before any page event.
void install_page_hook();

// ---- overrides written from the page
// Mode "default" deletes the row; any other mode is stored with its source,
// ref id, the header name and updated_at = now. Error: the database's text.
db::Result<void> set_override(db::Connection& c, std::string_view account_id, std::string_view target_id,
                              std::string_view name, std::string_view mode, std::string_view source,
                              std::string_view ref_id, std::int64_t now);

// ---- command
// Deletes the override (none is fine), emits "thread-autoreply" {accountId}
// and asks the page to re-open its bar (refreshThread). Error: "db: {e}",
// then nothing is emitted.
runtime::Result<void> clear_thread_autoreply(app::AppState& state, const std::string& account_id,
                                             const std::string& target_id);

} // namespace thread_ui
