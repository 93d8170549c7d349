// The addresses of the real sites (see site.hpp).
#include "config/site.hpp"

namespace config::site {

// Fixed answers for the real program: page addresses, timings in milliseconds and hooks that add
// nothing.
std::string zalo_start_page() { return "https://chat.zalo.me/"; }
std::string facebook_desktop_page() { return "https://www.facebook.com/"; }
std::string facebook_mobile_page() { return "https://m.facebook.com/"; }

// The first failure waits 5 s and the third 60 s; the fourth and later ones wait 300 s.
std::vector<std::uint64_t> reload_pauses_ms() { return {5'000, 15'000, 60'000, 300'000}; }

std::uint64_t keep_awake_tick_ms() { return 15'000; }

std::vector<std::string> local_page_origins() { return {}; }

std::string update_manifest_url() { return "https://ostrelik.com/downloads/quorvane/latest.json"; }

bool update_over_loopback_http() { return false; }

std::string account_script(std::string script, bool) { return script; }

} // namespace config::site
