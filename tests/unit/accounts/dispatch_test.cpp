// The account commands through the dispatcher, as the shells call them.
#include <future>

#include "../bridge/fixture.hpp"
#include "lib/api.hpp"

namespace {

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
    for (int i = 0; i < 20; ++i) {
      auto r = call(e, "zalo_call", args);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, "\"pong\"");
    }
  }
  auto snap = call(e, "queue_snapshot", runtime::json::object());
  ASSERT_TRUE(snap);
  EXPECT_EQ(*snap, R"({"accounts":[],"history":[]})");
  auto ev = call(e, "bridge_event", {{"kind", "x"}, {"payload", nullptr}}, "zalo-a1");
  ASSERT_TRUE(ev);
  EXPECT_EQ(*ev, "null");
}

} // namespace
