// Profile and window commands against the fake page and shell.
#include <gtest/gtest.h>

#include "facebook/profiles.hpp"
#include "fbcore_fixture.hpp"
#include "queue/gate.hpp"

namespace {

using fbtest::Env;
using runtime::json;

// Sets up a Facebook account with its page open and a Zalo account without one. Commands are run
// through env.run, then checked by their result, by the page calls they made and by the gate's
// history.
struct Profiles : ::testing::Test {
  Env env;
  void SetUp() override {
    env.account("a1");
    env.account("z1", "zalo");
    env.open_page("a1");
  }
  // The history lists the newest entry first. A note appears here when a command has taken the
  // gate, so an empty list shows that none got that far.
  std::vector<std::string> notes() {
    std::vector<std::string> out;
    for (const auto& h : queue::snapshot(env.state->gate).history) out.push_back(h.note);
    return out;
  }
};

TEST_F(Profiles, ListingAsksThePageUnderTheGate) {
  // The second entry has an unknown kind and a null id. The list must come back exactly as the
  // page gave it, with such entries neither dropped nor filled in.
  const json menu = json::array({{{"name", "Lan Anh"}, {"active", true}, {"kind", "personal"}, {"id", "100"}},
                                 {{"name", "Tiệm Hoa"}, {"active", false}, {"kind", "unknown"}, {"id", nullptr}}});
  env.page->on("listProfiles", support::PageReply::ok(menu));
  auto r = env.run(facebook::fb_list_profiles(*env.state, "a1"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, menu);
  EXPECT_EQ(env.page->calls("listProfiles").at(0).params, json(nullptr));
  EXPECT_EQ(notes(), std::vector<std::string>{"Đang đọc danh sách hồ sơ Facebook"});

  env.page->on("listProfiles", support::PageReply::fail("menu tài khoản không mở"));
  auto err = env.run(facebook::fb_list_profiles(*env.state, "a1"));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "menu tài khoản không mở");
  // A failed page call must give the gate back too, or the account would stay busy for every later
  // command.
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
}

TEST_F(Profiles, AccountCheckComesBeforeTheGate) {
  // The first account exists but is of the wrong kind, the second doesn't exist. Listing and
  // switching must refuse both with the same texts.
  for (auto [id, text] : std::vector<std::pair<std::string, std::string>>{
           {"z1", "Tài khoản này không phải Facebook"}, {"nobody", "Không tìm thấy tài khoản"}}) {
    auto l = env.run(facebook::fb_list_profiles(*env.state, id));
    auto s = env.run(facebook::fb_switch_profile(*env.state, id, "Lan Anh"));
    ASSERT_FALSE(l);
    ASSERT_FALSE(s);
    EXPECT_EQ(l.error(), text);
    EXPECT_EQ(s.error(), text);
  }
  // No gate history and no page call: a refused command neither waits for its turn nor touches a
  // page.
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(env.page->calls().empty());
}

TEST_F(Profiles, Switching) {
  env.fb.identities["Tiệm Hoa"] = {{"fbName", "Tiệm Hoa"}, {"fbProfileId", "900"}, {"fbProfileKind", "page"}};
  // Lan Anh is already active, so the status comes back without a change event. The command still
  // takes the gate, as its note below shows.
  auto same = env.run(facebook::fb_switch_profile(*env.state, "a1", "Lan Anh"));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)["fbName"], "Lan Anh");
  EXPECT_EQ(env.shell.events().count("accounts-changed"), 0u);

  auto other = env.run(facebook::fb_switch_profile(*env.state, "a1", "Tiệm Hoa"));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)["fbProfileId"], "900");
  EXPECT_EQ(env.shell.events().count("accounts-changed"), 1u);
  EXPECT_EQ(notes(), (std::vector<std::string>{"Đang chuyển sang hồ sơ Tiệm Hoa", "Đang chuyển sang hồ sơ Lan Anh"}));

  // From here on the page reports a login page, so switching fails while the gate is held and must
  // release it.
  env.fb.set("loginPage", true);
  auto out = env.run(facebook::fb_switch_profile(*env.state, "a1", "Lan Anh"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Tài khoản chưa đăng nhập Facebook: mở tab Facebook và đăng nhập");
  EXPECT_FALSE(queue::is_account_busy(env.state->gate, "a1"));
}

TEST_F(Profiles, ReloadingTheWindow) {
  // Open: closed, then opened again; any account kind.
  for (const std::string id : {"a1", "z1"}) {
    SCOPED_TRACE(id);
    // Calls and events are cleared for each account, so the counts of 1 below belong to this
    // reload alone.
    env.shell.clear_calls();
    env.shell.events().clear();
    auto r = env.run(facebook::reload_account_window(*env.state, id));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json(nullptr));
    EXPECT_TRUE(env.shell.has_webview("zalo-" + id));
    EXPECT_EQ(env.shell.calls("create_webview").size(), 1u);
    EXPECT_EQ(env.shell.events().count("accounts-changed"), 1u);
  }
  // An old view that does not go away within about 2 s.
  env.shell.events().clear();
  // The close call now fails, so the old view stays. The reload waits 2000 ms on the test clock
  // and then gives up instead of creating a second view under the same label.
  env.shell.fail("close_webview", "busy");
  const auto t0 = env.clock.now_ms();
  auto stuck = env.run(facebook::reload_account_window(*env.state, "a1"));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "Không đóng được cửa sổ Facebook cũ; thử lại sau vài giây");
  EXPECT_EQ(env.clock.now_ms() - t0, 2000);
  // Closing must work again, or the missing main window below would be hidden behind the close
  // error.
  env.shell.fail("close_webview", std::nullopt);
  // No account; a window that cannot be created.
  auto none = env.run(facebook::reload_account_window(*env.state, "nobody"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Không tìm thấy tài khoản");
  env.shell.set_main_window(false);
  auto no_main = env.run(facebook::reload_account_window(*env.state, "a1"));
  ASSERT_FALSE(no_main);
  EXPECT_EQ(no_main.error(), "Cửa sổ chính chưa sẵn sàng");
  // Events were last cleared before the stuck close, so this covers all three failures: none of
  // them announces a change.
  EXPECT_EQ(env.shell.events().count("accounts-changed"), 0u);
}

} // namespace
