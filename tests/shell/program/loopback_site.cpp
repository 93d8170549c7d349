// The desktop test programs' addresses: start pages on the loopback fixture
// server (its port from QUORVANE_FIXTURE_PORT), the loopback origin allowed
// for the account views' commands, an update server that answers nothing,
// the fixture server's host as the chat host, and on request a hook for the
// fixture pages. Linked into quorvane-loopback and quorvane-e2e in place of
// src/config/site.cpp; never into the real program.
#include <charconv>
#include <cstdint>
#include <cstdio>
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

// QUORVANE_RELOAD_PAUSES_MS: comma-separated milliseconds (the tests' short
// pauses); anything unreadable gives the real program's pauses.
std::vector<std::uint64_t> reload_pauses_ms() {
  const std::vector<std::uint64_t> real{5'000, 15'000, 60'000, 300'000};
  const char* v = std::getenv("QUORVANE_RELOAD_PAUSES_MS");
  if (!v || !*v) return real;
  std::vector<std::uint64_t> out;
  std::string_view rest(v);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto item = rest.substr(0, comma);
    std::uint64_t ms = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), ms);
    if (ec != std::errc() || end != item.data() + item.size() || item.empty() || ms > 3'600'000) return real;
    out.push_back(ms);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return out.empty() ? real : out;
}

// The keep-awake tests see the wanted state applied within a second.
std::uint64_t keep_awake_tick_ms() { return 1'000; }

std::vector<std::string> local_page_origins() { return {"http://127.0.0.1:*/*"}; }

// A closed loopback port: update checks fail at once, never reaching the
// maker's server.
std::string update_manifest_url() { return "http://127.0.0.1:9/downloads/quorvane/latest.json"; }
bool update_over_loopback_http() { return true; }

// The chat page is the fixture server's, so the Zalo script takes its host
// for the chat host (the logged-in test). With QUORVANE_TEST_PAGE_INVOKE=1 the
// fixture page may call commands through its view's own channel, to show that
// account pages are held to their two commands.
std::string account_script(std::string script, bool facebook) {
  if (!facebook) {
    constexpr std::string_view chat_host = "const CHAT_HOST = 'chat.zalo.me';";
    const auto host = zalo_start_page().substr(std::string_view("http://").size());
    if (auto at = script.find(chat_host); at != std::string::npos)
      script.replace(at, chat_host.size(), fmt::format("const CHAT_HOST = '{}';", host.substr(0, host.find('/'))));
    else
      fmt::print(stderr, "zalo_bridge.js has no chat host line to point at the fixture server\n");
  }
  if (const char* t = std::getenv("QUORVANE_TEST_PAGE_INVOKE"); t && std::string_view(t) == "1")
    script += "\n;window.__testInvoke = function (cmd, args) { return __quorvaneInvoke(cmd, args); };\n";
  return script;
}

} // namespace config::site
