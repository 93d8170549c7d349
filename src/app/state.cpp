/*
 * Releases the keep-awake shell when the state ends, before its members are destroyed.
 */
#include "app/state.hpp"

#include "desktop/desktop.hpp"

namespace app {

AppState::~AppState() { desktop::release_keep_awake_shell(app); }

} // namespace app
