// The direct list writer against the tree writer it stands in for: every
// case must give the same bytes as runtime::dump(to_json_array(rows)).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "records/json_text.hpp"
#include "records/write.hpp"

namespace {

using namespace records;

std::string tree(const auto& rows) { return runtime::dump(to_json_array(rows)); }

// Texts that exercise the escaping: quotes, backslashes, every short escape,
// other control characters, DEL, non-ASCII, and broken UTF-8 of each kind
// (stray continuation, overlong, surrogate, above U+10FFFF, cut short in the
// middle and at the end, a broken sequence followed by ASCII or a new lead).
const std::vector<std::string> kTexts = {
    "",
    "plain",
    "Nguyễn Văn A – chị Hà…  🙂",
    "quote \" backslash \\ slash /",
    "\b\f\n\r\t",
    std::string("nul \0 one \x01 us \x1f del \x7f", 23),
    "stray \x80 cont",
    "overlong \xC0\xAF and \xE0\x80\xAF",
    "surrogate \xED\xA0\x80 end",
    "too high \xF4\x90\x80\x80 and \xF5\x80",
    "cut \xE1\x80 then ascii",
    "cut \xE1\x80\xE1\xBA\xA1 then lead",
    "ends cut \xF0\x9F\x99",
    "\xFF\xFE",
    "\xC3",
};

// Stored raw texts: absent, not JSON, canonical and not.
const std::vector<std::optional<std::string>> kRaws = {
    std::nullopt,
    "",
    "not json",
    "{\"a\":1",
    "null",
    "true",
    "[]",
    "{}",
    R"({"a":1,"b":[true,false,null],"c":{"d":"x"}})",           // canonical
    R"({"isFr":1,"userId":"u1","displayName":"Tên"})",            // keys unsorted
    R"( { "b" : 1 , "a" : [ 1 , 2 ] } )",                        // spaces
    R"({"a":1,"a":2})",                                           // repeated key: the last one
    R"({"k":"\u00e9\/\u0041","\u0062":"\u001f\u001F\n"})",      // escapes the dump does not use
    R"({"k":"\u0001\b\"\\"})",                                    // escapes the dump uses
    R"([1.5,1e3,-0,0,-0.0,2.50,1E2])",                           // floats and negative zero
    R"([18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
    R"([01])",
    R"("lone string")",
    "[\"\x7f\"]",
    "[\"raw\x01control\"]",
    "[\"bad \xC3 utf8\"]",
    R"({"b":1,"B":2,"é":3,"e":4,"":5})",
    R"({"":1,"B":2,"b":3,"e":4,"é":5})",
    R"([[[[[[[[[[[[[[[[[[[[{"x":[]}]]]]]]]]]]]]]]]]]]])",
    "[1,]",
    "[1] x",
    "{\"a\":true}\n",
};

TEST(JsonText, ContactsMatchTheTreeWriter) {
  std::vector<Contact> rows;
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    Contact c;
    c.account_id = kTexts[i];
    c.id = "id" + std::to_string(i);
    c.kind = i % 2 ? "group" : "friend";
    c.name = kTexts[(i + 3) % kTexts.size()];
    if (i % 3) c.avatar = kTexts[(i + 5) % kTexts.size()];
    if (i % 4) c.source = "dom";
    c.hidden = i % 2;
    c.pinned = i % 3 == 0;
    c.unread = i == 0 ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(i) * -7;
    if (i % 2) c.last_msg_at = i == 1 ? std::numeric_limits<std::int64_t>::max() : 1'700'000'000 + i;
    c.excluded = i % 5 == 0;
    if (i % 3) c.tags = {"khách quen", kTexts[i], "vip"};
    rows.push_back(c);
  }
  for (std::size_t i = 0; i < kRaws.size(); ++i) {
    Contact c;
    c.account_id = "a1";
    c.id = "raw" + std::to_string(i);
    c.raw = kRaws[i];
    rows.push_back(c);
  }
  EXPECT_EQ(json_text(rows), tree(rows));
  // One row at a time, so a mismatch names its case.
  for (const auto& r : rows) {
    std::string one;
    append_json(one, r);
    EXPECT_EQ(one, runtime::dump(to_json(r))) << r.id;
  }
}

TEST(JsonText, JobsMatchTheTreeWriter) {
  std::vector<Job> rows;
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    Job j;
    j.id = "j" + std::to_string(i);
    j.account_id = "acc";
    j.target_id = kTexts[(i + 1) % kTexts.size()];
    j.target_name = kTexts[i];
    j.text = kTexts[(i + 2) % kTexts.size()];
    j.run_at = i == 0 ? std::numeric_limits<std::int64_t>::min() : 1'700'000'000 + static_cast<std::int64_t>(i);
    j.status = "pending";
    if (i % 2) j.result = kTexts[i];
    if (i % 3) j.sent_text = "đã gửi";
    if (i % 4) j.error = kTexts[(i + 4) % kTexts.size()];
    j.attempts = static_cast<std::int64_t>(i) - 3;
    j.created_at = std::numeric_limits<std::int64_t>::max();
    if (i % 2) j.images = {"/home/u/Ảnh/a.jpg", kTexts[i]};
    j.split_images = i % 2;
    if (i % 3) j.batch_id = "b1";
    if (i % 5) j.sent_at = -1;
    if (i % 6) j.via_group_id = "g";
    if (i % 7) j.via_group_name = kTexts[i];
    if (i % 2 == 0) j.phone = "0901234567";
    rows.push_back(j);
  }
  rows.push_back(Job{});
  EXPECT_EQ(json_text(rows), tree(rows));
  EXPECT_EQ(json_text(std::vector<Job>{}), "[]");
  EXPECT_EQ(json_text(std::vector<Contact>{}), "[]");
}

TEST(JsonText, FriendRequestsMatchTheTreeWriter) {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    FriendRequest r;
    r.id = "r" + std::to_string(i);
    r.account_id = "acc";
    r.uid = kTexts[(i + 1) % kTexts.size()];
    r.name = kTexts[i];
    r.group_id = i % 2 ? "g1" : "";
    r.group_name = kTexts[(i + 2) % kTexts.size()];
    r.status = "queued";
    if (i % 2) r.message = kTexts[i];
    if (i % 3) r.error = kTexts[(i + 3) % kTexts.size()];
    r.created_at = i == 0 ? std::numeric_limits<std::int64_t>::min() : 1'700'000'000 + static_cast<std::int64_t>(i);
    if (i % 4) r.sent_at = -1;
    if (i % 5) r.recalled_at = std::numeric_limits<std::int64_t>::max();
    r.updated_at = static_cast<std::int64_t>(i);
    if (i % 2 == 0) r.phone = "0901234567";
    std::string one;
    append_json(one, r);
    EXPECT_EQ(one, runtime::dump(to_json(r))) << r.id;
  }
}

TEST(JsonText, CanonicalTextsAreExactlyTheirOwnRedump) {
  // Whatever the check says yes to must dump back to itself; the texts the
  // program stores (dumps of parsed values) must say yes.
  for (const auto& raw : kRaws) {
    if (!raw) continue;
    if (!is_canonical_json(*raw)) continue;
    auto parsed = runtime::parse_json(*raw);
    ASSERT_TRUE(parsed) << *raw;
    EXPECT_EQ(runtime::dump(*parsed), *raw);
  }
  for (const char* stored : {R"({"displayName":"Tên","isFr":1,"userId":"u1"})", R"([-1,0,18446744073709551615])",
                             R"({"a":{"b":[{}]},"c":"\u0001\n"})", "\"\x7f\"", "{}", "null"})
    EXPECT_TRUE(is_canonical_json(stored)) << stored;
  for (const char* other : {R"({"isFr":1,"displayName":"x"})", R"({"a":1,"a":1})", R"([1.0])", R"([-0])",
                            R"(["\/"])", R"(["\u0041"])", R"(["\u000a"])", R"(["\u001F"])", " 1", "1 ",
                            R"([18446744073709551616])", R"([-9223372036854775809])", "[\"\xC3\"]", ""})
    EXPECT_FALSE(is_canonical_json(other)) << other;
}

} // namespace
