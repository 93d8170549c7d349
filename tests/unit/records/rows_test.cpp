// Golden JSON of the stored row records.
#include <gtest/gtest.h>

#include "records/rows.hpp"

namespace {

using namespace records;

// Text comparison makes a reordered, renamed or dropped key fail, not just a wrong value.
std::string dump(const runtime::ojson& j) { return runtime::dump(j); }

TEST(RowJson, AccountKeysInDeclaredOrderNotColumnOrder) {
  // Fields are set by name here, so the expected string alone pins the order in which the writer
  // emits them.
  Account a;
  a.id = "a1";
  a.name = "Shop";
  a.kind = "facebook";
  a.zalo_name = "Tên Zalo";
  a.status = "checkpoint";
  a.created_at = 1700000000;
  a.last_seen = 1700000100;
  a.avatar = "https://x/av.jpg";
  a.fb_profile_id = "100";
  a.fb_profile_name = "Trang";
  a.fb_profile_kind = "personal";
  EXPECT_EQ(dump(to_json(a)),
            R"({"id":"a1","name":"Shop","kind":"facebook","zaloName":"Tên Zalo","status":"checkpoint",)"
            R"("createdAt":1700000000,"lastSeen":1700000100,"avatar":"https://x/av.jpg",)"
            R"("fbProfileId":"100","fbProfileName":"Trang","fbProfileKind":"personal"})");

  // Only id, name and created_at are set; zalo and logged_out come from the member defaults, and
  // the six unset optionals are written as null.
  Account bare;
  bare.id = "a2";
  bare.name = "B";
  bare.created_at = 5;
  EXPECT_EQ(dump(to_json(bare)),
            R"({"id":"a2","name":"B","kind":"zalo","zaloName":null,"status":"logged_out","createdAt":5,)"
            R"("lastSeen":null,"avatar":null,"fbProfileId":null,"fbProfileName":null,"fbProfileKind":null})");
}

TEST(RowJson, JobWithoutOptionalsKeepsEveryKeyAsNull) {
  Job j;
  j.id = "j1";
  j.account_id = "a1";
  j.target_id = "t1";
  j.target_name = "Lan";
  j.text = "Chào {name}";
  j.run_at = 100;
  j.created_at = 90;
  EXPECT_EQ(dump(to_json(j)),
            R"({"id":"j1","accountId":"a1","targetId":"t1","targetName":"Lan","text":"Chào {name}",)"
            R"("runAt":100,"status":"pending","result":null,"sentText":null,"error":null,"attempts":0,)"
            R"("createdAt":90,"images":[],"splitImages":false,"batchId":null,"sentAt":null,)"
            R"("viaGroupId":null,"viaGroupName":null,"phone":null,"atPage":false})");

  // Fills the optionals on the same object, leaving error unset and at_page false, so those two
  // show that a done job still carries every key. text keeps its placeholder while sentText holds
  // the expanded message, so neither may be derived from the other.
  j.status = "done";
  j.result = "ok";
  j.sent_text = "Chào Lan";
  j.attempts = 2;
  j.images = {"/a.png", "/b.png"};
  j.split_images = true;
  j.batch_id = "b1";
  j.sent_at = 120;
  j.via_group_id = "g1";
  j.via_group_name = "Nhóm";
  j.phone = "0901234567";
  EXPECT_EQ(dump(to_json(j)),
            R"({"id":"j1","accountId":"a1","targetId":"t1","targetName":"Lan","text":"Chào {name}",)"
            R"("runAt":100,"status":"done","result":"ok","sentText":"Chào Lan","error":null,"attempts":2,)"
            R"("createdAt":90,"images":["/a.png","/b.png"],"splitImages":true,"batchId":"b1","sentAt":120,)"
            R"("viaGroupId":"g1","viaGroupName":"Nhóm","phone":"0901234567","atPage":false})");
}

TEST(RowJson, BatchTemplateAutoReply) {
  // The counts are copied as given. Here pending 1, running 1, done 2, failed 1 and cancelled 0
  // add up to total 5, while atPage 1 lies outside that sum.
  Batch b{"b1", "a1", "Đợt 1", 10, 5, 1, 1, 1, 2, 1, 0, std::nullopt};
  EXPECT_EQ(dump(to_json(b)),
            R"({"id":"b1","accountId":"a1","name":"Đợt 1","createdAt":10,"total":5,"pending":1,)"
            R"("running":1,"atPage":1,"done":2,"failed":1,"cancelled":0,"nextRunAt":null})");
  b.next_run_at = 99;
  // The closing brace in the searched text also proves that nextRunAt is the last key.
  EXPECT_NE(dump(to_json(b)).find(R"("nextRunAt":99})"), std::string::npos);

  // The emoji and the ellipsis must come out as raw UTF-8, not as numeric escapes.
  Template t{"t1", "a1", "Chào", "Xin chào 👋…", {"/x.png"}, true, 1, 2};
  EXPECT_EQ(dump(to_json(t)),
            R"({"id":"t1","accountId":"a1","name":"Chào","text":"Xin chào 👋…","images":["/x.png"],)"
            R"("splitImages":true,"createdAt":1,"updatedAt":2})");

  // A cooldown of -5 is written unchanged: the writer neither clamps nor rejects it.
  AutoReply r{"r1", "a1", "giá, bao nhiêu", "exact", "group", "Dạ", -5, false, 3, 4};
  EXPECT_EQ(dump(to_json(r)),
            R"({"id":"r1","accountId":"a1","keywords":"giá, bao nhiêu","matchMode":"exact","scope":"group",)"
            R"("reply":"Dạ","cooldownSecs":-5,"enabled":false,"createdAt":3,"updatedAt":4})");
}

TEST(RowJson, AutoReplyLogIdIsAnInteger) {
  // id is a number and prints without quotes, unlike the account, target and rule ids beside it,
  // so a consumer must not expect a string.
  AutoReplyLog l{42, "a1", "t1", "Lan", "r1", "giá?", "Dạ", std::nullopt, 77};
  EXPECT_EQ(dump(to_json(l)),
            R"({"id":42,"accountId":"a1","targetId":"t1","targetName":"Lan","ruleId":"r1",)"
            R"("incoming":"giá?","reply":"Dạ","error":null,"at":77})");
}

TEST(RowJson, ContactRawIsEmbeddedJsonOrNull) {
  Contact c;
  c.account_id = "a1";
  c.id = "u1";
  c.kind = "friend";
  c.name = "Lan";
  c.pinned = true;
  c.unread = 3;
  c.tags = {"vip", "hà nội"};
  const std::string head = R"({"accountId":"a1","id":"u1","kind":"friend","name":"Lan","avatar":null,)"
                           R"("source":null,"hidden":false,"raw":)";
  const std::string tail = R"(,"pinned":true,"unread":3,"lastMsgAt":null,"excluded":false,"tags":["vip","hà nội"]})";

  struct Case {
    std::optional<std::string> raw;
    std::string written;
  };
  // raw is stored as text but embedded as JSON, so an object appears unquoted instead of as an
  // escaped string. Absent text and text that does not parse both give null, which keeps one bad
  // value from spoiling the whole record. Scalars such as 12 are valid too. The embedded object
  // loses its own key order (z, a becomes a, z), while the outer record keeps the declared one.
  const Case cases[] = {
      {std::nullopt, "null"},
      {R"({"z":1,"a":[true,null]})", R"({"a":[true,null],"z":1})"}, // passed through, sorted keys
      {"not json {", "null"},
      {R"("text")", R"("text")"},
      {"12", "12"},
      {"null", "null"},
  };
  for (const auto& k : cases) {
    c.raw = k.raw;
    EXPECT_EQ(dump(to_json(c)), head + k.written + tail) << k.raw.value_or("<none>");
  }

  c.avatar = "av";
  c.source = "hidden";
  c.hidden = true;
  c.raw.reset();
  c.last_msg_at = 1234;
  c.excluded = true;
  c.tags.clear();
  EXPECT_EQ(dump(to_json(c)),
            R"({"accountId":"a1","id":"u1","kind":"friend","name":"Lan","avatar":"av","source":"hidden",)"
            R"("hidden":true,"raw":null,"pinned":true,"unread":3,"lastMsgAt":1234,"excluded":true,"tags":[]})");
}

TEST(RowJson, FriendRequest) {
  FriendRequest f;
  f.id = "f1";
  f.account_id = "a1";
  // uid carries a p: prefix and phone does not; both are written as stored, and the unset group
  // fields are empty strings rather than null.
  f.uid = "p:0901234567";
  f.name = "0901234567";
  f.created_at = 1;
  f.updated_at = 2;
  f.phone = "0901234567";
  EXPECT_EQ(dump(to_json(f)),
            R"({"id":"f1","accountId":"a1","uid":"p:0901234567","name":"0901234567","groupId":"",)"
            R"("groupName":"","status":"queued","message":null,"error":null,"createdAt":1,"sentAt":null,)"
            R"("recalledAt":null,"updatedAt":2,"phone":"0901234567"})");
}

TEST(RowJson, FbGroupPostableAndMembers) {
  FbGroup g;
  g.id = "g1";
  g.account_id = "a1";
  g.fb_id = "123";
  g.name = "Chợ";
  g.url = "https://www.facebook.com/groups/123/";
  g.synced_at = 10;
  g.created_at = 9;
  EXPECT_EQ(dump(to_json(g)),
            R"({"id":"g1","accountId":"a1","fbId":"123","name":"Chợ","url":"https://www.facebook.com/groups/123/",)"
            R"("note":null,"syncedAt":10,"lastPostedAt":null,"createdAt":9,"privacy":"unknown","joined":true,)"
            R"("source":"joined","members":null,"postable":null,"profileId":null})");
  // members is text, so 3600 comes out quoted. postable has three states: null while unset above,
  // and false here, which must not be folded into null.
  g.members = "3600";
  g.postable = false;
  g.note = "Công khai · 3,6K";
  g.last_posted_at = 11;
  g.privacy = "public";
  g.joined = false;
  g.source = "search";
  g.profile_id = "p1";
  EXPECT_EQ(dump(to_json(g)),
            R"({"id":"g1","accountId":"a1","fbId":"123","name":"Chợ","url":"https://www.facebook.com/groups/123/",)"
            R"("note":"Công khai · 3,6K","syncedAt":10,"lastPostedAt":11,"createdAt":9,"privacy":"public",)"
            R"("joined":false,"source":"search","members":"3600","postable":false,"profileId":"p1"})");
}

TEST(RowJson, FbPost) {
  FbPost p;
  p.id = "p1";
  p.account_id = "a1";
  p.group_name = "Chợ";
  p.group_url = "u";
  p.text = "Bán";
  p.created_at = 1;
  p.run_at = 2;
  EXPECT_EQ(dump(to_json(p)),
            R"({"id":"p1","accountId":"a1","groupId":null,"groupName":"Chợ","groupUrl":"u","text":"Bán",)"
            R"("images":[],"status":"queued","postUrl":null,"error":null,"createdAt":1,"postedAt":null,)"
            R"("runAt":2,"batchId":null,"attempts":0,"profileId":null,"profileName":null})");
}

TEST(RowJson, AccountOverviewIsOneFlatObjectOf16Keys) {
  AccountOverview o;
  // Twelve values fill stats by position, from sentToday to pinned. The 1700000000 is lastSentAt
  // and the nullopt after it is nextRunAt.
  o.stats = {3, 4, 1, 100, 2, 1700000000, std::nullopt, 2, 50, 7, 12, 1};
  o.daily_cap = -1;
  o.synced_at = std::nullopt;
  o.quiet_now = true;
  o.paused = false;
  EXPECT_EQ(dump(to_json(o)),
            R"({"sentToday":3,"pending":4,"running":1,"doneTotal":100,"failed7d":2,"lastSentAt":1700000000,)"
            R"("nextRunAt":null,"batchesActive":2,"friends":50,"groups":7,"unread":12,"pinned":1,)"
            R"("dailyCap":-1,"syncedAt":null,"quietNow":true,"paused":false})");
  // Twelve stats keys and four of the overview's own make 16; writing stats as a nested object
  // would give 5.
  EXPECT_EQ(to_json(o).size(), 16u);
}

TEST(RowJson, ListsAreArraysInOrder) {
  std::vector<Batch> rows(2);
  rows[0].id = "x";
  rows[1].id = "y";
  auto a = to_json_array(rows);
  ASSERT_TRUE(a.is_array());
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0]["id"], "x");
  EXPECT_EQ(a[1]["id"], "y");
  // An empty list must give an empty array, not null, so a consumer can loop over it without a
  // check.
  EXPECT_EQ(dump(to_json_array(std::vector<Job>{})), "[]");
}

} // namespace
