/*
 * Handles the conversation bar's page events and sends data back to the bar as script calls.
 * handle_event picks one handler by kind; the handler checks the payload, writes through
 * state.with_db or jobs::add_jobs, or emits an app event, and reports through toast. Functions
 * taking a db::Connection run inside with_db, while page calls are made after it has returned.
 * install_page_hook connects handle_event to the account pages, and the override functions at the
 * end write the rows that thread_info and list_thread_autoreply read.
 */
#include "thread_ui/thread_ui.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "accounts/accounts.hpp"
#include "bridge/bridge.hpp"
#include "db/clock.hpp"
#include "db/contacts.hpp"
#include "db/templates.hpp"
#include "jobs/jobs.hpp"
#include "app/events.hpp"
#include "runtime/random.hpp"
#include "runtime/text.hpp"
#include "settings/settings.hpp"

namespace thread_ui {
namespace {

using runtime::ojson;

constexpr std::string_view kUnknownThread = "Không xác định được hội thoại";
constexpr std::string_view kScheduleMissing = "Thiếu hội thoại, nội dung hoặc giờ gửi";

// A text key of a page payload; missing or of another type: empty.
std::string text_of(const runtime::json& payload, const char* key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The event names only the account, so a listener has to read the override list again to learn
// which row changed.
void emit_overrides_changed(app::AppState& state, std::string_view account_id) {
  (void)state.app.emit(std::string(app::events::kThreadAutoreply), runtime::json{{"accountId", account_id}});
}

void on_export(app::AppState& state, const std::string& account_id, const std::string& id, const std::string& name) {
  // Without an id there is nothing to export, so the user gets a toast and no event is emitted.
  // Otherwise the work is left to whoever listens for the event.
  if (id.empty()) {
    toast(state, account_id, kUnknownThread, false, false);
    return;
  }
  (void)state.app.emit(std::string(app::events::kZaloExport),
                       runtime::json{{"accountId", account_id}, {"targetId", id}, {"name", name}});
}

void on_note_save(app::AppState& state, const std::string& account_id, const std::string& id,
                  const runtime::json& payload) {
  if (id.empty()) return; // the page sends notes only for an open conversation
  const std::string note = text_of(payload, "text");
  // Success is silent; only a failure shows a toast. A payload without a text key arrives here as
  // an empty note.
  auto r = state.with_db([&](db::Connection& c) { return db::save_thread_note(c, account_id, id, note); });
  if (!r) toast(state, account_id, fmt::format("Không lưu được ghi chú: {}", r.error()), false, false);
}

void on_autoreply_set(app::AppState& state, const std::string& account_id, const std::string& id,
                      const std::string& name, const runtime::json& payload) {
  if (id.empty()) return; // no conversation: nothing to store
  const std::string mode = text_of(payload, "mode");
  const std::string source = text_of(payload, "source");
  const std::string ref_id = text_of(payload, "refId");
  const auto now = state.now_secs();
  auto r = state.with_db(
      [&](db::Connection& c) { return set_override(c, account_id, id, name, mode, source, ref_id, now); });
  if (!r) {
    toast(state, account_id, fmt::format("Không lưu được: {}", r.error()), false, false);
  } else {
    std::string text;
    if (mode == records::thread_autoreply_mode::kOn) text = fmt::format("Đã bật tự trả lời riêng cho {}", name);
    else if (mode == records::thread_autoreply_mode::kOff) text = fmt::format("Đã tắt tự trả lời cho {}", name);
    else text = fmt::format("{}: theo luật chung", name);
    toast(state, account_id, text, true, false);
    emit_overrides_changed(state, account_id);
  }
  // Runs after success and failure alike, so the bar is given the stored state even when the write
  // did not go through.
  push_thread_info(state, account_id, id, name);
}

void on_schedule(app::AppState& state, const std::string& account_id, const std::string& id,
                 const std::string& name, const runtime::json& payload) {
  std::string text = text_of(payload, "text");
  const auto run_at = run_at_of(payload);
  // Trimming serves only this check: blank text is refused, but accepted text is scheduled with
  // its own leading and trailing spaces.
  if (id.empty() || !run_at || runtime::text::trim(text).empty()) {
    toast(state, account_id, kScheduleMissing, false, false);
    return;
  }
  jobs::AddJobsArgs req;
  req.account_id = account_id;
  // A delayed message is an ordinary job batch with a single target, named after the conversation.
  req.targets.push_back(records::NewJobTarget{id, name, std::nullopt, std::nullopt, std::nullopt});
  req.text = std::move(text);
  req.run_at = *run_at;
  req.batch_name = "Gửi sau: " + name;
  auto r = jobs::add_jobs(state.db, state.app, req, state.now_secs(), runtime::thread_random());
  if (!r) {
    // clear_composer stays false here, so the page is not asked to drop text that was not
    // scheduled.
    toast(state, account_id, fmt::format("Không lên lịch được: {}", r.error()), false, false);
    return;
  }
  const auto when = db::local_time(*run_at).format("%H:%M %d/%m");
  // Of the toasts in this file, only this one asks the page to clear the composer, since the text
  // now lives in the job.
  toast(state, account_id, fmt::format("Đã lên lịch gửi cho {} lúc {} (xem tab Lịch gửi)", name, when), true, true);
}

} // namespace

runtime::ojson to_json(const ThreadAutoreplyItem& r) {
  runtime::ojson o = runtime::ojson::object();
  o["targetId"] = r.target_id;
  o["targetName"] = r.target_name;
  o["mode"] = r.mode;
  o["label"] = r.label;
  o["updatedAt"] = r.updated_at;
  return o;
}

// Walks the keywords one separator at a time and stops at three kept pieces. With keywords "giá,
// ,ship\nmua,bán" and reply "Chào", the blank piece is dropped and "bán" is not reached, giving
// "giá, ship, mua → Chào". A rule without keywords gives a label that starts with the arrow.
std::string join_labels(const records::AutoReply& rule) {
  std::vector<std::string> pieces;
  std::string_view rest = rule.keywords;
  while (pieces.size() < 3) {
    const auto cut = rest.find_first_of("\n,");
    auto piece = runtime::text::trim(rest.substr(0, cut));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // same last piece would be read again.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::string out = fmt::format("{}", fmt::join(pieces, ", "));
  out += " → ";
  // Cut and compared by characters rather than bytes, so a multi-byte Vietnamese letter is not
  // split. A reply of exactly 40 characters gets no ellipsis.
  out += runtime::text::take_chars(rule.reply, 40);
  if (runtime::text::char_count(rule.reply) > 40) out += "…";
  return out;
}

std::string override_label(db::Connection& c, const records::ThreadAutoreply& row) {
  // A source other than kTemplate is looked up as a rule. In both branches the first test covers a
  // failed read and the second a row that is gone.
  if (row.source == records::thread_autoreply_source::kTemplate) {
    auto t = db::get_template(c, row.account_id, row.ref_id);
    if (t && *t) return fmt::format("mẫu \"{}\"", (*t)->name);
    return "mẫu đã xoá";
  }
  auto r = db::get_auto_reply(c, row.account_id, row.ref_id);
  if (r && *r) return fmt::format("luật \"{}\"", join_labels(**r));
  return "luật đã xoá";
}

runtime::Result<std::vector<ThreadAutoreplyItem>> list_thread_autoreply(db::Connection& c,
                                                                        std::string_view account_id) {
  auto rows = db::list_thread_autoreply(c, account_id);
  if (!rows) return std::unexpected(db::db_err(rows.error()));
  std::vector<ThreadAutoreplyItem> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    ThreadAutoreplyItem item;
    // Worked out first because the mode tested here is moved out of the row below. An "on" row
    // costs one more lookup for its template or rule, which is why the connection is needed
    // throughout the loop.
    item.label = row.mode == records::thread_autoreply_mode::kOn ? override_label(c, row) : std::string();
    item.target_id = std::move(row.target_id);
    item.target_name = std::move(row.target_name);
    item.mode = std::move(row.mode);
    item.updated_at = row.updated_at;
    out.push_back(std::move(item));
  }
  return out;
}

ojson thread_info(db::Connection& c, std::string_view account_id, std::string_view target_id,
                  std::string_view name) {
  std::string note;
  if (auto n = db::get_thread_note(c, account_id, target_id); n && *n) note = std::move(**n);

  ojson auto_reply = ojson::object();
  auto row = db::get_thread_autoreply(c, account_id, target_id);
  // A failed read and a missing row both end in the default branch, where only mode is set;
  // source, refId and label are present only when a row was found.
  if (row && *row) {
    auto_reply["mode"] = (*row)->mode;
    auto_reply["source"] = (*row)->source;
    auto_reply["refId"] = (*row)->ref_id;
    auto_reply["label"] = override_label(c, **row);
  } else {
    auto_reply["mode"] = records::thread_autoreply_mode::kDefault;
  }

  ojson rules = ojson::array();
  if (auto list = db::list_auto_replies(c, account_id)) {
    // The bar gets just an id and a label for each rule, and below an id and a name for each
    // template; the id is what comes back as refId when the user picks one.
    for (const auto& r : *list) {
      ojson o = ojson::object();
      o["id"] = r.id;
      o["label"] = join_labels(r);
      rules.push_back(std::move(o));
    }
  }
  ojson templates = ojson::array();
  if (auto list = db::list_templates(c, account_id)) {
    for (const auto& t : *list) {
      ojson o = ojson::object();
      o["id"] = t.id;
      o["name"] = t.name;
      templates.push_back(std::move(o));
    }
  }
  const bool global_on = settings::load_account_settings(c, account_id).auto_reply_enabled;
  const bool excluded = db::contact_excluded(c, account_id, target_id).value_or(false);
  ojson tags = ojson::array();
  if (auto list = db::contact_tags(c, account_id, target_id))
    for (auto& t : *list) tags.push_back(std::move(t));

  // ojson keeps insertion order, so the order of these assignments is the key order the page
  // receives.
  ojson info = ojson::object();
  info["id"] = target_id;
  info["name"] = name;
  info["note"] = std::move(note);
  info["autoReply"] = std::move(auto_reply);
  info["rules"] = std::move(rules);
  info["templates"] = std::move(templates);
  info["globalOn"] = global_on;
  info["excluded"] = excluded;
  info["tags"] = std::move(tags);
  return info;
}

// The value travels as JSON text, so quotes and line breaks in names or notes stay inside the
// literal. The method name is pasted in as it stands and must therefore be a plain function name,
// as in the calls here. The window.__za test turns the call into a no-op while the page has not
// set that object up.
void eval_za(app::AppState& state, std::string_view account_id, std::string_view method, const ojson& value) {
  const std::string label = bridge::view_label(account_id);
  if (!state.app.has_webview(label)) return;
  (void)state.app.eval(label, fmt::format("window.__za && window.__za.{}({});", method, runtime::dump(value)));
}

void toast(app::AppState& state, std::string_view account_id, std::string_view text, bool ok, bool clear_composer) {
  ojson o = ojson::object();
  o["text"] = text;
  o["ok"] = ok;
  o["clearComposer"] = clear_composer;
  eval_za(state, account_id, "toast", o);
}

void push_thread_info(app::AppState& state, std::string_view account_id, std::string_view target_id,
                      std::string_view name) {
  // The whole object is built under the lock and sent after its release, so the page call does not
  // hold up other database users.
  auto info = state.with_db([&](db::Connection& c) { return thread_info(c, account_id, target_id, name); });
  eval_za(state, account_id, "setThreadInfo", info);
}

std::optional<std::int64_t> run_at_of(const runtime::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("runAt");
  if (it == payload.end()) return std::nullopt;
  // is_number_integer is also true for unsigned numbers, so those are kept out here and
  // range-checked below before the cast. For example, -5 ends in this branch as none, 1700000000
  // parsed from text passes through the unsigned one, 9223372036854775808 is one too large, and
  // 1.5 matches neither.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    const auto v = it->get<std::int64_t>();
    if (v > 0) return v;
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > 0 && v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

bool handle_event(app::AppState& state, const std::string& account_id, const std::string& kind,
                  const runtime::json& payload) {
  // This list and the chain below must change together: the final else takes whatever is left as
  // "schedule", so a kind added only here would be scheduled as a message.
  const bool mine =
      kind == "thread-open" || kind == "note-save" || kind == "autoreply-set" || kind == "schedule" || kind == "export";
  if (!mine) return false;
  const std::string id = text_of(payload, "id");
  const std::string name = text_of(payload, "name");
  if (kind == "thread-open") {
    if (!id.empty()) push_thread_info(state, account_id, id, name);
  } else if (kind == "export") {
    on_export(state, account_id, id, name);
  } else if (kind == "note-save") {
    on_note_save(state, account_id, id, payload);
  } else if (kind == "autoreply-set") {
    on_autoreply_set(state, account_id, id, name, payload);
  } else {
    on_schedule(state, account_id, id, name, payload);
  }
  // Also true when the handler refused the payload, for instance for an empty id: the kind was
  // recognised, so the event is used up.
  return true;
}

void install_page_hook() {
  // Takes the current hooks, replaces one and writes the set back; starting from an empty set
  // would drop the hooks installed by others.
  auto h = accounts::page_hooks();
  h.conversation_bar = [](app::AppState& state, const std::string& account_id, const std::string& kind,
                          const runtime::json& payload) { return handle_event(state, account_id, kind, payload); };
  accounts::set_page_hooks(std::move(h));
}

db::Result<void> set_override(db::Connection& c, std::string_view account_id, std::string_view target_id,
                              std::string_view name, std::string_view mode, std::string_view source,
                              std::string_view ref_id, std::int64_t now) {
  return db::guard([&] {
    // The default mode is stored as the absence of a row, which thread_info reports as "default"
    // again. Deleting a row that does not exist changes nothing.
    if (mode == records::thread_autoreply_mode::kDefault) {
      db::Stmt s(c, "DELETE FROM thread_autoreply WHERE account_id = ?1 AND target_id = ?2");
      s.bind(1, account_id).bind(2, target_id);
      s.run();
      return;
    }
    // The upsert keeps one row per account and conversation and relies on a unique key over those
    // two columns. A second save for the same pair overwrites the other five columns, so no older
    // source or ref_id is left beside a new mode.
    db::Stmt s(c,
               "INSERT INTO thread_autoreply(account_id, target_id, target_name, mode, source, ref_id, updated_at) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(account_id, target_id) DO UPDATE SET "
               "target_name = excluded.target_name, mode = excluded.mode, source = excluded.source, "
               "ref_id = excluded.ref_id, updated_at = excluded.updated_at");
    s.bind(1, account_id).bind(2, target_id).bind(3, name).bind(4, mode).bind(5, source).bind(6, ref_id).bind(7, now);
    s.run();
  });
}

runtime::Result<void> clear_thread_autoreply(app::AppState& state, const std::string& account_id,
                                             const std::string& target_id) {
  auto r = state.with_db([&](db::Connection& c) {
    return db::guard([&] {
      db::Stmt s(c, "DELETE FROM thread_autoreply WHERE account_id = ?1 AND target_id = ?2");
      s.bind(1, account_id).bind(2, target_id);
      s.run();
    });
  });
  // Returns before the event and the page call, so neither announces a change that was not stored.
  if (!r) return std::unexpected(db::db_err(r.error()));
  emit_overrides_changed(state, account_id);
  // The argument is a JSON null, so the page runs refreshThread(null).
  eval_za(state, account_id, "refreshThread", ojson(nullptr));
  return {};
}

} // namespace thread_ui
