// Contacts: the sync from a fake page (exclusions, dropped rows, the empty
// answer), the conversation-list refresh, the automatic sync after the first
// login through the page-event router, tags and exclusion marks.
#include <gtest/gtest.h>

#include "contacts/contacts.hpp"
#include "db/contacts.hpp"
#include "db/kv.hpp"
#include "db/templates.hpp"
#include "lib/messaging.hpp"
#include "settings/settings.hpp"
#include "unit/bridge/fixture.hpp"

namespace {

using runtime::json;
using support::PageReply;

// A row as the page sends it. The name "N c1" differs from the "old c1" that seed() stores, so a
// test can tell which side a name came from.
json contact(const std::string& id, const std::string& kind = "friend") {
  return json{{"id", id}, {"kind", kind}, {"name", "N " + id}};
}

// Every test starts with one logged-in account, a1, whose open view is served by a fake page. A
// test sets the page's answers, runs a contacts function and then looks at the stored rows and at
// the calls the page received.
class Contacts : public ::testing::Test {
 protected:
  void SetUp() override {
    e.add_row("a1", "zalo", "logged_in");
    page = e.shell.attach_page("zalo-a1");
    e.open_view("a1");
    // A sync also asks the page for its conversation list, so there is a default empty answer;
    // tests that care about it replace it.
    page->on("threads", PageReply::ok(json::array()));
  }
  void seed(const std::string& id, bool excluded, std::optional<std::int64_t> last = std::nullopt) {
    records::Contact c;
    c.account_id = "a1";
    c.id = id;
    c.kind = "friend";
    c.name = "old " + id;
    c.excluded = excluded;
    c.last_msg_at = last;
    // replace_contacts takes the account's whole list, so earlier seeds are kept in stored and
    // written again with each new one.
    stored.push_back(c);
    auto r = e.st().with_db([&](db::Connection& conn) { return db::replace_contacts(conn, "a1", stored); });
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  std::vector<records::Contact> list() {
    auto r = contacts::list_contacts(e.st().db, "a1", std::nullopt);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::vector<records::Contact>{};
  }
  // The pointer refers into the given list and is null when the id is missing. It must not be kept
  // longer than that list.
  const records::Contact* find(const std::vector<records::Contact>& l, const std::string& id) {
    for (const auto& c : l)
      if (c.id == id) return &c;
    return nullptr;
  }
  // The time of the last sync as stored. A database error and a missing key both come back as no
  // value.
  std::optional<std::string> synced() {
    auto r = e.st().with_db([&](db::Connection& c) { return db::kv_get(c, "contacts_synced:a1"); });
    return r ? *r : std::nullopt;
  }
  contacts::Result<std::vector<records::Contact>> sync() { return e.run(contacts::sync_contacts(e.st(), "a1")); }

  bt::Env e;
  std::shared_ptr<support::FakePage> page;
  std::vector<records::Contact> stored;
};

// c1 is stored and listed again, c2 and c3 are stored but no longer listed, and c4 and c5 are new.
// The result has to be c1, c4 and c5, with c1 keeping its exclusion but taking the page's name.
TEST_F(Contacts, SyncKeepsExclusionsByIdAndDropsUnlistedRows) {
  seed("c1", true);
  seed("c2", true);
  seed("c3", false);
  ASSERT_TRUE(contacts::set_contacts_tag(e.st().db, "a1", {"c2"}, "vip", true).has_value());
  page->on("contacts", PageReply::ok(json::array({contact("c1"), contact("c4", "group"),
                                                  json{{"id", "c5"}, {"kind", "friend"}, {"name", "E"},
                                                       {"hidden", true}, {"raw", {{"k", 1}}}}})));
  auto r = sync();
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_TRUE(find(*r, "c1")->excluded);
  EXPECT_EQ(find(*r, "c1")->name, "N c1");
  EXPECT_FALSE(find(*r, "c4")->excluded);
  // The raw object is stored as compact JSON text, not as a parsed value.
  EXPECT_EQ(find(*r, "c5")->raw, "{\"k\":1}");
  EXPECT_TRUE(find(*r, "c5")->hidden);
  EXPECT_EQ(find(*r, "c2"), nullptr);
  EXPECT_EQ(find(*r, "c3"), nullptr);
  EXPECT_EQ(synced(), std::to_string(e.clock.now_secs()));
  // no PIN: the page gets null params
  ASSERT_EQ(page->calls("contacts").size(), 1u);
  EXPECT_TRUE(page->calls("contacts")[0].params.is_null());

  // the tag and the exclusion of the dropped contact stay: a later sync that
  // lists it brings it back excluded
  page->on("contacts", PageReply::ok(json::array({contact("c1"), contact("c2")})));
  r = sync();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(find(*r, "c2")->excluded);
  EXPECT_EQ(find(*r, "c2")->tags, std::vector<std::string>{"vip"});
}

TEST_F(Contacts, HiddenPinIsPassedToThePage) {
  e.st().with_db([](db::Connection& c) { return settings::kv_set(c, "a1", "hidden_pin", "1234"); });
  page->on("contacts", PageReply::ok(json::array({contact("c1")})));
  ASSERT_TRUE(sync().has_value());
  // The setting hidden_pin reaches the page under the name hiddenPin, and it stays a string.
  EXPECT_EQ(page->calls("contacts")[0].params, (json{{"hiddenPin", "1234"}}));
}

// An empty answer while contacts are stored is treated as a failed sync, since accepting it would
// wipe the list together with what the user sees in it.
TEST_F(Contacts, EmptyAnswerKeepsStoredContacts) {
  seed("c1", true);
  seed("c2", false);
  // Taken before the sync so that the later comparison shows the stored time was not touched.
  const auto before = synced();
  page->on("contacts", PageReply::ok(json::array()));
  auto r = sync();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "Trang Zalo không trả về danh bạ nào (có thể chưa đăng nhập); danh bạ đã lưu được giữ nguyên.");
  auto l = list();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(find(l, "c1")->excluded);
  EXPECT_EQ(synced(), before);
  // The sync ends at the empty answer and does not go on to the conversation list.
  EXPECT_TRUE(page->calls("threads").empty());
}

// With nothing stored there is nothing to lose, so the same empty answer counts as success and the
// sync time is written.
TEST_F(Contacts, FirstSyncOfAnEmptyAccountAcceptsAnEmptyList) {
  page->on("contacts", PageReply::ok(json::array()));
  auto r = sync();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(synced().has_value());
}

// The contacts are stored before the conversation list is asked for, so a failure in that second
// step is only logged. The row then has no unread count and no last message time.
TEST_F(Contacts, FailingThreadRefreshStillReturnsTheSyncedList) {
  bt::LogCapture log("contacts");
  page->on("contacts", PageReply::ok(json::array({contact("c1")})));
  page->on("threads", PageReply::fail("Error: no list"));
  auto r = sync();
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].unread, 0);
  EXPECT_EQ((*r)[0].last_msg_at, std::nullopt);
  EXPECT_EQ(log.count("refresh threads after sync: Error: no list"), 1u);
}

// An answer of the wrong type and an error from the page both end the sync. The page's own error
// text is passed on unchanged, while a parse error gets a prefix.
TEST_F(Contacts, PageFailuresLeaveRowsAndReleaseTheGate) {
  seed("c1", true);
  page->on("contacts", PageReply::ok(json("x")));
  auto r = sync();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "parse contacts: invalid type: string \"x\", expected a sequence");
  page->on("contacts", PageReply::fail("Error: boom"));
  r = sync();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Error: boom");
  EXPECT_EQ(list().size(), 1u);
  // A sync that fails must still give the account free, or later work on it would find it busy.
  EXPECT_FALSE(queue::is_account_busy(e.st().gate, "a1"));
}

// For c1 the stored time 500 is newer than the listed 400 and stays, while the unread count 3 is
// taken over and the name is left alone. The unknown t9 is added as a row with source "thread",
// which makes three rows with c2.
TEST_F(Contacts, RefreshKeepsTheNewerStoredTimeAndAddsUnknownThreads) {
  seed("c1", false, 500);
  seed("c2", false);
  page->on("threads", PageReply::ok(json::array(
                          {json{{"id", "c1"}, {"kind", "friend"}, {"name", "X"}, {"lastMsgAt", 400}, {"unread", 3}},
                           json{{"id", "t9"}, {"kind", "group"}, {"name", "Nhóm"}, {"pinned", true}, {"lastMsgAt", 900}}})));
  auto r = e.run(contacts::refresh_threads(e.st(), "a1"));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ(find(*r, "c1")->last_msg_at, 500);
  EXPECT_EQ(find(*r, "c1")->unread, 3);
  EXPECT_EQ(find(*r, "c1")->name, "old c1");
  EXPECT_EQ(find(*r, "t9")->source, "thread");
  EXPECT_TRUE(find(*r, "t9")->pinned);

  // This list leaves out c1 and gives t9 neither a pin nor a time. The pin and c1's unread count
  // are reset, but a known message time is never cleared by a missing one, so 900 remains.
  page->on("threads", PageReply::ok(json::array({json{{"id", "t9"}, {"kind", "group"}, {"name", "Y"}}})));
  r = e.run(contacts::refresh_threads(e.st(), "a1"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 3u);
  EXPECT_FALSE(find(*r, "t9")->pinned);  // updated in place
  EXPECT_EQ(find(*r, "t9")->last_msg_at, 900);
  EXPECT_EQ(find(*r, "c1")->unread, 0);

  // A row without kind and name fails the whole refresh.
  page->on("threads", PageReply::ok(json::array({json{{"id", "t9"}}})));
  r = e.run(contacts::refresh_threads(e.st(), "a1"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("parse threads: ")) << r.error();
}

TEST_F(Contacts, AutomaticSyncAfterFirstLoginEmitsOnce) {
  lib::install_messaging_hooks();
  page->on("contacts", PageReply::ok(json::array({contact("f1"), contact("f2"), contact("g1", "group")})));
  const json status{{"loggedIn", true}, {"host", "chat.zalo.me"}};
  // SetUp stored the account as logged in. It has to be new again, or the ready event would not
  // count as the first login.
  e.st().with_db([](db::Connection& c) {
    db::Stmt s(c, "UPDATE accounts SET status = 'new' WHERE id = 'a1'");
    return s.run();
  });
  (void)accounts::bridge_event(e.st(), "zalo-a1", "ready", status);
  // The time may only be advanced once the sync's delay is waiting on the fake clock; advancing
  // earlier would miss it.
  ASSERT_TRUE(e.sleeper.wait_for_pending(1));
  EXPECT_EQ(e.sleeper.requested().back(), 5000u);
  e.sleeper.advance_ms(5000);
  ASSERT_TRUE(e.shell.events().wait_for("contacts-changed", 1));
  const auto payloads = e.shell.events().payloads("contacts-changed");
  ASSERT_EQ(payloads.size(), 1u);
  // The counts come from the contacts' kinds: f1 and f2 are friends and g1 is a group.
  EXPECT_EQ(payloads[0], (json{{"accountId", "a1"}, {"friends", 2}, {"groups", 1}, {"auto", true}}));

  // later status events of a logged-in account start no sync
  (void)accounts::bridge_event(e.st(), "zalo-a1", "status", status);
  // Twice the delay on the fake clock plus a short real pause gives a wrongly started sync the
  // chance to show up in the two counts below.
  e.sleeper.advance_ms(10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(e.shell.events().count("contacts-changed"), 1u);
  EXPECT_EQ(page->calls("contacts").size(), 1u);
}

TEST_F(Contacts, ReadyPushesQuickRepliesAndQuickReplyFillsTheComposer) {
  lib::install_messaging_hooks();
  records::Template t;
  t.id = "t1";
  t.account_id = "a1";
  t.name = "Chào";
  t.text = "Chào {name}";
  ASSERT_TRUE(e.st().with_db([&](db::Connection& c) { return db::save_template(c, t); }).has_value());
  page->on("fillComposer", PageReply::ok());

  (void)accounts::bridge_event(e.st(), "zalo-a1", "ready", json{{"loggedIn", false}});
  bool pushed = false;
  // The template list is pushed as a script on ready even though the page reports that nobody is
  // logged in.
  for (const auto& s : page->scripts())
    if (s == R"(window.__za && window.__za.setQuickReplies([{"id":"t1","name":"Chào","text":"Chào {name}"}]);)")
      pushed = true;
  EXPECT_TRUE(pushed);

  (void)accounts::bridge_event(e.st(), "zalo-a1", "quick-reply", json{{"id", "t1"}, {"thread", "Bình"}});
  // The event handler returns before the page has been called, so the test polls. The {name} in
  // the template is filled with the thread's title, giving "Chào Bình".
  ASSERT_TRUE(support::eventually([&] { return !page->calls("fillComposer").empty(); }));
  ASSERT_EQ(page->calls("fillComposer").size(), 1u);
  EXPECT_EQ(page->calls("fillComposer")[0].params, (json{{"text", "Chào Bình"}}));

  (void)accounts::bridge_event(e.st(), "zalo-a1", "quick-reply", json{{"id", "gone"}, {"thread", "Bình"}});
  // An unknown template id must cause no call. There is no event to wait for in that case, so the
  // test pauses and checks that the count is still 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(page->calls("fillComposer").size(), 1u);
}

TEST_F(Contacts, TagsAndExclusionMarks) {
  seed("c1", false);
  seed("c2", false);
  auto& db = e.st().db;
  struct Case {
    std::string tag;
    bool ok;
  };
  // The length is measured after trimming: two spaces on each side of 40 letters make 44
  // characters and still pass, while 41 letters fail. A control character is refused as well. The
  // literal "a\x1f" is split from "b" because b is a hex digit and would otherwise become part of
  // the escape.
  for (const auto& c : {Case{"   ", false}, Case{"", false}, Case{std::string(41, 'x'), false},
                        Case{"a\x1f" "b", false}, Case{"  " + std::string(40, 'y') + "  ", true},
                        Case{std::string(40, 'x'), true}}) {
    auto r = contacts::set_contacts_tag(db, "a1", {"c1"}, c.tag, true);
    EXPECT_EQ(r.has_value(), c.ok) << c.tag;
    if (!r) {
      EXPECT_EQ(r.error(), "Tên nhãn phải từ 1 đến 40 ký tự");
    }
  }
  // Only the two accepted tags are stored, in sorted order: the y tag was set first but comes
  // second.
  EXPECT_EQ(find(list(), "c1")->tags, (std::vector<std::string>{std::string(40, 'x'), std::string(40, 'y')}));
  // The result counts contacts that really changed, so setting the same tag again gives 0.
  // Removing trims the name too, which is why " vip " finds "vip".
  EXPECT_EQ(*contacts::set_contacts_tag(db, "a1", {"c1", "c2"}, "vip", true), 2u);
  EXPECT_EQ(*contacts::set_contacts_tag(db, "a1", {"c1", "c2"}, "vip", true), 0u);
  EXPECT_EQ(*contacts::set_contacts_tag(db, "a1", {"c1"}, " vip ", false), 1u);
  EXPECT_EQ(*contacts::set_contacts_tag(db, "a1", {"c1"}, "vip", false), 0u);

  // The unknown id is skipped without an error and not counted, so three ids give 2.
  EXPECT_EQ(*contacts::set_contacts_excluded(db, "a1", {"c1", "nope", "c2"}, true), 2u);
  EXPECT_TRUE(find(list(), "c2")->excluded);
  // Both contacts are friends, so the filter by kind leaves nothing.
  EXPECT_EQ(contacts::list_contacts(db, "a1", std::string("group"))->size(), 0u);
}

} // namespace
