// The rule commands through the dispatcher, and the reply log's trim.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "lib/api.hpp"

namespace {

using artest::Env;
using runtime::json;

struct CmdEnv : Env {
  CmdEnv() { account("a1"); }

  // The callback writes into a local variable, so this fits only commands that answer before
  // invoke_handler returns.
  lib::Answer call(const std::string& cmd, json args) {
    std::optional<lib::Answer> got;
    lib::invoke_handler(*state, lib::Invocation{cmd, std::move(args), false, "ui"},
                        [&](lib::Answer a) { got = std::move(a); });
    EXPECT_TRUE(got.has_value()) << cmd << " answered later than a sync command should";
    return got.value_or(std::unexpected(std::string("no answer")));
  }
  // On failure it records the error and returns a null json, so the test goes on.
  json ok(const std::string& cmd, json args) {
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.has_value()) << cmd << ": " << (a ? "" : a.error());
    return a ? json::parse(*a) : json();
  }

  // Arguments that are valid as they stand; keys in extra replace the ones here, so a test names
  // only what it changes. The blanks around keywords and reply show which of the two gets trimmed.
  static json save_args(json extra = json::object()) {
    json a = {{"accountId", "a1"}, {"keywords", " giá, ship "}, {"matchMode", "contains"},
              {"scope", "friend"}, {"reply", " Dạ {name} "}};
    a.update(extra);
    return a;
  }

  // Inserts straight into the table and so goes around the trim in log_reply. That is what lets a
  // test hold 600 rows for one account.
  void insert_log(const std::string& account_id, std::int64_t at, const std::string& target = "t") {
    db([&](db::Connection& c) {
      auto r = db::guard([&] {
        db::Stmt s(c,
                   "INSERT INTO auto_reply_log(account_id, target_id, target_name, rule_id, incoming, reply, "
                   "error, at) VALUES(?1,?2,'n','r','in','out',NULL,?3)");
        s.bind(1, account_id).bind(2, target).bind(3, at);
        s.run();
      });
      ASSERT_TRUE(r) << r.error();
    });
  }
};

TEST(AutoReplyCommands, SaveChecksInOrderBeforeTouchingTheDatabase) {
  CmdEnv env;
  // The first case has three faults and gets the keyword error, the second has two and gets the
  // reply error. The order is therefore keywords, reply, then mode and scope. Keywords of only
  // separators and blanks count as none, and "Contains" fails because letter case matters.
  struct Case {
    json extra;
    std::string error;
  } cases[] = {
      {{{"keywords", " ,; \n"}, {"reply", ""}, {"matchMode", "x"}}, "Nhập ít nhất một từ khoá"},
      {{{"reply", " \n\t"}, {"matchMode", "x"}}, "Nhập nội dung trả lời"},
      {{{"matchMode", "Contains"}}, "Cách so khớp hoặc phạm vi không hợp lệ"},
      {{{"matchMode", "regex"}}, "Cách so khớp hoặc phạm vi không hợp lệ"},
      {{{"scope", "groups"}}, "Cách so khớp hoặc phạm vi không hợp lệ"},
      {{{"scope", ""}}, "Cách so khớp hoặc phạm vi không hợp lệ"},
  };
  for (const auto& c : cases) {
    auto a = env.call("save_auto_reply", CmdEnv::save_args(c.extra));
    ASSERT_FALSE(a.has_value()) << c.extra.dump();
    EXPECT_EQ(a.error(), c.error) << c.extra.dump();
  }
  // No refused save may leave a rule behind.
  EXPECT_EQ(env.ok("list_auto_replies", {{"accountId", "a1"}}), json::array());
}

TEST(AutoReplyCommands, SaveStoresTrimmedKeywordsAndDefaults) {
  CmdEnv env;
  struct Case {
    json cooldown;
    std::int64_t stored;
  } cases[] = {{nullptr, 0}, {-5, 0}, {0, 0}, {1, 1}, {600, 600}};
  // A missing or negative cooldown is stored as 0; the null case leaves the key out instead of
  // sending null. No id is given, so each of the five saves adds a rule.
  for (const auto& c : cases) {
    json extra = json::object();
    if (!c.cooldown.is_null()) extra["cooldownSecs"] = c.cooldown;
    json r = env.ok("save_auto_reply", CmdEnv::save_args(extra));
    EXPECT_EQ(r["cooldownSecs"], c.stored) << c.cooldown.dump();
    EXPECT_EQ(r["keywords"], "giá, ship");
    EXPECT_EQ(r["reply"], " Dạ {name} ") << "the reply is stored as received";
    EXPECT_EQ(r["enabled"], true);
    EXPECT_EQ(r["createdAt"], env.now());
    EXPECT_EQ(r["accountId"], "a1");
  }
  EXPECT_EQ(env.ok("list_auto_replies", {{"accountId", "a1"}}).size(), 5u);
}

TEST(AutoReplyCommands, SaveWithAnIdUpdatesOnlyThatAccountsRule) {
  CmdEnv env;
  env.account("a2");
  json first = env.ok("save_auto_reply", CmdEnv::save_args());
  const std::string id = first["id"];
  const auto created = first["createdAt"].get<std::int64_t>();
  // Moves the clock so that updatedAt and createdAt differ; without this step the checks below
  // could not tell a kept creation time from a new one.
  env.clock.advance_secs(100);

  json upd = env.ok("save_auto_reply", CmdEnv::save_args({{"id", id}, {"keywords", "ok"}, {"matchMode", "exact"},
                                                           {"enabled", false}, {"cooldownSecs", 30}}));
  EXPECT_EQ(upd["id"], id);
  EXPECT_EQ(upd["createdAt"], created);
  EXPECT_EQ(upd["updatedAt"], env.now());
  EXPECT_EQ(upd["enabled"], false);
  json list = env.ok("list_auto_replies", {{"accountId", "a1"}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], upd);

  // The same id given for another account names no rule there: a new one.
  json other = env.ok("save_auto_reply", CmdEnv::save_args({{"accountId", "a2"}, {"id", id}}));
  EXPECT_NE(other["id"], id);
  EXPECT_EQ(env.ok("list_auto_replies", {{"accountId", "a1"}})[0], upd) << "a1's rule untouched";
  // An unknown id creates a new rule with a fresh id.
  json fresh = env.ok("save_auto_reply", CmdEnv::save_args({{"id", "nope"}}));
  EXPECT_NE(fresh["id"], "nope");
  // The updated rule and the fresh one. The rule saved for a2 does not show in a1's list.
  EXPECT_EQ(env.ok("list_auto_replies", {{"accountId", "a1"}}).size(), 2u);
}

TEST(AutoReplyCommands, DeleteCountsRowsAndListKeepsCreationOrder) {
  CmdEnv env;
  // r2 is created before r1, so a list sorted by id would come out the other way round and fail.
  env.rule("a1", "r2", "b");
  env.rule("a1", "r1", "a", "exact", "all", 0, "x", false);
  json list = env.ok("list_auto_replies", {{"accountId", "a1"}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "r2");
  EXPECT_EQ(list[1]["id"], "r1") << "disabled rules are listed too";
  // The answer is the number of rows deleted, so deleting the same id again is no error and gives
  // 0.
  EXPECT_EQ(env.ok("delete_auto_reply", {{"id", "r2"}}), 1);
  EXPECT_EQ(env.ok("delete_auto_reply", {{"id", "r2"}}), 0);
  EXPECT_EQ(env.ok("list_auto_replies", {{"accountId", "a1"}}).size(), 1u);
}

TEST(AutoReplyCommands, LogLimitIsHeldWithinOneToFiveHundred) {
  CmdEnv env;
  for (int i = 0; i < 600; ++i) env.insert_log("a1", 1000 + i);
  struct Case {
    json limit;
    std::size_t rows;
  } cases[] = {{nullptr, 50}, {0, 1}, {-3, 1}, {1, 1}, {10, 10}, {500, 500}, {10000, 500}};
  // A missing limit means 50, and others are held within 1 to 500: 0 and -3 give one row, 10000
  // gives 500. The table has 600 rows, so the limit and not the data sets each count.
  for (const auto& c : cases) {
    json args = {{"accountId", "a1"}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    json rows = env.ok("auto_reply_log", args);
    EXPECT_EQ(rows.size(), c.rows) << c.limit.dump();
    // The rows run from 1000 to 1000 + 599, so whatever the limit, the first must be 1599.
    EXPECT_EQ(rows[0]["at"], 1599) << "newest first";
  }
  EXPECT_EQ(autoreply::log_limit(std::nullopt), 50);
  EXPECT_EQ(autoreply::log_limit(INT64_MIN), 1);
  EXPECT_EQ(autoreply::log_limit(INT64_MAX), 500);
}

TEST(AutoReplyLog, The501stRowRemovesOnlyThatAccountsOldest) {
  CmdEnv env;
  env.account("a2");
  // Fills a1 exactly to its limit, with times 1000 to 1499. The entry logged at 2000 is number
  // 501, so 1000 goes and 1001 becomes the oldest. A trim across accounts would have taken a2's
  // rows at 500 to 502 first.
  for (int i = 0; i < 500; ++i) env.insert_log("a1", 1000 + i);
  for (int i = 0; i < 3; ++i) env.insert_log("a2", 500 + i); // older than all of a1's

  const std::string long_text(400, 'x');
  autoreply::LogEntry e{"a1", "t9", "Tên", "r1", long_text, "Dạ", std::string("lỗi"), 2000};
  env.db([&](db::Connection& c) { ASSERT_TRUE(autoreply::log_reply(c, e)); });

  auto a1 = env.log_rows("a1");
  ASSERT_EQ(a1.size(), 500u);
  EXPECT_EQ(a1.front().at, 2000);
  // Of the 400 characters of incoming text, the log keeps the first 300.
  EXPECT_EQ(a1.front().incoming, std::string(300, 'x'));
  EXPECT_EQ(a1.front().error, std::optional<std::string>("lỗi"));
  EXPECT_EQ(a1.back().at, 1001) << "the oldest (1000) went";
  EXPECT_EQ(env.log_rows("a2").size(), 3u) << "another account's rows stay";
}

TEST(AutoReplyLog, IncomingIsCutByCharactersNotBytes) {
  CmdEnv env;
  std::string viet;
  // This letter takes several bytes in UTF-8. Of 310 letters 300 must remain, whereas a cut at 300
  // bytes would keep far fewer and could split a letter.
  for (int i = 0; i < 310; ++i) viet += "ệ";
  autoreply::LogEntry e{"a1", "t", "n", "r", viet, "x", std::nullopt, 5};
  env.db([&](db::Connection& c) { ASSERT_TRUE(autoreply::log_reply(c, e)); });
  auto rows = env.log_rows("a1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].incoming.size(), 300u * std::string("ệ").size());
  EXPECT_EQ(rows[0].error, std::nullopt);
}

} // namespace
