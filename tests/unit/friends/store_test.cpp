// The friend_requests statements: insert, status stamping, the picks of the
// campaign loop, counts and the accepted marking.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/async_test.hpp"

namespace {

using frtest::Env;

// A command's coroutine run to its end on the state's runtime.
template <class T>
T run(Env& env, asio::awaitable<T> task) {
  // An awaitable can only be moved, so the task is handed on and cannot be run a second time.
  return support::run_sync(env.rt.executor(), std::move(task));
}

TEST(Store, InsertKeepsTheFirstRowPerAccountAndUid) {
  Env env;
  auto first = env.put("r1", "sent", env.now() - 100);
  // A new id with the uid of the first row: the clash has to come from account and uid, not from
  // the id.
  auto same = Env::make("r2");
  same.uid = first.uid;
  env.state->with_db([&](db::Connection& c) {
    // A duplicate is a successful call that answers false, so callers must look at the value and
    // not only for an error.
    EXPECT_EQ(friends::insert_request(c, same), db::Result<bool>(false));
    auto other = Env::make("r3", "a2");
    other.uid = first.uid;
    EXPECT_EQ(friends::insert_request(c, other), db::Result<bool>(true));
  });
  // The whole row is compared, as a duplicate must not update any field of the first one.
  EXPECT_EQ(env.read("r1"), first);
  EXPECT_FALSE(env.exists("r2"));
}

TEST(Store, RowRoundTripsWithEveryOptionalField) {
  Env env;
  auto r = Env::make("r1");
  r.status = "failed";
  r.message = "Xin chào";
  r.error = "lỗi";
  r.sent_at = 5;
  r.recalled_at = 6;
  r.phone = "0912345678";
  env.put(r);
  EXPECT_EQ(env.read("r1"), r);
  // A value of the wrong kind where the record needs a number fails the whole list.
  env.sql("UPDATE friend_requests SET created_at = 'hôm qua' WHERE id = 'r1'");
  // SQLite stores text even in an integer column, so the update above succeeds and the wrong kind
  // shows only when the row is read.
  auto list = env.state->with_db([](db::Connection& c) { return friends::list_requests(c, "a1"); });
  EXPECT_FALSE(list.has_value());
}

TEST(Store, StatusStampsSentAndRecalledOnEveryEntry) {
  Env env;
  env.put("r1");
  // Answers the number of rows changed, so an unknown id gives 0 and no error.
  auto set = [&](std::string_view status, std::optional<std::string> error) {
    return env.state->with_db([&](db::Connection& c) { return friends::set_request_status(c, "r1", status, error); });
  };
  ASSERT_EQ(set("failed", std::string("x")), db::Result<std::int64_t>(1));
  EXPECT_EQ(env.read("r1").error, std::optional<std::string>("x"));
  EXPECT_EQ(env.read("r1").sent_at, std::nullopt);

  ASSERT_TRUE(set("sent", std::nullopt));
  const auto first_sent = env.now();
  EXPECT_EQ(env.read("r1").sent_at, first_sent);
  EXPECT_EQ(env.read("r1").error, std::nullopt);
  env.clock.advance_secs(30);
  ASSERT_TRUE(set("sent", std::nullopt)); // sent -> sent renews the stamp
  EXPECT_EQ(env.read("r1").sent_at, first_sent + 30);

  env.clock.advance_secs(30);
  ASSERT_TRUE(set("accepted", std::nullopt)); // keeps both stamps
  auto row = env.read("r1");
  EXPECT_EQ(row.sent_at, first_sent + 30);
  EXPECT_EQ(row.recalled_at, std::nullopt);
  // updated_at moves with each status change, here by 30 + 30 seconds, while sent_at keeps the
  // time of the last send.
  EXPECT_EQ(row.updated_at, first_sent + 60);

  ASSERT_TRUE(set("recalled", std::nullopt));
  EXPECT_EQ(env.read("r1").recalled_at, first_sent + 60);
  // The function does not police transitions: a recalled row can be set back to sent and counts as
  // one changed row. Callers must decide whether a change makes sense.
  EXPECT_EQ(set("sent", std::nullopt).value_or(-1), 1);
  env.state->with_db([&](db::Connection& c) {
    EXPECT_EQ(friends::set_request_status(c, "nope", "sent", std::nullopt), db::Result<std::int64_t>(0));
  });
}

TEST(Store, NextQueuedSkipsPhonesWhenNotAllowedAndKeepsInsertionOrder) {
  Env env;
  auto phone = Env::make("p1", "a1", 100);
  phone.phone = "0912345678";
  env.put(phone);
  env.put(Env::make("b", "a1", 200)); // same created_at: insertion order decides
  // The ids run against the order of insertion, so breaking the tie by id would put "a" first and
  // fail.
  env.put(Env::make("a", "a1", 200));
  auto sent = Env::make("s", "a1", 50);
  sent.status = "sent";
  env.put(sent);
  env.state->with_db([&](db::Connection& c) {
    // p1 was created at 100, before b and a at 200. Row s is older still at 50, but it is already
    // sent and so is no candidate.
    EXPECT_EQ(friends::next_queued_request(c, "a1", true).value()->id, "p1");
    EXPECT_EQ(friends::next_queued_request(c, "a1", false).value()->id, "b");
    // Nothing queued is a successful result that holds nullopt, not an error.
    EXPECT_EQ(friends::next_queued_request(c, "a2", true).value(), std::nullopt);
    auto all = friends::list_requests(c, "a1").value();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].id, "s");
    EXPECT_EQ(all[2].id, "b");
    EXPECT_EQ(all[3].id, "a");
    EXPECT_EQ(friends::sent_requests_only(all).size(), 1u);
  });
}

TEST(Store, DueRecallIsStrictlyBeforeTheCutoffAndOldestFirst) {
  Env env;
  // Inserted newest first, so picking by insertion order would give "newer" and fail.
  env.put("newer", "sent", 1000);
  env.put("older", "sent", 900);
  env.put("edge", "sent", 800);
  // The oldest stamp of all, but with a status that must keep it out of the pick.
  env.put("recalled", "recalled", 10);
  env.state->with_db([&](db::Connection& c) {
    // Row edge was sent at exactly 800. A cutoff of 800 leaves it out and 801 takes it in.
    EXPECT_EQ(friends::next_due_recall(c, "a1", 800).value(), std::nullopt);
    EXPECT_EQ(friends::next_due_recall(c, "a1", 801).value()->id, "edge");
    EXPECT_EQ(friends::next_due_recall(c, "a1", 5000).value()->id, "edge");
  });
}

TEST(Store, CountsAndLastSent) {
  Env env;
  const auto today = db::today_start();
  env.state->with_db([&](db::Connection& c) {
    EXPECT_EQ(friends::last_sent_at(c, "a1").value(), std::nullopt); // none, not 0
  });
  // One second before the start of the day, so it must not count; the next row sits on the
  // boundary itself and must.
  env.put("y", "sent", today - 1);
  env.put("t1", "accepted", today); // accepted later the same day still counts
  auto p = Env::make("t2");
  p.status = "sent";
  p.sent_at = today + 10;
  p.phone = "0912345678";
  env.put(p);
  env.put("q"); // never sent
  env.state->with_db([&](db::Connection& c) {
    // Two rows count, t1 and t2: y is a second too early and q has no send time. Of these only t2
    // has a phone number, which gives 1 for the phone count.
    EXPECT_EQ(friends::count_sent_since(c, "a1", today).value(), 2);
    EXPECT_EQ(friends::count_phone_sent_since(c, "a1", today).value(), 1);
    EXPECT_EQ(friends::last_sent_at(c, "a1").value(), today + 10);
  });
  // A requeued row no longer counts.
  env.sql("UPDATE friend_requests SET status = 'failed' WHERE id = 't1'");
  // Requeuing clears sent_at, which lowers today's count from 2 to 1. The row had to be made
  // failed first, because an accepted row is not requeued.
  ASSERT_EQ(run(env, friends::friend_requeue(*env.state, {"t1"})), friends::Result<std::uint64_t>(1u));
  env.state->with_db(
      [&](db::Connection& c) { EXPECT_EQ(friends::count_sent_since(c, "a1", today).value(), 1); });
}

TEST(Store, MarkAcceptedOnlySentAndQueuedOfTheAccount) {
  Env env;
  env.put("s", "sent", env.now() - 10);
  env.put("q");
  env.put("f", "failed");
  auto other = Env::make("o", "a2");
  env.put(other);
  env.state->with_db([&](db::Connection& c) {
    EXPECT_EQ(friends::mark_accepted(c, "a1", {}).value(), 0); // empty set: nothing
    // Five ids but two changes: s was sent and q was queued. Row f is failed, o belongs to account
    // a2, and "someone" has no row.
    EXPECT_EQ(friends::mark_accepted(c, "a1", {"us", "uq", "uf", "uo", "someone"}).value(), 2);
  });
  EXPECT_EQ(env.read("s").status, "accepted");
  EXPECT_EQ(env.read("s").sent_at, env.now() - 10);
  EXPECT_EQ(env.read("q").status, "accepted");
  // Acceptance does not make up a send time, so a row accepted straight from the queue has none.
  EXPECT_EQ(env.read("q").sent_at, std::nullopt);
  EXPECT_EQ(env.read("f").status, "failed");
  EXPECT_EQ(env.read("o").status, "queued");
}

TEST(ListCommands, DeleteAndRequeueCountAndEmit) {
  Env env;
  env.put("a", "failed");
  env.put("b", "recalled", env.now() - 5);
  env.put("c", "sent", env.now() - 5);
  env.put("d", "accepted");
  env.put("e", "skipped");
  env.sql("UPDATE friend_requests SET error = 'x', recalled_at = 1 WHERE id = 'b'");

  // Counts a, b and e, which were failed, recalled and skipped. The sent and accepted rows are
  // left alone, and the unknown id is passed over without an error.
  EXPECT_EQ(run(env, friends::friend_requeue(*env.state, {"a", "b", "c", "d", "e", "zz"})),
            friends::Result<std::uint64_t>(3u));
  auto b = env.read("b");
  EXPECT_EQ(b.status, "queued");
  EXPECT_EQ(b.error, std::nullopt);
  EXPECT_EQ(b.sent_at, std::nullopt);
  EXPECT_EQ(b.recalled_at, std::nullopt);
  EXPECT_EQ(env.read("c").status, "sent");
  EXPECT_EQ(env.read("d").status, "accepted");

  EXPECT_EQ(run(env, friends::friend_delete(*env.state, {"a", "nope"})), friends::Result<std::uint64_t>(1u));
  EXPECT_FALSE(env.exists("a"));
  EXPECT_EQ(run(env, friends::friend_delete(*env.state, {})), friends::Result<std::uint64_t>(0u));
  // One event for the requeue and one for each of the two deletes, so even a delete with an empty
  // list is announced.
  EXPECT_EQ(env.shell.events().count("friends-changed"), 3u);
  EXPECT_EQ(friends::friend_list(*env.state, "nobody").value().size(), 0u);
}

TEST(ListCommands, LongListsGoInRunsAndAFailureKeepsWhatWentBefore) {
  Env env;
  // Two full runs and a short one of 10, so both the borders between runs and the remainder are
  // covered.
  const std::size_t n = friends::kIdsPerBatch * 2 + 10;
  std::vector<std::string> ids;
  env.state->with_db([&](db::Connection& c) {
    // One transaction around the loop, as SQLite would otherwise commit each insert on its own and
    // make the setup slow.
    db::exec_batch(c, "BEGIN");
    for (std::size_t i = 0; i < n; ++i) {
      auto r = Env::make("r" + std::to_string(i));
      r.uid = "u" + std::to_string(i);
      r.status = "failed";
      ASSERT_TRUE(friends::insert_request(c, r));
      ids.push_back(r.id);
    }
    db::exec_batch(c, "COMMIT");
  });
  // every row back in the queue, over three runs of ids
  EXPECT_EQ(run(env, friends::friend_requeue(*env.state, ids)), friends::Result<std::uint64_t>(n));
  // The last id falls in the short third run, so this shows that the remainder is handled too.
  EXPECT_EQ(env.read(ids.back()).status, "queued");

  // a delete that fails in the second run: the rows before it are gone, the
  // rest stay, nothing is emitted
  const std::size_t bad = friends::kIdsPerBatch + 7;
  // The trigger refuses the delete of this one row. ABORT undoes only the statement that hit it,
  // so deletes made before it can stay in effect.
  env.sql("CREATE TRIGGER keep BEFORE DELETE ON friend_requests WHEN old.id = '" + ids[bad] +
          "' BEGIN SELECT RAISE(ABORT, 'giữ lại'); END");
  // The requeue above has already emitted, so the check at the end compares with this count and
  // not with zero.
  const auto events = env.shell.events().count("friends-changed");
  auto r = run(env, friends::friend_delete(*env.state, ids));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "giữ lại");
  // Exactly `bad` rows are gone: the full first run and the 7 rows of the second run that came
  // before the refused one.
  EXPECT_EQ(friends::friend_list(*env.state, "a1").value().size(), n - bad);
  EXPECT_FALSE(env.exists(ids[bad - 1]));
  EXPECT_TRUE(env.exists(ids[bad]));
  EXPECT_EQ(env.shell.events().count("friends-changed"), events);
}

TEST(ListCommands, DatabaseFailureIsTheMessageAloneAndEmitsNothing) {
  Env env;
  env.put("a", "failed");
  env.sql("DROP TABLE friend_requests");
  auto r = run(env, friends::friend_delete(*env.state, {"a"}));
  ASSERT_FALSE(r);
  // rfind with position 0 can match only at the very start, so this checks that the text does not
  // begin with "db: ".
  EXPECT_EQ(r.error().rfind("db: ", 0), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("friend_requests"), std::string::npos) << r.error();
  EXPECT_EQ(env.shell.events().count("friends-changed"), 0u);
}

TEST(BulkSlot, OneAtATimeAndTakingClearsCancel) {
  Env env;
  // Stands for a cancel left over from an earlier run. Unless taking the slot cleared it, the new
  // run would start out cancelled.
  friends::BULK_CANCEL.store(true);
  ASSERT_TRUE(friends::begin_bulk_recall());
  EXPECT_FALSE(friends::BULK_CANCEL.load());
  friends::BULK_CANCEL.store(true);
  auto second = friends::begin_bulk_recall();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), friends::kBulkBusy);
  EXPECT_TRUE(friends::BULK_CANCEL.load()); // a refusal leaves both flags
  // Clearing this flag is what frees the slot; begin_bulk_recall succeeds again only after that.
  friends::BULK_RUNNING.store(false);
  EXPECT_TRUE(friends::begin_bulk_recall());
  EXPECT_FALSE(friends::BULK_CANCEL.load());
}

TEST(BulkSlot, ProgressEventCarriesNullNoteAndNumbers) {
  Env env;
  friends::emit_bulk_progress(*env.state, "a1", "tool", 0, 3, true, std::nullopt);
  friends::emit_bulk_progress(*env.state, "a1", "zalo", 0, 0, false, std::string("x"));
  auto p = env.shell.events().payloads("friends-bulk");
  ASSERT_EQ(p.size(), 2u);
  // A missing note is sent as null and not left out, so the payload has the same keys in both
  // cases.
  EXPECT_EQ(p[0], runtime::json::parse(
                      R"({"accountId":"a1","kind":"tool","done":0,"total":3,"running":true,"note":null})"));
  EXPECT_EQ(p[1]["note"], "x");
}

} // namespace
