// Templates, auto-reply rules, the log, notes, overrides and the seeding of
// the built-in defaults.
#include "fixture.hpp"

using namespace dbtest;

namespace {

// Wraps the two seeding calls so a test can compare a plain row count. The fixture it derives from
// supplies what the helpers and tests run on, such as conn.
class TemplatesTest : public DbTest {
 protected:
  // A failed seeding is recorded with its error text and comes back as -1, a value that no
  // expected count here equals. A test that wants the failure itself must call
  // db::seed_default_templates directly, since this helper would mark the test as failed.
  std::int64_t seed_templates(const std::string& acc) {
    auto r = db::seed_default_templates(conn, acc, db::DEFAULT_TEMPLATES);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : -1;
  }
  std::int64_t seed_rules(const std::string& acc) {
    auto r = db::seed_default_auto_replies(conn, acc, db::DEFAULT_AUTO_REPLIES);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : -1;
  }
};

// Compares bytes, not characters, so a needle may be UTF-8 spelled out in hex escapes.
bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != hay.npos; }

} // namespace

TEST(Defaults, KeepTheirExactTexts) {
  // The sizes are asserted, not just expected: the fixed indexes below would run past the end of a
  // shorter table.
  ASSERT_EQ(db::DEFAULT_TEMPLATES.size(), 10u);
  ASSERT_EQ(db::DEFAULT_AUTO_REPLIES.size(), 9u);
  EXPECT_EQ(db::DEFAULT_TEMPLATES[0].name, "01 Chào hỏi làm quen");
  EXPECT_EQ(db::DEFAULT_TEMPLATES[4].name, "05 Nhắc đơn hàng / thanh toán");
  EXPECT_EQ(db::DEFAULT_TEMPLATES[9].name, "10 Thông báo nhóm");
  EXPECT_TRUE(contains(db::DEFAULT_TEMPLATES[6].text, "{name}! \xF0\x9F\x8E\x82 Shop chúc"));
  EXPECT_TRUE(contains(db::DEFAULT_TEMPLATES[9].text, "{name} \xF0\x9F\x91\x8B Hôm nay {weekday} {date}"));
  EXPECT_TRUE(contains(db::DEFAULT_TEMPLATES[9].text, "mọi người: \xE2\x80\xA6 Ai có"));
  EXPECT_TRUE(db::DEFAULT_TEMPLATES[2].text.ends_with("nhắn em giữ hàng."));
  EXPECT_TRUE(db::DEFAULT_TEMPLATES[0].text.starts_with("{Chào|Xin chào|Hi} {name}, em là"));
  EXPECT_EQ(db::DEFAULT_AUTO_REPLIES[0].keywords, "chào, xin chào, hello, hi, alo");
  // The literal is split after \x93 because a hex escape swallows every hex digit that follows it;
  // unsplit, the 3 of "3 ngày" would become part of the escape. The same goes for "21h" below,
  // while a space ends the escape by itself.
  EXPECT_TRUE(contains(db::DEFAULT_AUTO_REPLIES[2].reply, "tỉnh xa 2\xE2\x80\x93" "3 ngày"));
  EXPECT_TRUE(contains(db::DEFAULT_AUTO_REPLIES[3].reply, "Mở cửa 8h\xE2\x80\x93" "21h"));
  EXPECT_TRUE(contains(db::DEFAULT_AUTO_REPLIES[5].reply, "[điền STK] \xE2\x80\x93 [tên ngân hàng]"));
  // Joining one column of the whole table into a string checks values, order and count in a single
  // comparison. Each value is followed by a space, hence the trailing space in the expected texts.
  std::string cooldowns, modes;
  for (const auto& r : db::DEFAULT_AUTO_REPLIES) {
    cooldowns += std::to_string(r.cooldown_secs) + " ";
    modes += std::string(r.match_mode) + "/" + std::string(r.scope) + " ";
    // Vietnamese text as NFC, as it is typed.
    EXPECT_FALSE(contains(r.reply, "\xCC\x81")) << r.reply;
  }
  EXPECT_EQ(cooldowns, "1800 1800 1800 3600 3600 3600 1800 3600 3600 ");
  EXPECT_EQ(modes, "starts/friend contains/friend contains/friend contains/friend contains/friend "
                   "contains/friend contains/friend contains/friend contains/friend ");
}

TEST_F(TemplatesTest, SeedingGivesTheDefaultsOnce) {
  // A fixed clock makes the exact timestamps below predictable.
  clock.set_secs(5000);
  EXPECT_EQ(seed_templates("a1"), 10);
  EXPECT_EQ(seed_rules("a1"), 9);
  auto ts = db::list_templates(conn, "a1");
  ASSERT_TRUE(ts);
  ASSERT_EQ(ts->size(), 10u);
  // All ten templates carry the same timestamps, so time cannot give their order, yet they must be
  // listed in the order of the defaults table.
  for (std::size_t i = 0; i < ts->size(); ++i) {
    const auto& t = (*ts)[i];
    EXPECT_EQ(t.name, db::DEFAULT_TEMPLATES[i].name);
    EXPECT_EQ(t.text, db::DEFAULT_TEMPLATES[i].text);
    EXPECT_EQ(t.account_id, "a1");
    EXPECT_TRUE(t.images.empty());
    EXPECT_FALSE(t.split_images);
    EXPECT_EQ(t.created_at, 5000);
    EXPECT_EQ(t.updated_at, 5000);
    // 36 characters is the text form of a UUID, grouped 8-4-4-4-12. Index 14 starts the third
    // group (8+1+4+1), where the version digit stands.
    EXPECT_EQ(t.id.size(), 36u);
    EXPECT_EQ(t.id[14], '4');
  }
  auto rs = db::list_auto_replies(conn, "a1");
  ASSERT_TRUE(rs);
  ASSERT_EQ(rs->size(), 9u);
  for (std::size_t i = 0; i < rs->size(); ++i) {
    const auto& r = (*rs)[i];
    EXPECT_EQ(r.keywords, db::DEFAULT_AUTO_REPLIES[i].keywords);
    EXPECT_EQ(r.reply, db::DEFAULT_AUTO_REPLIES[i].reply);
    EXPECT_EQ(r.cooldown_secs, db::DEFAULT_AUTO_REPLIES[i].cooldown_secs);
    EXPECT_TRUE(r.enabled);
    // Rules are created one second apart, in table order: the first at 5000, the ninth at 5008.
    // Only created_at is staggered; updated_at is the same for all.
    EXPECT_EQ(r.created_at, 5000 + static_cast<std::int64_t>(i));
    EXPECT_EQ(r.updated_at, 5000);
  }
  // Templates and rules have separate flags, and each key ends in the account id, so one account's
  // seeding does not mark another's.
  EXPECT_EQ(rows(conn, "SELECT key, value FROM kv ORDER BY key"),
            (std::vector<std::string>{"auto_replies_seeded:a1|1", "templates_seeded:a1|1"}));

  // Again: nothing, even after the user deleted everything.
  EXPECT_EQ(seed_templates("a1"), 0);
  EXPECT_EQ(seed_rules("a1"), 0);
  // Only the rows go; the flags in kv stay, and they alone stop the defaults from coming back.
  sql(conn, "DELETE FROM templates; DELETE FROM auto_replies");
  EXPECT_EQ(seed_templates("a1"), 0);
  EXPECT_EQ(seed_rules("a1"), 0);
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM templates"), "0");
}

// What counts is that the key exists: an empty value or "0" blocks seeding just as "1" does.
TEST_F(TemplatesTest, AnyFlagValueCountsAsSeeded) {
  for (std::string v : {"", "0", "yes"}) {
    // Clearing kv first leaves the value under test as the only flag in each round.
    sql(conn, "DELETE FROM kv");
    sql(conn, "INSERT INTO kv VALUES('templates_seeded:a1', '" + v + "'), ('auto_replies_seeded:a1', '" + v + "')");
    EXPECT_EQ(seed_templates("a1"), 0);
    EXPECT_EQ(seed_rules("a1"), 0);
  }
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM templates"), "0");
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM auto_replies"), "0");
}

// One existing template is enough to skip all ten defaults. The call returns 0 but still writes
// the flag, so deleting that template later does not bring the defaults in.
TEST_F(TemplatesTest, AnAccountWithItsOwnRowsGetsOnlyTheFlag) {
  records::Template t{"mine", "a1", "Của tôi", "x", {}, false, 1, 1};
  ASSERT_TRUE(db::save_template(conn, t));
  EXPECT_EQ(seed_templates("a1"), 0);
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM templates"), "1");
  EXPECT_EQ(one(conn, "SELECT value FROM kv WHERE key = 'templates_seeded:a1'"), "1");
  // The rules of the same account are still seeded.
  EXPECT_EQ(seed_rules("a1"), 9);
}

TEST_F(TemplatesTest, AFailedSeedingWritesNoFlag) {
  // The trigger lets four inserts through and aborts the fifth, when the table already holds 4
  // rows.
  sql(conn, "CREATE TRIGGER no_fifth BEFORE INSERT ON templates WHEN (SELECT COUNT(*) FROM templates) = 4 "
            "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto r = db::seed_default_templates(conn, "a1", db::DEFAULT_TEMPLATES);
  ASSERT_FALSE(r);
  // The message given to RAISE reaches the caller unchanged.
  EXPECT_EQ(r.error(), "disk full");
  // ABORT undoes only the failing insert. The four rows before it remain, so the seeding is not
  // all-or-nothing.
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM templates"), "4");
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM kv"), "0");
  // Inserts would work again now, but the four leftover rows count as the account's own, so the
  // retry adds nothing and just sets the flag.
  sql(conn, "DROP TRIGGER no_fifth");
  EXPECT_EQ(seed_templates("a1"), 0); // partial stays partial, flag now written
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM kv"), "1");
}

TEST_F(TemplatesTest, SaveTemplateUpdatesAllButCreationAndOwner) {
  records::Template t{"t1", "a1", "Tên", "Nội dung", {"/a.png"}, true, 100, 100};
  ASSERT_TRUE(db::save_template(conn, t));
  auto got = db::get_template(conn, "a1", "t1");
  // Two levels are checked: the outer result says the query worked, the inner optional that a row
  // was found. A missing row is not an error.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, t);
  // Same id, but another owner and creation time. Both must be ignored: the row stays with a1 and
  // keeps 100 rather than 999, while updated_at moves to 200.
  records::Template upd{"t1", "a2", "Tên mới", "Mới", {}, false, 999, 200};
  ASSERT_TRUE(db::save_template(conn, upd));
  got = db::get_template(conn, "a1", "t1");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, (records::Template{"t1", "a1", "Tên mới", "Mới", {}, false, 100, 200}));
  // Another account's template is never returned.
  EXPECT_FALSE(*db::get_template(conn, "a2", "t1"));
  // An images column that cannot be parsed reads as an empty list, so the template itself stays
  // readable.
  sql(conn, "UPDATE templates SET images = 'nope'");
  EXPECT_TRUE((*db::get_template(conn, "a1", "t1"))->images.empty());
}

TEST_F(TemplatesTest, SaveAutoReplyKeepsOwnerAndCreation) {
  records::AutoReply r{"r1", "a1", "giá", "exact", "group", "Dạ", 60, false, 10, 10};
  ASSERT_TRUE(db::save_auto_reply(conn, r));
  EXPECT_EQ(**db::get_auto_reply(conn, "a1", "r1"), r);
  // The second save hits the same id with owner a9 and creation time 77; neither may replace a1
  // and 10, though all other fields change.
  records::AutoReply u{"r1", "a9", "ship", "starts", "all", "Ok", 0, true, 77, 20};
  ASSERT_TRUE(db::save_auto_reply(conn, u));
  EXPECT_EQ(**db::get_auto_reply(conn, "a1", "r1"),
            (records::AutoReply{"r1", "a1", "ship", "starts", "all", "Ok", 0, true, 10, 20}));
  EXPECT_FALSE(*db::get_auto_reply(conn, "a9", "r1"));
  // The flag is read as zero or non-zero, so a stored 5 means enabled.
  sql(conn, "UPDATE auto_replies SET enabled = 5");
  EXPECT_TRUE((*db::get_auto_reply(conn, "a1", "r1"))->enabled);
}

TEST_F(TemplatesTest, LogListsTheNewestUpToTheLimit) {
  for (int i = 1; i <= 10; ++i)
    sql(conn, "INSERT INTO auto_reply_log(account_id, target_id, target_name, rule_id, incoming, reply, error, at) "
              "VALUES('a1', 't', 'T', 'r', 'in', 'out', " + std::string(i == 10 ? "'lỗi'" : "NULL") + ", " +
              std::to_string(i * 100) + ")");
  // This row of another account is the newest of all; without the account filter it would come
  // first and push out the entry at 800.
  sql(conn, "INSERT INTO auto_reply_log(account_id, target_id, target_name, rule_id, incoming, reply, at) "
            "VALUES('a2', 't', 'T', 'r', 'in', 'out', 5000)");
  auto log = db::list_auto_reply_log(conn, "a1", 3);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 3u);
  // Id 10 relies on the table being empty at the start, with ids counted up from 1. The limit of 3
  // then leaves the entries at 1000, 900 and 800.
  EXPECT_EQ((*log)[0], (records::AutoReplyLog{10, "a1", "t", "T", "r", "in", "out", "lỗi", 1000}));
  EXPECT_EQ((*log)[1].at, 900);
  // A NULL error reads as absent, not as an empty text.
  EXPECT_FALSE((*log)[1].error);
  EXPECT_EQ((*log)[2].at, 800);
}

TEST_F(TemplatesTest, NotesStoreAsGivenAndBlankDeletes) {
  EXPECT_EQ(*db::get_thread_note(conn, "a1", "t1"), std::nullopt);
  clock.set_secs(50);
  // The spaces around the text must survive: blankness is tested on the whole note, but the note
  // is not trimmed for storage.
  ASSERT_TRUE(db::save_thread_note(conn, "a1", "t1", " ghi chú "));
  EXPECT_EQ(*db::get_thread_note(conn, "a1", "t1"), std::optional<std::string>(" ghi chú "));
  clock.set_secs(60);
  ASSERT_TRUE(db::save_thread_note(conn, "a1", "t1", "mới"));
  // A second save replaces the text and takes the time from the clock, leaving one row for the
  // thread.
  EXPECT_EQ(one(conn, "SELECT text, updated_at FROM thread_notes"), "mới|60");
  // U+3000, the ideographic space, is included because the blank test has to go beyond ASCII white
  // space.
  ASSERT_TRUE(db::save_thread_note(conn, "a1", "t1", " \t\r\n\u3000"));
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM thread_notes"), "0");
  // A zero-width space is not white space: stored.
  ASSERT_TRUE(db::save_thread_note(conn, "a1", "t1", "\u200b"));
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM thread_notes"), "1");
}

TEST_F(TemplatesTest, ThreadOverridesReadNewestFirst) {
  // The times 10 and 30 run against insertion order, so a list in insertion order would fail. The
  // a2 row shares target t1 to show that account and target together form the lookup key.
  sql(conn, "INSERT INTO thread_autoreply VALUES('a1', 't1', 'Lan', 'on', 'template', 'x', 10), "
            "('a1', 't2', 'Hà', 'off', '', '', 30), ('a2', 't1', 'Z', 'on', 'rule', 'r', 20)");
  auto list = db::list_thread_autoreply(conn, "a1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (records::ThreadAutoreply{"a1", "t2", "Hà", "off", "", "", 30}));
  EXPECT_EQ((*list)[1].target_id, "t1");
  auto one_row = db::get_thread_autoreply(conn, "a2", "t1");
  ASSERT_TRUE(one_row && *one_row);
  EXPECT_EQ((*one_row)->ref_id, "r");
  // Thread t2 exists, but only under a1.
  EXPECT_FALSE(*db::get_thread_autoreply(conn, "a2", "t2"));
}

TEST_F(TemplatesTest, LegacyTemplateWithoutAccountReadsWithEmptyOwner) {
  // The insert leaves account_id out, as in a row that has no owner.
  sql(conn, "INSERT INTO templates(id, name, text, created_at, updated_at) VALUES('t', 'n', 'x', 1, 1)");
  auto r = db::guard([&] {
    // template_from_row gets nothing but the statement, so the select takes its columns from
    // TEMPLATE_COLUMNS; the two must agree.
    db::Stmt s(conn, "SELECT " + std::string(db::TEMPLATE_COLUMNS) + " FROM templates");
    EXPECT_TRUE(s.step());
    return db::take(db::template_from_row(s));
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->account_id, "");
}
