// The account commands through the dispatcher, as the shells call them.
#include <future>

#include "../bridge/fixture.hpp"
#include "lib/api.hpp"

namespace {

// Turns the callback into a blocking call. The callback shares ownership of the promise, so an
// answer that comes after the ten-second wait gave up still has a live promise to set. The wait
// uses real time, not the fake clock. A command must answer at most once, since a second set_value
// throws.
lib::Answer call(bt::Env& e, const std::string& cmd, runtime::json args, const std::string& label = "ui") {
  auto p = std::make_shared<std::promise<lib::Answer>>();
  auto f = p->get_future();
  lib::invoke_handler(e.st(), {cmd, std::move(args), false, label}, [p](lib::Answer a) { p->set_value(std::move(a)); });
  if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::unexpected(std::string("no answer"));
  return f.get();
}

TEST(Dispatch, PageCallsWithAndWithoutOptionalArguments) {
  bt::Env e;
  e.open_view("a1");
  e.shell.attach_page("zalo-a1")->on("ping", support::PageReply::ok("pong"));
  for (const auto& args : {runtime::json{{"accountId", "a1"}, {"method", "ping"}},
                           runtime::json{{"accountId", "a1"}, {"method", "ping"}, {"params", nullptr}, {"timeoutMs", 5000}},
                           runtime::json{{"accountId", "a1"}, {"method", "ping"}, {"params", {{"a", 1}}}}}) {
    // Each argument shape, with params left out, null or an object, must give the same answer on
    // every repeat in the same Env.
    for (int i = 0; i < 20; ++i) {
      auto r = call(e, "zalo_call", args);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, "\"pong\"");
    }
  }
  auto snap = call(e, "queue_snapshot", runtime::json::object());
  ASSERT_TRUE(snap);
  EXPECT_EQ(*snap, R"({"accounts":[],"history":[]})");
  // Sent under the webview's label instead of "ui", because the account of a page event is taken
  // from the label.
  auto ev = call(e, "bridge_event", {{"kind", "x"}, {"payload", nullptr}}, "zalo-a1");
  ASSERT_TRUE(ev);
  EXPECT_EQ(*ev, "null");
}

} // namespace

namespace {

TEST(Dispatch, AccountCommandsRepeatedly) {
  bt::Env e;
  for (int i = 0; i < 15; ++i) {
    auto add = call(e, "add_account", {{"name", "N" + std::to_string(i)}, {"kind", nullptr}});
    ASSERT_TRUE(add) << add.error();
  }
  auto list = runtime::parse_json(*call(e, "list_accounts", runtime::json::object()));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 15u);
  const std::string id = (*list)[0]["id"];
  e.shell.attach_page("zalo-" + id)->on("status", support::PageReply::ok(runtime::json{{"loggedIn", true}}));
  // The order matters: the status needs the open view, and removal comes last because it deletes
  // the account. Only remove_account names its argument "id"; the others use "accountId".
  for (const char* cmd : {"open_zalo", "zalo_status", "close_zalo", "remove_account"}) {
    auto r = call(e, cmd, cmd == std::string("remove_account") ? runtime::json{{"id", id}} : runtime::json{{"accountId", id}});
    ASSERT_TRUE(r) << cmd << ": " << r.error();
  }
  // Uses the second account, as the first was just removed. The width 3.5 shows that fractional
  // sizes are accepted.
  auto vp = call(e, "set_zalo_viewport", {{"accountId", (*list)[1]["id"]}, {"x", 1}, {"y", 2}, {"w", 3.5}, {"h", 400}, {"visible", true}});
  ASSERT_TRUE(vp) << vp.error();
}

} // namespace
