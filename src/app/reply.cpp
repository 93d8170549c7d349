/*
 * Hands a UI event to the shell, copying its name into an owned string.
 */
#include "app/reply.hpp"

#include <string>

#include "app/state.hpp"

namespace app {

void emit(AppState& state, std::string_view event, const runtime::json& payload) {
  (void)state.app.emit(std::string(event), payload);
}

} // namespace app
