// The contact list written straight to JSON text against the list of rows
// written by the tree writer, on stored rows of every shape.
#include "fixture.hpp"
#include "records/write.hpp"

using namespace dbtest;

namespace {

class ContactsJsonTest : public DbTest {};

TEST_F(ContactsJsonTest, SameBytesAsTheRowsThroughTheTreeWriter) {
  // Raw texts as stored: dump form, unsorted page text, spaces, floats,
  // repeated keys, not JSON, absent; names with control characters and
  // broken UTF-8; tags on some rows; ties of the case-folded name.
  const std::vector<std::optional<std::string>> raws = {
      R"({"displayName":"Tên","isFr":1,"userId":"u1"})",
      R"({"userId":"u2","displayName":"Tên","isFr":1})",
      R"( { "a" : [ 1 , 2.5 ] } )",
      R"({"a":1,"a":2})",
      "not json",
      std::nullopt,
      "[\"\\u00e9\\/\"]",
  };
  const std::vector<std::string> names = {"An", "an", "Bình\n\"x\"", "bad \xC3 utf8", "\x01 ctl", "Zô", "AN"};
  std::vector<records::Contact> all;
  for (std::size_t i = 0; i < names.size(); ++i) {
    records::Contact c;
    c.account_id = "a1";
    c.id = "c" + std::to_string(i);
    c.kind = i % 2 ? "group" : "friend";
    c.name = names[i];
    if (i % 2) c.avatar = "https://x/" + std::to_string(i) + ".jpg";
    if (i % 3) c.source = "dom";
    c.hidden = i == 2;
    c.raw = raws[i];
    c.pinned = i == 1;
    c.unread = static_cast<std::int64_t>(i) - 3;
    if (i % 2) c.last_msg_at = 1'700'000'000 + static_cast<std::int64_t>(i);
    c.excluded = i == 4;
    all.push_back(c);
  }
  ASSERT_TRUE(db::replace_contacts(conn, "a1", all));
  sql(conn, "INSERT INTO contact_tags(account_id, contact_id, tag) VALUES"
            "('a1','c0','vip'),('a1','c0','khách quen'),('a1','c3','Ảnh \"đẹp\"'),('a2','c0','other')");
  for (const std::optional<std::string>& kind : {std::optional<std::string>{}, std::optional<std::string>{"group"},
                                                 std::optional<std::string>{"none"}}) {
    auto rows = db::list_contacts(conn, "a1", kind);
    auto text = db::list_contacts_json(conn, "a1", kind);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, runtime::dump(records::to_json_array(*rows))) << kind.value_or("all");
  }
  auto none = db::list_contacts_json(conn, "nobody", std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "[]");
}

} // namespace
