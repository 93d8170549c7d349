// The UI's list of per-conversation auto-reply overrides and their labels.
#include <gtest/gtest.h>

#include "db/sqlite.hpp"
#include "db/templates.hpp"
#include "records/rows.hpp"
#include "thread_ui/thread_ui.hpp"
#include "unit/lib/fixture.hpp"

namespace {

using runtime::json;

// Seeds one template, two rules and seven overrides straight into the database, then reads them
// through the command the UI uses. Each override stands for one case of the label or of the
// selection.
class ThreadAutoreplyList : public ::testing::Test {
 protected:
  void SetUp() override {
    state->with_db([&](db::Connection& c) {
      records::Template t;
      t.id = "t1";
      t.account_id = "a1";
      t.name = "Chào khách";
      t.text = "x";
      { auto r = db::save_template(c, t); ASSERT_TRUE(r) << r.error(); }
      records::AutoReply r;
      r.id = "r1";
      r.account_id = "a1";
      // Commas and newlines both separate keywords, and the blank entry between two commas is
      // dropped. That leaves four, of which the label shows the first three: "giá, ship, địa chỉ".
      r.keywords = "giá, ship\nđịa chỉ,  , mở cửa";
      // One character over the label's limit of 40, so it is cut and gets an ellipsis; the
      // 40-character reply of `r2` below stays whole.
      r.reply = std::string(41, 'x');
      ASSERT_TRUE(db::save_auto_reply(c, r));
      records::AutoReply r40;
      r40.id = "r2";
      r40.account_id = "a1";
      r40.keywords = "a";
      r40.reply = std::string(40, 'y');
      ASSERT_TRUE(db::save_auto_reply(c, r40));
      auto put = [&](const char* target, const char* mode, const char* source, const char* ref, int at,
                     const char* account = "a1") {
        ASSERT_TRUE(db::guard([&] {
          db::Stmt st(c,
                      "INSERT INTO thread_autoreply(account_id, target_id, target_name, mode, source, ref_id, "
                      "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
          st.bind(1, account).bind(2, target).bind(3, std::string("Tên ") + target).bind(4, mode);
          st.bind(5, source).bind(6, ref).bind(7, at);
          st.run();
        }));
      };
      // The times are not in insertion order, so the expected order c2, c3, c1, c4, c5, c6 can
      // only come from sorting. "gone" matches no saved row. c7 has the latest time but another
      // account, so it would head the list if the account were not filtered.
      put("c1", "on", "template", "t1", 10);
      put("c2", "on", "rule", "r1", 30);
      put("c3", "off", "template", "t1", 20);
      put("c4", "on", "template", "gone", 5);
      put("c5", "on", "rule", "gone", 4);
      put("c6", "on", "rule", "r2", 3);
      put("c7", "on", "rule", "r1", 99, "other");
    });
  }
  // Must stay declared before `state`, which is built from it and is destroyed first.
  libtest::Env env;
  std::shared_ptr<app::AppState> state = env.make_state();
};

TEST_F(ThreadAutoreplyList, NewestFirstWithLabelsOnlyForOn) {
  auto r = libtest::call(*state, "list_thread_autoreply", json{{"accountId", "a1"}});
  ASSERT_TRUE(r.answer) << r.answer.error();
  const std::string x40(40, 'x'), y40(40, 'y');
  // c3 points at an existing template and still has an empty label, because its mode is off. For
  // c4 and c5 the source decides which "deleted" text is shown.
  EXPECT_EQ(*r.answer,
            R"([{"targetId":"c2","targetName":"Tên c2","mode":"on","label":"luật \"giá, ship, địa chỉ → )" + x40 +
                R"(…\"","updatedAt":30},)"
                R"({"targetId":"c3","targetName":"Tên c3","mode":"off","label":"","updatedAt":20},)"
                R"({"targetId":"c1","targetName":"Tên c1","mode":"on","label":"mẫu \"Chào khách\"","updatedAt":10},)"
                R"({"targetId":"c4","targetName":"Tên c4","mode":"on","label":"mẫu đã xoá","updatedAt":5},)"
                R"({"targetId":"c5","targetName":"Tên c5","mode":"on","label":"luật đã xoá","updatedAt":4},)"
                R"({"targetId":"c6","targetName":"Tên c6","mode":"on","label":"luật \"a → )" + y40 +
                R"(\"","updatedAt":3}])");
}

// An account without overrides, even an unknown one, gives an empty list; only a missing key is an
// error.
TEST_F(ThreadAutoreplyList, UnknownAccountIsEmptyAndMissingIdIsRefused) {
  EXPECT_EQ(*libtest::call(*state, "list_thread_autoreply", json{{"accountId", "zz"}}).answer, "[]");
  EXPECT_EQ(libtest::call(*state, "list_thread_autoreply", json::object()).answer.error(),
            "invalid args `accountId` for command `list_thread_autoreply`: command list_thread_autoreply missing "
            "required key accountId");
}

// "ạ" takes three bytes in UTF-8, so the reply is 41 characters but 123 bytes. A cut at 40 bytes
// would fall inside the 14th character; the expected text keeps 40 whole ones. The space in "xin
// chào" does not split the keyword.
TEST(JoinLabels, CountsCharactersNotBytes) {
  records::AutoReply r;
  r.keywords = "xin chào";
  for (int i = 0; i < 41; ++i) r.reply += "ạ";
  std::string expect = "xin chào → ";
  for (int i = 0; i < 40; ++i) expect += "ạ";
  EXPECT_EQ(thread_ui::join_labels(r), expect + "…");
}

} // namespace
