// The frame both exports run in: one export at a time, the cancel flag and
// the progress event.
#include <system_error>

#include "accounts/accounts.hpp"
#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/contacts.hpp"
#include "export_cmd/detail.hpp"
#include "export_cmd/export_cmd.hpp"
#include "queue/gate.hpp"
#include "runtime/text.hpp"
#include "settings/settings.hpp"

namespace export_cmd {

// Holds the groundwork an export needs before and around its page work: the single slot, progress
// events, the folder check and the account and hidden-chat look-ups. The slot and the cancel
// signal are two atomics in the shared AppState. An export takes the slot first, keeps the
// returned object until it ends, and then runs the look-ups before it queues for the account's
// gate.
void emit_progress(shell::App& app, std::string_view phase, std::uint64_t done, std::uint64_t total,
                   std::optional<std::string_view> note) {
  runtime::json payload = {
      {"phase", std::string(phase)},
      {"done", done},
      {"total", total},
      {"note", note ? runtime::json(std::string(*note)) : runtime::json(nullptr)},
  };
  (void)app.emit("export-progress", payload);
}

void announce_if_window_busy(shell::App& app, app::AppState& state, std::string_view account_id) {
  if (queue::is_account_busy(state.gate, account_id)) emit_progress(app, "load", 0, 0, kBusyNote);
}

std::optional<ExportSlot> ExportSlot::take(app::AppState& state) {
  if (state.export_running.exchange(true, std::memory_order_seq_cst)) return std::nullopt;
  // Cleared only after the slot is won, so a refused second export cannot wipe out a cancel meant
  // for the running one.
  state.export_cancel.store(false, std::memory_order_seq_cst);
  return ExportSlot(state);
}

ExportSlot::~ExportSlot() {
  // A moved-from holder has a null state_, so the slot is freed once, by the last owner.
  if (state_) state_->export_running.exchange(false, std::memory_order_seq_cst);
}

void stop_page_work(app::AppState& state, const std::string& account_id) {
  bridge::call_page_detached(state, bridge::for_account(account_id), "cancelTask", nullptr, bridge::kCancelTaskTimeout);
}

runtime::Result<std::string> existing_folder(std::string_view out_dir) {
  std::string folder = runtime::text::trim(out_dir);
  std::error_code ec;
  // The error_code overload does not throw; a check that fails yields false and is answered as a
  // missing folder.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec))
    return std::unexpected("Thư mục không tồn tại: " + folder);
  return folder;
}

runtime::Result<records::Account> read_account(db::Connection& c, std::string_view account_id) {
  auto row = db::get_account(c, account_id);
  if (!row) return std::unexpected(db::db_err(row.error()));
  if (!*row) return std::unexpected(std::string(accounts::kNoAccount));
  return std::move(**row);
}

HiddenTarget hidden_target(db::Connection& c, std::string_view account_id, std::string_view target_id) {
  HiddenTarget t;
  if (target_id.starts_with("h:")) {
    t.hidden = true;
  } else {
    auto stored = db::contact_hidden(c, account_id, target_id);
    t.hidden = stored && *stored;
  }
  // Read only for a hidden target; otherwise pin stays empty and members_params sends null.
  if (t.hidden) t.pin = settings::hidden_pin(c, account_id);
  return t;
}

} // namespace export_cmd
