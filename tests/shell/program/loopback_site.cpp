// The desktop test programs' addresses: start pages on the loopback fixture
// server (its port from QUORVANE_FIXTURE_PORT), the loopback origin allowed
// for the account views' commands, an update server that answers nothing,
// and on request a hook for the fixture pages. Linked into quorvane-loopback
// and quorvane-e2e in place of src/config/site.cpp; never into the real
// program.
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "config/site.hpp"

namespace config::site {
namespace {
std::string fixture_base() {
  const char* p = std::getenv("QUORVANE_FIXTURE_PORT");
  return fmt::format("http://127.0.0.1:{}", p && *p ? p : "8765");
}
} // namespace

std::string zalo_start_page() { return fixture_base() + "/zalo/"; }
std::string facebook_desktop_page() { return fixture_base() + "/facebook/"; }
std::string facebook_mobile_page() { return fixture_base() + "/m.facebook/"; }

std::vector<std::string> local_page_origins() { return {"http://127.0.0.1:*/*"}; }

// A closed loopback port: update checks fail at once, never reaching the
// maker's server.
std::string update_manifest_url() { return "http://127.0.0.1:9/downloads/quorvane/latest.json"; }

// With QUORVANE_TEST_PAGE_INVOKE=1 the fixture page may call commands through
// its view's own channel, to show that account pages are held to their two
// commands.
std::string account_script_tail() {
  if (const char* t = std::getenv("QUORVANE_TEST_PAGE_INVOKE"); t && std::string_view(t) == "1")
    return "\n;window.__testInvoke = function (cmd, args) { return __quorvaneInvoke(cmd, args); };\n";
  return {};
}

} // namespace config::site
