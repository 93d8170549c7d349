// Storage figures on a WAL file: bulk job insert, the scheduler's due-job
// pick, the contact list as JSON and the account overview counts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "db/db.hpp"
#include "records/json_text.hpp"
#include "records/rows.hpp"
#include "runtime/json.hpp"

namespace {

// A folder of its own rather than a single file, because SQLite keeps the -wal and -shm files
// beside a WAL database and they have to go with it.
struct TempFile {
  std::filesystem::path dir;
  TempFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qbenchXXXXXX").string();
    // mkdtemp writes the final name over the X's in `tmpl` itself, so `dir` can be set only after
    // it.
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path() const { return (dir / "quorvane.db").string(); }
};

db::Connection open_file(const TempFile& f) {
  auto c = db::open(f.path());
  if (!c) {
    fprintf(stderr, "open: %s\n", c.error().c_str());
    std::abort();
  }
  if (!db::create_friend_requests(*c)) std::abort();
  return std::move(*c);
}

// Setup and timed work both go through this: a failure ends the program with its message instead
// of leaving a figure for work that was not done.
void must(const db::Result<void>& r) {
  if (!r) {
    fprintf(stderr, "%s\n", r.error().c_str());
    std::abort();
  }
}

// The target's id and name derive from the job's id: "j7" gives "target-j7". All jobs share
// "batch-1" unless the caller sets another, as BM_AccountStats does.
records::Job make_job(std::string id, std::string account, std::int64_t run_at, std::string status) {
  records::Job j;
  j.id = std::move(id);
  j.account_id = std::move(account);
  j.target_id = "target-" + j.id;
  j.target_name = "Người nhận " + j.id;
  j.text = "{Chào|Xin chào} {name}, shop có ưu đãi mới tuần này!";
  j.run_at = run_at;
  j.status = std::move(status);
  j.created_at = 1'700'000'000;
  j.images = {"/home/u/Ảnh/sp1.jpg"};
  j.batch_id = "batch-1";
  return j;
}

void BM_InsertJobsOneTransaction(benchmark::State& state) {
  TempFile f;
  auto c = open_file(f);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Emptied with the clock paused, so every round inserts into a table without rows and the
    // delete is not counted.
    must(db::guard([&] { db::exec_batch(c, "DELETE FROM jobs"); }));
    ++round;
    state.ResumeTiming();
    // The timed part is building the 10,000 records, inserting them and the one commit. Ids carry
    // the round, "1-0" to "1-9999" in the first, and the jobs spread evenly, 500 to each of 20
    // accounts.
    must(db::guard([&] {
      db::Tx tx(c);
      for (int i = 0; i < 10'000; ++i)
        db::take(db::insert_job(c, make_job(std::to_string(round) + "-" + std::to_string(i),
                                            "acc" + std::to_string(i % 20), 1'700'000'000 + i * 30,
                                            "pending")));
      tx.commit();
    }));
  }
}
BENCHMARK(BM_InsertJobsOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(10);

// 100,000 pending jobs over 20 accounts; the five skipped accounts hold the
// oldest 60,000.
struct DueFixture {
  // `f` stands before `c` because `c` opens its path; destruction runs the other way, so the
  // connection closes before the folder is removed.
  TempFile f;
  db::Connection c;
  std::vector<std::string> skip;
  DueFixture() : c(open_file(f)) {
    must(db::guard([&] {
      db::Tx tx(c);
      // `n` runs on through both loops and is both id and run_at: the skipped accounts get 0 to
      // 59,999, 12,000 each in turn, and live0 to live14 share 60,000 to 99,999. All of it lies
      // below the 1,000,000 that the benchmarks pass as the time, so every job is due.
      int n = 0;
      for (int a = 0; a < 5; ++a)
        for (int i = 0; i < 12'000; ++i, ++n)
          db::take(db::insert_job(c, make_job("j" + std::to_string(n), "skip" + std::to_string(a), n, "pending")));
      for (int i = 0; i < 40'000; ++i, ++n)
        db::take(db::insert_job(c, make_job("j" + std::to_string(n), "live" + std::to_string(i % 15), n, "pending")));
      tx.commit();
    }));
    for (int a = 0; a < 5; ++a) skip.push_back("skip" + std::to_string(a));
  }
};

void BM_DueJobs(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the number
  // of iterations; the 100,000 rows are inserted once, before the timed loop.
  static DueFixture fx;
  const std::vector<std::string> capped = {"live3"};
  for (auto _ : state) {
    auto r = db::due_jobs(fx.c, 1'000'000, fx.skip, capped);
    // There is work for the live accounts, so an empty pick is as wrong as a job of a skipped
    // account.
    if (!r || !*r || (*r)->account_id.starts_with("skip")) std::abort();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DueJobs)->Unit(benchmark::kMicrosecond);

// A scheduler tick: one pick per account, each picked account skipped next.
void BM_DueJobsWholeTick(benchmark::State& state) {
  static DueFixture fx;
  for (auto _ : state) {
    // A fresh copy for each tick: it starts with the 5 skipped accounts and grows by one per pick.
    // The jobs themselves are not changed, so every tick meets the same table.
    auto skip = fx.skip;
    int picked = 0;
    for (;;) {
      auto r = db::due_jobs(fx.c, 1'000'000, skip, {});
      if (!r) std::abort();
      if (!*r) break;
      skip.push_back((*r)->account_id);
      ++picked;
    }
    // Each of the 15 live accounts is picked once; a sixteenth query finds nothing and ends the
    // tick.
    if (picked != 15) std::abort();
  }
}
BENCHMARK(BM_DueJobsWholeTick)->Unit(benchmark::kMicrosecond);

// 50,000 contacts, 20,000 tags; `sorted_raw` stores raw as the sync does,
// else as unsorted page text (the slower path of the writer).
db::Connection contacts_file(const TempFile& f, bool sorted_raw) {
  auto c = open_file(f);
  must(db::guard([&] {
    std::vector<records::Contact> cs;
    cs.reserve(50'000);
    for (int i = 0; i < 50'000; ++i) {
      records::Contact r;
      r.account_id = "a1";
      r.id = "uid" + std::to_string(1'000'000 + i);
      // One in ten is a group: 5,000 groups and 45,000 friends.
      r.kind = i % 10 == 0 ? "group" : "friend";
      r.name = (i % 3 ? "Nguyễn Văn " : "trần thị ") + std::to_string(i);
      r.avatar = "https://s120-ava-talk.zadn.vn/a/b/" + std::to_string(i) + ".jpg";
      r.source = "dom";
      // As the sync stores it: the page's object dumped, keys sorted.
      r.raw = sorted_raw ? runtime::dump(*runtime::parse_json(R"({"userId":")" + r.id + R"(","displayName":")" +
                                                              r.name + R"(","isFr":1})"))
                         : R"({"userId":")" + r.id + R"(","displayName":")" + r.name + R"(","isFr":1})";
      r.unread = i % 7;
      r.last_msg_at = 1'700'000'000 + i;
      cs.push_back(std::move(r));
    }
    db::take(db::replace_contacts(c, "a1", cs));
    // One transaction for all the tags, so 20,000 inserts cost a single commit.
    db::Tx tx(c);
    db::Stmt s(c, "INSERT INTO contact_tags(account_id, contact_id, tag) VALUES('a1', ?1, ?2)");
    // Only every fifth contact is tagged: i = 0 and i = 10,000 both land on uid1000000, first with
    // "khách quen", then with "vip". The highest, i = 9,999, gives uid1049995, still within the
    // 50,000 contacts.
    for (int i = 0; i < 20'000; ++i) {
      // SQLite takes new values on a statement that has run only after a reset.
      s.reset();
      // 20,000 tag rows over 10,000 contacts, two each.
      s.bind(1, "uid" + std::to_string(1'000'000 + (i % 10'000) * 5)).bind(2, i < 10'000 ? "khách quen" : "vip");
      s.run();
    }
    tx.commit();
  }));
  return c;
}

// The query and the reply text as the list_contacts command writes it
// (rows written as they are read).
void list_contacts_to_json(benchmark::State& state, db::Connection& c) {
  for (auto _ : state) {
    auto text = db::list_contacts_json(c, "a1", std::nullopt);
    // The bound is in bytes, one per contact, so it catches only a failed or nearly empty reply.
    if (!text || text->size() < 50'000) std::abort();
    benchmark::DoNotOptimize(text);
  }
}

void BM_ListContactsToJson(benchmark::State& state) {
  static TempFile f;
  static db::Connection c = contacts_file(f, true);
  list_contacts_to_json(state, c);
}
BENCHMARK(BM_ListContactsToJson)->Unit(benchmark::kMillisecond);

void BM_ListContactsToJsonUnsortedRaw(benchmark::State& state) {
  static TempFile f;
  // With false, `raw` keeps the order userId, displayName, isFr; the sorted form starts with
  // displayName.
  static db::Connection c = contacts_file(f, false);
  list_contacts_to_json(state, c);
}
BENCHMARK(BM_ListContactsToJsonUnsortedRaw)->Unit(benchmark::kMillisecond);

// The query alone (statement and row reading).
void BM_ListContactsQueryOnly(benchmark::State& state) {
  static TempFile f;
  static db::Connection c = contacts_file(f, true);
  for (auto _ : state) {
    auto list = db::list_contacts(c, "a1", std::nullopt);
    // The exact count shows that no row was dropped by the query.
    if (!list || list->size() != 50'000) std::abort();
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListContactsQueryOnly)->Unit(benchmark::kMillisecond);

void BM_AccountStats(benchmark::State& state) {
  static TempFile f;
  static db::Connection c = [] {
    auto c = open_file(f);
    const char* statuses[] = {"done", "done", "done", "pending", "failed", "running", "cancelled"};
    must(db::guard([&] {
      db::Tx tx(c);
      for (int i = 0; i < 100'000; ++i) {
        // Odd i all go to a1, which gets 50,000 jobs; even i fall on a0, a2, a4, a6 and a8, 10,000
        // each.
        auto j = make_job("j" + std::to_string(i), i % 2 ? "a1" : "a" + std::to_string(i % 10),
                          1'700'000'000 + i * 10, statuses[i % 7]);
        // Batches of 500 consecutive jobs, b0 to b199, so each one mixes a1's jobs with those of
        // the other accounts.
        j.batch_id = "b" + std::to_string(i / 500);
        // Only done jobs, three in seven, have a sending time, equal to their run_at.
        if (j.status == "done") j.sent_at = 1'700'000'000 + i * 10;
        db::take(db::insert_job(c, j));
      }
      db::Stmt s(c, "INSERT INTO contacts(account_id, id, kind, name, updated_at, unread, pinned) VALUES('a1', ?1, ?2, 'n', 1, 1, 0)");
      for (int i = 0; i < 5'000; ++i) {
        s.reset();
        // 4,000 friends and 1,000 groups, all of a1.
        s.bind(1, "c" + std::to_string(i)).bind(2, i % 5 ? "friend" : "group");
        s.run();
      }
      tx.commit();
    }));
    return c;
  }();
  for (auto _ : state) {
    // Both times fall inside the jobs' range, which ends at 1'700'999'990: they are the run_at of
    // i = 50,000 and i = 40,000, so there are jobs on either side of each.
    auto st = db::account_stats(c, "a1", 1'700'500'000, 1'700'400'000);
    if (!st) std::abort();
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_AccountStats)->Unit(benchmark::kMillisecond);

} // namespace

// The reply text alone, from rows already read.
void BM_ListContactsWriteOnly(benchmark::State& state) {
  static TempFile f;
  static db::Connection c = contacts_file(f, true);
  // Read once before the loop, so only `json_text` is timed; together with
  // BM_ListContactsQueryOnly this splits the work into reading and writing.
  auto list = db::list_contacts(c, "a1", std::nullopt);
  if (!list || list->size() != 50'000) std::abort();
  for (auto _ : state) {
    std::string text = records::json_text(*list);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ListContactsWriteOnly)->Unit(benchmark::kMillisecond);
