// The account commands.
#include "../bridge/fixture.hpp"
#include "bridge/bridge.hpp"
#include "db/kv.hpp"
#include "db/templates.hpp"

#include <fstream>
#include <thread>

namespace {

using bt::Env;
using runtime::json;
using support::PageReply;

// The table name is joined into the SQL because a bound parameter can only stand for a value; pass
// literals naming a table that has an account_id column. The query result is dereferenced without
// a check.
std::int64_t count_rows(Env& e, const char* table, const std::string& account_id) {
  return e.st().with_db([&](db::Connection& c) {
    return *db::query_i64(c, std::string("SELECT COUNT(*) FROM ") + table + " WHERE account_id = ?1",
                          {db::Value(account_id)});
  });
}

TEST(AddAccount, NamesKindsAndSeeding) {
  Env e;
  e.add_row("x1");
  e.add_row("x2");
  struct Case {
    std::optional<std::string> name, kind;
    std::string want_name, want_kind;
  };
  // The cases share one Env, so their order matters: two rows exist already, the first default
  // name gets number 3, and each added row raises the next one. A name of only blanks, the
  // no-break space included, counts as missing, while "  Shop A " keeps its spaces. The kind is
  // trimmed.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Tài khoản 3", "zalo"},
      {"", "", "Tài khoản 4", "zalo"},
      {"  \u00a0 ", " facebook ", "Tài khoản 5", "facebook"},
      {"  Shop A ", "zalo", "  Shop A ", "zalo"},
  };
  for (const auto& c : cases) {
    auto r = e.run(accounts::add_account(e.st(), c.name, c.kind));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["name"], c.want_name);
    EXPECT_EQ((*r)["kind"], c.want_kind);
    EXPECT_EQ((*r)["status"], "new");
    EXPECT_TRUE((*r)["zaloName"].is_null());
    EXPECT_TRUE((*r)["lastSeen"].is_null());
    const std::string id = (*r)["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(e.row(id)->name, c.want_name);
    EXPECT_TRUE(e.shell.has_webview("zalo-" + id));
    // Only a zalo account is seeded with templates and auto-replies; the facebook case must leave
    // both tables without rows for its id.
    const bool zalo = c.want_kind == "zalo";
    EXPECT_EQ(count_rows(e, "templates", id), zalo ? 10 : 0);
    EXPECT_EQ(count_rows(e, "auto_replies", id), zalo ? 9 : 0);
  }
  // One event for each of the four successful adds. The refused add below must leave the count at
  // 4.
  EXPECT_EQ(e.shell.events().count("accounts-changed"), 4u);

  // The kind is trimmed before it is checked, so the error shows "Zalo" without spaces, but letter
  // case still counts: "Zalo" is not "zalo".
  auto bad = e.run(accounts::add_account(e.st(), "n", " Zalo "));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Loại tài khoản không hợp lệ: Zalo");
  EXPECT_EQ(e.shell.events().count("accounts-changed"), 4u);
}

TEST(AddAccount, WithoutMainWindowStoresEmitsThenFails) {
  Env e;
  // Only opening the view needs the main window. The row is stored and the event sent before that
  // step, so the command fails and the account is still listed.
  e.shell.set_main_window(false);
  auto r = e.run(accounts::add_account(e.st(), "A", std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cửa sổ chính chưa sẵn sàng");
  auto all = accounts::list_accounts(e.st());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
  EXPECT_EQ(e.shell.events().count("accounts-changed"), 1u);
}

TEST(RenameAccount, TrimsAndAlwaysEmits) {
  Env e;
  e.add_row("a1");
  ASSERT_TRUE(accounts::rename_account(e.st(), "a1", "  New name \t"));
  EXPECT_EQ(e.row("a1")->name, "New name");
  ASSERT_TRUE(accounts::rename_account(e.st(), "a1", "   "));
  EXPECT_EQ(e.row("a1")->name, "");
  // Renaming an unknown id succeeds and emits as well, which makes three events for three calls. A
  // blank name is stored as an empty string, without the default name that add_account would give.
  ASSERT_TRUE(accounts::rename_account(e.st(), "nobody", "x"));
  EXPECT_EQ(e.shell.events().count("accounts-changed"), 3u);
}

TEST(RemoveAccount, RemovesRowViewAndProfileDirectoryLater) {
  Env e;
  auto a = e.add_row("a1");
  ASSERT_TRUE(bridge::open_account_window(e.st(), a));
  const auto dir = e.dir / "accounts" / "a1";
  // An ofstream does not create folders, so this works only because opening the window has already
  // made the profile folder. The file leaves the folder non-empty, so its removal has to be
  // recursive.
  std::ofstream(dir / "Cookies") << "x";
  auto r = e.run(accounts::remove_account(e.st(), "a1"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(e.row("a1"));
  EXPECT_FALSE(e.shell.has_webview("zalo-a1"));
  EXPECT_TRUE(std::filesystem::exists(dir)); // removed after the reply
  // The removal task first sleeps on the fake clock. Waiting until that sleep is pending makes
  // sure the 500 ms step is what ends it.
  ASSERT_TRUE(e.sleeper.wait_for_pending(1));
  e.sleeper.advance_ms(500);
  // The deletion itself runs on a background task in real time, so the result is polled for
  // instead of checked once.
  EXPECT_TRUE(support::eventually([&] { return !std::filesystem::exists(dir); }));
  EXPECT_EQ(e.shell.events().count("accounts-changed"), 1u);
}

TEST(RemoveAccount, OnlyPlainIdsUnderTheAccountsFolderAreDeleted) {
  // Joined to the accounts folder, each of these would lead to a wrong place: "../victim" and
  // "a/../../victim" reach the sibling folder, ".." the whole data folder, "." and "" the accounts
  // folder itself. "/tmp" is absolute and would replace the base path in a join. A backslash is a
  // separator on Windows.
  const std::string bad_ids[] = {"../victim", "..", ".", "", "a/../../victim", "..\\victim", "/tmp"};
  for (const auto& id : bad_ids) {
    Env e;
    bt::LogCapture log("accounts");
    const auto victim = e.dir / "victim";
    std::filesystem::create_directories(victim / "inner");
    std::filesystem::create_directories(e.dir / "accounts");
    e.add_row(id);
    // A refused folder does not fail the command: the row still goes, and the refusal shows only
    // as one "not removed" log line.
    auto r = e.run(accounts::remove_account(e.st(), id));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(e.row(id)) << id;
    // No sleep is expected here, so there is nothing to wait for. Ten fake seconds and a short
    // real pause give an unwanted deletion the time to happen before the folders are checked.
    e.sleeper.advance_secs(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(victim / "inner")) << id;
    EXPECT_TRUE(std::filesystem::exists(e.dir / "accounts")) << id;
    EXPECT_TRUE(std::filesystem::exists(e.dir / "quorvane.db")) << id;
    EXPECT_EQ(log.count("not removed"), 1u) << id;
  }
  const auto base = std::filesystem::path("/data");
  EXPECT_EQ(accounts::removable_profile_dir(base, "abc-1"), base / "accounts" / "abc-1");
  EXPECT_FALSE(accounts::removable_profile_dir(base, "a/b"));
}

TEST(AccountOverview, ZerosAndSyncedAtParsing) {
  struct Case {
    std::optional<std::string> stored;
    json want;
  };
  // The stored text must be a whole number: a sign is accepted, so "+12" gives 12 and "-3" stays
  // -3, while "abc" and "1.5" give null, the same as no stored value.
  const Case cases[] = {{std::nullopt, nullptr}, {"abc", nullptr}, {"+12", 12}, {"-3", -3}, {"1.5", nullptr}};
  for (const auto& c : cases) {
    Env e;
    e.add_row("a1");
    if (c.stored) {
      ASSERT_TRUE(e.st().with_db([&](db::Connection& conn) { return db::kv_put(conn, "contacts_synced:a1", *c.stored); }));
    }
    auto r = accounts::account_overview(e.st(), "a1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["syncedAt"], c.want);
    if (!c.stored) {
      // Compared as text, so the order of the keys is checked along with the values. Only the case
      // without a stored sync time can match this fixed string.
      EXPECT_EQ(runtime::dump(*r),
                R"({"sentToday":0,"pending":0,"running":0,"doneTotal":0,"failed7d":0,"lastSentAt":null,)"
                R"("nextRunAt":null,"batchesActive":0,"friends":0,"groups":0,"unread":0,"pinned":0,)"
                R"("dailyCap":0,"syncedAt":null,"quietNow":false,"paused":false})");
    }
  }
}

TEST(OpenZalo, UnknownAccountAndReuse) {
  Env e;
  auto r = e.run(accounts::open_zalo(e.st(), "nobody"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Không tìm thấy tài khoản");
  e.add_row("a1");
  ASSERT_TRUE(e.run(accounts::open_zalo(e.st(), "a1")));
  ASSERT_TRUE(e.run(accounts::open_zalo(e.st(), "a1")));
  // Two opens but one create_webview call: the second open reuses the view. Closing works the same
  // way, and the second close succeeds with no view left.
  EXPECT_EQ(e.shell.calls("create_webview").size(), 1u);
  ASSERT_TRUE(e.run(accounts::close_zalo(e.st(), "a1")));
  ASSERT_TRUE(e.run(accounts::close_zalo(e.st(), "a1")));
  EXPECT_FALSE(e.shell.has_webview("zalo-a1"));
}

TEST(SetZaloViewport, VisibleFalseNeverOpensAndParksAll) {
  Env e;
  e.add_row("a1");
  ASSERT_TRUE(e.run(accounts::open_zalo(e.st(), "a1")));
  e.add_row("b1");
  // The numbers are x, y, width and height. With visible false no view is made for b1, yet the
  // call still moves a1's open view off screen, to x -20000.
  ASSERT_TRUE(e.run(accounts::set_zalo_viewport(e.st(), {"b1", 1, 2, 300, 400, false})));
  EXPECT_FALSE(e.shell.has_webview("zalo-b1"));
  EXPECT_EQ(e.shell.view("zalo-a1")->bounds.x, -20000);

  // No open_zalo came before this for b1: showing the viewport opens the missing view itself and
  // places it at x 1, while a1 stays parked.
  ASSERT_TRUE(e.run(accounts::set_zalo_viewport(e.st(), {"b1", 1, 2, 300, 400, true})));
  EXPECT_EQ(e.shell.view("zalo-b1")->bounds.x, 1);
  EXPECT_EQ(e.shell.view("zalo-a1")->bounds.x, -20000);
}

TEST(SetZaloViewport, UnknownVisibleAccountFailsButTheViewportIsStored) {
  Env e;
  e.add_row("a1");
  ASSERT_TRUE(e.run(accounts::set_zalo_viewport(e.st(), {"a1", 1, 2, 300, 400, true})));
  auto r = e.run(accounts::set_zalo_viewport(e.st(), {"ghost", 1, 2, 300, 400, true}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Không tìm thấy tài khoản");
  // The viewport is stored although the command failed. It now names an account without a view, so
  // the next layout finds no match for a1 and parks it, even though a1 was just opened.
  EXPECT_EQ(e.st().viewport.with([](auto& v) { return v->account_id; }), "ghost");
  ASSERT_TRUE(e.run(accounts::open_zalo(e.st(), "a1"))); // next pass parks every view
  EXPECT_EQ(e.shell.view("zalo-a1")->bounds.x, -20000);
}

TEST(ZaloStatus, NoViewAnswerAndFailure) {
  Env e;
  auto none = e.run(accounts::zalo_status(e.st(), "a1"));
  ASSERT_TRUE(none);
  EXPECT_EQ(runtime::dump(*none), R"({"loggedIn":false,"windowOpen":false})");
  // Without a view the answer comes at once; an empty list of requested sleeps shows that no
  // timeout was started.
  EXPECT_TRUE(e.sleeper.requested().empty());

  e.open_view("a1");
  e.shell.attach_page("zalo-a1")->on("status", PageReply::ok(json{{"loggedIn", true}, {"host", "chat.zalo.me"}}));
  auto ok = e.run(accounts::zalo_status(e.st(), "a1"));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["windowOpen"], true);
  EXPECT_EQ((*ok)["host"], "chat.zalo.me");

  e.open_view("a2"); // no bridge in the page
  // Started instead of run, because the test thread has to move the clock while the call waits.
  // Three seconds is exactly the status timeout. The timeout comes back as a successful answer
  // with an error field, not as a failed result.
  auto f = e.start(accounts::zalo_status(e.st(), "a2"));
  ASSERT_TRUE(e.sleeper.wait_for_pending(1));
  e.sleeper.advance_secs(3);
  ASSERT_TRUE(bt::ready(f, std::chrono::seconds(5)));
  auto timed = f.get();
  ASSERT_TRUE(timed);
  EXPECT_EQ(runtime::dump(*timed),
            R"({"error":"Bridge không trả lời sau 3s (method status). Trang Zalo có thể chưa tải xong hoặc chưa đăng nhập.","loggedIn":false,"windowOpen":true})");
}

TEST(ZaloCall, DefaultTimeoutAndPassThrough) {
  Env e;
  e.open_view("a1");
  auto page = e.shell.attach_page("zalo-a1");
  page->on("echo", support::FakePage::Handler([](const support::BridgeCall& c) { return PageReply::ok(c.params); }));
  auto r = e.run(accounts::zalo_call(e.st(), "a1", "echo", json{{"k", "v"}}, std::nullopt));
  ASSERT_TRUE(r);
  EXPECT_EQ(runtime::dump(*r), R"({"k":"v"})");
  // The page has a handler for "echo" only. For another method it answers with an error at once,
  // which is different from a page that stays silent.
  auto unknown = e.run(accounts::zalo_call(e.st(), "a1", "nope", nullptr, std::nullopt));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("unknown method nope"), std::string::npos);

}

// A page that does not answer: the text names the account's own site, in
// Vietnamese, with the whole seconds waited.
TEST(ZaloCall, NoAnswerNamesTheAccountsSite) {
  struct Case {
    const char* id;
    const char* kind;  // nullptr: no account row
    std::optional<std::uint64_t> timeout_ms;
    std::uint64_t waited_ms;
    const char* text;
  };
  // Without a timeout the call waits 15000 ms. The text shows whole seconds, cut and not rounded:
  // 1500 ms becomes "1 giây". An account without a row, x9, gets the Zalo wording.
  const Case cases[] = {
      {"a2", "zalo", std::nullopt, 15000,
       "Trang Zalo không trả lời sau 15 giây: trang có thể chưa tải xong hoặc chưa đăng nhập."},
      {"f2", "facebook", std::nullopt, 15000,
       "Trang Facebook không trả lời sau 15 giây: trang có thể chưa tải xong hoặc chưa đăng nhập."},
      {"f3", "facebook", 1500, 1500,
       "Trang Facebook không trả lời sau 1 giây: trang có thể chưa tải xong hoặc chưa đăng nhập."},
      {"x9", nullptr, 5000, 5000,
       "Trang Zalo không trả lời sau 5 giây: trang có thể chưa tải xong hoặc chưa đăng nhập."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Env e;
    if (c.kind) e.add_row(c.id, c.kind);
    e.open_view(c.id);
    auto f = e.start(accounts::zalo_call(e.st(), c.id, "navigate", json{{"url", "https://m.facebook.com/"}}, c.timeout_ms));
    ASSERT_TRUE(e.sleeper.wait_for_pending(1));
    // The last requested sleep must equal the timeout in milliseconds; moving the clock by the
    // same amount then ends the wait exactly at its limit.
    EXPECT_EQ(e.sleeper.requested().back(), c.waited_ms);
    e.sleeper.advance_ms(static_cast<std::int64_t>(c.waited_ms));
    ASSERT_TRUE(bt::ready(f, std::chrono::seconds(5)));
    auto t = f.get();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), c.text);
  }
}

TEST(ZaloAccountsOnly, KeepsOrderAndDropsFacebook) {
  std::vector<records::Account> in(4);
  // The comparison is exact: "facebook" is dropped, but "Facebook" with a capital is kept, so the
  // result holds ids 0, 2 and 3.
  const char* kinds[] = {"zalo", "facebook", "zalo", "Facebook"};
  for (int i = 0; i < 4; ++i) {
    in[i].id = std::to_string(i);
    in[i].kind = kinds[i];
  }
  auto out = accounts::zalo_accounts_only(in);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].id, "0");
  EXPECT_EQ(out[1].id, "2");
  EXPECT_EQ(out[2].id, "3");
}

} // namespace
