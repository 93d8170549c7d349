// The permission data and check.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/acl.hpp"
#include "config/site.hpp"
#include "lib/api.hpp"

namespace {

// These two URLs stand for the two kinds of caller: the ui view on the program's own origin, and
// an account view on a site that the bridge grants cover.
constexpr const char* kUiUrl = "app://localhost/index.html";
constexpr const char* kZaloChat = "https://chat.zalo.me/";

// The 90 command names of the application's manifest, alphabetical.
const std::vector<std::string> kCommands = {
    "account_overview", "account_settings", "add_account", "add_jobs", "app_settings", "auto_reply_log",
    "bridge_event", "bridge_result", "cancel_batch", "cancel_export", "cancel_job", "cancel_members_export",
    "check_update", "clear_jobs", "clear_thread_autoreply", "close_zalo", "count_jobs", "delete_auto_reply",
    "delete_batch",
    "delete_job", "delete_jobs", "delete_template", "export_conversation", "export_group_members",
    "facebook_user_agents", "fb_add_groups", "fb_cancel_post", "fb_create_post", "fb_delete_group",
    "fb_delete_post", "fb_enrich_groups", "fb_export_groups", "fb_import_groups", "fb_leave_group",
    "fb_list_groups", "fb_list_posts", "fb_list_profiles", "fb_post_now", "fb_schedule_posts",
    "fb_scheduler_info", "fb_search_groups", "fb_switch_profile", "fb_sync_groups", "friend_bulk_cancel",
    "friend_check_accepted", "friend_delete", "friend_import", "friend_import_phones", "friend_list",
    "friend_preview_message", "friend_recall_all_zalo", "friend_recall_now", "friend_recall_tool_sent",
    "friend_requeue", "friend_save_settings", "friend_send_now", "friend_settings", "import_member_targets",
    "import_phone_targets", "install_update", "list_accounts", "list_auto_replies", "list_batches",
    "list_contacts", "list_group_members", "list_jobs", "list_templates", "list_thread_autoreply", "open_zalo",
    "queue_snapshot", "refresh_threads", "reload_account_window", "remove_account", "rename_account",
    "rename_batch", "render_preview", "retry_batch", "run_jobs_now", "save_account_settings",
    "save_app_settings", "save_auto_reply", "save_template", "scheduler_info", "set_contacts_excluded",
    "set_contacts_tag", "set_zalo_viewport", "sync_contacts", "tray_status", "zalo_call", "zalo_status"};

// Command names use underscores while permission names use dashes, so fb_schedule_posts is looked
// up as "deny-fb-schedule-posts". The argument is taken by value, so the caller's string stays as
// it was.
std::string dashed(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// Three lists must agree: kCommands above, the command table and the manifest's permissions. A new
// command therefore needs its name here, the counts in these tests raised, and an allow and a deny
// permission.
TEST(AppManifest, OnePairPerCommandOfTheTableAndNothingElse) {
  ASSERT_EQ(kCommands.size(), 90u);
  std::set<std::string> table;
  for (const auto& c : lib::command_table()) table.insert(std::string(c.name));
  // Comparing sets ignores order, but it also hides a name listed twice. The permission count
  // below covers that: a repeated name in kCommands would ask for 180 keys where only 178 distinct
  // ones belong to the list.
  EXPECT_EQ(table, std::set<std::string>(kCommands.begin(), kCommands.end()));

  const auto& m = config::manifests().at(std::string(config::kAppManifest));
  // With exactly 180 entries, and the loop below finding an allow and a deny key for each of the
  // 90 names, there is no room for a permission that belongs to no command.
  EXPECT_EQ(m.permissions.size(), 2 * kCommands.size());
  EXPECT_FALSE(m.default_set);
  EXPECT_TRUE(m.sets.empty());
  for (const auto& c : kCommands) {
    auto a = m.permissions.find("allow-" + dashed(c));
    auto d = m.permissions.find("deny-" + dashed(c));
    // Both lookups have to stop the test on failure, because the lines below dereference the
    // iterators.
    ASSERT_NE(a, m.permissions.end()) << c;
    ASSERT_NE(d, m.permissions.end()) << c;
    // Each permission must name its own command and nothing else, and must leave the opposite list
    // empty, so that granting one command cannot open or close another.
    EXPECT_EQ(a->second.commands_allowed, std::vector<std::string>{c});
    EXPECT_TRUE(a->second.commands_denied.empty());
    EXPECT_EQ(d->second.commands_denied, std::vector<std::string>{c});
    EXPECT_TRUE(d->second.commands_allowed.empty());
  }
  // These two keys are spelled out so that the name format is also checked without dashed(), which
  // builds the keys in the loop.
  EXPECT_TRUE(m.permissions.count("allow-account-overview"));
  EXPECT_TRUE(m.permissions.count("deny-fb-schedule-posts"));
}

// Pins the size of the resolved table: 90 application commands and 97 plugin commands make the 187
// keys. A change to any capability is meant to show up here as a changed number.
TEST(GrantTable, ShapeOfTheResolvedGrants) {
  const auto& t = config::grants();
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.app_manifest);
  ASSERT_EQ(t.scopes.size(), 1u);
  // Stops the test before at(1), which throws when the key is absent.
  ASSERT_TRUE(t.scopes.count(1));
  EXPECT_EQ(t.scopes.at(1).allow.size(), 3u);
  EXPECT_TRUE(t.scopes.at(1).deny.empty());
  EXPECT_EQ(t.allowed.size(), 187u);
  const std::size_t bridge_entries = 8;
  std::size_t app = 0, shell = 0;
  for (const auto& [key, entries] : t.allowed) {
    // Plugin commands are keyed as "plugin:name|command" and application commands by their bare
    // name, so the prefix alone splits the table in two.
    if (key.starts_with("plugin:")) {
      ++shell;
      ASSERT_EQ(entries.size(), 1u) << key;
      // An entry without a remote pattern covers only the program's own origin, which is why the
      // ui view loses its commands once it shows a remote page.
      EXPECT_FALSE(entries[0].remote);
      EXPECT_EQ(entries[0].webviews, std::vector<std::string>{"ui"});
      // Compares two booleans, so it fails both when the opener's open_url has lost its scope and
      // when another plugin command has gained one.
      EXPECT_EQ(entries[0].scope.has_value(), key == "plugin:opener|open_url") << key;
    } else {
      ++app;
    }
  }
  EXPECT_EQ(app, 90u);
  EXPECT_EQ(shell, 97u);
  for (const char* k : {"plugin:window|set_focus", "plugin:dialog|open", "plugin:opener|open_url",
                        "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir", "plugin:app|version",
                        "plugin:event|listen", "plugin:event|unlisten"})
    EXPECT_TRUE(t.allowed.count(k)) << k;
  // A command without a key in this table is refused for every caller, so absence is all that has
  // to be checked here.
  for (const char* k : {"plugin:notification|notify", "plugin:autostart|enable", "plugin:updater|check"})
    EXPECT_FALSE(t.allowed.count(k)) << k;

  // The bridge commands are the ones open to account views. Each entry needs both a webview label
  // matching zalo-* and the window main.
  for (const char* bridge : {"bridge_event", "bridge_result"}) {
    const auto& e = t.allowed.at(bridge);
    ASSERT_EQ(e.size(), bridge_entries);
    for (const auto& g : e) {
      EXPECT_EQ(g.webviews, std::vector<std::string>{"zalo-*"});
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
    }
    EXPECT_FALSE(e[0].remote); // own origin first, per capability
    // Reads entry 1 as a remote one, so the test depends on the order in which resolving writes
    // the entries. Reordering the capabilities or their origins changes what stands at this index.
    EXPECT_EQ(*e[1].remote, "https://m.facebook.com/*");
  }
  // An ordinary application command has a single entry: own origin, ui view only.
  const auto& la = t.allowed.at("list_accounts");
  ASSERT_EQ(la.size(), 1u);
  EXPECT_FALSE(la[0].remote);
  EXPECT_EQ(la[0].webviews, std::vector<std::string>{"ui"});
}

// The permission data the real program carries (the core library's own site
// unit): account pages call the bridge only from the sites' HTTPS origins,
// never from a page on this machine such as the desktop tests' fixtures.
TEST(GrantTable, NoPageOriginOnThisMachine) {
  EXPECT_TRUE(config::site::local_page_origins().empty());
  auto local = [](std::string_view pattern) {
    return pattern.find("127.0.0.1") != std::string_view::npos || pattern.find("localhost") != std::string_view::npos;
  };
  // The data is checked in two forms, first as the capabilities declare it and then as the grant
  // table holds it, so a local origin that only appears during resolving is found as well.
  for (const auto& cap : config::capabilities())
    for (const auto& origin : cap.remote) {
      EXPECT_TRUE(origin.starts_with("https://")) << cap.identifier << ": " << origin;
      EXPECT_FALSE(local(origin)) << cap.identifier << ": " << origin;
    }
  for (const auto& [cmd, entries] : config::grants().allowed)
    for (const auto& e : entries) {
      // Entries for the program's own origin hold no pattern, so there is nothing to compare for
      // them.
      if (e.remote) {
        EXPECT_FALSE(local(*e.remote)) << cmd << ": " << *e.remote;
      }
    }
  // The label and the commands here are ones that are granted on the sites' pages, so a refusal
  // can only come from the URL.
  for (const char* url : {"http://127.0.0.1:18765/zalo/", "http://127.0.0.1:8765/facebook/", "http://localhost:8765/"})
    for (const char* cmd : {"bridge_event", "bridge_result"})
      EXPECT_FALSE(config::check_command("zalo-a1", url, cmd)) << url << " " << cmd;
  // The start pages are the sites' own.
  for (const auto& page : {config::site::zalo_start_page(), config::site::facebook_desktop_page(),
                           config::site::facebook_mobile_page()})
    EXPECT_TRUE(page.starts_with("https://")) << page;
}

// One call to check_command and whether it must succeed. All three inputs count together: the
// view's label, the page it shows at that moment, and the command.
struct Case {
  const char* label;
  const char* url;
  const char* cmd;
  bool allowed;
};

TEST(CheckCommand, ByViewOriginAndCommand) {
  const Case cases[] = {
      {"ui", kUiUrl, "list_accounts", true},
      {"ui", "app://localhost/", "save_app_settings", true},
      {"ui", kUiUrl, "bridge_event", false},                   // no grant for ui
      {"ui", "https://chat.zalo.me/", "list_accounts", false}, // ui showing a remote page
      {"ui", "about:blank", "list_accounts", false},
      {"zalo-a1", kZaloChat, "list_accounts", false},
      {"zalo-a1", kZaloChat, "bridge_event", true},
      {"zalo-a1", "https://chat.zalo.me/?t=1#x", "bridge_result", true},
      {"zalo-a1", "https://id.zalo.me/account?continue=x", "bridge_event", true}, // login site
      {"zalo-a1", "https://www.facebook.com/groups/1", "bridge_result", true},
      {"zalo-a1", "https://m.facebook.com/", "bridge_event", true},
      {"zalo-a1", "https://web.facebook.com/home", "bridge_event", true}, // *.facebook.com
      {"zalo-a1", "https://a.b.facebook.com/", "bridge_event", true},
      {"zalo-a1", "https://facebook.com/", "bridge_event", true},
      {"zalo-a1", "https://evilfacebook.com/", "bridge_event", false},
      {"zalo-a1", "https://facebook.com.evil.net/", "bridge_event", false},
      {"zalo-a1", "http://chat.zalo.me/", "bridge_event", false}, // not HTTPS
      {"zalo-a1", "https://chat.zalo.me:8443/", "bridge_event", false},
      {"zalo-a1", "https://chat.zalo.me:443/", "bridge_event", true},
      {"zalo-a1", "https://zalo.me/", "bridge_event", false},
      {"zalo-a1", "https://example.com/", "bridge_event", false}, // outside the six patterns
      {"zalo-a1", "https://example.com/", "bridge_result", false},
      {"zalo-a1", "https://example.com/", "list_accounts", false},
      {"zalo-a1", kUiUrl, "bridge_event", true}, // own origin is covered too
      {"other", kZaloChat, "bridge_event", false},
      {"ui", kUiUrl, "no_such_command", false},
      {"ui", kUiUrl, "plugin:opener|open_url", true},
      {"zalo-a1", kZaloChat, "plugin:opener|open_url", false},
  };
  for (const auto& c : cases) {
    auto r = config::check_command(c.label, c.url, c.cmd);
    EXPECT_EQ(r.has_value(), c.allowed) << c.label << " " << c.url << " " << c.cmd;
    if (!r) {
      // The refusal text quotes the command exactly as it was passed, including the plugin prefix,
      // and says nothing about the label or the URL.
      EXPECT_EQ(r.error(), std::string("Command ") + c.cmd + " not allowed by ACL");
    }
  }
  // Every UI command from the ui view, none of them from an account view.
  for (const auto& c : kCommands) {
    // Splits the 90 names into 2 bridge commands and 88 others. The two expectations are exact
    // opposites, so no command may be open to both views. The label zalo-x shows that the grant
    // follows the zalo-* pattern and not one known account.
    bool bridge = c == "bridge_event" || c == "bridge_result";
    EXPECT_EQ(config::check_command("ui", kUiUrl, c).has_value(), !bridge) << c;
    EXPECT_EQ(config::check_command("zalo-x", kZaloChat, c).has_value(), bridge) << c;
  }
}

TEST(CheckOpenUrl, ScopeOfTheOpener) {
  // The scope is narrower than the sites themselves: zalo.me is open only below /g/, so a link
  // with a phone number and a bare /g are both refused. m.facebook.com is refused here although
  // the bridge accepts it as a page origin, because the two lists are separate.
  const std::pair<const char*, bool> cases[] = {
      {"https://ostrelik.com/", true},
      {"https://ostrelik.com/ho-tro?x=1", true},
      {"https://zalo.me/g/abcdef", true},
      {"https://www.facebook.com/quorvane", true},
      {"https://zalo.me/0901234567", false},
      {"https://zalo.me/g", false},
      {"https://m.facebook.com/", false},
      {"http://ostrelik.com/", false},
      {"https://ostrelik.com.evil.net/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (auto [url, ok] : cases) {
    auto r = config::check_open_url("ui", kUiUrl, url);
    EXPECT_EQ(r.has_value(), ok) << url;
    if (!r) {
      // This text quotes the URL, unlike a refused command, so for the empty URL the message ends
      // right after "url ".
      EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + url);
    }
  }
  // The caller must hold the grant first.
  auto r = config::check_open_url("zalo-a1", kZaloChat, "https://ostrelik.com/");
  // The URL is one that the scope allows, so the error can only stem from the missing grant. Its
  // text is that of a refused command, which shows that the grant is checked before the scope.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Command plugin:opener|open_url not allowed by ACL");
}

TEST(Matching, GlobsAndUrlPatterns) {
  // A star matches any run of characters including none, and the pattern must cover the whole
  // text: "zalo-" passes, while "uix" is not accepted for "ui".
  EXPECT_TRUE(config::glob_match("zalo-*", "zalo-123"));
  EXPECT_TRUE(config::glob_match("zalo-*", "zalo-"));
  EXPECT_FALSE(config::glob_match("zalo-*", "ui"));
  EXPECT_FALSE(config::glob_match("ui", "uix"));
  EXPECT_TRUE(config::glob_match("*", ""));
  // Dot segments are resolved before the path is compared.
  EXPECT_FALSE(config::url_pattern_match("https://zalo.me/g/*", "https://zalo.me/g/../0901234567"));
  // Host letters compare without regard to case, and /g/x/./y becomes /g/x/y, which is still below
  // /g/. The path in the line above becomes /0901234567 and drops out.
  EXPECT_TRUE(config::url_pattern_match("https://zalo.me/g/*", "https://ZALO.me/g/x/./y"));
  // The literal holds a single backslash. URL parsers differ on whether it ends the host or
  // belongs to the user part before @evil.com, so such a URL must not match.
  EXPECT_FALSE(config::url_pattern_match("https://chat.zalo.me/*", "https://chat.zalo.me\\@evil.com/"));
  // Everything before the @ is user information, which makes evil.com the host here. In the next
  // line the same rule leaves chat.zalo.me as the host, so that URL matches.
  EXPECT_FALSE(config::url_pattern_match("https://chat.zalo.me/*", "https://chat.zalo.me@evil.com/"));
  EXPECT_TRUE(config::url_pattern_match("https://chat.zalo.me/*", "https://user@chat.zalo.me/"));
}

TEST(Resolve, UnknownPermissionIsAnError) {
  // Works on a copy of the capabilities, so the extra permission does not reach the tables that
  // the other tests read.
  auto caps = config::capabilities();
  caps[0].permissions.push_back({std::string(config::kAppManifest), "allow-not-a-command", std::nullopt});
  auto r = config::resolve(config::manifests(), caps);
  ASSERT_FALSE(r);
  // Only the permission's name is looked for, so the rest of the message can be reworded without
  // touching this test.
  EXPECT_NE(r.error().find("allow-not-a-command"), std::string::npos);
}

} // namespace
