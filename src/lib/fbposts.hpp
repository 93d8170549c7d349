#pragma once
// Wiring of the Facebook posting module into the dispatcher, the page-event
// router and the background tasks.
#include <memory>
#include <string_view>

#include "lib/command.hpp"
#include "app/state.hpp"

namespace lib {

// Handlers of the post queue, immediate post, profile and window commands.
Handlers fbposts_handlers_for(std::string_view name);

// Fills the router's Facebook status hook (keeps the others). Called once
// by setup_app before any page event.
void install_fbposts_hooks();

// Starts the post scheduler loop (once, by setup_app).
void start_fbposts_background(const std::shared_ptr<AppState>& state);

} // namespace lib
