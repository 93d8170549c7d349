// Members files and phone lists into the queue.
#include <sqlite3.h>

#include <fstream>

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include "db/accounts.hpp"
#include "db/contacts.hpp"
#include "db/open.hpp"
#include "fixture.hpp"
#include "friends/members_file.hpp"
#include "support/address_space.hpp"
#include "support/async_test.hpp"

namespace {

using frtest::Env;

// The imports run as the command runs them, on the state's runtime.
template <class... A>
friends::Result<records::FriendImportResult> import_members(Env& env, A&&... a) {
  return support::run_sync(env.rt.executor(), friends::friend_import(*env.state, std::forward<A>(a)...));
}
template <class... A>
friends::Result<records::FriendImportResult> import_phones(Env& env, A&&... a) {
  return support::run_sync(env.rt.executor(), friends::friend_import_phones(*env.state, std::forward<A>(a)...));
}

// The nine columns of a members file. The rows in the tests below must keep this order.
constexpr const char* kHeader = "STT,Tên,User ID,Vai trò,Bạn bè,Ghi chú,Nhóm,Nhóm ID,Avatar\n";

// Fills the result by position. Five neighbours share one type, so swapping two of them would
// compile and merely make the comparisons wrong.
records::FriendImportResult counts(std::uint64_t added, std::uint64_t listed, std::uint64_t friends_,
                                   std::uint64_t me, std::uint64_t invalid, std::string group) {
  return {added, listed, friends_, me, invalid, std::move(group)};
}

// replace_contacts takes the account's whole list, so the present contacts are read first and the
// new one is appended; otherwise a second call would drop the first contact.
void contact(Env& env, const std::string& id, const std::string& kind, const std::string& name) {
  records::Contact c;
  c.account_id = "a1";
  c.id = id;
  c.kind = kind;
  c.name = name;
  env.state->with_db([&](db::Connection& conn) {
    auto all = db::list_contacts(conn, "a1", std::nullopt).value();
    all.push_back(c);
    ASSERT_TRUE(db::replace_contacts(conn, "a1", all));
  });
}

// Each of the seven rows falls into exactly one count: 1 and 7 are added, 3 and 4 are friends, 2
// is the account itself, 5 and 6 are invalid. That makes 2 + 0 + 2 + 1 + 2 = 7.
TEST(FriendImport, CountsEveryRowOnceAndSecondImportIsAllListed) {
  Env env;
  env.account("a1");
  contact(env, "22223333", "friend", "Bạn cũ");
  // The leading bytes are a UTF-8 byte order mark, which must not become part of the first column
  // name. The quoted name in row 1 holds a comma that must not split the cell.
  const auto path = env.file(
      "members.csv", std::string("\xEF\xBB\xBF") + kHeader +
                         "1,\"Nguyễn, An\",123456789,member,Không,,Nhóm Bán Hàng,g42,\n"
                         "2,Tôi,1234,admin,Không,Tôi,Nhóm Bán Hàng,g42,\n"     // me even with a bad uid
                         "3,Bình,11112222,member,Có,,Nhóm Bán Hàng,g42,\n"     // marked friend
                         "4,Cường,22223333,member,Không,,Nhóm Bán Hàng,g42,\n" // friend by contacts
                         "5,Dũng,12345,member,Không,,,,\n"                     // too short
                         "6,Em,1234567a,member,Không,,,,\n"                    // a letter
                         "7,Giang,55556666,member,không,,,,\n");
  auto first = import_members(env, "a1", path, std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, counts(2, 0, 2, 1, 2, "Nhóm Bán Hàng"));
  auto rows = friends::friend_list(*env.state, "a1").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].uid, "123456789");
  EXPECT_EQ(rows[0].name, "Nguyễn, An");
  EXPECT_EQ(rows[0].group_id, "g42");
  EXPECT_EQ(rows[0].group_name, "Nhóm Bán Hàng");
  EXPECT_EQ(rows[0].status, "queued");
  EXPECT_EQ(rows[0].created_at, env.now());
  EXPECT_EQ(rows[0].phone, std::nullopt);
  // 36 characters is the length of a UUID written as text.
  EXPECT_EQ(rows[0].id.size(), 36u);

  auto again = import_members(env, "a1", path, std::nullopt, std::nullopt);
  // Only the two rows added before move to the listed count. Friends, self and invalid rows are
  // sorted out as before.
  EXPECT_EQ(again.value(), counts(0, 2, 2, 1, 2, "Nhóm Bán Hàng"));
  EXPECT_EQ(env.shell.events().count("friends-changed"), 0u); // imports emit nothing
}

TEST(FriendImport, GroupFromArgumentsFileOrContacts) {
  Env env;
  env.account("a1");
  contact(env, "g7", "group", "Nhóm Từ Danh Bạ");
  // A bare "ID" header is accepted as the user id column. This file has no group columns, so the
  // group must come from elsewhere.
  const auto no_group = env.file("old.csv", "ID\n123456789\n");
  const auto header_only = env.file("empty.csv", kHeader);

  // neither argument nor file: refused before anything is written
  for (const std::optional<std::string>& gid : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // An empty group id is treated like a missing one.
    auto r = import_members(env, "a1", no_group, gid, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("không ghi nhóm"), std::string::npos);
  }
  EXPECT_TRUE(friends::friend_list(*env.state, "a1").value().empty());
  EXPECT_FALSE(import_members(env, "a1", header_only, std::nullopt, std::nullopt));
  // A file without rows is fine once the arguments name the group: the result is all zeros, not an
  // error.
  EXPECT_EQ(import_members(env, "a1", header_only, "g1", "Nhóm A").value(), counts(0, 0, 0, 0, 0, "Nhóm A"));

  // the name looked up among the group contacts
  auto looked = import_members(env, "a1", no_group, "g7", "");
  // An empty name counts as not given, so the name of g7 comes from the contacts.
  EXPECT_EQ(looked.value(), counts(1, 0, 0, 0, 0, "Nhóm Từ Danh Bạ"));
  auto unknown = import_members(env, "a1", no_group, "g8", std::nullopt);
  ASSERT_FALSE(unknown);
  // g8 is not among the contacts, and the import refuses it instead of storing a group without a
  // name.
  EXPECT_EQ(unknown.error(), "Không biết tên nhóm; đồng bộ danh bạ rồi chọn lại nhóm");
}

TEST(FriendImport, ReaderErrorsPassThrough) {
  Env env;
  // Lines of blanks count as an empty file, not as a missing header.
  EXPECT_EQ(import_members(env, "a1", env.file("b.csv", "\n \n"), std::nullopt, std::nullopt).error(),
            "file csv trống");
  EXPECT_EQ(import_members(env, "a1", env.file("c.csv", "Tên\nA\n"), std::nullopt, std::nullopt).error(),
            "file csv thiếu cột 'User ID'");
  auto missing = import_members(env, "a1", (env.dir / "nope.csv").string(), std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  // Only the prefix is compared, because the rest of the message depends on the cause of the
  // failure.
  EXPECT_EQ(missing.error().rfind("đọc file: ", 0), 0u) << missing.error();
}

TEST(PhoneImport, RowsByPhoneAndRepeatsListed) {
  Env env;
  env.account("a1");
  const auto path = env.file("phones.csv", "Số điện thoại,Tên\n0912345678,Lan\n84987654321,\nabc,X\n0912345678,Lan 2\n");
  auto r = import_phones(env, "a1", path);
  ASSERT_TRUE(r) << r.error();
  // Four data rows give two added and one invalid. The repeat of 0912345678 inside the file is in
  // none of the counts, and the first name, "Lan", is the one kept.
  EXPECT_EQ(*r, counts(2, 0, 0, 0, 1, "số điện thoại"));
  auto rows = friends::friend_list(*env.state, "a1").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].uid, "p:0912345678");
  EXPECT_EQ(rows[0].name, "Lan");
  EXPECT_EQ(rows[0].phone, std::optional<std::string>("0912345678"));
  EXPECT_EQ(rows[0].group_name, "");
  EXPECT_EQ(rows[0].group_id, "");
  // 84987654321 is stored in its local form: the leading 84 becomes 0.
  EXPECT_EQ(rows[1].name, "0987654321"); // no name: the phone
  EXPECT_EQ(import_phones(env, "a1", path).value(), counts(0, 2, 0, 0, 1, "số điện thoại"));
}

TEST(PhoneImport, ListsAsSpreadsheetsSaveThem) {
  // Lines ended by CR alone ("CSV (Macintosh)"), cells separated by ';' (a
  // spreadsheet set to Vietnamese), and stray quotes: every person keeps
  // their own number and name.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> rows; // uid, name
    std::uint64_t invalid;
  };
  // The names with digits ("Khách 2", "Chị Lan 0903") must not be taken for numbers. In the last
  // case a quote opens on the first data line and closes on the third. Read as one quoted cell it
  // would swallow the line ends between them, so each line must stay a row of its own, with the
  // quote kept in the name.
  const Case cases[] = {
      {"CR with a header", "sdt,ten\r0912345621,An\r0912345622,Bình\r",
       {{"p:0912345621", "An"}, {"p:0912345622", "Bình"}}, 0},
      {"CR without a header", "0912345621,An\r0912345622,Bình\r0912345623\r",
       {{"p:0912345621", "An"}, {"p:0912345622", "Bình"}, {"p:0912345623", "0912345623"}}, 0},
      {"semicolons", "Tên;SĐT\r\nKhách 2;0901234567\r\nChị Lan 0903;0934567890\r\n",
       {{"p:0901234567", "Khách 2"}, {"p:0934567890", "Chị Lan 0903"}}, 0},
      {"stray quotes", "ten,sdt\n\"Anh Minh,0912345601\nChị Lan,0912345602\nCô Hoa 5\",0912345603\nBác Tư,0912345604\n",
       {{"p:0912345601", "\"Anh Minh"}, {"p:0912345602", "Chị Lan"}, {"p:0912345603", "Cô Hoa 5\""},
        {"p:0912345604", "Bác Tư"}}, 0},
  };
  Env env;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Some numbers appear in more than one case, so each case gets its own account; in a shared
    // one they would count as already listed.
    const std::string acc = "c" + std::to_string(n++);
    env.account(acc);
    auto r = import_phones(env, acc, env.file(acc + ".csv", c.text));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, counts(c.rows.size(), 0, 0, 0, c.invalid, "số điện thoại"));
    std::vector<std::pair<std::string, std::string>> got;
    const auto listed = friends::friend_list(*env.state, acc);
    ASSERT_TRUE(listed) << listed.error();
    for (const auto& row : *listed) got.emplace_back(row.uid, row.name);
    EXPECT_EQ(got, c.rows);
  }
}

// The body runs in a child process, so the limit of 512 << 20 bytes (512 MiB) on address space
// does not touch the other tests. The file is kImportMaxBytes - 11 line ends plus the 11 bytes of
// "0912345678\n", which makes kImportMaxBytes in all.
TEST(PhoneImport, TablesAreSizedByTheNumbersNotTheLineEnds) {
  // A list just under the 64 MiB limit that is all line ends but for one
  // number goes in within a few hundred megabytes more of address space:
  // nothing is reserved per line.
  EXPECT_EXIT(
      {
        Env env;
        env.account("a1");
        const auto path =
            env.file("blank.csv", std::string(friends::kImportMaxBytes - 11, '\n') + "0912345678\n");
        int code = 2;
        if (support::limit_address_space(std::uint64_t{512} << 20)) {
          // 64 million lines: a generous deadline for a busy machine.
          auto r = support::run_sync(env.rt.executor(), friends::friend_import_phones(*env.state, "a1", path),
                                     std::chrono::minutes(10));
          // Exit code 0 means the right result and 1 a wrong one, while 2 is left when the limit
          // could not be set. std::_Exit runs no destructors, so the directory is removed by hand
          // first.
          code = r && *r == counts(1, 0, 0, 0, 0, "số điện thoại") ? 0 : 1;
        }
        std::filesystem::remove_all(env.dir);
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

// Counts the commits of the shared connection while it lives.
class CommitCounter {
 public:
  explicit CommitCounter(Env& env) : env_(env) {
    // SQLite keeps the raw address of n_, so the counter must stay in place while the hook is set.
    // A connection has one commit hook, and setting another replaces it.
    env_.state->with_db([&](db::Connection& c) { sqlite3_commit_hook(c.handle(), &CommitCounter::hook, &n_); });
  }
  ~CommitCounter() {
    // The hook has to go before n_ does, or the next commit would write to a dead object.
    env_.state->with_db([&](db::Connection& c) { sqlite3_commit_hook(c.handle(), nullptr, nullptr); });
  }
  int commits() const { return n_; }

 private:
  static int hook(void* n) {
    ++*static_cast<int*>(n);
    // Zero lets the commit go ahead; any other value would make SQLite roll it back.
    return 0;
  }
  Env& env_;
  int n_ = 0;
};

TEST(Imports, NewAndListedRowsAreCountedApart) {
  // Rows go to the database sixteen at a time: rows already listed may sit
  // anywhere among new ones, also in the last, shorter run.
  Env env;
  env.account("a1");
  std::string first = "sdt\n", second = "sdt\n";
  for (int i = 0; i < 45; ++i) {
    const std::string phone = "09" + std::to_string(20000000 + i);
    // Picks 1, 5, ..., 41 (11 numbers) and 44, so 12 are listed first and 33 of the 45 are new
    // later. 45 rows make runs of 16, 16 and 13, and the last run ends with a listed row.
    if (i % 4 == 1 || i == 44) first += phone + "\n";
    second += phone + "\n";
  }
  ASSERT_EQ(import_phones(env, "a1", env.file("a.csv", first)).value(), counts(12, 0, 0, 0, 0, "số điện thoại"));
  EXPECT_EQ(import_phones(env, "a1", env.file("b.csv", second)).value(), counts(33, 12, 0, 0, 0, "số điện thoại"));
  const auto rows = friends::friend_list(*env.state, "a1").value();
  ASSERT_EQ(rows.size(), 45u);
  // Rows 0 to 11 are those of the first file, so index 12 is the first new number, i = 0.
  EXPECT_EQ(rows[12].uid, "p:0920000000"); // the second file's new rows follow, in its order
  // i = 44 was already in the first file, so the last new row is i = 43.
  EXPECT_EQ(rows.back().uid, "p:0920000043");
}

TEST(Imports, RowsAreWrittenInOneTransaction) {
  Env env;
  env.account("a1");
  std::string members = std::string(kHeader);
  std::string phones = "SĐT,Tên\n";
  for (int i = 0; i < 50; ++i) {
    members += std::to_string(i) + ",Người " + std::to_string(i) + "," + std::to_string(700000000 + i) +
               ",member,Không,,Nhóm,g1,\n";
    phones += "09" + std::to_string(10000000 + i) + ",Khách " + std::to_string(i) + "\n";
  }
  {
    // The inner scope removes this hook before the next counter sets its own. The file is written
    // before the import starts and commits nothing.
    CommitCounter counter(env);
    auto r = import_members(env, "a1", env.file("m.csv", members), std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->added, 50u);
    // All fifty rows share one commit. A commit for each row or each run of sixteen would show
    // here.
    EXPECT_EQ(counter.commits(), 1);
  }
  {
    CommitCounter counter(env);
    auto r = import_phones(env, "a1", env.file("p.csv", phones));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->added, 50u);
    EXPECT_EQ(counter.commits(), 1);
  }
  // Both imports go to the same account without clashing, since phone rows have uids that start
  // with "p:".
  EXPECT_EQ(friends::friend_list(*env.state, "a1")->size(), 100u);
}

} // namespace

namespace {

// Between two batches of an import the database is free. With one runtime
// worker, a reader posted to it when the first batch commits runs before the
// import can go on, and waits only for the first batch's hold to end.
struct BetweenBatches {
  app::AppState* state = nullptr;
  runtime::Runtime* rt = nullptr;
  int commits = 0;
  // -1 means the reader never ran, which differs from a reader that found 0 rows.
  std::int64_t rows_seen = -1;

  static int on_commit(void* self) {
    auto* b = static_cast<BetweenBatches*>(self);
    // Only the first commit posts a reader; later ones are just counted.
    if (b->commits++ > 0) return 0;
    // The hook runs inside the commit, where SQLite forbids using the connection, so the count is
    // posted to the runtime and takes its own turn in with_db.
    asio::post(b->rt->executor(), [b] {
      b->rows_seen = b->state->with_db([](db::Connection& c) {
        return db::query_i64(c, "SELECT COUNT(*) FROM friend_requests", {}).value();
      });
    });
    return 0;
  }
};

// A monotonic clock that moves on 50 ms every time it is read: a batch's
// time runs out after a few checks.
struct TickingClock final : runtime::MonoClock {
  // now_ms is const and may be called from several threads, hence mutable and atomic. fetch_add
  // returns the old value, so the readings are 0, 50, 100 and so on.
  mutable std::atomic<std::int64_t> ms{0};
  std::int64_t now_ms() const override { return ms.fetch_add(50); }
};

TEST(Imports, ALongListGoesInShortBatchesInFileOrder) {
  // A single worker is what makes the order certain: the posted reader and the import share one
  // thread, so the reader runs while the import has given it up.
  support::StateEnv env("friends-batches", {.wall_secs = 1772420400, .workers = 1, .friend_requests = true});
  ASSERT_EQ(env.open_error, "");
  TickingClock ticking;
  auto conn = db::open((env.dir / "quorvane.db").string());
  ASSERT_TRUE(conn) << conn.error();
  // A second state over the same database file, built here because the time limit of a batch must
  // be read from the ticking clock. The clock is declared first, so it outlives the state.
  app::AppState state(std::move(*conn), app::Seams{env.shell, env.rt, env.clock, ticking, env.sleeper});
  records::Account account;
  account.id = "a1";
  account.name = "Một";
  state.with_db([&](db::Connection& c) { ASSERT_TRUE(db::insert_account(c, account)); });

  const std::size_t n = 3000;
  std::string phones;
  // Numbers fall from 0999999999, so rows sorted by phone would come out in the reverse of file
  // order and fail the check below.
  for (std::size_t i = 0; i < n; ++i) phones += "09" + std::to_string(99999999 - i) + "\n"; // descending
  const auto path = (env.dir / "p.csv").string();
  std::ofstream(path, std::ios::binary) << phones;
  auto import = [&] { return support::run_sync(env.rt.executor(), friends::friend_import_phones(state, "a1", path)); };

  BetweenBatches peek{&state, &env.rt};
  // peek lives on this stack frame, so the hook is removed right after the import, before the
  // second one runs.
  state.with_db([&](db::Connection& c) { sqlite3_commit_hook(c.handle(), &BetweenBatches::on_commit, &peek); });
  auto r = import();
  state.with_db([&](db::Connection& c) { sqlite3_commit_hook(c.handle(), nullptr, nullptr); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->added, n);
  // At least two commits show that the list was split. The reader saw more than 0 rows and fewer
  // than 3000, so it got in between two batches.
  EXPECT_GE(peek.commits, 2);
  EXPECT_GT(peek.rows_seen, 0);
  EXPECT_LT(peek.rows_seen, static_cast<std::int64_t>(n));
  const auto rows = friends::friend_list(state, "a1").value();
  ASSERT_EQ(rows.size(), n);
  // File order must hold across the batch borders too, not just within one batch.
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(rows[i].uid, "p:09" + std::to_string(99999999 - i)) << i;

  // the second time every number is already listed
  auto again = import();
  ASSERT_TRUE(again) << again.error();
  // A list that adds nothing still goes through in full, with all 3000 numbers counted as listed.
  EXPECT_EQ(*again, counts(0, n, 0, 0, 0, "số điện thoại"));
}

} // namespace
