/*
 * Has desktop release the keep-awake shell when the state is destroyed.
 */
#include "lib/state.hpp"

#include "desktop/desktop.hpp"

namespace lib {

AppState::~AppState() { desktop::release_keep_awake_shell(app); }

} // namespace lib
