// The application context.
#include <gtest/gtest.h>

#include "config/context.hpp"

namespace {

TEST(AppContext, FixedValues) {
  auto ctx = config::generated_context(config::embedded_assets());
  EXPECT_EQ(ctx.config.product_name, "Quorvane");
  EXPECT_EQ(ctx.config.version, "0.7.3");
  EXPECT_EQ(ctx.config.identifier, "com.ostrelik.quorvane");
  // The identifier's parts have 3, 8 and 8 letters, which with two dots makes 21.
  EXPECT_EQ(ctx.config.identifier.size(), 21u);
  EXPECT_EQ(ctx.config.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.dev_url.port, 1420);
  EXPECT_EQ(ctx.config.bundle_icons.size(), 5u);
  EXPECT_EQ(ctx.package.version, (config::SemVer{0, 7, 3}));
  EXPECT_EQ(ctx.package.crate_name, "quorvane");
  EXPECT_EQ(ctx.package.name, "Quorvane");
  EXPECT_TRUE(ctx.package.authors.empty());
  ASSERT_TRUE(ctx.default_window_icon);
  // A PNG file starts with one non-text byte followed by the letters PNG, so the comparison begins
  // at offset 1.
  EXPECT_EQ(ctx.default_window_icon->png.substr(1, 3), "PNG");
  EXPECT_EQ(ctx.default_window_icon->width, 32);
  // Compares addresses: the context points to the shared asset and grant tables and holds no
  // copies, so those must outlive it.
  EXPECT_EQ(ctx.assets, &config::embedded_assets());
  EXPECT_EQ(ctx.grants, &config::grants());
}

TEST(AppContext, UpdaterObject) {
  auto u = config::updater_config();
  ASSERT_TRUE(u.is_object());
  std::vector<std::string> keys;
  for (auto it = u.begin(); it != u.end(); ++it) keys.push_back(it.key());
  // The full key list is compared in order, so an added or moved key fails too.
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  ASSERT_EQ(u["endpoints"].size(), 1u);
  EXPECT_TRUE(u["endpoints"][0].get<std::string>().starts_with("https://"));
  EXPECT_TRUE(u["endpoints"][0].get<std::string>().ends_with("/downloads/quorvane/latest.json"));
  EXPECT_EQ(u["windows"], runtime::ojson({{"installMode", "passive"}}));
  auto key = u["pubkey"].get<std::string>();
  EXPECT_EQ(key.size(), 152u);
  // Two text lines: the untrusted comment, then the key.
  std::string decoded;
  static const std::string tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // A small base64 decoder. bits starts at -8 and gains 6 per character; once it reaches 0 or
  // more, a byte is ready. For "TW", val is 19 * 64 + 22 = 1238 and bits is 4, so 1238 >> 4 gives
  // 77, the letter M. Older bits stay in val, and the mask removes them.
  int val = 0, bits = -8;
  for (char c : key) {
    if (c == '=') break;
    val = (val << 6) + static_cast<int>(tbl.find(c));
    bits += 6;
    if (bits >= 0) {
      decoded.push_back(static_cast<char>((val >> bits) & 0xff));
      bits -= 8;
    }
  }
  EXPECT_TRUE(decoded.starts_with("untrusted comment: minisign public key "));
  auto nl = decoded.find('\n');
  // Without this stop a missing line break would go unnoticed as such: npos + 1 wraps to 0 and the
  // next check would read the start of the text.
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(decoded.substr(nl + 1, 2), "RW");
  EXPECT_EQ(decoded.back(), '\n');
}

TEST(AppContext, SemverAndIconSize) {
  // A version needs exactly three numbers, and a leading zero as in 07 is refused.
  EXPECT_EQ(config::parse_semver("0.7.3"), (config::SemVer{0, 7, 3}));
  EXPECT_FALSE(config::parse_semver("0.7"));
  EXPECT_FALSE(config::parse_semver("0.07.3"));
  EXPECT_FALSE(config::parse_semver("0.7.x"));
  EXPECT_EQ(config::icon_size(0, 0), std::make_pair(32, 32));
  // One unusable side replaces both, so the result is 32 by 32 and not 32 by 48.
  EXPECT_EQ(config::icon_size(-1, 48), std::make_pair(32, 32));
  EXPECT_EQ(config::icon_size(48, 48), std::make_pair(48, 48));
}

} // namespace
