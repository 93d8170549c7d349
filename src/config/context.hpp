#pragma once
// The application's fixed configuration, built once at start-up on a thread
// of its own (8 MiB stack) and read-only afterwards.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/acl.hpp"
#include "config/assets.hpp"
#include "runtime/json.hpp"

namespace config {

inline constexpr std::string_view kProductName = "Quorvane";
inline constexpr std::string_view kVersion = "0.7.3";
inline constexpr std::string_view kIdentifier = "com.ostrelik.quorvane";

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH" (plain numbers, no leading zeros); the error text of a
// failed parse.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

struct Url {
  std::string scheme, host;
  std::uint16_t port = 0;
  std::string path;
};

struct ConfigRecord {
  std::string product_name;
  std::string version;
  std::string identifier;
  Url dev_url;                   // development builds only
  std::string frontend_dist;     // "../dist"
  std::vector<std::string> bundle_icons;
  runtime::ojson plugins;        // {"updater": {"endpoints", "pubkey", "windows"}}
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// The program's own icon: PNG bytes, 32 by 32 unless the shell scales it to
// the system's icon size.
struct Icon {
  std::string png;
  int width = 32;
  int height = 32;
};

struct AppContext {
  ConfigRecord config;
  const Assets* assets = nullptr;
  std::optional<Icon> default_window_icon;
  PackageInfo package;
  const GrantTable* grants = nullptr;
};

// The "updater" object of the plugin configuration.
runtime::ojson updater_config();

// The icon size the context uses: the system's, or 32 by 32 when the system
// reports a width or height of 0 or less.
std::pair<int, int> icon_size(int system_w, int system_h);

// Builds the context (run once, on the start-up thread).
AppContext generated_context(const Assets& assets);

} // namespace config
