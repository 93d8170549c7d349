// Job and batch queries.
#include "fixture.hpp"
#include "records/json_text.hpp"

using namespace dbtest;

namespace {

// Target id and name are derived from the job id, so job "j1" goes to "t-j1", named "Người j1".
// The status is "pending" unless given, which is what makes a job eligible to be picked.
records::Job job(std::string id, std::string account, std::int64_t run_at,
                 std::string status = "pending") {
  records::Job j;
  j.id = std::move(id);
  j.account_id = std::move(account);
  j.target_id = "t-" + j.id;
  j.target_name = "Người " + j.id;
  j.text = "Chào {name}";
  j.run_at = run_at;
  j.status = std::move(status);
  j.created_at = 10;
  return j;
}

class JobsTest : public DbTest {
 protected:
  // ASSERT needs a function returning void and leaves only this helper, so after a failed insert
  // the calling test continues, marked as failed.
  void add(const records::Job& j) {
    auto r = db::insert_job(conn, j);
    ASSERT_TRUE(r) << r.error();
  }
  // skip names accounts whose jobs are all passed over, capped those whose phone jobs alone are. A
  // failed query also returns nothing, but it is recorded as a test failure, so it cannot pass for
  // "no job due".
  std::optional<records::Job> due(std::int64_t now, std::vector<std::string> skip = {},
                                  std::vector<std::string> capped = {}) {
    auto r = db::due_jobs(conn, now, skip, capped);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
  // Gives status, attempts, run_at, error and result in one text, such as "pending|3|900|Hết
  // giờ|NULL". The COALESCE calls are needed because one NULL would make the whole joined text
  // NULL.
  std::string status(const std::string& id) {
    return one(conn, "SELECT status || '|' || attempts || '|' || run_at || '|' || COALESCE(error, 'NULL') || '|' || "
                     "COALESCE(result, 'NULL') FROM jobs WHERE id = '" + id + "'");
  }
};

} // namespace

TEST_F(JobsTest, InsertAndListRoundTrip) {
  auto full = job("j1", "a1", 100);
  full.result = "{\"ok\":true}";
  full.images = {"/tmp/a b.png", "/ảnh/2.jpg"};
  full.split_images = true;
  full.batch_id = "b1";
  full.sent_at = 99;
  full.via_group_id = "g1";
  full.via_group_name = "Nhóm";
  full.sent_text = "Chào Lan";
  full.error = "e";
  full.attempts = 2;
  full.phone = "0901234567";
  add(full);
  add(job("j2", "a1", 200));
  add(job("j3", "a2", 150));
  // The image list is stored as a JSON text, with the space and the non-ASCII letter unescaped,
  // and the flag as 1. A job without images stores "[]", not NULL.
  EXPECT_EQ(one(conn, "SELECT images, split_images FROM jobs WHERE id = 'j1'"),
            "[\"/tmp/a b.png\",\"/ảnh/2.jpg\"]|1");
  EXPECT_EQ(one(conn, "SELECT images FROM jobs WHERE id = 'j2'"), "[]");

  // The list runs from the latest run_at to the earliest: j2 at 200, j3 at 150, j1 at 100. That
  // differs from the insert order, so the sort is really tested.
  auto all = db::list_jobs(conn, std::nullopt, std::nullopt, 200);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "j2");
  EXPECT_EQ((*all)[1].id, "j3");
  EXPECT_EQ((*all)[2], full);

  // cut at one row, the list keeps the job due first
  auto mine = db::list_jobs(conn, std::string("a1"), std::nullopt, 1);
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 1u);
  // a1 has j1 at 100 and j2 at 200. The limit is applied from the earliest job on, although the
  // list is shown latest first, so j1 is the one that stays.
  EXPECT_EQ((*mine)[0].id, "j1");
  auto batch = db::list_jobs(conn, std::nullopt, std::string("b1"), 200);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 1u);
  EXPECT_EQ((*batch)[0].id, "j1");

  // The text answer holds the same rows, in the same order, byte for byte.
  for (const auto& [account, batch_id, limit] :
       {std::tuple<std::optional<std::string>, std::optional<std::string>, std::int64_t>{std::nullopt, std::nullopt, 200},
        {std::string("a1"), std::nullopt, 1},
        {std::nullopt, std::string("b1"), 200},
        {std::string("a9"), std::nullopt, 200}}) {
    // Inside this loop rows is the job list and hides the fixture's query helper of the same name.
    auto rows = db::list_jobs(conn, account, batch_id, limit);
    auto text = db::list_jobs_json(conn, account, batch_id, limit);
    ASSERT_TRUE(rows && text);
    // The expected text is made from the records of the other query, so the two must agree on
    // filter, order and limit. Account a9 has no jobs, which covers the empty list.
    EXPECT_EQ(*text, records::json_text(*rows));
  }

  auto dup = db::insert_job(conn, job("j1", "a1", 1));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: jobs.id");
}

TEST_F(JobsTest, ImageTextsThatAreNotAListOfTextsReadAsEmpty) {
  // Covers text that is not JSON, an object, numbers, a mixed list, an empty text and a list with
  // text after it. One wrong entry empties the whole list: ["a",2] does not yield "a".
  for (std::string text : {"word", "{\"a\":1}", "[1,2]", "[\"a\",2]", "", "[\"ok\"] x"}) {
    sql(conn, "DELETE FROM jobs");
    add(job("j", "a", 1));
    sql(conn, "UPDATE jobs SET images = '" + text + "'");
    auto list = db::list_jobs(conn, std::nullopt, std::nullopt, 10);
    ASSERT_TRUE(list) << text;
    EXPECT_TRUE((*list)[0].images.empty()) << text;
  }
}

TEST_F(JobsTest, NullInARequiredColumnFailsTheList) {
  add(job("j", "a", 1));
  // The column is declared INTEGER, but SQLite keeps a text it cannot turn into a number as text.
  // The reader then meets a Text value, not a NULL.
  sql(conn, "UPDATE jobs SET attempts = 'x'");
  auto list = db::list_jobs(conn, std::nullopt, std::nullopt, 10);
  ASSERT_FALSE(list);
  // The index counts from zero in the column order of the jobs table, where attempts is the
  // eighteenth. A change in the order of the selected columns changes this message.
  EXPECT_EQ(list.error(), "Invalid column type Text at index: 17, name: attempts");
}

TEST_F(JobsTest, DueJobIsTheOldestDueNotSkipped) {
  add(job("late", "a1", 300));
  add(job("old", "a2", 100));
  add(job("now", "a3", 200));
  add(job("future", "a1", 201));
  add(job("done", "a4", 50, "done"));
  add(job("run", "a4", 50, "running"));
  // The jobs at 50 are older but done or running, so the oldest pending one, at 100, is picked.
  EXPECT_EQ(due(200)->id, "old");
  EXPECT_EQ(due(200, {"a2"})->id, "now"); // run_at == now is due
  // With a2 and a3 skipped only a1 is left, and its jobs at 201 and 300 are not due at 200.
  EXPECT_FALSE(due(200, {"a2", "a3"}));
  // The oldest pending job is due at 100, one second too late for this call.
  EXPECT_FALSE(due(99));
  // Nothing is written.
  EXPECT_EQ(one(conn, "SELECT group_concat(status) FROM jobs WHERE account_id <> 'a4'"),
            "pending,pending,pending,pending");
}

TEST_F(JobsTest, DueJobSkipsOnlyPhoneJobsOfCappedAccounts) {
  auto phone = job("phone", "a1", 100);
  phone.phone = "0900000000";
  add(phone);
  add(job("plain", "a1", 150));
  auto other = job("other", "a2", 120);
  other.phone = "0911111111";
  add(other);
  EXPECT_EQ(due(500)->id, "phone");
  // With a1 capped, its phone job at 100 is out. a2's phone job at 120 comes before a1's plain job
  // at 150, and a cap on one account does not touch another's phone jobs.
  EXPECT_EQ(due(500, {}, {"a1"})->id, "other");
  // Skipping a2 as well leaves a1's plain job, since a capped account may still send jobs that
  // have no phone number.
  EXPECT_EQ(due(500, {"a2"}, {"a1"})->id, "plain");
}

// One account with many overdue jobs must not hold back the others: the
// pick looks past every due job of a skipped account.
TEST_F(JobsTest, DueJobLooksPastAnyNumberOfSkippedJobs) {
  // One transaction holds all 181 inserts, so they are committed once and not one by one.
  ASSERT_TRUE(db::guard([&] {
    db::Tx tx(conn);
    for (int i = 0; i < 120; ++i) {
      // The run times go from 0 to 119, all earlier than the jobs that must be found. A pick that
      // read only a fixed number of the oldest rows would see nothing but these.
      auto j = job("busy" + std::to_string(i), "busy", i);
      db::take(db::insert_job(conn, j));
    }
    auto capped = job("capped-phone", "cap", 0);
    capped.phone = "0900";
    db::take(db::insert_job(conn, capped));
    for (int i = 0; i < 60; ++i) {
      auto j = job("capp" + std::to_string(i), "cap", i);
      j.phone = "09" + std::to_string(i);
      db::take(db::insert_job(conn, j));
    }
    tx.commit();
  }));
  add(job("waiting", "quiet", 500));
  add(job("cap-plain", "cap", 700));
  // The 120 busy jobs and the 61 phone jobs of cap are all older, yet none may be picked. That
  // leaves "waiting" at 500 ahead of "cap-plain" at 700.
  EXPECT_EQ(due(1000, {"busy"}, {"cap"})->id, "waiting");
  EXPECT_EQ(due(1000, {"busy", "quiet"}, {"cap"})->id, "cap-plain");
  // Skipping cap outright also removes its plain job, which the cap alone had let through.
  EXPECT_FALSE(due(1000, {"busy", "quiet", "cap"}));
}

TEST_F(JobsTest, DueJobSkipListComparesIdsExactly) {
  // Ids that look like JSON or SQL pieces are compared as plain text.
  for (std::string acc : {"a\"b", "x','y", "%", "Ăn", "a\\u0062"}) {
    // The ids j and k are used again for each account name, so the rows of the previous round have
    // to go first.
    sql(conn, "DELETE FROM jobs");
    add(job("j", acc, 1));
    add(job("k", "other", 2));
    EXPECT_EQ(due(10, {acc})->id, "k") << acc;
    // Skipping "ab" must not hit any of these accounts. The last one spells "ab" with a JSON
    // escape, and "%" would match anything under LIKE. In both cases j has to be found.
    EXPECT_EQ(due(10, {"ab"})->id, "j") << acc;
  }
}

TEST_F(JobsTest, AccountsWithDueJobsCountsRunningToo) {
  add(job("p", "a1", 100));
  add(job("r", "a2", 100, "running"));
  add(job("d", "a3", 100, "done"));
  add(job("f", "a4", 700));
  auto r = db::accounts_with_due_jobs(conn, 600);
  ASSERT_TRUE(r);
  // The test does not depend on the order in which the accounts come back.
  std::sort(r->begin(), r->end());
  // The job at 100 that is running counts like the pending one. a3 is done, and a4's job at 700
  // lies past the limit of 600.
  EXPECT_EQ(*r, (std::vector<std::string>{"a1", "a2"}));
}

TEST_F(JobsTest, OutcomeSuccessMarksDone) {
  auto j = job("j", "a", 100, "running");
  j.attempts = 1;
  j.error = "old";
  add(j);
  clock.set_secs(4242);
  auto n = db::record_job_outcome(conn, "j", db::JobSuccess{"{\"ok\":1}", "Chào Lan"}, std::nullopt);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  // Success clears the old error and takes sent_at from the clock. Attempts and run_at stay at 1
  // and 100, because only a failure counts an attempt.
  EXPECT_EQ(one(conn, "SELECT status, result, sent_text, error, sent_at, attempts, run_at FROM jobs"),
            "done|{\"ok\":1}|Chào Lan|NULL|4242|1|100");
  // The success write does not look at the status: a message really sent is done.
  sql(conn, "UPDATE jobs SET status = 'cancelled'");
  // An absent sent text overwrites the stored one with NULL, so the row describes the latest send
  // alone.
  ASSERT_TRUE(db::record_job_outcome(conn, "j", db::JobSuccess{"r", std::nullopt}, std::nullopt));
  EXPECT_EQ(one(conn, "SELECT status, sent_text FROM jobs"), "done|NULL");
  // An unknown job is not an error. The count of 0 is how the caller learns that nothing was
  // written.
  auto none = db::record_job_outcome(conn, "nope", db::JobSuccess{"r", std::nullopt}, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
}

TEST_F(JobsTest, OutcomeFailureRetriesOrFailsARunningJob) {
  auto j = job("j", "a", 100, "running");
  j.attempts = 2;
  j.result = "r";
  j.sent_text = "s";
  add(j);
  // With a retry time the job goes back to pending at 900, attempts rise from 2 to 3, and the
  // result and sent text of an earlier run are cleared.
  ASSERT_TRUE(db::record_job_outcome(conn, "j", db::JobFailure{"Hết giờ"}, 900));
  EXPECT_EQ(status("j"), "pending|3|900|Hết giờ|NULL");
  EXPECT_EQ(one(conn, "SELECT sent_text FROM jobs"), "NULL");
  // A failure changes the status of a running job only, so the job has to be set running again
  // before the next outcome.
  sql(conn, "UPDATE jobs SET status = 'running'");
  // Without a retry time the job ends as failed. The attempt is still counted, making 4, and
  // run_at keeps the 900 of the last schedule.
  ASSERT_TRUE(db::record_job_outcome(conn, "j", db::JobFailure{"Lỗi cuối"}, std::nullopt));
  EXPECT_EQ(status("j"), "failed|4|900|Lỗi cuối|NULL");
}

// A job the user cancelled while it was being sent stays cancelled; only the
// error and the attempt are recorded.
TEST_F(JobsTest, OutcomeFailureLeavesACancelledJobCancelled) {
  for (bool retry : {true, false}) {
    sql(conn, "DELETE FROM jobs");
    auto j = job("j", "a", 100, "cancelled");
    j.attempts = 1;
    add(j);
    auto n = db::record_job_outcome(conn, "j", db::JobFailure{"mất kết nối"},
                                    retry ? std::optional<std::int64_t>(900) : std::nullopt);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1);
    // The retry time of 900 is ignored for a cancelled job: run_at stays 100, so nothing schedules
    // it again. The count is still 1, because the error and the attempt were written.
    EXPECT_EQ(status("j"), "cancelled|2|100|mất kết nối|NULL") << retry;
  }
}

TEST_F(JobsTest, RequeueOrdersByCurrentRunAt) {
  for (auto [id, at] : {std::pair{"x300", 300}, {"x100", 100}, {"x200", 200}}) {
    auto j = job(id, "a", at, "failed");
    j.attempts = 3;
    j.error = "e";
    j.result = "r";
    j.sent_text = "s";
    j.sent_at = 5;
    add(j);
  }
  add(job("run", "a", 1, "running"));
  add(job("can", "a", 1, "cancelled"));
  // A running or cancelled job is not requeued, and unknown ids are passed over. The call succeeds
  // with 0.
  auto none = db::requeue_job(conn, {"run", "can", "missing"}, 1000, 8);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  EXPECT_EQ(status("run"), "running|0|1|NULL|NULL");
  EXPECT_EQ(status("can"), "cancelled|0|1|NULL|NULL");

  // The new times start at 1000 and step by 8 in the order of the old run_at, not of the ids
  // given. "run" has the smallest run_at, 1, but takes no slot, or x100 would start at 1008.
  auto n = db::requeue_job(conn, {"x300", "x100", "x200", "run"}, 1000, 8);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(status("x100"), "pending|0|1000|NULL|NULL");
  EXPECT_EQ(status("x200"), "pending|0|1008|NULL|NULL");
  EXPECT_EQ(status("x300"), "pending|0|1016|NULL|NULL");
  // sent_at is not touched.
  EXPECT_EQ(one(conn, "SELECT group_concat(COALESCE(sent_text, 'N') || sent_at) FROM jobs WHERE id LIKE 'x%'"),
            "N5,N5,N5");
}

TEST_F(JobsTest, RequeueKeepsGivenOrderForEqualRunAt) {
  for (auto id : {"p", "q", "r"}) add(job(id, "a", 50, "done"));
  // All three were due at 50, so the given order decides: r gets 0, p gets 10 and q gets 20.
  // Finished jobs can be requeued as well as failed ones.
  ASSERT_TRUE(db::requeue_job(conn, {"r", "p", "q"}, 0, 10));
  EXPECT_EQ(rows(conn, "SELECT id FROM jobs ORDER BY run_at"), (std::vector<std::string>{"r", "p", "q"}));
}

// A running job whose page was asked to send it stays; one whose run still
// waits for its page goes like any other.
TEST_F(JobsTest, DeleteJobsSkipsJobsAtThePageAndRollsBackOnError) {
  add(job("a", "x", 1));
  add(job("b", "x", 1, "running"));
  add(job("c", "x", 1, "done"));
  add(job("w", "x", 1, "running"));
  // Two jobs are running, but only b is marked as handed to the page. That mark, not the status,
  // protects a job from deletion.
  ASSERT_EQ(db::mark_job_handed_to_page(conn, "b", 5), 1);
  auto n = db::delete_job(conn, {"a", "b", "c", "w", "zz"});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(rows(conn, "SELECT id FROM jobs"), (std::vector<std::string>{"b"}));

  add(job("d", "x", 1));
  add(job("e", "x", 1));
  // The trigger refuses the deletion of e alone, which makes the call fail partway through its
  // list.
  sql(conn, "CREATE TRIGGER keep_e BEFORE DELETE ON jobs WHEN old.id = 'e' BEGIN SELECT RAISE(ABORT, 'keep e'); END");
  auto bad = db::delete_job(conn, {"d", "e"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "keep e");
  // d is still there although nothing forbade its deletion, so the call deletes all its jobs or
  // none.
  EXPECT_EQ(rows(conn, "SELECT id FROM jobs ORDER BY id"), (std::vector<std::string>{"b", "d", "e"}));
}

TEST_F(JobsTest, BatchesCountTheirJobs) {
  clock.set_secs(100);
  ASSERT_TRUE(db::insert_batch(conn, "b1", "a1", "Đợt 1"));
  clock.set_secs(200);
  ASSERT_TRUE(db::insert_batch(conn, "b2", "a1", "Đợt 2"));
  clock.set_secs(300);
  ASSERT_TRUE(db::insert_batch(conn, "b3", "a2", "Khác"));
  const char* statuses[] = {"pending", "pending", "running", "done", "failed", "cancelled"};
  int k = 0;
  for (auto s : statuses) {
    // Run times fall as k grows: j0 is at 1000, j1 at 990 and the cancelled j5 at 950. The
    // earliest pending job is therefore neither the first inserted nor the earliest of the batch.
    auto j = job("j" + std::to_string(k), "a1", 1000 - k * 10, s);
    j.batch_id = "b1";
    add(j);
    ++k;
  }
  auto done = job("only-done", "a1", 5, "done");
  done.batch_id = "b3";
  add(done);

  auto list = db::list_batches(conn, std::string("a1"), 100);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // Batches come newest first, so b2 from 200 precedes b1 from 100. It has no jobs and must still
  // be listed, with zero counts and no next run.
  const auto& empty = (*list)[0];
  EXPECT_EQ(empty.id, "b2");
  EXPECT_EQ(empty.total, 0);
  EXPECT_EQ(empty.pending + empty.running + empty.done + empty.failed + empty.cancelled, 0);
  EXPECT_FALSE(empty.next_run_at);
  // Six jobs, two of them pending and one in each other state used above. The last value is j1's
  // 990: the running and finished jobs have earlier times, but only pending ones give the next
  // run.
  records::Batch want{"b1", "a1", "Đợt 1", 100, 6, 2, 1, 0, 1, 1, 1, 990};
  EXPECT_EQ((*list)[1], want);

  // Without an account the newest batch of all comes first. The only job of b3 is done, so it has
  // no next run even though that job has a run_at.
  auto all = db::list_batches(conn, std::nullopt, 1);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].id, "b3");
  EXPECT_FALSE((*all)[0].next_run_at);

  auto got = db::get_batch(conn, "b1");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, want);
  auto none = db::get_batch(conn, "zz");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto ids = db::batch_job_ids(conn, "b1", "pending");
  ASSERT_TRUE(ids);
  // Ordered by run_at, so j1 at 990 comes before j0 at 1000.
  EXPECT_EQ(*ids, (std::vector<std::string>{"j1", "j0"}));
}

TEST_F(JobsTest, DeleteBatchKeepsAJobAtThePageAndItsBatch) {
  ASSERT_TRUE(db::insert_batch(conn, "b1", "a", "n"));
  ASSERT_TRUE(db::insert_batch(conn, "b2", "a", "n"));
  for (auto [id, st] : {std::pair{"r", "running"}, {"w", "running"}, {"p1", "pending"}, {"p2", "pending"}}) {
    auto j = job(id, "a", 1, st);
    j.batch_id = "b1";
    add(j);
  }
  ASSERT_EQ(db::mark_job_handed_to_page(conn, "r", 5), 1);
  auto n = db::delete_batch(conn, "b1");
  ASSERT_TRUE(n);
  // The jobs w, p1 and p2 go. r is at the page and stays, and b1 stays with it, since the
  // remaining job still refers to that batch.
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(rows(conn, "SELECT id FROM batches ORDER BY id"), (std::vector<std::string>{"b1", "b2"}));
  auto m = db::delete_batch(conn, "b2");
  ASSERT_TRUE(m);
  // The count is of jobs, not batches: b2 held none, so the result is 0 although its row is
  // removed.
  EXPECT_EQ(*m, 0);
  EXPECT_EQ(rows(conn, "SELECT id FROM batches"), (std::vector<std::string>{"b1"}));
}

TEST_F(JobsTest, SentCounts) {
  auto add_done = [&](std::string id, std::optional<std::int64_t> sent, bool phone) {
    auto j = job(id, "a", 1, "done");
    j.sent_at = sent;
    if (phone) j.phone = "09";
    add(j);
  };
  add_done("at", 1000, false);
  add_done("before", 999, true);
  add_done("nulltime", std::nullopt, true);
  add_done("phone", 1500, true);
  auto pending = job("pend", "a", 1);
  pending.sent_at = 2000; // put back to run after a success: counted nowhere
  add(pending);
  // The bound is inclusive, so the jobs at 1000 and 1500 count. The one at 999 is too early, and a
  // done job without a time is not counted.
  EXPECT_EQ(*db::count_sent_since(conn, "a", 1000), 2);
  EXPECT_EQ(*db::count_phone_sent_since(conn, "a", 1000), 1);
  // The pending job has a later sent_at of 2000, but only done jobs are looked at, so 1500 is the
  // latest.
  EXPECT_EQ(*db::last_sent_at(conn, "a"), std::optional<std::int64_t>(1500));
  EXPECT_EQ(*db::next_run_at(conn, "a"), std::optional<std::int64_t>(1));
  // An account without jobs gives a successful result holding an empty optional, not an error or a
  // zero time.
  EXPECT_EQ(*db::last_sent_at(conn, "zz"), std::nullopt);
  EXPECT_EQ(*db::next_run_at(conn, "zz"), std::nullopt);
}
