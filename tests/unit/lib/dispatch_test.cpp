// The command table, argument binding and the dispatcher.
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/command.hpp"
#include "app/events.hpp"
#include "unit/lib/fixture.hpp"

namespace {

using runtime::json;

// Follows a command call from its name to its single answer. find_command looks the name up in the
// table, bind_args checks the payload against that entry's arguments in order, and only a call
// that binds reaches a handler. The table and binding tests need no state. The Dispatch fixture
// gives each of its tests a fresh Env and AppState and goes through libtest::call or
// lib::receive_call, which also checks the calling view's permission. An answer is either JSON
// text or an error string, and both are compared exactly.
TEST(CommandTable, HoldsNinetyUniqueNamesWithTheirModes) {
  const auto& table = lib::command_table();
  std::set<std::string_view> names;
  int sync = 0, async = 0;
  for (const auto& c : table) {
    names.insert(c.name);
    (c.mode == lib::Mode::Sync ? sync : async)++;
    // Comparing addresses shows that the lookup returns the table's own entry. This works only
    // because c is a reference; a copy would have another address.
    EXPECT_EQ(lib::find_command(c.name), &c) << c.name;
  }
  // The set drops duplicates, so equal sizes mean that no name occurs twice. A new command changes
  // the total and one of the two mode counts: 52 and 38 make 90.
  EXPECT_EQ(table.size(), 90u);
  EXPECT_EQ(names.size(), 90u);
  EXPECT_EQ(sync, 52);
  EXPECT_EQ(async, 38);
  // The two page commands are synchronous; page-driving ones are not.
  EXPECT_EQ(lib::find_command("bridge_result")->mode, lib::Mode::Sync);
  EXPECT_EQ(lib::find_command("bridge_event")->mode, lib::Mode::Sync);
  EXPECT_EQ(lib::find_command("set_zalo_viewport")->mode, lib::Mode::Async);
  // The file imports read lists of millions of lines, and the friend queue
  // they fill can be listed, deleted and requeued whole; the group list is
  // written to a file of any length: never on the window's thread.
  for (const char* name : {"import_phone_targets", "import_member_targets", "friend_import", "friend_import_phones",
                           "fb_import_groups", "friend_list", "friend_delete", "friend_requeue", "fb_export_groups"})
    EXPECT_EQ(lib::find_command(name)->mode, lib::Mode::Async) << name;
}

// The whole name must match: case is not folded, spaces are not trimmed, and `list_job`, one
// letter short of a real name, finds nothing.
TEST(CommandTable, MatchesNamesExactly) {
  EXPECT_NE(lib::find_command("list_jobs"), nullptr);
  for (const char* n : {"List_jobs", "list_jobs ", "list-jobs", "", "list_job"})
    EXPECT_EQ(lib::find_command(n), nullptr) << n;
}

struct BindCase {
  const char* cmd;
  const char* payload; // JSON text
  const char* error;   // expected error, or nullptr for success
};

// The rows run under the suite name Table/Binding, apart from the plain TEST(Binding, ...) cases
// further down.
class Binding : public ::testing::TestWithParam<BindCase> {};

TEST_P(Binding, ReportsTheFirstBadArgumentOrBinds) {
  const auto& c = GetParam();
  const auto* spec = lib::find_command(c.cmd);
  ASSERT_NE(spec, nullptr);
  // The last argument says that the payload is JSON and not raw bytes. json::parse throws on
  // malformed text, so a typo in a row shows up as an exception and not as a binding error.
  auto r = lib::bind_args(*spec, json::parse(c.payload), false);
  if (c.error) {
    ASSERT_FALSE(r.has_value()) << c.cmd << " " << c.payload;
    EXPECT_EQ(r.error(), c.error);
  } else {
    EXPECT_TRUE(r.has_value()) << r.error();
  }
}

// Each error starts with the argument and the command, then gives either the missing-key text or
// the value reader's own words. A missing key and a null are told apart: cancel_job with {} lacks
// the required key id, while {"id":null} has the key with a value of the wrong type. For optional
// arguments both are accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, Binding,
    ::testing::Values(
        BindCase{"cancel_job", "{}",
                 "invalid args `id` for command `cancel_job`: command cancel_job missing required key id"},
        BindCase{"list_jobs", R"({"limit":"20"})",
                 "invalid args `limit` for command `list_jobs`: invalid type: string \"20\", expected i64"},
        BindCase{"list_jobs", R"({"limit":20.5})",
                 "invalid args `limit` for command `list_jobs`: invalid type: floating point `20.5`, expected i64"},
        BindCase{"list_jobs", R"({"limit":5.5})",
                 "invalid args `limit` for command `list_jobs`: invalid type: floating point `5.5`, expected i64"},
        BindCase{"list_jobs", R"({"limit":null,"accountId":null})", nullptr},
        BindCase{"list_jobs", R"({"limit":9223372036854775808})",
                 "invalid args `limit` for command `list_jobs`: invalid value: integer `9223372036854775808`, "
                 "expected i64"},
        BindCase{"set_zalo_viewport", R"({"accountId":"a","x":20.5,"y":-3,"w":1e3,"h":0.25,"visible":true})",
                 nullptr},
        BindCase{"set_zalo_viewport", R"({"accountId":"a","x":"1","y":0,"w":1,"h":1,"visible":true})",
                 "invalid args `x` for command `set_zalo_viewport`: invalid type: string \"1\", expected f64"},
        BindCase{"zalo_call", R"({"accountId":"a","method":"m","timeoutMs":-5})",
                 "invalid args `timeoutMs` for command `zalo_call`: invalid value: integer `-5`, expected u64"},
        BindCase{"zalo_call", R"({"accountId":"a","method":"m","params":null,"timeoutMs":null})", nullptr},
        // only the first failing argument in table order is reported
        BindCase{"rename_account", "{}",
                 "invalid args `id` for command `rename_account`: command rename_account missing required key id"},
        BindCase{"rename_account", R"({"id":"a"})",
                 "invalid args `name` for command `rename_account`: command rename_account missing required key "
                 "name"},
        BindCase{"fb_schedule_posts", R"({"accountId":"a","groupIds":[1],"text":"t","images":[],"startAt":1.5})",
                 "invalid args `groupIds` for command `fb_schedule_posts`: invalid type: integer `1`, expected a "
                 "string"},
        BindCase{"set_contacts_tag", R"({"accountId":"a","ids":[],"tag":""})",
                 "invalid args `add` for command `set_contacts_tag`: command set_contacts_tag missing required key "
                 "add"},
        // a payload that is not an object has no keys
        BindCase{"cancel_job", R"(["x"])",
                 "invalid args `id` for command `cancel_job`: command cancel_job missing required key id"},
        BindCase{"list_accounts", "null", nullptr},
        // null is a value for required JSON and a wrong type elsewhere
        BindCase{"bridge_result", R"({"id":"1","ok":true,"data":null})", nullptr},
        BindCase{"bridge_result", R"({"id":"1","ok":true})",
                 "invalid args `data` for command `bridge_result`: command bridge_result missing required key data"},
        BindCase{"cancel_job", R"({"id":null})",
                 "invalid args `id` for command `cancel_job`: invalid type: unit value, expected a string"},
        BindCase{"add_jobs", R"({"accountId":"a","targets":[{"id":"x"}],"text":"t"})",
                 "invalid args `targets` for command `add_jobs`: missing field `name`"},
        BindCase{"add_jobs", R"({"accountId":"a","targets":[],"text":"t","roundStarts":[1,2.5]})",
                 "invalid args `roundStarts` for command `add_jobs`: invalid type: floating point `2.5`, expected "
                 "i64"},
        BindCase{"save_app_settings", R"({"settings":null})",
                 "invalid args `settings` for command `save_app_settings`: invalid type: unit value, expected "
                 "struct AppSettings"},
        BindCase{"delete_jobs", R"({"ids":["a",2]})",
                 "invalid args `ids` for command `delete_jobs`: invalid type: integer `2`, expected a string"},
        // keys are case-sensitive and unknown members are ignored
        BindCase{"list_contacts", R"({"accountid":"a","accountId":"b","limit":"x"})", nullptr},
        BindCase{"list_contacts", R"({"accountid":"a"})",
                 "invalid args `accountId` for command `list_contacts`: command list_contacts missing required "
                 "key accountId"}));

// Raw bytes have no keys, so a command with arguments fails at its first one, in words that differ
// from those for a missing key. list_accounts has nothing to look up and still binds.
TEST(Binding, BytesPayloadFailsTheFirstArgument) {
  auto r = lib::bind_args(*lib::find_command("zalo_status"), json::object(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `accountId` for command `zalo_status`: command zalo_status expected a value for key "
            "accountId but the IPC call used a bytes payload");
  EXPECT_TRUE(lib::bind_args(*lib::find_command("list_accounts"), json::object(), true));
}

// Bound values are addressed by their place in the command's argument list, not by key. For
// list_jobs, place 0 is limit, sent as null, place 1 is batchId, and place 2 is an argument that
// the payload leaves out. present() is false for both the null and the absent one.
TEST(Binding, NullOptionalIsAbsent) {
  auto r = lib::bind_args(*lib::find_command("list_jobs"), json::parse(R"({"limit":null,"batchId":"b"})"), false);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->present(0));
  EXPECT_EQ(r->get<std::string>(1), "b");
  EXPECT_FALSE(r->present(2));
  auto z = lib::bind_args(*lib::find_command("zalo_call"),
                          json::parse(R"({"accountId":"a","method":"m","params":null,"timeoutMs":15})"), false);
  ASSERT_TRUE(z);
  // Null counts as absent for the optional params, unlike the required data of bridge_result, for
  // which null is a value.
  EXPECT_FALSE(z->present(2));
  EXPECT_EQ(z->get<std::uint64_t>(3), 15u);
}

class Dispatch : public ::testing::Test {
 protected:
  // Must stay above state, whose initialiser calls env.make_state(). Members are built in the
  // order they are declared and destroyed in reverse, so the fixture also lets go of the state
  // before env is destroyed.
  libtest::Env env;
  std::shared_ptr<app::AppState> state = env.make_state();
};

// An unknown name still gets its error reply before the call returns, so the caller is not left
// waiting. handled tells this apart from a known command that failed.
TEST_F(Dispatch, UnknownNameIsRefused) {
  auto r = libtest::call(*state, "no_such_thing");
  EXPECT_FALSE(r.handled);
  EXPECT_TRUE(r.answered_inline);
  ASSERT_FALSE(r.answer);
  EXPECT_EQ(r.answer.error(), "Command no_such_thing not found");
  EXPECT_EQ(libtest::call(*state, "Cancel_export").answer.error(), "Command Cancel_export not found");
}

// The shell's entry for a view's call: the name is looked up before the
// caller's permission, so an unknown name reads the same from every view.
TEST_F(Dispatch, ReceivedCallsCheckTheNameBeforeThePermission) {
  struct Case {
    const char* label;
    const char* url;
    const char* cmd;
    lib::Answer want;
  };
  const Case cases[] = {
      {"ui", "app://localhost/index.html", "nope", std::unexpected(std::string("Command nope not found"))},
      {"zalo-a1", "https://chat.zalo.me/", "nope", std::unexpected(std::string("Command nope not found"))},
      {"ui", "https://example.com/", "Cancel_export", std::unexpected(std::string("Command Cancel_export not found"))},
      {"zalo-a1", "https://chat.zalo.me/", "app_settings",
       std::unexpected(std::string("Command app_settings not allowed by ACL"))},
      {"ui", "https://example.com/", "cancel_export",
       std::unexpected(std::string("Command cancel_export not allowed by ACL"))},
      {"ui", "app://localhost/index.html", "cancel_export", std::string("null")},
  };
  for (const auto& c : cases) {
    int replies = 0;
    // Starts as an error that no row expects, so a reply that never comes fails the comparison as
    // well as the count.
    lib::Answer got = std::unexpected(std::string("no answer"));
    // The callback refers to locals of this loop pass, so the reply must come before the pass
    // ends. That holds for these rows: they are refusals or a synchronous command.
    lib::receive_call(*state, c.url, {c.cmd, json::object(), false, c.label}, [&](lib::Answer a) {
      ++replies;
      got = std::move(a);
    });
    EXPECT_EQ(replies, 1) << c.label << " " << c.cmd;
    EXPECT_EQ(got, c.want) << c.label << " " << c.cmd;
  }
}

TEST_F(Dispatch, SyncCommandsAnswerOnceBeforeReturning) {
  auto r = libtest::call(*state, "cancel_export", json::object());
  EXPECT_TRUE(r.handled);
  EXPECT_TRUE(r.answered_inline);
  EXPECT_EQ(r.replies, 1);
  ASSERT_TRUE(r.answer) << r.answer.error();
  EXPECT_EQ(*r.answer, "null");
  // The answer `null` alone says little, so the flag on the shared state shows that the handler
  // really ran.
  EXPECT_TRUE(state->export_cancel.load());
}

// The loop goes over the table and not over a fixed list of names, so it needs no change when a
// command gains a handler.
TEST_F(Dispatch, CommandsOfModulesNotBuiltSayTheirNameAfterBinding) {
  // Binding comes first, built or not, sync or async.
  auto bad = libtest::call(*state, "list_jobs", json::parse(R"({"limit":"20"})"));
  EXPECT_EQ(bad.answer.error(),
            "invalid args `limit` for command `list_jobs`: invalid type: string \"20\", expected i64");
  auto abad = libtest::call(*state, "zalo_call", json::parse(R"({"accountId":"a","method":"m","timeoutMs":-1})"));
  EXPECT_EQ(abad.replies, 1);
  EXPECT_EQ(abad.answer.error(),
            "invalid args `timeoutMs` for command `zalo_call`: invalid value: integer `-1`, expected u64");
  // Every command without a handler yet: its binding error for an empty
  // payload when it has a required argument, else "{name}: not built yet".
  for (const auto& spec : lib::command_table()) {
    const auto h = lib::handlers_for(spec.name);
    // Commands with a handler are left out because their answer depends on what the handler does.
    if (h.sync || h.async) continue;
    auto r = libtest::call(*state, std::string(spec.name));
    ASSERT_FALSE(r.answer) << spec.name;
    if (spec.mode == lib::Mode::Sync) {
      EXPECT_TRUE(r.answered_inline) << spec.name;
    }
    EXPECT_EQ(r.replies, 1) << spec.name;
    // With an empty payload every key is missing, and binding stops at the first argument that is
    // not optional, passing over optional ones before it. A null pointer here means that the
    // command has no such argument and binding succeeds.
    const lib::ArgSpec* required = nullptr;
    for (const auto& a : spec.args)
      if (!lib::is_optional(a.type)) {
        required = &a;
        break;
      }
    if (required)
      EXPECT_EQ(r.answer.error(), fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                              required->key, spec.name, spec.name, required->key));
    else
      EXPECT_EQ(r.answer.error(), fmt::format("{}: not built yet", spec.name));
  }
}

// A handler has to sit in the slot of its command's mode, so the other slot must be empty. The
// right slot is not checked, and a command with no handler at all passes.
TEST_F(Dispatch, HandlersMatchTheTableModes) {
  for (const auto& spec : lib::command_table()) {
    const auto h = lib::handlers_for(spec.name);
    if (spec.mode == lib::Mode::Sync) {
      EXPECT_EQ(h.async, nullptr) << spec.name;
    } else {
      EXPECT_EQ(h.sync, nullptr) << spec.name;
    }
  }
}

// The tests above accept a command without a handler, so one that lost its handler would go
// unnoticed there. This list catches that for the named commands, all of them synchronous.
TEST_F(Dispatch, BuiltCommandsNeverAnswerNotBuilt) {
  for (const char* name : {"app_settings", "save_app_settings", "account_settings", "save_account_settings",
                           "cancel_export", "facebook_user_agents", "list_thread_autoreply", "scheduler_info"}) {
    auto h = lib::handlers_for(name);
    EXPECT_TRUE(h.sync != nullptr) << name;
  }
}

// The full text is compared, which fixes the order of the choices, the order of the keys and the
// labels as UTF-8. The J delimiter is needed because some labels end in a bracket followed by a
// quote, which would close a plain raw string.
TEST_F(Dispatch, FacebookUserAgentsAreTheFourChoices) {
  auto r = libtest::call(*state, "facebook_user_agents");
  ASSERT_TRUE(r.answer) << r.answer.error();
  EXPECT_EQ(*r.answer,
            R"J([{"key":"desktop","label":"Máy tính (giao diện Facebook đầy đủ, khuyến nghị)"},)J"
            R"J({"key":"android4","label":"Điện thoại Android cũ (bản lite Bloks sau đăng nhập, chỉ để thử)"},)J"
            R"J({"key":"kaios","label":"Điện thoại KaiOS (bản lite, Facebook báo không hỗ trợ)"},)J"
            R"J({"key":"iphone","label":"iPhone (Facebook vẫn trả bản lite Bloks)"}])J");
}

TEST_F(Dispatch, SettingsRoundTripAndEvent) {
  auto first = libtest::call(*state, "app_settings");
  ASSERT_TRUE(first.answer) << first.answer.error();
  EXPECT_EQ(*first.answer, R"({"notifications":true,"preventSleep":true,"closeToTray":true,"autostart":false})");

  // Three of the four values are the opposite of the defaults read above; only preventSleep stays.
  // The second read below would therefore show a save that was not kept.
  auto saved = libtest::call(
      *state, "save_app_settings",
      json::parse(R"({"settings":{"notifications":false,"preventSleep":true,"closeToTray":false,"autostart":true}})"));
  ASSERT_TRUE(saved.answer) << saved.answer.error();
  // One save must send exactly one change event.
  EXPECT_EQ(env.shell.events().count(app::events::kAppSettingsChanged), 1u);
  EXPECT_EQ(*libtest::call(*state, "app_settings").answer,
            R"({"notifications":false,"preventSleep":true,"closeToTray":false,"autostart":true})");
}

// The record lacks closeToTray and autostart, and the first of them in field order is reported.
// Binding fails before the handler, so no event is sent and the valid notifications value in the
// same record is not applied either.
TEST_F(Dispatch, BadRecordArgumentRunsNothing) {
  auto r = libtest::call(*state, "save_app_settings",
                         json::parse(R"({"settings":{"notifications":false,"preventSleep":false}})"));
  ASSERT_FALSE(r.answer);
  EXPECT_EQ(r.answer.error(),
            "invalid args `settings` for command `save_app_settings`: missing field `closeToTray`");
  EXPECT_EQ(env.shell.events().count(app::events::kAppSettingsChanged), 0u);
  EXPECT_EQ(*libtest::call(*state, "app_settings").answer,
            R"({"notifications":true,"preventSleep":true,"closeToTray":true,"autostart":false})");
}

// An unknown account is not an error: its id is echoed and the rest is filled with defaults.
// Nothing sent against a dailyCap of 0 still gives capped false, so a cap of zero does not count
// as reached.
TEST_F(Dispatch, SchedulerInfoOfUnknownAccountGivesDefaults) {
  auto r = libtest::call(*state, "scheduler_info", json::parse(R"({"accountId":"nobody"})"));
  ASSERT_TRUE(r.answer) << r.answer.error();
  EXPECT_EQ(*r.answer,
            R"({"accountId":"nobody","paused":false,"quietNow":false,"quietEnabled":false,"quietFrom":"22:00",)"
            R"("quietTo":"07:00","dailyCap":0,"sentToday":0,"capped":false,"phoneDailyCap":20,)"
            R"("phoneSentToday":0,"phoneCapped":false})");
}

} // namespace
