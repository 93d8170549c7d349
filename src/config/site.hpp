#pragma once
// The addresses this program works with: the start pages of the account
// views, the page origins on this machine allowed besides the sites' own, the
// update server, and the account views' bridge script as injected.
//
// They live in a unit of their own (site.cpp, part of the core library) so
// that the desktop test programs can link a unit with loopback fixture
// addresses in its place (tests/shell/program/loopback_site.cpp); its symbols
// then stand in for these, and site.cpp is never taken from the library. The
// real program always carries site.cpp: no loopback page, origin or hook.
#include <cstdint>
#include <string>
#include <vector>

namespace config::site {

// Start pages of the account views.
std::string zalo_start_page();
std::string facebook_desktop_page();
std::string facebook_mobile_page();

// Pauses (milliseconds) before an account view loads its start page again
// after the page failed to load: the nth pause after the nth failure in a
// row, the last one for every failure after that.
std::vector<std::uint64_t> reload_pauses_ms();

// How often the keep-awake thread applies the wanted state (milliseconds).
std::uint64_t keep_awake_tick_ms();

// Origin patterns of pages on this machine whose account views may call the
// bridge commands, in addition to the sites' own origins.
std::vector<std::string> local_page_origins();

// Address of the update server's release manifest.
std::string update_manifest_url();

// Whether update downloads may use plain http on 127.0.0.1 (never in the real
// program, which fetches over https only).
bool update_over_loopback_http();

// The bridge script of an account view as it is injected (the real program
// injects `script` as it is).
std::string account_script(std::string script, bool facebook);

} // namespace config::site
