#pragma once
// The gate's notifier as setup installs it: forwards each hold's start and
// end to the busy overlay (bridge::set_busy).
#include "app/state.hpp"
#include "queue/gate.hpp"

namespace queue {

GateNotifier busy_notifier(app::AppState& state);

} // namespace queue
