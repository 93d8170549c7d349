#pragma once
// Wiring of the messaging modules into the dispatcher and the page-event router.
#include <string_view>

#include "lib/command.hpp"

namespace lib {

// Handlers of the jobs, templates, contacts and import commands.
Handlers messaging_handlers_for(std::string_view name);

// Fills the router's quick-reply and contact-sync hooks (keeps the others).
// Called once by setup_app before any page event.
void install_messaging_hooks();

} // namespace lib
