// Contact and tag queries.
#include "fixture.hpp"

using namespace dbtest;

namespace {

// The account is fixed to "a1", the one the fixture's helpers query. Source, raw and last message
// time stay unset unless a test fills them.
records::Contact contact(std::string id, std::string name, std::string kind = "friend") {
  records::Contact c;
  c.account_id = "a1";
  c.id = std::move(id);
  c.kind = std::move(kind);
  c.name = std::move(name);
  return c;
}

// Leaving last empty stands for a conversation whose last message time is unknown.
records::RawThread thread(std::string id, bool pinned, std::int64_t unread,
                          std::optional<std::int64_t> last) {
  records::RawThread t;
  t.id = std::move(id);
  t.kind = "friend";
  t.name = "Luồng " + t.id;
  t.pinned = pinned;
  t.unread = unread;
  t.last_msg_at = last;
  return t;
}

class ContactsTest : public DbTest {
 protected:
  // EXPECT is used because fatal assertions need a void function. A failed query therefore yields
  // an empty list, and tests should check the size before they index into it.
  std::vector<records::Contact> list(std::optional<std::string> kind = std::nullopt) {
    auto r = db::list_contacts(conn, "a1", kind);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<records::Contact>{};
  }
  std::vector<std::string> names(std::optional<std::string> kind = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& c : list(kind)) out.push_back(c.name);
    return out;
  }
  // Stands for a full sync: contacts of a1 that are not in cs lose their row. The returned count
  // must equal the number of contacts passed in.
  void replace(const std::vector<records::Contact>& cs) {
    auto r = db::replace_contacts(conn, "a1", cs);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, static_cast<std::int64_t>(cs.size()));
  }
};

} // namespace

TEST_F(ContactsTest, ReplaceAndListRoundTrip) {
  auto full = contact("c1", "Lan", "group");
  full.avatar = "http://x/a.jpg";
  full.source = "dom";
  full.hidden = true;
  // The keys are out of order on purpose: the comparison below holds only if the text comes back
  // as stored and is not parsed and written anew.
  full.raw = R"({"b":[1,2],"a":"x"})";
  full.pinned = true;
  full.unread = 4;
  full.last_msg_at = 1234;
  clock.set_secs(777);
  replace({full, contact("c2", "Bình")});
  // updated_at is taken from the clock at the time of the sync and read by SQL here.
  EXPECT_EQ(one(conn, "SELECT updated_at FROM contacts WHERE id = 'c1'"), "777");
  auto got = list();
  ASSERT_EQ(got.size(), 2u);
  // "Bình" sorts before "Lan", so the full record is second although it was passed first.
  EXPECT_EQ(got[1], full);
  EXPECT_EQ(got[0].name, "Bình");
  EXPECT_FALSE(got[0].raw);
  EXPECT_TRUE(got[0].tags.empty());
  EXPECT_EQ(names(std::string("group")), (std::vector<std::string>{"Lan"}));
  EXPECT_EQ(names(std::string("friend")), (std::vector<std::string>{"Bình"}));
}

TEST_F(ContactsTest, RawTextThatIsNotJsonReadsAsAbsent) {
  replace({contact("c1", "A")});
  // Surrounding whitespace and bare values such as "null" are valid JSON and kept. Broken text,
  // text after the value and the empty string are not.
  struct Case {
    std::string stored;
    bool kept;
  } cases[] = {{"{\"a\":1}", true}, {" \t\r\n[1] \n", true}, {"\"s\"", true}, {"null", true},
               {"{bad", false},     {"[1] x", false},        {"", false}};
  for (const auto& c : cases) {
    {
      auto r = db::guard([&] {
        // Writes the column directly to plant texts of any shape. There is no WHERE because the
        // table holds a single contact.
        db::Stmt s(conn, "UPDATE contacts SET raw = ?1");
        s.bind(1, c.stored);
        s.run();
      });
      ASSERT_TRUE(r);
    }
    auto got = list();
    // Bad raw text costs only that field: the contact itself is still listed.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw.has_value(), c.kept) << c.stored;
    if (c.kept) {
      EXPECT_EQ(*got[0].raw, c.stored);
    }
  }
}

TEST_F(ContactsTest, NamesSortWithAsciiCaseFolding) {
  replace({contact("1", "Đức"), contact("2", "an"), contact("3", "Bảo"), contact("4", "An"),
           contact("5", "zed")});
  auto got = names();
  ASSERT_EQ(got.size(), 5u);
  // Folding covers ASCII letters only. "Đ" starts with a byte above every ASCII letter, so the
  // name lands after "zed".
  EXPECT_EQ(got.back(), "Đức");
  // Without folding, "Bảo" would come before "an" and sit at index 1.
  EXPECT_EQ(got[2], "Bảo");
  EXPECT_EQ(got[3], "zed");
  // "an" and "An" are equal under folding, so either order is accepted.
  EXPECT_TRUE((got[0] == "an" && got[1] == "An") || (got[0] == "An" && got[1] == "an"));
}

TEST_F(ContactsTest, TagsComeBackSortedAndSurviveAResync) {
  replace({contact("c1", "A"), contact("c2", "B")});
  auto added_b = db::set_contact_tag(conn, "a1", {"c1"}, "b", true);
  ASSERT_TRUE(added_b);
  EXPECT_EQ(*added_b, 1);
  ASSERT_TRUE(db::set_contact_tag(conn, "a1", {"c1"}, "a", true));
  ASSERT_TRUE(db::set_contact_tag(conn, "a1", {"c1"}, "", true));
  ASSERT_TRUE(db::set_contact_tag(conn, "a1", {"c1"}, "Ă", true));
  auto got = list();
  // Tags sort by bytes, not by the order they were added: the empty tag is a valid one and comes
  // first, "Ă" comes after "b".
  EXPECT_EQ(got[0].tags, (std::vector<std::string>{"", "a", "b", "Ă"}));
  EXPECT_TRUE(got[1].tags.empty());
  EXPECT_EQ(*db::contact_tags(conn, "a1", "c1"), (std::vector<std::string>{"", "a", "b", "Ă"}));

  // A sync that drops c1 keeps its tags; a later sync brings them back.
  replace({contact("c2", "B")});
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM contact_tags"), "4");
  replace({contact("c1", "A"), contact("c2", "B")});
  // Tags live in their own table under account and contact id, which is why replacing the contact
  // rows does not touch them.
  EXPECT_EQ(list()[0].tags.size(), 4u);
}

TEST_F(ContactsTest, TagSetterCountsRowsActuallyChanged) {
  replace({contact("c1", "A"), contact("c2", "B"), contact("c3", "C")});
  ASSERT_TRUE(db::set_contact_tag(conn, "a1", {"c1", "c2"}, "vip", true));
  auto n = db::set_contact_tag(conn, "a1", {"c1", "c2", "c3"}, "vip", true);
  ASSERT_TRUE(n);
  // c1 and c2 already carry the tag, so only the new row for c3 counts.
  EXPECT_EQ(*n, 1);
  auto none = db::set_contact_tag(conn, "a1", {"c1", "c2", "c3"}, "nobody", false);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  auto removed = db::set_contact_tag(conn, "a1", {"c1", "c3"}, "vip", false);
  ASSERT_TRUE(removed);
  // Only c1 and c3 were named, so c2 keeps its tag.
  EXPECT_EQ(*removed, 2);
  // A tag row is added even for an id without a contact.
  auto ghost = db::set_contact_tag(conn, "a1", {"ghost"}, "vip", true);
  ASSERT_TRUE(ghost);
  EXPECT_EQ(*ghost, 1);
}

TEST_F(ContactsTest, ExclusionSurvivesAResyncAndASyncThatLeavesTheContactOut) {
  replace({contact("c1", "A"), contact("c2", "B")});
  // Unlike the tag setter, this counts matches: c1 twice gives 2, "missing" gives 0 and, as the
  // next check shows, leaves no mark.
  auto n = db::set_contact_excluded(conn, "a1", {"c1", "c1", "missing"}, true);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2); // every matching run counts, changed or not
  EXPECT_EQ(*db::excluded_contact_ids(conn, "a1"), (std::unordered_set<std::string>{"c1"}));

  replace({contact("c1", "A"), contact("c2", "B")}); // the page says not excluded
  EXPECT_TRUE(*db::contact_excluded(conn, "a1", "c1"));
  auto own = contact("c2", "B");
  // A sync can set the mark but not clear it: false from the page left c1 excluded above, while
  // true adds c2 here.
  own.excluded = true;
  replace({contact("c1", "A"), own});
  EXPECT_TRUE(*db::contact_excluded(conn, "a1", "c2"));

  // A sync that does not list c1 (a hidden chat without its PIN): the row
  // goes, the mark stays, for the send and auto-reply checks too, and the
  // contact comes back excluded.
  replace({contact("c2", "B")});
  EXPECT_EQ(*db::excluded_contact_ids(conn, "a1"), (std::unordered_set<std::string>{"c1", "c2"}));
  EXPECT_TRUE(*db::contact_excluded(conn, "a1", "c1"));
  replace({contact("c1", "A"), contact("c2", "B")});
  EXPECT_TRUE(*db::contact_excluded(conn, "a1", "c1"));
  EXPECT_TRUE(*db::contact_excluded(conn, "a1", "c2"));
  EXPECT_EQ(rows(conn, "SELECT id, excluded FROM contacts ORDER BY id"), (std::vector<std::string>{"c1|1", "c2|1"}));

  // Cleared while listed, it stays cleared through the next miss.
  ASSERT_TRUE(db::set_contact_excluded(conn, "a1", {"c1"}, false));
  replace({contact("c2", "B")});
  replace({contact("c1", "A"), contact("c2", "B")});
  EXPECT_FALSE(*db::contact_excluded(conn, "a1", "c1"));
  // Marks are per account.
  EXPECT_FALSE(*db::contact_excluded(conn, "a2", "c2"));
  EXPECT_TRUE(db::excluded_contact_ids(conn, "a2")->empty());
}

// The conversation-list refresh adds a conversation the last sync missed:
// it comes back with the user's mark.
TEST_F(ContactsTest, AConversationAddedBackByTheRefreshKeepsItsExclusion) {
  replace({contact("c1", "A"), contact("c2", "B")});
  ASSERT_TRUE(db::set_contact_excluded(conn, "a1", {"c1"}, true));
  replace({contact("c2", "B")});
  // c1 has no contact row at this point, so it is inserted like c3; the stored mark alone makes
  // the difference between their excluded values.
  ASSERT_TRUE(db::upsert_threads(conn, "a1", {thread("c1", false, 2, 100), thread("c3", false, 0, 100)}));
  EXPECT_EQ(rows(conn, "SELECT id, source, excluded FROM contacts ORDER BY id"),
            (std::vector<std::string>{"c1|thread|1", "c2|NULL|0", "c3|thread|0"}));
  for (const auto& c : list()) EXPECT_EQ(c.excluded, c.id == "c1") << c.id;
}

TEST_F(ContactsTest, AFailedReplaceKeepsTheOldContacts) {
  replace({contact("old", "Cũ")});
  // Calls the query directly because the replace helper asserts success. The repeated id breaks
  // the key on the second row, and the old list must survive whole, without "X" in it.
  auto r = db::replace_contacts(conn, "a1", {contact("x", "X"), contact("x", "X again")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "UNIQUE constraint failed: contacts.account_id, contacts.id");
  EXPECT_EQ(names(), (std::vector<std::string>{"Cũ"}));
}

TEST_F(ContactsTest, ThreadRefreshUpdatesInsertsAndClearsTheRest) {
  // c1 will get an older time than it has, c2 none at all, and c3 will be missing from the
  // refresh; "new" has no row yet.
  auto a = contact("c1", "A");
  a.pinned = true;
  a.unread = 3;
  a.last_msg_at = 500;
  a.source = "dom";
  a.raw = "{}";
  auto b = contact("c2", "B");
  b.pinned = true;
  b.unread = 2;
  b.last_msg_at = 500;
  auto d = contact("c3", "D");
  d.unread = 9;
  d.last_msg_at = 500;
  replace({a, b, d});
  // Moved after the sync, so updated_at tells the rows the refresh wrote (900) from those still
  // carrying the fixture's time.
  clock.set_secs(900);
  auto n = db::upsert_threads(conn, "a1",
                              {thread("c1", false, 1, 400), thread("c2", true, 0, std::nullopt),
                               thread("new", true, 5, 800)});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 3);
  // The last message time only moves forward: c1 keeps 500 against 400, and c2 keeps 500 against
  // no value. c1 also keeps its source and raw text. c3 loses its unread count but keeps its time
  // and its old updated_at, since it was not in the refresh.
  EXPECT_EQ(rows(conn, "SELECT id, pinned, unread, COALESCE(last_msg_at, 'N'), source, COALESCE(raw, 'N'), "
                       "hidden, excluded, updated_at FROM contacts ORDER BY id"),
            (std::vector<std::string>{"c1|0|1|500|dom|{}|0|0|900", "c2|1|0|500|NULL|N|0|0|900",
                                      "c3|0|0|500|NULL|N|0|0|1700000000", "new|1|5|800|thread|N|0|0|900"}));
  ASSERT_TRUE(db::upsert_threads(conn, "a1", {thread("c1", false, 0, 600)}));
  // A later time, 600 after 500, does replace the stored one.
  EXPECT_EQ(one(conn, "SELECT last_msg_at FROM contacts WHERE id = 'c1'"), "600");

  // An empty refresh is valid and reports 0. The call above, which named only c1, had already
  // brought the other rows' flags to 0, and they stay there.
  auto empty = db::upsert_threads(conn, "a1", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0);
  EXPECT_EQ(one(conn, "SELECT SUM(pinned) + SUM(unread) FROM contacts"), "0");
}

TEST_F(ContactsTest, LookupsOfMissingRowsAreNotErrors) {
  auto c = contact("c1", "Hà");
  c.hidden = true;
  replace({c});
  // The first star opens the query result; what lies inside is an optional name or a plain bool.
  EXPECT_EQ(*db::contact_name(conn, "a1", "c1"), std::optional<std::string>("Hà"));
  EXPECT_TRUE(*db::contact_hidden(conn, "a1", "c1"));
  EXPECT_FALSE(*db::contact_excluded(conn, "a1", "c1"));
  EXPECT_EQ(*db::contact_name(conn, "a1", "zz"), std::nullopt);
  // For the flags a missing row reads as false, so the answer alone does not tell an unknown
  // contact from a visible one.
  EXPECT_FALSE(*db::contact_hidden(conn, "a1", "zz"));
  // The same contact id under another account is a different contact.
  EXPECT_FALSE(*db::contact_excluded(conn, "a2", "c1"));
  EXPECT_TRUE(db::contact_tags(conn, "a1", "zz")->empty());
}
