#pragma once
// Logging: one spdlog logger per target "quorvane_lib::{module}" (start-up
// logs under "quorvane_lib"). Filter from QUORVANE_LOG ("info" when unset;
// "level" or "level,target=level,..."), colour from QUORVANE_LOG_STYLE
// ("always", "never", otherwise automatic). Output goes to stderr.
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace runtime::log {

// Sets up the sinks and the filter from the environment. Safe to call twice.
void init();

// Applies a filter text such as "info,quorvane_lib::bridge=debug".
void set_filter(std::string_view filter);

// The logger of a module: get("bridge") logs under "quorvane_lib::bridge";
// get("") under "quorvane_lib".
std::shared_ptr<spdlog::logger> get(std::string_view module);

} // namespace runtime::log
