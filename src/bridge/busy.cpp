// The busy state of account pages: the note of every account whose gate is
// held, the "window-busy" event and the page overlay.
#include <map>
#include <mutex>

#include "bridge/bridge.hpp"
#include "app/events.hpp"
#include "runtime/log.hpp"

namespace bridge {
namespace {

// Process-wide notes by account id, kept outside AppState; mu guards each access. An entry means
// the account is busy, even when its note is empty: set_busy writes or erases it, and reapply_busy
// reads it to rebuild the overlay that a page load wiped out.
struct BusyNotes {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> notes;
};

BusyNotes& busy_notes() {
  static BusyNotes b;
  return b;
}

} // namespace

// The note goes in as a JSON string, so quotes or line breaks in it cannot end the argument early.
// The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw.
std::string set_busy_script(bool busy, std::string_view note) {
  runtime::ojson arg = runtime::ojson::object();
  arg["busy"] = busy;
  arg["note"] = std::string(note);
  return "window.__za && window.__za.setBusy(" + arg.dump(-1, ' ', false, runtime::ojson::error_handler_t::replace) +
         ");";
}

void set_busy(app::AppState& state, const std::string& account_id, bool busy, const std::string& note) {
  runtime::log::get("bridge")->info("window {}: {}", account_id, busy ? note : std::string("released"));

  // (Keys written in their declared order, which is also sorted order.)
  const runtime::json payload = {{"accountId", account_id}, {"busy", busy}, {"note", note}};
  (void)state.app.emit(std::string(app::events::kWindowBusy), payload);

  {
    auto& b = busy_notes();
    std::lock_guard lock(b.mu);
    if (busy) b.notes[account_id] = note;
    else if (auto it = b.notes.find(account_id); it != b.notes.end()) b.notes.erase(it);
  }

  // The note is stored by now and its lock released, so a view missing here can still get the
  // overlay from reapply_busy later.
  const auto label = view_label(account_id);
  if (!state.app.has_webview(label)) return;
  (void)state.app.eval(label, set_busy_script(busy, note));
}

std::optional<std::string> busy_note(const std::string& account_id) {
  auto& b = busy_notes();
  std::lock_guard lock(b.mu);
  auto it = b.notes.find(account_id);
  if (it == b.notes.end()) return std::nullopt;
  return it->second;
}

void reapply_busy(app::AppState& state, const std::string& account_id) {
  auto note = busy_note(account_id);
  const auto label = view_label(account_id);
  if (!note || !state.app.has_webview(label)) return;
  (void)state.app.eval(label, set_busy_script(true, *note));
}

} // namespace bridge
