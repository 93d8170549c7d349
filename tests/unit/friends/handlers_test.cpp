// The friend-request commands through the dispatcher: argument binding,
// reply texts and the JSON forms the UI reads.
#include <future>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "lib/api.hpp"
#include "lib/command.hpp"

namespace {

using frtest::Env;
using runtime::json;

// Sends one command through the dispatcher and blocks until it answers, so sync and async handlers
// can be tested alike. Either result is text: JSON on success, the message on failure.
lib::Answer call(app::AppState& state, std::string cmd, json args) {
  // Shared with the callback, because an answer may still arrive after the wait below has given up
  // and this function has returned.
  auto promise = std::make_shared<std::promise<lib::Answer>>();
  auto fut = promise->get_future();
  auto once = std::make_shared<std::atomic<bool>>(false);
  lib::invoke_handler(state, {std::move(cmd), std::move(args), false, "ui"}, [promise, once](lib::Answer a) {
    // A second set_value on a promise throws, so the first answer wins and later ones are dropped.
    if (!once->exchange(true)) promise->set_value(std::move(a));
  });
  if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::unexpected(std::string("no answer"));
  return fut.get();
}

// Walks the command table itself, so a friend_ command added there without a handler fails here.
TEST(FriendCommands, EveryFriendCommandIsBuilt) {
  for (const auto& spec : lib::command_table()) {
    if (!std::string_view(spec.name).starts_with("friend_")) continue;
    const auto h = lib::handlers_for(spec.name);
    EXPECT_TRUE(h.sync || h.async) << spec.name;
  }
}

TEST(FriendCommands, SettingsArgumentIsReadByTheRecordReader) {
  Env env;
  auto missing = call(*env.state, "friend_save_settings",
                      json::parse(R"({"accountId":"a1","settings":{"enabled":true,"autoRecall":false,"perDay":5,
                                      "gapSecs":60,"message":"m"}})"));
  // Leaving out one field refuses the whole command, and the message names both the argument and
  // the field.
  EXPECT_EQ(missing.error(), "invalid args `settings` for command `friend_save_settings`: missing field `recallDays`");
  auto saved = call(*env.state, "friend_save_settings",
                    json::parse(R"({"accountId":"a1","settings":{"enabled":true,"autoRecall":false,"perDay":500,
                                    "gapSecs":60,"recallDays":3,"message":" m "}})"));
  ASSERT_TRUE(saved) << saved.error();
  // Saving answers with the settings as stored: a separate read gives the same text, so the
  // adjusted values below were written and not merely echoed.
  EXPECT_EQ(*saved, call(*env.state, "friend_settings", json::parse(R"({"accountId":"a1"})")).value());
  // 500 a day is cut down to 200, and the spaces around the message are trimmed.
  EXPECT_EQ(json::parse(*saved)["perDay"], 200);
  EXPECT_EQ(json::parse(*saved)["message"], "m");
}

TEST(FriendCommands, ListRowsInTheirJsonForm) {
  Env env;
  auto r = Env::make("r1");
  r.phone = "0912345678";
  env.put(r);
  auto list = call(*env.state, "friend_list", json::parse(R"({"accountId":"a1"})"));
  ASSERT_TRUE(list) << list.error();
  // The comparison is on text, so it fixes the key order and requires unset fields to appear as
  // null instead of being left out.
  EXPECT_EQ(*list,
            R"([{"id":"r1","accountId":"a1","uid":"ur1","name":"Người r1","groupId":"g123456789","groupName":"Nhóm Bán Hàng",)"
            R"("status":"queued","message":null,"error":null,"createdAt":1772420000,"sentAt":null,"recalledAt":null,)"
            R"("updatedAt":1772420000,"phone":"0912345678"}])");
  EXPECT_EQ(call(*env.state, "friend_delete", json::parse(R"({"ids":[]})")).value(), "0");
  // r1 is still queued, so there is nothing to put back and the count is 0.
  EXPECT_EQ(call(*env.state, "friend_requeue", json::parse(R"({"ids":["r1"]})")).value(), "0");
}

TEST(FriendCommands, ImportWithAnEmptyGroupIdIsLikeNone) {
  Env env;
  env.account("a1");
  const auto path = env.file("m.csv", "User ID,Tên\n123456789,An\n");
  // Absent, empty and null group ids must all lead to the same refusal. "P" is replaced by the
  // real path below.
  for (const char* args : {R"({"accountId":"a1","path":"P"})", R"({"accountId":"a1","path":"P","groupId":""})",
                           R"({"accountId":"a1","path":"P","groupId":null,"groupName":null})"}) {
    auto a = json::parse(args);
    a["path"] = path;
    auto r = call(*env.state, "friend_import", a);
    ASSERT_FALSE(r) << args;
    EXPECT_NE(r.error().find("không ghi nhóm"), std::string::npos) << r.error();
  }
  auto a = json::parse(R"({"accountId":"a1","groupId":"g1","groupName":"Nhóm"})");
  a["path"] = path;
  // The same file goes in once a group is given, which shows that the refusals above were about
  // the group and not the rows.
  EXPECT_EQ(call(*env.state, "friend_import", a).value(),
            R"({"added":1,"alreadyListed":0,"alreadyFriends":0,"me":0,"invalid":0,"groupName":"Nhóm"})");
}

TEST(FriendCommands, AsyncRefusalsAndCancel) {
  Env env;
  env.account("a1");
  // These commands run as coroutines, and their refusals must come back through the dispatcher as
  // plain error texts.
  EXPECT_EQ(call(*env.state, "friend_recall_tool_sent", json::parse(R"({"accountId":"a1"})")).error(),
            "Không có lời mời nào do tool gửi đang chờ");
  EXPECT_EQ(call(*env.state, "friend_send_now", json::parse(R"({"id":"nope"})")).error(), "Không thấy lời mời");
  EXPECT_EQ(call(*env.state, "friend_check_accepted", json::parse(R"({"accountId":"zz"})")).error(),
            "Không tìm thấy tài khoản");
  // no view: the page call fails, which the command ignores
  EXPECT_EQ(call(*env.state, "friend_bulk_cancel", json::parse(R"({"accountId":"a1"})")).value(), "null");
  EXPECT_TRUE(friends::BULK_CANCEL.load());
  // The account was made without a zalo_name, so {me} becomes "Tôi" and not the account's name
  // "Acc a1". The extra quotes are there because the answer is a JSON string.
  EXPECT_EQ(call(*env.state, "friend_preview_message", json::parse(R"({"accountId":"a1","template":"{me}"})")).value(),
            "\"Tôi\"");
}

} // namespace
