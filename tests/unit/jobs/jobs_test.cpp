// Jobs and batches: add_jobs checks, pacing and rounds, the one transaction,
// and the job and batch commands.
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "db/clock.hpp"
#include "db/contacts.hpp"
#include "db/jobs.hpp"
#include "db/open.hpp"
#include "jobs/jobs.hpp"
#include "records/rows.hpp"
#include "runtime/guarded.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"
#include "support/scripted_random.hpp"

namespace {

using records::NewJobTarget;

// Each test works on a real database file in a directory of its own, through the same functions
// the program calls, while the clock, the shell and the random source are fakes. Time is therefore
// fixed and jitter is chosen by the test, so run times can be compared exactly.
class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("quorvane-jobs-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    // Installed before the database is opened, so a time taken from this clock during opening is
    // already the fake one.
    db::set_wall_clock(&clock);
    auto c = db::open((dir / "quorvane.db").string());
    // A failed ASSERT here leaves SetUp at once. gtest then skips the test body but still runs
    // TearDown, which copes because resetting an empty unique_ptr does nothing.
    ASSERT_TRUE(c) << c.error();
    store = std::make_unique<jobs::Db>(std::move(*c));
    shell = std::make_unique<support::FakeShell>(dir);
    image = (dir / "a.png").string();
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a test uses its path. Three letters are enough: the tests that attach this file
    // expect add_jobs to accept it.
    std::ofstream(image) << "png";
  }
  // The order matters. The database is closed before its directory is removed, since some
  // platforms refuse to delete an open file. The global clock pointer is cleared because it points
  // into this fixture, which is destroyed right after.
  void TearDown() override {
    store.reset();
    shell.reset();
    db::set_wall_clock(nullptr);
    std::filesystem::remove_all(dir);
  }

  // Fills in only account, targets and text; pacing, repeats, images and batch name keep their
  // defaults, so a test sets just the field it is about. The account "acc" is the one the contact
  // rows and later filters rely on.
  jobs::AddJobsArgs args(std::vector<NewJobTarget> targets, std::string text = "Chào {name}") {
    jobs::AddJobsArgs a;
    a.account_id = "acc";
    a.targets = std::move(targets);
    a.text = std::move(text);
    return a;
  }
  // Ids run from prefix0 to prefix(n-1), so people(3) gives t0, t1 and t2. Another prefix keeps
  // the recipients of a second batch apart from the first. The three empty members are the group
  // id, the group name and the phone.
  static std::vector<NewJobTarget> people(int n, const std::string& prefix = "t") {
    std::vector<NewJobTarget> out;
    for (int i = 0; i < n; ++i) out.push_back({prefix + std::to_string(i), "Người " + std::to_string(i), {}, {}, {}});
    return out;
  }
  // Uses the fixture's random source, which answers 0 unless a test has pushed values. Plain calls
  // therefore have no jitter, and job i of a round lands exactly i gaps after the round's start.
  runtime::Result<std::vector<records::Job>> add(const jobs::AddJobsArgs& a) {
    return jobs::add_jobs(*store, *shell, a, now, rng);
  }
  // Goes straight to the database, past the job commands, so it does not count in changed().
  void sql(const std::string& s) {
    store->with([&](db::Connection& c) { db::exec_batch(c, s); });
  }
  // Gives the first column of the first row, or -1 when no row comes back. A COUNT(*) query yields
  // a row even for an empty table, so -1 can't be mistaken for a count.
  std::int64_t scalar(const std::string& q) {
    return store->with([&](db::Connection& c) {
      db::Stmt s(c, q);
      return s.step() ? s.i64(0) : -1;
    });
  }
  // Counts the events since the shell was created or its event list was last cleared, not since
  // the previous check.
  std::size_t changed() { return shell->events().count("jobs-changed"); }
  // Reads the row back from the database instead of trusting what a command returned. The limit of
  // 100000 is well above the 20000 jobs one add may create, so the wanted row isn't cut off. An
  // unknown id fails the test but still returns an empty record, so the caller runs on.
  records::Job job(const std::string& id) {
    auto all = store->with([&](db::Connection& c) { return db::list_jobs(c, std::nullopt, std::nullopt, 100000); });
    for (auto& j : *all)
      if (j.id == id) return j;
    ADD_FAILURE() << "no job " << id;
    return {};
  }

  std::filesystem::path dir;
  support::FakeClock clock;
  const std::int64_t now = support::FakeClock::kDefaultWallSecs;  // 02/03/2026 00:05 at UTC+7
  support::ScriptedRandom rng;
  std::unique_ptr<jobs::Db> store;
  std::unique_ptr<support::FakeShell> shell;
  std::string image;
};

// The time in the text is the refused start, shown at UTC+7: now is 00:05 on 02/03, and now - 3600
// is 23:05 on 01/03. The cases that expect this text therefore have their earliest start exactly
// one hour back.
const std::string kPastRepeat =
    "Lịch gửi lặp bắt đầu trong quá khứ (lượt đầu lúc 23:05 01/03/2026): mọi lượt đã qua sẽ bị gửi dồn cùng lúc. "
    "Hãy chọn thời gian bắt đầu từ bây giờ trở đi.";

TEST_F(Jobs, RefusalsStoreNothingAndEmitNothing) {
  // x1 is excluded for "acc", the account args() uses, so a selection made up of x1 alone leaves
  // nobody to send to.
  sql("INSERT INTO contacts(account_id, id, kind, name, hidden, updated_at, pinned, unread, excluded) "
      "VALUES('acc', 'x1', 'friend', 'X', 0, 0, 0, 0, 1)");
  struct Case {
    const char* what;
    jobs::AddJobsArgs a;
    std::string error;
  };
  // Takes the arguments by value and returns the edited copy, so a change made for one case can't
  // reach another.
  auto with = [&](jobs::AddJobsArgs a, auto f) {
    f(a);
    return a;
  };
  // The texts also pin the order of the checks. The 2000 round starts lie at second 5, far in the
  // past, yet the answer is the limit text, so the size is checked before the start time. Those
  // starts are not cut to 1000 as repeat is: 2000 × 11 = 22000. In the daily case the late start
  // is listed second, so the earliest start decides, not the first one given.
  std::vector<Case> cases = {
      {"blank text, no images", args(people(1), " \n\t"), "Chưa có nội dung hoặc ảnh"},
      {"blank text, empty image list", with(args(people(1), ""), [](auto& a) { a.images = std::vector<std::string>{}; }),
       "Chưa có nội dung hoặc ảnh"},
      {"no targets", args({}), "Chưa chọn người nhận"},
      // the exclusion check comes before the image check
      {"all excluded, missing image",
       with(args({{"x1", "X", {}, {}, {}}, {"x1", "X", {}, {}, {}}}),
            [](auto& a) { a.images = std::vector<std::string>{"/nope.png"}; }),
       "Tất cả người nhận đã chọn đều nằm trong danh sách loại trừ"},
      {"missing image", with(args(people(1)), [&](auto& a) { a.images = std::vector<std::string>{image, "/nope.png"}; }),
       "Không tìm thấy ảnh: /nope.png"},
      {"folder as image", with(args(people(1)), [&](auto& a) { a.images = std::vector<std::string>{dir.string()}; }),
       "Không tìm thấy ảnh: " + dir.string()},
      {"repeat without interval", with(args(people(2)), [](auto& a) { a.repeat = 3; }),
       "Lặp nhiều lần thì phải đặt khoảng cách giữa các lần"},
      {"repeat with zero interval", with(args(people(2)), [](auto& a) { a.repeat = 3; a.repeat_every_secs = 0; }),
       "Lặp nhiều lần thì phải đặt khoảng cách giữa các lần"},
      {"5000 rounds clamped to 1000, 21 people",
       with(args(people(21)), [](auto& a) { a.repeat = 5000; a.repeat_every_secs = 60; }),
       "Quá nhiều lệnh (1000 lượt × 21 người = 21000). Giới hạn 20000 lệnh. Hãy rút ngắn khoảng thời gian hoặc "
       "giảm số người nhận."},
      {"round starts count as rounds", with(args(people(11)), [](auto& a) { a.round_starts = std::vector<std::int64_t>(2000, 5); }),
       "Quá nhiều lệnh (2000 lượt × 11 người = 22000). Giới hạn 20000 lệnh. Hãy rút ngắn khoảng thời gian hoặc "
       "giảm số người nhận."},
      // a repeat that began more than five minutes ago: every past round would be due at once
      {"daily rounds from an hour ago",
       with(args(people(2)), [&](auto& a) { a.round_starts = std::vector<std::int64_t>{now + 82800, now - 3600}; }),
       kPastRepeat},
      {"one calendar round long past",
       with(args(people(1)), [&](auto& a) { a.round_starts = std::vector<std::int64_t>{now - 3600}; }), kPastRepeat},
      {"counted repeat from an hour ago",
       with(args(people(2)), [&](auto& a) { a.run_at = now - 3600; a.repeat = 3; a.repeat_every_secs = 3600; }),
       kPastRepeat},
  };
  for (const auto& c : cases) {
    auto r = add(c.a);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // Checked once after the loop: the tables and the event list are shared by the cases, so a trace
  // left by any one of them would still show here.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM batches"), 0);
  EXPECT_EQ(changed(), 0u);
}

// Job i runs at start + i * gap + a draw between 0 and gap / 2. With gap 30 and draws 1, 0 and 15
// the times are 1001, 1030 and 1075. No gap given means 8 seconds, and anything below 2 is raised
// to 2, so 1, 0 and -5 behave alike. Jitter is added to each job's own slot and does not shift the
// jobs after it.
TEST_F(Jobs, PacingGapAndJitter) {
  struct Case {
    std::optional<std::int64_t> gap;
    std::int64_t want_gap;
  };
  for (auto c : {Case{std::nullopt, 8}, Case{1, 2}, Case{0, 2}, Case{-5, 2}, Case{2, 2}, Case{30, 30}}) {
    // A fresh source for each case, so draws() holds just the ranges asked for by this one call.
    support::ScriptedRandom r;
    r.push(1);
    r.push(0);
    // The largest value the range allows, which shows that the upper end is included. For the
    // smallest gap, 2, it is 1, so the third job lands on 1000 + 4 + 1 = 1005.
    r.push(c.want_gap / 2);
    auto a = args(people(3));
    a.gap_secs = c.gap;
    // Long past compared with now, but accepted because this is a single send and not a repeat. A
    // small start keeps the expected sums readable.
    a.run_at = 1000;
    auto got = jobs::add_jobs(*store, *shell, a, now, r);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0].run_at, 1000 + 1);
    EXPECT_EQ((*got)[1].run_at, 1000 + c.want_gap);
    EXPECT_EQ((*got)[2].run_at, 1000 + 2 * c.want_gap + c.want_gap / 2);
    // The requested range is checked apart from the run times: the source hands out scripted
    // values, so a wrong range would not show in the times alone.
    for (auto [lo, hi] : r.draws()) {
      EXPECT_EQ(lo, 0);
      EXPECT_EQ(hi, c.want_gap / 2);
    }
    // One draw per job, the first included. An extra or missing draw would shift the scripted
    // values onto the wrong jobs.
    EXPECT_EQ(r.draws().size(), 3u);
  }
}

TEST_F(Jobs, RoundsRepeatAndRoundStarts) {
  auto a = args(people(2));
  a.repeat = 3;
  a.repeat_every_secs = 3600;
  auto got = add(a);  // jitter 0 (the scripted source's default)
  ASSERT_TRUE(got.has_value()) << got.error();
  std::vector<std::pair<std::string, std::int64_t>> seen;
  for (const auto& j : *got) seen.emplace_back(j.target_id, j.run_at);
  // The jobs come back round by round, with the recipients in their given order inside each round.
  // Pacing starts afresh every round: t1 in the third round runs at now + 2 * 3600 + 8 = now +
  // 7208.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int64_t>>{
                      {"t0", now}, {"t1", now + 8}, {"t0", now + 3600}, {"t1", now + 3608},
                      {"t0", now + 7200}, {"t1", now + 7208}}));

  // round starts win over runAt/repeat and keep their order
  auto b = args(people(2));
  // The second round starts before the first, so sorting the starts would swap the two pairs
  // checked below.
  b.round_starts = std::vector<std::int64_t>{now + 500, now + 100};
  // Were this start still looked at, the call would be refused as a repeat begun in the past, so
  // success shows that it is ignored. The repeat of 7 would give 14 jobs instead of 4.
  b.run_at = 1;
  b.repeat = 7;
  got = add(b);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].run_at, now + 500);
  EXPECT_EQ((*got)[1].run_at, now + 508);
  EXPECT_EQ((*got)[2].run_at, now + 100);
  EXPECT_EQ((*got)[3].run_at, now + 108);

  // a repeated recipient gets one job per occurrence and round
  auto c = args({{"p", "P", {}, {}, {}}, {"p", "P", {}, {}, {}}});
  c.repeat = 2;
  c.repeat_every_secs = 60;
  got = add(c);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 4u);
  // Three adds, three events: one per call, however many jobs it stored.
  EXPECT_EQ(changed(), 3u);
}

// What a start time in the past still means: one send now (the conversation
// bar's send-later of a moment ago), or a repeat begun within the last five
// minutes.
TEST_F(Jobs, StartsInThePastThatAreAccepted) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> run_at;
    std::optional<std::int64_t> repeat;
    std::optional<std::vector<std::int64_t>> round_starts;
    std::int64_t first_run_at;
  };
  // The value now - 300 is the edge itself: a repeat begun exactly five minutes ago still passes.
  // A repeat of 1 is a single send, so being an hour late doesn't matter there.
  const Case cases[] = {
      {"one send a day late", now - 86400, std::nullopt, std::nullopt, now - 86400},
      {"one send, repeat 1", now - 3600, 1, std::nullopt, now - 3600},
      {"counted repeat five minutes ago", now - 300, 2, std::nullopt, now - 300},
      {"calendar rounds five minutes ago", std::nullopt, std::nullopt, std::vector<std::int64_t>{now - 300, now + 86100},
       now - 300},
  };
  for (const auto& c : cases) {
    auto a = args(people(1));
    a.run_at = c.run_at;
    a.repeat = c.repeat;
    // Set in all four cases, single sends included, to show that an interval alone does not make a
    // send count as a repeat.
    a.repeat_every_secs = 3600;
    a.round_starts = c.round_starts;
    auto got = add(a);
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
    // The late start is stored as given and not moved up to now.
    EXPECT_EQ(got->front().run_at, c.first_run_at) << c.what;
  }
}

// The limit is inclusive: 1000 rounds × 20 people is exactly 20000 and passes, while 21 people are
// refused in the test of refusals.
TEST_F(Jobs, LimitTwentyThousandPasses) {
  auto a = args(people(20));
  a.repeat = 5000;  // clamped to 1000
  a.repeat_every_secs = 60;
  auto got = add(a);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->size(), 20000u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs"), 20000);
  // The last job is round 999, person 19, both counted from 0: 999 * 60 + 19 * 8 = 59940 + 152, so
  // it runs at now + 60092.
  EXPECT_EQ(got->back().run_at, now + 999 * 60 + 19 * 8);
}

TEST_F(Jobs, StoredFieldsImagesAndSplit) {
  // The first target goes through a group and has an empty phone; the second has a phone, an empty
  // group id and no group name. Between them they cover a value, an empty string and an absent
  // one. The text is blank, which is allowed because an image is attached.
  auto a = args({{"g1", "Mem", std::string("grp"), std::string("Nhóm"), std::string("")},
                 {"p:0912345678", "0912345678", std::string(""), std::nullopt, std::string("0912345678")}},
                "  ");
  a.images = std::vector<std::string>{image};
  a.split_images = true;
  auto got = add(a);
  ASSERT_TRUE(got.has_value()) << got.error();
  const auto j0 = job((*got)[0].id);
  // Compares the whole record, so what add_jobs returns has to match the stored row in each field
  // that equality covers, not just those listed below.
  EXPECT_EQ(j0, (*got)[0]);
  EXPECT_EQ(j0.text, "  ");
  EXPECT_FALSE(j0.split_images);  // blank text: never split
  EXPECT_EQ(j0.images, std::vector<std::string>{image});
  EXPECT_EQ(j0.via_group_id, "grp");
  EXPECT_EQ(j0.via_group_name, "Nhóm");
  EXPECT_EQ(j0.phone, std::nullopt);  // empty string stored as NULL
  EXPECT_EQ(j0.status, "pending");
  EXPECT_EQ(j0.attempts, 0);
  EXPECT_EQ(j0.created_at, now);
  // Jobs made by one call share one batch.
  EXPECT_EQ(j0.batch_id, (*got)[1].batch_id);
  const auto j1 = job((*got)[1].id);
  EXPECT_EQ(j1.via_group_id, std::nullopt);
  EXPECT_EQ(j1.phone, "0912345678");

  // The same image and split request with real text, to show that the blank text alone switched
  // splitting off above.
  auto b = args(people(1), "Xem ảnh");
  b.images = std::vector<std::string>{image};
  b.split_images = true;
  got = add(b);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(job((*got)[0].id).split_images);
}

// A given name wins after trimming. If it is blank or absent, the name comes from the first line
// of the text that isn't blank, trimmed and cut after 40 characters with an ellipsis, followed by
// the time. Blank text falls back to the number of images.
TEST_F(Jobs, BatchNames) {
  // The fixture's now as day/month and hour:minute at UTC+7. It is appended to derived names only;
  // a name typed by the user stays as it is.
  const std::string time = " · 02/03 00:05";
  // One character over the cut, so the b is replaced by the ellipsis. The row with exactly 40
  // letters keeps its full line and gets no ellipsis.
  const std::string line41 = std::string(40, 'a') + "b";
  struct Case {
    std::string text;
    std::size_t images;
    std::optional<std::string> batch_name;
    std::string want;
  };
  // The row of ệ shows that the cut counts characters and not bytes, since each of these letters
  // takes several bytes in UTF-8. Cutting by bytes would shorten the name too much and could split
  // a letter.
  for (const auto& c : std::vector<Case>{
           {"Chào {name}", 0, std::nullopt, "Chào {name}" + time},
           {"Chào", 0, std::string("   "), "Chào" + time},
           {"x", 0, std::string("  Tết 2026 "), "Tết 2026"},
           {line41 + "\nsecond", 0, std::nullopt, std::string(40, 'a') + "…" + time},
           {std::string(40, 'a'), 0, std::nullopt, std::string(40, 'a') + time},
           {"\r\n  \n  Dòng hai  \r\nba", 0, std::nullopt, "Dòng hai" + time},
           {"ệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệ", 0, std::nullopt,
            "ệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệệ…" + time},
           {" ", 2, std::nullopt, "2 ảnh" + time},
       }) {
    auto a = args(people(1), c.text);
    a.batch_name = c.batch_name;
    // The same path is repeated, and the name still says 2 images, so duplicates are counted and
    // not merged.
    if (c.images) a.images = std::vector<std::string>(c.images, image);
    auto got = add(a);
    ASSERT_TRUE(got.has_value()) << got.error();
    auto b = store->with([&](db::Connection& conn) { return db::get_batch(conn, *(*got)[0].batch_id); });
    // Two separate checks: the query succeeded, and it found a batch.
    ASSERT_TRUE(b && *b);
    EXPECT_EQ((*b)->name, c.want) << c.text;
    EXPECT_EQ((*b)->created_at, now);
  }
}

TEST_F(Jobs, ExcludedTargetsAreDropped) {
  // Exclusion belongs to one account. t1 is excluded for "acc" and is dropped, while t0 is
  // excluded only for "other" and still gets its job.
  sql("INSERT INTO contacts(account_id, id, kind, name, hidden, updated_at, pinned, unread, excluded) "
      "VALUES('acc', 't1', 'friend', 'X', 0, 0, 0, 0, 1), ('other', 't0', 'friend', 'Y', 0, 0, 0, 0, 1)");
  auto got = add(args(people(3)));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].target_id, "t0");
  EXPECT_EQ((*got)[1].target_id, "t2");
  EXPECT_EQ((*got)[1].run_at, now + 8);  // positions count the remaining targets
}

// A contact the last sync did not list (its row is gone) stays excluded: a
// send built from an older list, an import or the conversation bar skips it.
TEST_F(Jobs, AnExcludedContactMissedByTheLastSyncIsStillLeftOut) {
  // The three calls must run in this order: the contact has to exist before it can be marked, and
  // the second sync has to come after the mark. An ASSERT inside the lambda leaves just the
  // lambda, so the test below would still run.
  store->with([&](db::Connection& c) {
    records::Contact r;
    r.account_id = "acc";
    r.id = "t1";
    r.kind = "friend";
    r.name = "X";
    ASSERT_TRUE(db::replace_contacts(c, "acc", {r}));
    ASSERT_TRUE(db::set_contact_excluded(c, "acc", {"t1"}, true));
    // A sync that lists nobody. The mark set just before has to outlive the contact's row.
    ASSERT_TRUE(db::replace_contacts(c, "acc", {}));
  });
  auto got = add(args(people(2)));
  ASSERT_TRUE(got.has_value()) << got.error();
  // If the exclusion had gone with the row, t1 would get a job and the size would be 2.
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].target_id, "t0");
}

TEST_F(Jobs, DatabaseErrorMidwayStoresNothing) {
  // The trigger lets the first two inserts through and fails on the third target, so there is
  // already work to undo when the error comes. A failure on the first insert would not show
  // whether earlier rows are rolled back.
  sql("CREATE TRIGGER boom BEFORE INSERT ON jobs WHEN NEW.target_id = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END;");
  auto a = args({{"a", "A", {}, {}, {}}, {"b", "B", {}, {}, {}}, {"boom", "C", {}, {}, {}}, {"d", "D", {}, {}, {}}});
  auto got = add(a);
  ASSERT_FALSE(got.has_value());
  // The database's own message comes back behind a "db: " prefix.
  EXPECT_EQ(got.error(), "db: boom");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM batches"), 0);
  EXPECT_EQ(changed(), 0u);
  // the connection is usable afterwards (no transaction left open)
  got = add(args(people(2)));
  ASSERT_TRUE(got.has_value()) << got.error();
  // Exactly the two new jobs. A leftover from the failed call, committed together with this one,
  // would raise the count.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs"), 2);
}

// Run times are built from numbers the user supplies, and signed overflow is undefined in C++.
// Sums that pass the largest 64-bit value must stop there, not wrap to a negative time that would
// look long overdue.
TEST_F(Jobs, UserIntegersSaturate) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  auto a = args(people(2));
  a.run_at = kMax - 5;
  a.gap_secs = kMax;
  a.repeat = 2;
  a.repeat_every_secs = kMax;
  // Meant for the first job, the top of its jitter range. That job has neither a gap nor an
  // interval added, so without this draw it would run at kMax - 5 and never reach the limit. The
  // other three pass it through the gap or the interval.
  rng.push(kMax / 2);
  auto got = add(a);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].run_at, kMax);  // kMax - 5 + kMax/2 saturates
  for (const auto& j : *got) EXPECT_EQ(j.run_at, kMax);

  // the earliest start there is: a schedule begun in the past, refused
  auto b = args(people(1));
  // Subtracting this start from now would itself overflow, so the check for a past start has to
  // get by without that.
  b.round_starts = std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min()};
  got = add(b);
  ASSERT_FALSE(got.has_value());
  // Compares only the beginning, which leaves open how such an extreme time is written in the
  // message.
  EXPECT_TRUE(got.error().starts_with("Lịch gửi lặp bắt đầu trong quá khứ")) << got.error();
}

// ---- the other commands

class JobCommands : public Jobs {
 protected:
  // Starts from four pending jobs in one batch, with run times now, now + 8, now + 16 and now +
  // 24. The add above emits an event of its own, so the list is cleared at the end and changed()
  // counts just the commands of the test.
  void SetUp() override {
    Jobs::SetUp();
    auto got = add(args(people(4)));
    ASSERT_TRUE(got.has_value());
    for (const auto& j : *got) ids.push_back(j.id);
    batch = *(*got)[0].batch_id;
    shell->events().clear();
  }
  // The run of job i has asked the page to send it.
  void handed_to_page(int i) {
    // A running job is in one of two states: its run still waits for the page, or the page has
    // been asked to send. The commands treat these differently, so tests set "running" first and
    // call this for the second state. Exactly one row must change.
    store->with([&](db::Connection& c) {
      ASSERT_EQ(db::mark_job_handed_to_page(c, ids[static_cast<std::size_t>(i)], 70), 1);
    });
  }
  // Writes the row directly, so a test can reach a state without running a send. The sent_at of 77
  // is set whatever the status, as a marker that shows whether a command later changes it.
  void status(int i, const std::string& s) {
    store->with([&](db::Connection& c) {
      db::Stmt st(c, "UPDATE jobs SET status = ?2, sent_at = 77 WHERE id = ?1");
      st.bind(1, ids[static_cast<std::size_t>(i)]).bind(2, s);
      st.run();
    });
  }
  // A failed query and a missing batch both give an empty record. Use batch_exists() to tell
  // whether the batch is there.
  records::Batch get_batch() {
    auto b = store->with([&](db::Connection& c) { return db::get_batch(c, batch); });
    return b && *b ? **b : records::Batch{};
  }
  // Looks at the whole table and not at this batch, so it only answers the question in tests that
  // have a single batch.
  bool batch_exists() { return scalar("SELECT COUNT(*) FROM batches") > 0; }
  // In order of run time: ids[i] belongs to recipient t{i} and starts at now + 8 * i.
  std::vector<std::string> ids;
  std::string batch;
};

TEST_F(JobCommands, RunNowRequeuesOnlyPendingFailedAndDone) {
  status(0, "done");
  status(1, "cancelled");
  status(2, "running");
  clock.advance_secs(100);
  // One id for each outcome: the done job is queued again, while the cancelled one, the running
  // one and the unknown id are passed over without an error. The result counts the jobs changed,
  // not the ids given.
  auto n = jobs::run_jobs_now(*store, *shell, {ids[0], ids[1], ids[2], "nope"}, now + 100);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 1u);
  const auto j = job(ids[0]);
  EXPECT_EQ(j.status, "pending");
  EXPECT_EQ(j.run_at, now + 100);
  EXPECT_EQ(j.sent_at, 77);  // the old send time stays
  EXPECT_EQ(job(ids[1]).status, "cancelled");
  EXPECT_EQ(changed(), 1u);
}

TEST_F(JobCommands, RetryBatchRequeuesFailedEightSecondsApart) {
  auto none = jobs::retry_batch(*store, *shell, batch, now);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(changed(), 1u);  // emitted although nothing changed

  // Failed in the reverse of their run order, so the times below show that the old run time
  // decides who goes first.
  status(3, "failed");
  status(1, "failed");
  auto n = jobs::retry_batch(*store, *shell, batch, now + 50);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 2u);
  // The old times were now + 8 for ids[1] and now + 24 for ids[3]. The new ones start at the time
  // passed in and are 8 seconds apart, so the 16 seconds between them do not carry over.
  EXPECT_EQ(job(ids[1]).run_at, now + 50);  // older run_at first
  EXPECT_EQ(job(ids[3]).run_at, now + 58);
}

TEST_F(JobCommands, CancelAndDelete) {
  // A sent job is never called cancelled: its row stays as it is (so the
  // day's sent count, and the cap, keep it).
  status(0, "done");
  EXPECT_EQ(*jobs::cancel_job(*store, *shell, ids[0]), 0u);
  EXPECT_EQ(job(ids[0]).status, "done");
  EXPECT_EQ(job(ids[0]).sent_at, 77);
  EXPECT_EQ(*jobs::cancel_job(*store, *shell, "nope"), 0u);

  // From here ids[1] is running and at its page, while ids[2] is running but still waiting. The
  // cancel commands leave the first alone and accept the second.
  status(1, "running");
  handed_to_page(1);
  EXPECT_EQ(*jobs::cancel_job(*store, *shell, ids[1]), 0u); // at its page: left to finish
  EXPECT_EQ(job(ids[1]).status, "running");
  status(2, "running"); // its run still waits for the page
  EXPECT_EQ(*jobs::cancel_job(*store, *shell, ids[2]), 1u);
  EXPECT_EQ(*jobs::cancel_batch(*store, *shell, batch), 1u); // the pending one
  // ids[2], cancelled by itself, and ids[3], cancelled with the batch. The done job and the one at
  // its page are in neither group.
  EXPECT_EQ(get_batch().cancelled, 2);
  EXPECT_EQ(get_batch().done, 1);
  EXPECT_EQ(job(ids[1]).status, "running");

  // delete_batch keeps a batch that still has a job at the page
  EXPECT_EQ(*jobs::delete_batch(*store, *shell, batch), 3u);
  // The three deleted jobs are the done one and the two cancelled ones; ids[1] is left and holds
  // the batch.
  EXPECT_TRUE(batch_exists());
  EXPECT_EQ(get_batch().total, 1);
  // clear_jobs never touches a job at the page
  EXPECT_EQ(*jobs::clear_jobs(*store, *shell, std::nullopt, std::string("running")), 0u);
  // delete_jobs skips a job at the page; delete_job does not, and removes the empty batch
  EXPECT_EQ(*jobs::delete_jobs(*store, *shell, {ids[1]}), 0u);
  // The one command here that removes a job already at its page. It was the last job, so the batch
  // goes with it.
  EXPECT_EQ(*jobs::delete_job(*store, *shell, ids[1]), 1u);
  EXPECT_FALSE(batch_exists());
  // Nine commands ran above, and each emits one event even when it changed nothing, as with the
  // unknown id.
  EXPECT_EQ(changed(), 9u);
}

TEST_F(JobCommands, ClearJobsAndOrphans) {
  status(0, "done");
  // The account filter alone decides here: no job belongs to "other", so the done job survives for
  // the next call.
  EXPECT_EQ(*jobs::clear_jobs(*store, *shell, std::string("other"), std::nullopt), 0u);
  EXPECT_EQ(*jobs::clear_jobs(*store, *shell, std::string("acc"), std::string("done")), 1u);
  EXPECT_TRUE(batch_exists());
  status(1, "running"); // its run still waits for the page: deleted like the others
  // ids[3] is given twice but counted once, because the result is the number of rows removed.
  // These are the last three jobs, so the batch disappears too.
  EXPECT_EQ(*jobs::delete_jobs(*store, *shell, {ids[1], ids[2], ids[3], ids[3]}), 3u);
  EXPECT_FALSE(batch_exists());
}

TEST_F(JobCommands, ClearJobsTakesAJobWaitingForItsPage) {
  status(0, "running");
  handed_to_page(0);
  status(1, "running");
  // With no status given, the waiting job and the two pending ones go. The job at its page stays
  // and keeps the batch alive.
  EXPECT_EQ(*jobs::clear_jobs(*store, *shell, std::string("acc"), std::nullopt), 3u);
  EXPECT_EQ(job(ids[0]).status, "running");
  EXPECT_EQ(get_batch().total, 1);
}

// The jobs and the batches they leave empty go in one transaction: when the
// second half cannot happen (here a trigger refuses it, as the program ending
// between the two would), nothing is deleted and no empty batch remains.
TEST_F(JobCommands, ClearJobsIsAllOrNothing) {
  // Clearing every job leaves the batch empty, and removing it then fails in this trigger. If the
  // jobs were deleted in a transaction of their own, they would already be gone by then.
  sql("CREATE TRIGGER keep_batches BEFORE DELETE ON batches BEGIN SELECT RAISE(ABORT, 'batches kept'); END;");
  auto r = jobs::clear_jobs(*store, *shell, std::string("acc"), std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "db: batches kept");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs"), 4);
  EXPECT_TRUE(batch_exists());
  // The event belongs to a successful change, so a rolled back call must not announce one.
  EXPECT_EQ(changed(), 0u);
  // With the trigger gone the same call succeeds, which also shows that the failed one left no
  // transaction open.
  sql("DROP TRIGGER keep_batches;");
  EXPECT_EQ(*jobs::clear_jobs(*store, *shell, std::string("acc"), std::nullopt), 4u);
  EXPECT_FALSE(batch_exists());
}

TEST_F(JobCommands, RenameBatch) {
  ASSERT_TRUE(jobs::rename_batch(*store, *shell, batch, "  Khuyến mãi  ").has_value());
  EXPECT_EQ(get_batch().name, "Khuyến mãi");
  // The name is trimmed before it is tested, so spaces and tabs count as empty, and the stored
  // name stays as it was.
  auto bad = jobs::rename_batch(*store, *shell, batch, " \t ");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Tên chiến dịch không được trống");
  EXPECT_TRUE(jobs::rename_batch(*store, *shell, "nope", "x").has_value());
  // The good rename and the one for an unknown batch each emit an event. The refused one stops
  // before that.
  EXPECT_EQ(changed(), 2u);
}

TEST_F(JobCommands, Listings) {
  auto all = jobs::list_jobs(*store, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 4u);
  EXPECT_EQ(all->front().id, ids[3]);  // newest run_at first
  // The account and batch filters match all four jobs, so only the limit brings the answer down to
  // 2.
  EXPECT_EQ(jobs::list_jobs(*store, std::string("acc"), batch, 2)->size(), 2u);
  EXPECT_EQ(jobs::list_jobs(*store, std::string("other"), std::nullopt, std::nullopt)->size(), 0u);
  auto batches = jobs::list_batches(*store, std::string("acc"), std::nullopt);
  ASSERT_TRUE(batches.has_value());
  ASSERT_EQ(batches->size(), 1u);
  EXPECT_EQ((*batches)[0].pending, 4);
  // The earliest run time among the pending jobs, which is the first job's.
  EXPECT_EQ((*batches)[0].next_run_at, now);
}

// With a batch given, clear_jobs keeps to that batch: the account's other
// batches and other accounts keep their jobs whatever the status asked.
TEST_F(JobCommands, ClearJobsOfOneBatchLeavesTheOthers) {
  // Makes a second batch in the same account, and a third in "acc2" follows. The first tells
  // whether the batch filter works, the other whether the account filter does.
  auto other = add(args(people(3, "b")));
  ASSERT_TRUE(other.has_value());
  const std::string b2 = *(*other)[0].batch_id;
  auto elsewhere = args(people(2, "x"));
  elsewhere.account_id = "acc2";
  ASSERT_TRUE(add(elsewhere).has_value());
  status(0, "done");
  status(1, "running");
  // already at its page: left to finish
  sql("UPDATE jobs SET page_called_at = 1 WHERE status = 'running'");
  struct Case {
    std::optional<std::string> status;
    std::uint64_t deleted;   // of `batch`
    std::int64_t left;       // in `batch`
  };
  // The cases run in this order on the same rows, so each starts from what the last one left: 4
  // jobs, minus the done one is 3, minus the two pending is 1. That one is at its page, so the
  // last case, with no status, finds nothing to delete.
  const Case cases[] = {{"done", 1, 3}, {"pending", 2, 1}, {std::nullopt, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.value_or("every status"));
    EXPECT_EQ(*jobs::clear_jobs(*store, *shell, std::string("acc"), c.status, batch), c.deleted);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs WHERE batch_id = '" + batch + "'"), c.left);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs WHERE batch_id = '" + b2 + "'"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs WHERE account_id = 'acc2'"), 2);
  }
  // the running job keeps its batch; the other batch is whole
  EXPECT_EQ(get_batch().total, 1);
  // No batch was emptied: the first still has its running job, and the others lost nothing.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM batches"), 3);
  // a batch of another account is not reached through this one
  EXPECT_EQ(*jobs::clear_jobs(*store, *shell, std::string("acc2"), std::nullopt, b2), 0u);
  // Account and batch must both match. Otherwise a caller naming the wrong account could clear
  // this batch.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM jobs WHERE batch_id = '" + b2 + "'"), 3);
}

// A list cut at its limit holds the jobs about to go out (due first) and
// then the latest finished ones, listed newest run time first.
TEST_F(JobCommands, ACutListHoldsTheJobsDueNext) {
  // ids[0..3] run at now, now+8, now+16, now+24 (gap 8, no jitter)
  auto more = add(args(people(2, "m")));
  ASSERT_TRUE(more.has_value());
  for (const auto& j : *more) ids.push_back(j.id);  // ids[4], ids[5]: now, now+8 of another batch
  // The second batch has the same run times as the first two jobs of the other. Moving it to now +
  // 100 and now + 108 removes the ties and gives each row one possible place.
  sql("UPDATE jobs SET run_at = run_at + 100 WHERE id IN ('" + ids[4] + "', '" + ids[5] + "')");
  status(0, "done");
  status(1, "failed");
  status(2, "running");
  struct Case {
    std::optional<std::string> batch;
    std::int64_t limit;
    std::vector<std::size_t> listed;  // indexes into ids, in the order listed
  };
  // Choosing the rows and ordering them are separate steps. ids[2] (running) and ids[3] to ids[5]
  // (pending) are still open. Limit 3 picks the three due soonest, 2, 3 and 4, and lists them as
  // 4, 3, 2. Limit 5 takes the four open ones and has room for one finished job, the later ids[1].
  // ids[0] only appears from 6 on.
  const Case cases[] = {
      {std::nullopt, 1, {2}},
      {std::nullopt, 3, {4, 3, 2}},
      {std::nullopt, 5, {5, 4, 3, 2, 1}},
      {std::nullopt, 6, {5, 4, 3, 2, 1, 0}},
      {std::nullopt, 200, {5, 4, 3, 2, 1, 0}},
      {batch, 2, {3, 2}},
      {batch, 3, {3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.batch.value_or("all") << " limit " << c.limit);
    auto got = jobs::list_jobs(*store, std::string("acc"), c.batch, c.limit);
    ASSERT_TRUE(got.has_value()) << got.error();
    std::vector<std::string> want, listed;
    for (auto i : c.listed) want.push_back(ids[i]);
    for (const auto& j : *got) listed.push_back(j.id);
    EXPECT_EQ(listed, want);
    // the JSON answer lists the same rows
    auto text = jobs::list_jobs_json(*store, std::string("acc"), c.batch, c.limit);
    ASSERT_TRUE(text.has_value());
    const auto parsed = runtime::json::parse(*text);
    ASSERT_EQ(parsed.size(), want.size());
    // Compared by position, so the JSON must match in order as well as in content.
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(parsed[k]["id"], want[k]);
  }
}

TEST_F(JobCommands, CountJobsOfTheWholeAccount) {
  auto more = add(args(people(3, "m")));
  ASSERT_TRUE(more.has_value());
  auto elsewhere = args(people(2, "x"));
  elsewhere.account_id = "acc2";
  ASSERT_TRUE(add(elsewhere).has_value());
  status(0, "done");
  status(1, "failed");
  status(2, "cancelled");
  status(3, "running");
  // Moves the three pending jobs later than the finished and running ones, which keep their times
  // from now to now + 24. The next line brings the last of them forward, so the expected time is
  // neither the first stored nor the earliest of all rows.
  sql("UPDATE jobs SET run_at = " + std::to_string(now + 500) + " WHERE account_id = 'acc' AND status = 'pending'");
  sql("UPDATE jobs SET run_at = " + std::to_string(now + 400) + " WHERE id = '" + (*more)[2].id + "'");
  // Both adds above emitted events. Clearing them here lets the last check show that counting
  // emits none.
  shell->events().clear();
  auto n = jobs::count_jobs(*store, "acc");
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(n->total, 7);
  EXPECT_EQ(n->pending, 3);
  EXPECT_EQ(n->running, 1);
  EXPECT_EQ(n->done, 1);
  EXPECT_EQ(n->failed, 1);
  EXPECT_EQ(n->cancelled, 1);
  // The earliest pending job of this account alone. The jobs of "acc2" are pending from now on, so
  // a missing account filter would give now instead.
  EXPECT_EQ(n->next_run_at, now + 400);
  auto none = jobs::count_jobs(*store, "nobody");
  ASSERT_TRUE(none.has_value());
  // An unknown account is not an error: the counts are zero, and the next run time is absent and
  // not 0.
  EXPECT_EQ(none->total, 0);
  EXPECT_EQ(none->pending, 0);
  EXPECT_EQ(none->next_run_at, std::nullopt);
  EXPECT_EQ(changed(), 0u);
}

} // namespace
