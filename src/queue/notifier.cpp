/*
 * Wraps the app state in a callback by reference, so the state must outlive it.
 */
#include "queue/notifier.hpp"

#include "bridge/bridge.hpp"

namespace queue {

GateNotifier busy_notifier(app::AppState& state) {
  return [&state](const std::string& account_id, bool busy, const std::string& note) {
    bridge::set_busy(state, account_id, busy, note);
  };
}

} // namespace queue
