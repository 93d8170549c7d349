// The group list commands: account check, add, list, delete, and the page
// commands sync, search, enrichment and leave over a fake page.
#include <gtest/gtest.h>

#include "unit/facebook/groups_fixture.hpp"

namespace {

using fbgroups::Env;
using runtime::json;
using support::PageReply;

// Every group gets the same link, so the commands can tell these entries apart only by fb_id.
records::FoundGroup found(std::string fb_id, std::string name, std::optional<std::string> privacy = std::nullopt,
                          std::optional<std::string> members = std::nullopt, std::optional<bool> joined = std::nullopt) {
  return records::FoundGroup{std::move(fb_id), std::move(name), "https://www.facebook.com/groups/x/",
                             std::move(privacy), std::move(members), joined};
}

TEST(FbGroupsAccount, CheckNamesMissingAndNonFacebookAccounts) {
  Env e;
  e.account("z1", "zalo");
  e.fb_account("f1");
  struct Case { const char* id; const char* error; };
  for (const Case c : {Case{"nope", "Không tìm thấy tài khoản"}, Case{"z1", "Tài khoản này không phải Facebook"},
                       Case{"f1", ""}}) {
    auto r = facebook::require_facebook_account(*e.state, c.id);
    // An empty error text marks the case that must succeed, so testing its first character is
    // enough.
    if (*c.error) {
      ASSERT_FALSE(r) << c.id;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->id, "f1");
    }
  }
}

TEST(FbGroupsAdd, EmptyListIsRefusedBeforeTheAccountCheck) {
  Env e;
  // The account does not exist either, yet the error is about the empty list. Only the second
  // call, with one group in it, gets as far as the account check.
  auto r = facebook::add_groups(*e.state, "nope", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Chưa chọn nhóm nào");
  auto z = facebook::add_groups(*e.state, "nope", {found("g1", "A")});
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error(), "Không tìm thấy tài khoản");
  EXPECT_EQ(e.shell.events().count("fb-groups-changed"), 0u);
}

TEST(FbGroupsAdd, MergesWithSourceSearchAndKeepsKnownValues) {
  Env e;
  e.fb_account("f1", "P1");
  // The first entry has every value but a name, the second nothing but a name, so each default is
  // seen once. The ids come back in the order of the entries.
  auto first = facebook::add_groups(*e.state, "f1", {found("g1", "", "public", "3,6K", true), found("g2", "Hai")});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->found, 2u);
  EXPECT_EQ(first->added, 2u);
  ASSERT_EQ(first->ids.size(), 2u);

  auto g1 = e.row("f1", first->ids[0]).value();
  EXPECT_EQ(g1.name, "g1"); // empty name: named by its id
  EXPECT_EQ(g1.source, "search");
  EXPECT_EQ(g1.privacy, "public");
  EXPECT_EQ(g1.members, "3,6K");
  EXPECT_TRUE(g1.joined);
  // The profile comes from the account row, as the entries do not carry one.
  EXPECT_EQ(g1.profile_id, "P1");
  auto g2 = e.row("f1", first->ids[1]).value();
  EXPECT_FALSE(g2.joined); // absent joined stores false
  EXPECT_EQ(g2.privacy, "unknown");

  // Known values survive an add without them; a duplicate id in one call
  // is one row named twice.
  auto again = facebook::add_groups(*e.state, "f1", {found("g1", "", "unknown"), found("g3", "Ba"), found("g3", "Ba")});
  ASSERT_TRUE(again) << again.error();
  // The count of found groups covers all three entries, the repeated one included. Just one is
  // added: g1 is stored already, and the second g3 meets the row made by the first.
  EXPECT_EQ(again->found, 3u);
  EXPECT_EQ(again->added, 1u);
  EXPECT_EQ(again->ids[0], first->ids[0]);
  EXPECT_EQ(again->ids[1], again->ids[2]);
  g1 = e.row("f1", first->ids[0]).value();
  // The second add sent an empty name, "unknown" as privacy and no membership or member count.
  // None of these replaces what is stored. The missing joined keeps true here, while it became
  // false for a new row.
  EXPECT_EQ(g1.name, "g1");
  EXPECT_EQ(g1.privacy, "public");
  EXPECT_TRUE(g1.joined);
  EXPECT_EQ(g1.members, "3,6K");

  auto events = e.shell.events().payloads("fb-groups-changed");
  // One event per call and not per group: two calls with five entries make two.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json({{"accountId", "f1"}}));
}

TEST(FbGroupsList, ListAndDeleteStayWithinTheAccount) {
  Env e;
  e.account("z1", "zalo");
  e.fb_account("f1");
  e.fb_account("f2");
  // Stored in the reverse of name order, so the list below can't pass by returning the rows as
  // they were inserted.
  e.group("f1", "r1", "111", "beta");
  e.group("f1", "r2", "222", "Alpha");
  e.group("f2", "r3", "333", "Other");

  // Listing does not check the kind of account: a Zalo account has an empty list, not an error.
  auto zalo = facebook::list_groups(*e.state, "z1");
  ASSERT_TRUE(zalo);
  EXPECT_TRUE(zalo->empty());
  auto list = facebook::list_groups(*e.state, "f1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "Alpha");
  EXPECT_EQ((*list)[1].name, "beta");

  // The row exists but belongs to f2. The delete looks for id and account together, so it removes
  // nothing and reports 0.
  auto other = facebook::delete_group(*e.state, "f1", "r3");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, 0);
  EXPECT_TRUE(e.row("f2", "r3").has_value());
  auto mine = facebook::delete_group(*e.state, "f1", "r1");
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mine, 1);
  // Both deletes sent the event, including the one that removed no row.
  EXPECT_EQ(e.shell.events().count("fb-groups-changed"), 2u);
}

TEST(FbGroupsSync, StoresTheJoinedListUnderTheActingIdentity) {
  Env e;
  e.fb_account("f1");
  // The page acts as profile A. This decides which stored rows the sync may remove, so the rows
  // below differ in profile and source.
  e.script.ready = json{{"fbProfileId", "A"}, {"readyState", "complete"}};
  // Known only from a search and not joined. As the page lists group 111, the sync must turn this
  // row into a joined one and keep its id.
  auto searched = e.group("f1", "s1", "111", "Tìm thấy", "search");
  searched.privacy = "private";
  searched.members = "1,2K";
  searched.joined = false;
  e.put(searched);
  // Two rows the sync has to remove: both are marked as joined and missing from the page's list,
  // one under profile A and one with no profile.
  auto stale_a = e.group("f1", "ja", "900", "Cũ A");
  stale_a.profile_id = "A";
  e.put(stale_a);
  e.group("f1", "jn", "901", "Cũ không hồ sơ");
  // The page shows only what profile A has joined, so the absence of a group of profile B proves
  // nothing and this row must stay.
  auto other = e.group("f1", "jb", "902", "Của B");
  other.profile_id = "B";
  e.put(other);
  // Imported rows are not part of the joined list, so the sync leaves this one in place although
  // the page does not name it.
  e.group("f1", "im", "903", "Nhập", "import");
  auto noted = e.group("f1", "nt", "222", "Ghi chú");
  noted.note = "cũ";
  e.put(noted);

  e.open_page("f1").on("myGroups", PageReply::ok(json::array({
      {{"fbId", "111"}, {"name", "Tìm thấy mới"}, {"url", "https://www.facebook.com/groups/111/"}, {"note", "Lần cuối"}, {"total", 2}},
      {{"fbId", "222"}, {"name", "Ghi chú"}, {"url", "https://www.facebook.com/groups/222/"}, {"note", nullptr}},
  })));
  auto r = e.run(facebook::sync_groups(*e.state, "f1", e.steps));
  ASSERT_TRUE(r) << r.error();

  EXPECT_EQ(e.script.navigations, std::vector<std::string>{"https://www.facebook.com/groups/joins/"});
  ASSERT_EQ(e.page->calls("myGroups").size(), 1u);
  EXPECT_TRUE(e.page->calls("myGroups")[0].params.is_null());
  std::vector<std::string> ids;
  for (const auto& g : *r) ids.push_back(g.id);
  // Neither ja nor jn is left. The order follows the stored names after the sync, so s1 sorts
  // under its new name.
  EXPECT_EQ(ids, (std::vector<std::string>{"jb", "nt", "im", "s1"})); // by name: Của B, Ghi chú, Nhập, Tìm thấy mới
  auto s1 = e.row("f1", "s1").value();
  EXPECT_EQ(s1.source, "joined");
  EXPECT_TRUE(s1.joined);
  // The page's list has no privacy or member count, so the values from the earlier search stay.
  // The profile was unset and becomes A.
  EXPECT_EQ(s1.privacy, "private");
  EXPECT_EQ(s1.members, "1,2K");
  EXPECT_EQ(s1.profile_id, "A");
  // The note behaves differently: the null from the page clears the old text.
  EXPECT_EQ(e.row("f1", "nt")->note, std::nullopt);
  EXPECT_EQ(e.shell.events().count("fb-groups-changed"), 1u);
}

TEST(FbGroupsSync, FailuresEndTheCommandWithTheirText) {
  Env e;
  e.fb_account("f1");
  // The entry has an id but no name or link, so the whole list is refused with the prefix checked
  // below.
  e.open_page("f1").on("myGroups", PageReply::ok(json::array({{{"fbId", "1"}}})));
  auto bad = e.run(facebook::sync_groups(*e.state, "f1", e.steps));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Danh sách nhóm không đọc được: ")) << bad.error();

  // A failure reported by the page reaches the caller word for word, without that prefix.
  e.page->on("myGroups", PageReply::fail("không thấy danh sách nhóm trên trang (/groups/joins/)"));
  auto page_error = e.run(facebook::sync_groups(*e.state, "f1", e.steps));
  ASSERT_FALSE(page_error);
  EXPECT_EQ(page_error.error(), "không thấy danh sách nhóm trên trang (/groups/joins/)");

  // Here the ready step itself fails, and its text becomes the result of the command.
  e.script.ready = std::unexpected(std::string("Tài khoản chưa đăng nhập Facebook: mở tab Facebook và đăng nhập"));
  auto not_ready = e.run(facebook::sync_groups(*e.state, "f1", e.steps));
  ASSERT_FALSE(not_ready);
  EXPECT_EQ(not_ready.error(), "Tài khoản chưa đăng nhập Facebook: mở tab Facebook và đăng nhập");
  EXPECT_EQ(e.shell.events().count("fb-groups-changed"), 0u);
  // Each failed run must give the account back. If one kept it busy, later work on this account
  // would find it taken.
  EXPECT_FALSE(queue::is_account_busy(e.state->gate, "f1"));
}

TEST(FbGroupsSearch, KeywordLimitAndAddress) {
  Env e;
  e.account("z1", "zalo");
  // The account is the wrong kind as well, yet the blank keyword is reported, so that check comes
  // first. The tab counts as blank.
  auto blank = e.run(facebook::search_groups(*e.state, "z1", " \t ", 10, e.steps));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Nhập từ khoá");

  struct Case { std::optional<std::int64_t> limit; std::int64_t sent; std::uint64_t timeout; };
  // The limit is held between 1 and 100, and an absent one means 100. The timeout is 60 seconds
  // plus 2 for each result asked for: 1 gives 62, 30 gives 120 and 100 gives 260.
  for (const Case c : {Case{0, 1, 62}, Case{-5, 1, 62}, Case{500, 100, 260}, Case{std::nullopt, 100, 260}, Case{30, 30, 120}}) {
    EXPECT_EQ(facebook::search_limit(c.limit), c.sent);
    EXPECT_EQ(facebook::search_timeout_secs(c.sent), c.timeout);
  }

  e.fb_account("f1");
  e.open_page("f1").on("searchGroups", PageReply::ok(json::array({
      {{"fbId", "1"}, {"name", "Cà phê"}, {"url", "https://www.facebook.com/groups/1/"}, {"privacy", "public"},
       {"members", "3,6K"}, {"joined", false}, {"pending", false}, {"meta", "Công khai · 3,6K thành viên"}},
  })));
  auto r = e.run(facebook::search_groups(*e.state, "f1", "  cà phê sữa*-._/ ", std::nullopt, e.steps));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].members, "3,6K");
  // The page also sent pending and meta. Neither is part of the record, so they do not appear in
  // the answer.
  EXPECT_EQ(records::to_json((*r)[0]).dump(),
            R"({"fbId":"1","name":"Cà phê","url":"https://www.facebook.com/groups/1/","privacy":"public","members":"3,6K","joined":false})");
  // The keyword is trimmed and then encoded as a form value: spaces become plus signs, "*-._"
  // stay, the slash becomes %2F, and other letters are written byte by byte in UTF-8, so "à" is
  // %C3%A0.
  EXPECT_EQ(e.script.navigations,
            std::vector<std::string>{"https://www.facebook.com/groups/search/groups/?q=c%C3%A0+ph%C3%AA+s%E1%BB%AFa*-._%2F"});
  EXPECT_EQ(e.page->calls("searchGroups")[0].params, json({{"limit", 100}}));
  // A search only returns its results; it announces no change to the group list.
  EXPECT_EQ(e.shell.events().all().size(), 0u);

  // A single object in place of a list is refused as unreadable, even though it looks like a
  // group.
  e.page->on("searchGroups", PageReply::ok(json{{"fbId", "1"}}));
  auto odd = e.run(facebook::search_groups(*e.state, "f1", "x", 5, e.steps));
  ASSERT_FALSE(odd);
  EXPECT_TRUE(odd.error().starts_with("Kết quả tìm nhóm không đọc được: ")) << odd.error();
}

struct EnrichEnv : Env {
  // The page has to be open before state_reply() is called, which installs its handler on it.
  EnrichEnv() {
    fb_account("f1");
    open_page("f1");
  }
  void state_reply(const std::string& fb_id, json reply) {
    replies[fb_id] = std::move(reply);
    // Every call installs the handler again, but it reads the replies map through this when it
    // runs, so all replies set so far apply.
    page->on("groupState", [this](const support::BridgeCall&) {
      // The handler takes the last visited address to know which group is meant, so the command
      // must navigate before it asks. The slashes around the id keep group 1 from matching group
      // 10.
      const auto url = script.navigations.back();
      for (const auto& [id, r] : replies)
        if (url.find("/groups/" + id + "/") != std::string::npos) return PageReply::ok(r);
      // A group without a reply fails to be read, which is how a test makes one group go wrong.
      return PageReply::fail("không đọc được");
    });
  }
  std::vector<json> progress() { return shell.events().payloads("fb-enrich-progress"); }
  std::map<std::string, json> replies;
};

TEST(FbGroupsEnrich, NothingToReadReturnsZeroWithoutThePage) {
  EnrichEnv e;
  auto known = e.group("f1", "r1", "1", "Một");
  known.privacy = "public";
  known.members = "10";
  e.put(known);
  // An empty id list leaves the choice to the command, which takes the rows that still lack
  // values. This one has both privacy and member count, so nothing is left to read.
  auto r = e.run(facebook::enrich_groups(*e.state, "f1", {}, e.steps));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 0);
  EXPECT_TRUE(e.script.navigations.empty());
  EXPECT_TRUE(e.shell.events().all().empty());
  // An id that names no row is dropped, which again leaves nothing to do, and the page is not
  // needed.
  EXPECT_EQ(e.run(facebook::enrich_groups(*e.state, "f1", {"missing"}, e.steps)).value(), 0);
}

TEST(FbGroupsEnrich, WritesWhatThePageShowsAndReportsProgress) {
  EnrichEnv e;
  auto known = e.group("f1", "r1", "1", "A known");
  known.privacy = "private";
  known.members = "5";
  e.put(known);
  const auto gone = e.group("f1", "r2", "2", "B gone");
  e.group("f1", "r3", "3", "C failing");
  auto stays = e.group("f1", "r4", "4", "D public");
  stays.privacy = "public";
  e.put(stays);
  e.state_reply("1", {{"privacy", "unknown"}, {"members", "7"}, {"joined", false}, {"unavailable", false}});
  // This group is unavailable but comes with other values as well, to show that those are ignored
  // and only the postable flag is written.
  e.state_reply("2", {{"privacy", "public"}, {"members", "9"}, {"unavailable", true}});
  // The flags have the wrong JSON types here: "yes" and "true" are strings, not booleans.
  e.state_reply("4", {{"privacy", "unknown"}, {"members", nullptr}, {"joined", "yes"}, {"unavailable", "true"}});

  // ids name a row of known privacy, a missing row and rows in other order
  auto r = e.run(facebook::enrich_groups(*e.state, "f1", {"r4", "r3", "nope", "r2", "r1"}, e.steps));
  ASSERT_TRUE(r) << r.error();
  // Counts r1, r2 and r4. The group r3 has no reply and fails, but the run goes on after it;
  // "nope" is not a row.
  EXPECT_EQ(*r, 3);

  auto a = e.row("f1", "r1").value();
  EXPECT_EQ(a.privacy, "private"); // "unknown" never overwrites
  EXPECT_EQ(a.members, "7");
  EXPECT_FALSE(a.joined);
  // The time is renewed only when the group could be read. The unavailable group below keeps its
  // old time.
  EXPECT_GT(a.synced_at, known.synced_at);
  auto b = e.row("f1", "r2").value();
  EXPECT_EQ(b.postable, false);
  EXPECT_EQ(b.privacy, "unknown");
  EXPECT_EQ(b.members, std::nullopt);
  EXPECT_EQ(b.synced_at, gone.synced_at);
  auto d = e.row("f1", "r4").value();
  EXPECT_EQ(d.privacy, "public");
  EXPECT_TRUE(d.joined); // a non-boolean joined counts as absent
  EXPECT_EQ(d.postable, std::nullopt); // a non-boolean unavailable is not true

  const auto p = e.progress();
  // One event before each of the four groups and a last one with an empty name. The groups are
  // taken in name order and not in the order of the ids given. The failing one still moves done
  // forward, and the missing id is not in the total.
  ASSERT_EQ(p.size(), 5u);
  const std::vector<std::string> names = {"A known", "B gone", "C failing", "D public", ""};
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(p[i], json({{"accountId", "f1"}, {"done", i}, {"total", 4}, {"name", names[i]}}));
  }
  // One event for each group written, so the failing one adds none.
  EXPECT_EQ(e.shell.events().count("fb-groups-changed"), 3u);
  // one pause of 800 + draw per written group; the failing group has none
  EXPECT_EQ(e.rng.draws(), (std::vector<std::pair<std::int64_t, std::int64_t>>(3, {0, 1499})));
}

TEST(FbGroupsEnrich, NavigationErrorsSkipOrEndTheRun) {
  EnrichEnv e;
  e.group("f1", "r1", "1", "A");
  e.group("f1", "r2", "2", "B");
  e.group("f1", "r3", "3", "C");
  e.state_reply("1", {{"privacy", "public"}});
  e.state_reply("3", {{"privacy", "public"}});
  // A page that loads too slowly does not need the user, so the run skips this group and carries
  // on.
  e.script.nav_errors["https://www.facebook.com/groups/2/"] = {"Trang https://www.facebook.com/groups/2 không tải xong sau 60s (đang tải)"};
  auto skipped = e.run(facebook::enrich_groups(*e.state, "f1", {}, e.steps));
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(*skipped, 2);
  // The pause follows a written group, so the skipped one draws nothing.
  EXPECT_EQ(e.rng.draws().size(), 2u);

  // Clears the first run's events, so the progress count below belongs to the second run alone.
  e.shell.events().clear();
  // This text contains "đăng nhập", so it needs the user and ends the whole run: the remaining
  // groups would meet the same login.
  e.script.nav_errors["https://www.facebook.com/groups/1/"] = {"Facebook đã đăng xuất tài khoản này, cần đăng nhập lại trong tab Facebook"};
  // The ids are given because the first run has filled in the privacy of r1 and r3, and all three
  // rows must be asked for again.
  auto ended = e.run(facebook::enrich_groups(*e.state, "f1", {"r1", "r2", "r3"}, e.steps));
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Facebook đã đăng xuất tài khoản này, cần đăng nhập lại trong tab Facebook");
  EXPECT_EQ(e.progress().size(), 1u); // no final event
  // The account is free again although the run broke off early.
  EXPECT_FALSE(queue::is_account_busy(e.state->gate, "f1"));
}

TEST(FbGroupsLeave, DryRunAlreadyLeftAndIdentityCheck) {
  Env e;
  e.fb_account("f1", "A", "Chị A");
  auto g = e.group("f1", "r1", "1", "Nhóm một");
  g.profile_id = "A";
  e.put(g);
  e.open_page("f1");
  e.script.ready = json{{"fbProfileId", "A"}};

  auto missing = e.run(facebook::leave_group(*e.state, "f1", "nope", false, e.steps));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Không tìm thấy nhóm");

  // A dry run passes the flag on to the page and returns the page's answer unchanged. The row
  // stays joined and no event is sent.
  e.page->on("leaveGroup", PageReply::ok(json{{"dryRun", true}, {"menuHasLeave", true}}));
  auto dry = e.run(facebook::leave_group(*e.state, "f1", "r1", true, e.steps));
  ASSERT_TRUE(dry) << dry.error();
  EXPECT_EQ(*dry, json({{"dryRun", true}, {"menuHasLeave", true}}));
  EXPECT_EQ(e.page->calls("leaveGroup")[0].params, json({{"dryRun", true}}));
  EXPECT_TRUE(e.row("f1", "r1")->joined);
  EXPECT_EQ(e.shell.events().count("fb-groups-changed"), 0u);

  // A group that was left before counts as success too: the row is marked as not joined, and the
  // change is announced.
  e.page->on("leaveGroup", PageReply::ok(json{{"left", true}, {"already", true}}));
  auto left = e.run(facebook::leave_group(*e.state, "f1", "r1", false, e.steps));
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(*left, json({{"left", true}, {"already", true}}));
  EXPECT_FALSE(e.row("f1", "r1")->joined);
  EXPECT_EQ(e.row("f1", "r1")->source, "joined"); // kept, not deleted
  EXPECT_EQ(e.shell.events().count("fb-groups-changed"), 1u);
  EXPECT_EQ(e.script.navigations.back(), "https://www.facebook.com/groups/1/");

  // Emptied so that the check below speaks only of the next call.
  e.script.navigations.clear();
  // The group is stored under profile A while the page now acts as B. The command must stop before
  // it opens the group, because it would otherwise act for the wrong profile.
  e.script.ready = json{{"fbProfileId", "B"}};
  auto other = e.run(facebook::leave_group(*e.state, "f1", "r1", false, e.steps));
  ASSERT_FALSE(other);
  // The quoted name comes from the account row, and the id in brackets from the ready step.
  EXPECT_EQ(other.error(),
            "Nhóm này thuộc hồ sơ khác (id A), Facebook đang dùng \"Chị A\" (B). Chuyển hồ sơ ở tab Facebook rồi thử lại");
  EXPECT_TRUE(e.script.navigations.empty());

  e.page->on("leaveGroup", PageReply::fail("không thấy nút \"Đã tham gia\" trên trang nhóm"));
  // With no acting profile known there is nothing to compare, so the identity check lets the
  // command through and the page's own error comes back. The row is already marked as left, which
  // does not stop the command either.
  e.script.ready = json{{"fbProfileId", nullptr}};
  auto page_error = e.run(facebook::leave_group(*e.state, "f1", "r1", false, e.steps));
  ASSERT_FALSE(page_error);
  EXPECT_EQ(page_error.error(), "không thấy nút \"Đã tham gia\" trên trang nhóm");
}

} // namespace
