#pragma once
// The permission check: which web view, at which page address, may call which
// command. Pure data and a pure function; the shell and the test host call it
// before dispatch.
#include <expected>
#include <string>
#include <string_view>

namespace config {

// Ok, or "Command {cmd} not allowed by ACL". `label` and `url` are those of
// the web view that received the message, never taken from the message.
std::expected<void, std::string> check_command(std::string_view label, std::string_view url,
                                               std::string_view cmd);

} // namespace config
