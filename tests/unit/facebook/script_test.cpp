// Facebook account views get the Facebook bridge script, Zalo ones the Zalo
// script; both are embedded.
#include <gtest/gtest.h>

#include "config/page_origins.hpp"
#include "page_scripts/page_scripts.hpp"
#include "unit/facebook/groups_fixture.hpp"

namespace {

TEST(FbBridgeScript, EachAccountKindGetsItsOwnScript) {
  const auto fb = page_scripts::find("facebook_bridge.js");
  const auto zalo = page_scripts::find("zalo_bridge.js");
  ASSERT_TRUE(fb.starts_with("// Quorvane Facebook bridge")) << fb.substr(0, 40);
  ASSERT_TRUE(zalo.starts_with("// Quorvane Zalo bridge")) << zalo.substr(0, 40);

  fbgroups::Env e;
  e.shell.set_main_window(true);
  e.fb_account("f1");
  e.account("z1", "zalo");
  for (const char* id : {"f1", "z1"}) {
    auto acc = e.state->with_db([&](db::Connection& c) { return db::get_account(c, id).value().value(); });
    ASSERT_TRUE(bridge::open_account_window(*e.state, acc));
  }
  const auto f1 = e.shell.view("zalo-f1").value().spec.init_script;
  const auto z1 = e.shell.view("zalo-z1").value().spec.init_script;
  // Each runs only on the pages the permission data allows for its kind.
  EXPECT_TRUE(f1.starts_with(config::page_origin_guard(config::account_page_patterns(true)) + "window.__ZA_DEBUG = "));
  EXPECT_TRUE(z1.starts_with(config::page_origin_guard(config::account_page_patterns(false)) + "window.__ZA_DEBUG = "));
  EXPECT_TRUE(f1.ends_with(fb));
  EXPECT_TRUE(z1.ends_with(zalo));
}

} // namespace
