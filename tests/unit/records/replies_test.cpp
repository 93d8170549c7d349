// Golden JSON of the command reply records.
#include <gtest/gtest.h>

#include "records/replies.hpp"

namespace {

using namespace records;

// Comparing the serialized text, not parsed values, fixes key order, nulls and raw UTF-8 output as
// well as the data.
std::string dump(const runtime::ojson& j) { return runtime::dump(j); }

TEST(ReplyJson, UserAgentChoicesAlwaysTheFourInOrder) {
  // The x delimiter is needed because the labels end in a parenthesis followed by a quote, which
  // would close a plain raw string early.
  EXPECT_EQ(dump(to_json_array(user_agent_choices())),
            R"x([{"key":"desktop","label":"Máy tính (giao diện Facebook đầy đủ, khuyến nghị)"},)x"
            R"x({"key":"android4","label":"Điện thoại Android cũ (bản lite Bloks sau đăng nhập, chỉ để thử)"},)x"
            R"x({"key":"kaios","label":"Điện thoại KaiOS (bản lite, Facebook báo không hỗ trợ)"},)x"
            R"x({"key":"iphone","label":"iPhone (Facebook vẫn trả bản lite Bloks)"}])x");
}

TEST(ReplyJson, ExportResults) {
  // The aggregate is filled in declaration order, so 120, 8 and 2 land in messages, images and
  // failedImages; the empty optional must appear as null, not vanish.
  ConversationExportResult c{"/out/Lan", "/out/Lan/index.html", 120, 8, 2, std::nullopt, 1700000000123};
  EXPECT_EQ(dump(to_json(c)),
            R"({"dir":"/out/Lan","html":"/out/Lan/index.html","messages":120,"images":8,"failedImages":2,)"
            R"("firstTs":null,"lastTs":1700000000123})");

  MembersExportResult m{"/out", "/out/members.csv", 30, 25, 5, std::nullopt, true};
  EXPECT_EQ(dump(to_json(m)),
            R"({"dir":"/out","csv":"/out/members.csv","members":30,"withIds":25,"idOnly":5,)"
            R"("total":null,"restricted":true})");
  m.total = 1200;
  // The comma in the searched text ends the number, so 12000 would not match.
  EXPECT_NE(dump(to_json(m)).find(R"("total":1200,)"), std::string::npos);
}

TEST(ReplyJson, ImportResults) {
  // The second contact has an empty name, which is written as an empty string rather than null or
  // a missing key.
  PhoneImportResult p{{{"0901234567", "Lan"}, {"0912345678", ""}}, 3};
  EXPECT_EQ(dump(to_json(p)),
            R"({"targets":[{"phone":"0901234567","name":"Lan"},{"phone":"0912345678","name":""}],"invalid":3})");

  MemberTarget t{"12345678", "Hùng", "g1", "nhóm", true};
  EXPECT_EQ(dump(to_json(t)),
            R"({"uid":"12345678","name":"Hùng","groupId":"g1","groupName":"nhóm","isFriend":true})");

  // added is 1 while ids holds three entries, so the writer must not cut the list to the added
  // count.
  GroupAddResult g{3, 1, {"r1", "r2", "r3"}};
  EXPECT_EQ(dump(to_json(g)), R"({"found":3,"added":1,"ids":["r1","r2","r3"]})");
  EXPECT_EQ(dump(to_json(GroupAddResult{})), R"({"found":0,"added":0,"ids":[]})");

  FriendImportResult f{4, 1, 2, 1, 3, "số điện thoại"};
  EXPECT_EQ(dump(to_json(f)),
            R"({"added":4,"alreadyListed":1,"alreadyFriends":2,"me":1,"invalid":3,"groupName":"số điện thoại"})");
}

TEST(ReplyJson, SchedulerStates) {
  // The capped flags are copied, not worked out: 0 sent against a phone cap of 0 would give true
  // under a sent >= cap test, yet false is expected.
  SendStatus s{"a1", true, false, true, "22:00", "07:00", 100, 100, true, 0, 0, false};
  EXPECT_EQ(dump(to_json(s)),
            R"({"accountId":"a1","paused":true,"quietNow":false,"quietEnabled":true,"quietFrom":"22:00",)"
            R"("quietTo":"07:00","dailyCap":100,"sentToday":100,"capped":true,"phoneDailyCap":0,)"
            R"("phoneSentToday":0,"phoneCapped":false})");

  FbSchedulerInfo f{false, true, 50, 3, false, 0, std::nullopt, true};
  EXPECT_EQ(dump(to_json(f)),
            R"({"paused":false,"quietNow":true,"dailyCap":50,"postedToday":3,"capped":false,"queued":0,)"
            R"("nextRunAt":null,"busy":true})");
}

TEST(ReplyJson, GateSnapshot) {
  EXPECT_EQ(dump(to_json(GateSnapshot{})), R"({"accounts":[],"history":[]})");

  GateSnapshot g;
  g.accounts.push_back({"a1", GateHolder{3, "Đang gửi tin nhắn theo lịch", 100}, {{4, "Xuất hội thoại", 101}}});
  // With no holder and nobody waiting, the account still appears, with a null holder and an empty
  // list.
  g.accounts.push_back({"a2", std::nullopt, {}});
  g.history.push_back({"a2", "Kết bạn", 50, 60, 0});
  EXPECT_EQ(dump(to_json(g)),
            R"({"accounts":[{"accountId":"a1","holder":{"id":3,"note":"Đang gửi tin nhắn theo lịch","since":100},)"
            R"("waiting":[{"id":4,"note":"Xuất hội thoại","since":101}]},)"
            R"({"accountId":"a2","holder":null,"waiting":[]}],)"
            R"("history":[{"accountId":"a2","note":"Kết bạn","started":50,"ended":60,"waited":0}]})");
}

} // namespace
