/*
 * Builds the application context from compiled-in constants and the linked icon bytes.
 * generated_context fills the configuration record, adds the updater object as a plugin entry,
 * attaches the icon, parses the version and links the asset collection and grant table by pointer.
 * An icon that cannot be used is logged and start-up goes on, while a version that does not parse
 * ends the build with an exception.
 */
#include "config/context.hpp"

#include <charconv>

#include "config/site.hpp"
#include "runtime/log.hpp"

namespace config::generated {
extern const unsigned char kIcon32[];
extern const std::size_t kIcon32Size;
} // namespace config::generated

namespace config {

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    auto end = i < 2 ? text.find('.', pos) : text.size();
    if (end == std::string_view::npos) return std::unexpected("unexpected end of input while parsing version");
    auto part = text.substr(pos, end - pos);
    // A lone "0" is valid, but "01" and the empty middle of "1..2" are not.
    if (part.empty() || (part.size() > 1 && part[0] == '0'))
      return std::unexpected(std::string("invalid version number: ").append(part));
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    // from_chars stops at the first non-digit, so the pointer test rejects "3-beta"; ec reports
    // values beyond 64 bits.
    if (ec != std::errc() || p != part.data() + part.size())
      return std::unexpected(std::string("invalid version number: ").append(part));
    pos = end + 1;
  }
  return v;
}

runtime::ojson updater_config() {
  runtime::ojson u = runtime::ojson::object();
  u["endpoints"] = runtime::ojson::array({site::update_manifest_url()});
  // Public half of the maker's minisign update-signing key (the whole public
  // key file, base64).
  u["pubkey"] =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjNCMEJEQjdFQzVFN0Y4MwpSV1NEZjE3c3Q3Mnc4dzJ0Y3NUc09mYjI2bDlz"
      "YS9MZlFvMnFnTGd4SEVmbSsvQXYxSkZHVmg3bAo=";
  runtime::ojson win = runtime::ojson::object();
  win["installMode"] = "passive";
  u["windows"] = std::move(win);
  return u;
}

std::pair<int, int> icon_size(int w, int h) {
  if (w <= 0 || h <= 0) return {32, 32};
  return {w, h};
}

AppContext generated_context(const Assets& assets) {
  AppContext ctx;
  auto& c = ctx.config;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.dev_url = Url{"http", "localhost", 1420, "/"};
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.plugins = runtime::ojson::object();
  c.plugins["updater"] = updater_config();

  // Stored as a pointer, so the collection must outlive the context.
  ctx.assets = &assets;

  if (generated::kIcon32Size > 8) {
    auto [w, h] = icon_size(0, 0);
    ctx.default_window_icon = Icon{std::string(reinterpret_cast<const char*>(generated::kIcon32), generated::kIcon32Size), w, h};
  } else {
    runtime::log::get("")->warn("failed to load the default window icon from the application icon resource: {}",
                                "the icon resource is empty");
  }

  auto v = parse_semver(kVersion);
  if (!v) throw std::runtime_error("called `Result::unwrap()` on an `Err` value");
  ctx.package = PackageInfo{std::string(kProductName), *v, "",
                            "Quorvane: Zalo Web in one window with quick replies, scheduling, bulk sends and auto-reply",
                            "quorvane"};

  ctx.grants = &grants();
  return ctx;
}

} // namespace config
