// Page payload records: object and positional readers, list reads, writers.
#include <gtest/gtest.h>

#include <variant>

#include "records/payloads.hpp"

namespace {

using namespace records;

// EXPECT is used because ASSERT cannot return from a function with a result. A text that does not
// parse is reported, and the caller goes on with a null value.
runtime::json parse(std::string_view text) {
  auto j = runtime::parse_json(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j.value_or(runtime::json());
}

// What a read should give: the record, or the exact error text when the string alternative is
// held. A case can therefore put either a record or a message in the same place.
template <class T>
using Want = std::variant<T, std::string>;

// Parses the text, runs the reader and compares with the wanted side. A fatal assertion here
// leaves only this helper, so the caller's loop still runs its remaining cases.
template <class T, class R>
void expect_read(R reader, std::string_view text, const Want<T>& want) {
  auto got = reader(parse(text));
  if (std::holds_alternative<std::string>(want)) {
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), std::get<std::string>(want)) << text;
  } else {
    ASSERT_TRUE(got.has_value()) << text << " -> " << got.error();
    // Compares whole records, so a field that wrongly keeps or loses a value is caught without
    // naming it in the case.
    EXPECT_EQ(*got, std::get<T>(want)) << text;
  }
}

template <class T>
struct Case {
  std::string text;
  Want<T> want;
};

// Objects are read by key and arrays by position, and both forms must give the same record.
TEST(PayloadRead, RawContact) {
  // The values follow the order of the positional form: id, kind, name, avatar, source, hidden,
  // raw.
  RawContact minimal{"u1", "friend", "Lan", std::nullopt, std::nullopt, false, std::nullopt};
  RawContact full{"h:Bí mật", "friend", "Bí mật", "av", "hidden", true, parse(R"({"k":[1,2]})")};
  // The length in the error is the position of the first missing element that has no default, not
  // the size of the array. With five elements `hidden` at position 5 falls back to false, so the
  // fault is `raw` at 6, the same as with six elements. As an object, the record may leave out
  // `raw`. Keys are case-sensitive, so "Kind" leaves `kind` missing. With both `avatar` and `name`
  // wrong, `avatar` is reported because it sorts first.
  const Case<RawContact> cases[] = {
      {R"({"id":"u1","kind":"friend","name":"Lan"})", minimal},
      {R"({"id":"u1","kind":"friend","name":"Lan","avatar":null,"raw":null})", minimal},
      {R"({"id":"h:Bí mật","kind":"friend","name":"Bí mật","avatar":"av","source":"hidden","hidden":true,"raw":{"k":[1,2]}})",
       full},
      {R"(["h:Bí mật","friend","Bí mật","av","hidden",true,{"k":[1,2]}])", full},
      {R"(["u1","friend","Lan",null,null,false])", "invalid length 6, expected struct RawContact with 7 elements"},
      {R"(["u1","friend","Lan",null,null])", "invalid length 6, expected struct RawContact with 7 elements"},
      {R"({"id":"u1","name":"Lan"})", "missing field `kind`"},
      // the fault under the smallest key is reported
      {R"({"avatar":1,"id":"u1","kind":"friend","name":2})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"u1","Kind":"friend","name":"Lan"})", "missing field `kind`"},
      {"null", "invalid type: unit value, expected struct RawContact"},
  };
  for (const auto& c : cases) expect_read<RawContact>(read_raw_contact, c.text, c.want);
}

TEST(PayloadRead, RawThread) {
  RawThread plain{"t1", "group", "Nhóm", std::nullopt, false, 0, std::nullopt};
  RawThread full{"t1", "group", "Nhóm", "av", true, 4, 1700000000};
  // A null is accepted for `lastMsgAt`, which is optional, but not for `unread`, which only has a
  // default for when it is absent. By position, `avatar` must be present even if null: four
  // elements are enough, while three fail at position 3. For an array that is too long, the number
  // is its real size, here 8.
  const Case<RawThread> cases[] = {
      {R"({"id":"t1","kind":"group","name":"Nhóm"})", plain},
      {R"({"id":"t1","kind":"group","name":"Nhóm","lastMsgAt":null})", plain},
      {R"({"id":"t1","kind":"group","name":"Nhóm","unread":null})", "invalid type: unit value, expected i64"},
      {R"({"id":"t1","kind":"group","name":"Nhóm","avatar":"av","pinned":true,"unread":4,"lastMsgAt":1700000000})",
       full},
      {R"(["t1","group","Nhóm",null])", plain},
      {R"(["t1","group","Nhóm","av",true,4,1700000000])", full},
      {R"(["t1","group","Nhóm"])", "invalid length 3, expected struct RawThread with 7 elements"},
      {R"(["t1","group","Nhóm",null,false,0,null,1])", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& c : cases) expect_read<RawThread>(read_raw_thread, c.text, c.want);
}

TEST(PayloadRead, InboxItem) {
  // An empty name is valid; only an absent one is an error, as the case with nothing but `id`
  // shows.
  InboxItem hidden{"c1", "", "friend", 0, 0, "", std::nullopt, false, true};
  InboxItem full{"c1", "Lan", "friend", 2, 1700000000123, "giá?", "Lan", false, false};
  // Integer fields refuse every number written as floating point, even one with a whole value.
  // 1.7e12 equals 1700000000000 but is parsed as a floating-point number, and the error prints it
  // with ".0". By position the first three elements are enough, since the other six have defaults.
  const Case<InboxItem> cases[] = {
      {R"({"id":"c1","name":"","kind":"friend","sender":null,"system":false,"hidden":true})", hidden},
      {R"({"id":"c1","name":"Lan","kind":"friend","unread":2,"lastMsgMs":1700000000123,"text":"giá?","sender":"Lan"})",
       full},
      {R"({"id":"c1","name":"Lan","kind":"friend","lastMsgMs":1700000000123.5})",
       "invalid type: floating point `1700000000123.5`, expected i64"},
      {R"({"id":"c1","name":"Lan","kind":"friend","lastMsgMs":1.7e12})",
       "invalid type: floating point `1700000000000.0`, expected i64"},
      {R"({"id":"c1"})", "missing field `name`"},
      {R"(["c1","","friend"])", InboxItem{"c1", "", "friend", 0, 0, "", std::nullopt, false, false}},
      {R"(["c1",""])", "invalid length 2, expected struct InboxItem with 9 elements"},
  };
  for (const auto& c : cases) expect_read<InboxItem>(read_inbox_item, c.text, c.want);
}

TEST(PayloadRead, FacebookGroups) {
  // Keys the record does not know, such as `total`, are ignored. An array has no names to skip by,
  // so there each place counts.
  const Case<PageGroup> page[] = {
      {R"({"fbId":"123","name":"Chợ","url":"https://www.facebook.com/groups/123/","total":40})",
       PageGroup{"123", "Chợ", "https://www.facebook.com/groups/123/", std::nullopt}},
      {R"(["123","Chợ","u","Công khai 3,6K"])", PageGroup{"123", "Chợ", "u", "Công khai 3,6K"}},
      {R"(["123","Chợ"])", "invalid length 2, expected struct PageGroup with 4 elements"},
  };
  for (const auto& c : page) expect_read<PageGroup>(read_page_group, c.text, c.want);

  // Privacy, members and joined are empty when unknown, which keeps "not joined" apart from "not
  // known".
  FoundGroup bare{"123", "Chợ", "u", std::nullopt, std::nullopt, std::nullopt};
  // Keys may come in any order: the full case has `members` before `privacy`, while the record
  // holds privacy first. Member counts are kept as the page's text, such as "3,6K", so the number
  // 3600 is refused and not converted.
  const Case<FoundGroup> found[] = {
      {R"({"fbId":"123","name":"Chợ","url":"u","pending":false,"meta":"x"})", bare},
      {R"({"fbId":"123","name":"Chợ","url":"u","members":"3,6K","privacy":"public","joined":true})",
       FoundGroup{"123", "Chợ", "u", "public", "3,6K", true}},
      {R"({"fbId":"123","name":"Chợ","url":"u","members":3600})",
       "invalid type: integer `3600`, expected a string"},
      {R"(["123","Chợ","u",null,null,null,1])", "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& c : found) expect_read<FoundGroup>(read_found_group, c.text, c.want);
}

TEST(PayloadWrite, FoundGroupRoundTrip) {
  FoundGroup bare{"123", "Chợ", "u", std::nullopt, std::nullopt, std::nullopt};
  // The writer keeps the order of the fields and writes empty optionals as null instead of leaving
  // them out.
  auto written = to_json(bare);
  EXPECT_EQ(runtime::dump(written),
            R"({"fbId":"123","name":"Chợ","url":"u","privacy":null,"members":null,"joined":null})");
  // The written value goes through to_sorted to become the kind of value the reader takes. The
  // nulls must read back as empty optionals for the records to be equal.
  EXPECT_EQ(read_found_group(runtime::to_sorted(written)).value(), bare);
  FoundGroup full{"1", "n", "u", "private", "1,3 triệu", false};
  // Uses joined = false, so a reader or writer that confused false with empty would fail here.
  EXPECT_EQ(read_found_group(runtime::to_sorted(to_json(full))).value(), full);
}

TEST(PayloadRead, NewJobTarget) {
  // Only id and name are required in either form; the three optional fields may be cut off the end
  // of an array. One element therefore fails at position 1, the place of the name, and six are one
  // more than the record has.
  const Case<NewJobTarget> cases[] = {
      {R"(["u1","Lan"])", NewJobTarget{"u1", "Lan", std::nullopt, std::nullopt, std::nullopt}},
      {R"({"id":"u1","name":"Lan","viaGroupId":"g","viaGroupName":"G","phone":"09"})",
       NewJobTarget{"u1", "Lan", "g", "G", "09"}},
      {R"(["u1","Lan",null,null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"(["u1"])", "invalid length 1, expected struct NewJobTarget with 5 elements"},
  };
  for (const auto& c : cases) expect_read<NewJobTarget>(read_new_job_target, c.text, c.want);
}

TEST(PayloadRead, ListsFailAsAWholeAtTheFirstBadElement) {
  // One list may mix the two forms: the first element is an object, the second an array.
  auto ok = read_raw_contacts(parse(R"([{"id":"1","kind":"friend","name":"a"},["2","group","b",null,null,false,null]])"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].kind, "group");

  // A bad second element discards the good first one. The error is the element's own message and
  // does not say which element it was.
  auto bad = read_raw_contacts(parse(R"([{"id":"1","kind":"friend","name":"a"},{"id":"2","name":"b"}])"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "missing field `kind`");

  // A list reader wants an array and gives null and an object different errors; neither passes as
  // an empty list. An empty array does, as the checks below show.
  EXPECT_EQ(read_raw_threads(parse("null")).error(), "invalid type: unit value, expected a sequence");
  EXPECT_EQ(read_inbox_items(parse("{}")).error(), "invalid type: map, expected a sequence");
  EXPECT_TRUE(read_page_groups(parse("[]")).value().empty());
  EXPECT_TRUE(read_found_groups(parse("[]")).value().empty());
  // The length is counted inside the failing element ["u2"], not in the outer list, which has two
  // elements.
  EXPECT_EQ(read_new_job_targets(parse(R"([["u1","Lan"],["u2"]])")).error(),
            "invalid length 1, expected struct NewJobTarget with 5 elements");
}

// ---- conversation export and members

TEST(PayloadRead, ExportImage) {
  // Built from the defaults and not from a full list of values, so the case also checks that each
  // field other than idx keeps its default when it is absent.
  ExportImage only_idx;
  only_idx.idx = 2;
  ExportImage full{0, "https://x/1.jpg", "blob:x", 640, 480, "cap", "img/1.jpg", "lỗi"};
  // By position the array must reach `height`, the fifth element, even if the values are null;
  // title, file and error may be left off. Four elements therefore fail at position 4, although
  // the object form needs nothing but `idx`.
  const Case<ExportImage> cases[] = {
      {R"({"idx":2})", only_idx},
      {R"({"idx":0,"url":"https://x/1.jpg","blob":"blob:x","width":640,"height":480,"title":"cap","file":"img/1.jpg","error":"lỗi"})",
       full},
      {R"({"url":"u"})", "missing field `idx`"},
      {R"([2,null,null,null,null])", only_idx},
      {R"([2,null,null,null])", "invalid length 4, expected struct ExportImage with 8 elements"},
  };
  for (const auto& c : cases) expect_read<ExportImage>(read_export_image, c.text, c.want);
}

TEST(PayloadRead, ExportMessage) {
  // Only the three required fields are set, and everything else stays at its default. The photo
  // case below starts from a copy, so it states only what differs.
  ExportMessage minimal;
  minimal.msg_id = "100";
  minimal.sender = "Tôi";
  minimal.kind = "text";
  ExportMessage photo = minimal;
  photo.ts = 1700000000123;
  photo.kind = "photo";
  photo.me = true;
  photo.images = {ExportImage{0, "u", std::nullopt, std::nullopt, std::nullopt, "", std::nullopt, std::nullopt}};
  // Goes through the same parser as the case text, so both sides hold the same kind of value.
  photo.extra = parse(R"({"b":1,"a":2})");
  // `ts` and `extra` take null as absent, whereas `text` and `images` have defaults but refuse
  // null. An error inside an image comes through unchanged, as `idx` shows. For ["100"] the length
  // is 2 and not 1, because position 1 has a default and position 2 is the first that does not.
  // Seven elements are enough, as `kind` is the last one required.
  const Case<ExportMessage> cases[] = {
      {R"({"msgId":"100","sender":"Tôi","kind":"text"})", minimal},
      {R"({"msgId":"100","sender":"Tôi","kind":"text","ts":null,"extra":null})", minimal},
      {R"({"msgId":"100","sender":"Tôi","kind":"photo","ts":1700000000123,"me":true,"images":[{"idx":0,"url":"u"}],"extra":{"b":1,"a":2}})",
       photo},
      {R"({"msgId":"100","sender":"Tôi","kind":"text","ts":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"msgId":"100","sender":"Tôi","kind":"text","text":null})", "invalid type: unit value, expected a string"},
      {R"({"msgId":"100","sender":"Tôi","kind":"text","images":null})", "invalid type: unit value, expected a sequence"},
      {R"({"msgId":"100","sender":"Tôi","kind":"text","images":[{}]})", "missing field `idx`"},
      {R"(["100",null,null,null,"Tôi",false,"text"])", minimal},
      {R"(["100",null,null,null,"Tôi",false])", "invalid length 6, expected struct ExportMessage with 10 elements"},
      {R"(["100"])", "invalid length 2, expected struct ExportMessage with 10 elements"},
      {R"(["100",null,null,null,"Tôi",false,"text","",[],null,1])",
       "invalid length 11, expected fewer elements in array"},
  };
  for (const auto& c : cases) expect_read<ExportMessage>(read_export_message, c.text, c.want);
}

TEST(PayloadRead, BridgeExport) {
  // The reply carries `opened`, which the record has no field for, and a null `me`, which reads as
  // empty.
  auto ok = read_bridge_export(parse(
      R"({"name":"Lan","me":null,"loaded":3,"opened":true,"messages":[{"msgId":"1","sender":"Lan","kind":"text"}]})"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->name, "Lan");
  EXPECT_FALSE(ok->me.has_value());
  EXPECT_EQ(ok->loaded, 3);
  ASSERT_EQ(ok->messages.size(), 1u);

  // `loaded` is required even when there are no messages. In the second case two good messages
  // come before a bad one, and the whole export is refused with that message's error, so no
  // partial conversation is returned. By position all four elements must be there, with `me` as
  // null if it is empty.
  const Case<BridgeExport> cases[] = {
      {R"({"name":"Lan","messages":[]})", "missing field `loaded`"},
      {R"({"name":"Lan","loaded":3,"messages":[{"msgId":"1","sender":"a","kind":"text"},{"msgId":"2","sender":"a","kind":"text"},{"msgId":"3","kind":"text"}]})",
       "missing field `sender`"},
      {R"(["Lan","Tôi",0,[]])", BridgeExport{"Lan", "Tôi", 0, {}}},
      {R"(["Lan",null,0])", "invalid length 3, expected struct BridgeExport with 4 elements"},
      {"null", "invalid type: unit value, expected struct BridgeExport"},
  };
  for (const auto& c : cases) expect_read<BridgeExport>(read_bridge_export, c.text, c.want);
}

TEST(PayloadRead, GroupMembers) {
  // No field of a member is required, so an empty object must equal a default record.
  GroupMember empty;
  // With only uid and name given, the role becomes "member" and both flags are false. Seven
  // elements are one too many for the six fields.
  const Case<GroupMember> members[] = {
      {"{}", empty},
      {R"(["123","Hùng"])", GroupMember{"123", "Hùng", std::nullopt, "member", false, false}},
      {R"({"uid":"1","name":"A","avatar":"av","role":"owner","me":true,"isFriend":true})",
       GroupMember{"1", "A", "av", "owner", true, true}},
      {R"([null,"",null,"member",false,false,1])", "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& c : members) expect_read<GroupMember>(read_group_member, c.text, c.want);

  // Every field has a default, and a null `total` counts as absent, so an empty reply is valid
  // while null in place of the object is not. `opened`, `name` and `me` are ignored. `memberIds`
  // may name more people than `members` describes: in the full case "2" has an id but no record.
  // Ids must be strings, so the number 2 fails the whole reply.
  const Case<BridgeMembers> replies[] = {
      {"{}", BridgeMembers{}},
      {R"({"total":null,"opened":true,"name":"G","me":"x"})", BridgeMembers{}},
      {R"({"groupId":"g","total":120,"restricted":true,"members":[{"uid":"1","name":"A"}],"memberIds":["1","2"],"friendIds":["2"]})",
       BridgeMembers{"g", 120, true, {GroupMember{"1", "A", std::nullopt, "member", false, false}}, {"1", "2"}, {"2"}}},
      {R"({"memberIds":["1",2]})", "invalid type: integer `2`, expected a string"},
      {"null", "invalid type: unit value, expected struct BridgeMembers"},
  };
  for (const auto& c : replies) expect_read<BridgeMembers>(read_bridge_members, c.text, c.want);
}

TEST(PayloadWrite, GroupMember) {
  // `avatar` is written as null when empty, and `isFriend` is the key for the last flag.
  EXPECT_EQ(runtime::dump(to_json(GroupMember{"1", "A", std::nullopt, "admin", false, true})),
            R"({"uid":"1","name":"A","avatar":null,"role":"admin","me":false,"isFriend":true})");
}

} // namespace
