// The imports that fill an account's lists, through the dispatcher, when
// their account goes away or the database fails between two of their
// batches: the import stops with a clear text, nothing of a removed account
// comes back, the lists on screen are told to reload, and the page cache is
// put back as it was.
#include <sqlite3.h>

#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <asio/post.hpp>

#include "db/accounts.hpp"
#include "friends/members_file.hpp"
#include "unit/lib/fixture.hpp"

namespace {

using runtime::json;

// A monotonic clock that moves on 50 ms every time it is read: a batch of a
// friend import ends after some thirteen hundred rows.
struct TickingClock final : runtime::MonoClock {
  mutable std::atomic<std::int64_t> ms{0};
  std::int64_t now_ms() const override { return ms.fetch_add(50); }
};

// Holds the import still after its first batch: the first commit of the
// connection queues a task on the blocking pool (one thread), ahead of the
// import's next batch, and the task waits until the test lets it go. The
// task is queued from a thread of its own: a task queued by the pool's own
// thread would wait in that thread's private queue, which the next batch
// can overtake.
class PauseAfterFirstBatch {
 public:
  PauseAfterFirstBatch(app::AppState& state) : state_(state) {
    state_.with_db([&](db::Connection& c) { sqlite3_commit_hook(c.handle(), &PauseAfterFirstBatch::on_commit, this); });
  }
  ~PauseAfterFirstBatch() {
    release();
    state_.with_db([&](db::Connection& c) { sqlite3_commit_hook(c.handle(), nullptr, nullptr); });
  }
  bool wait_paused() { return paused_.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
  void release() {
    if (!released_.exchange(true)) go_.set_value();
  }

 private:
  static int on_commit(void* self) {
    auto* p = static_cast<PauseAfterFirstBatch*>(self);
    if (p->commits_++ == 0) {
      std::thread([p] {
        asio::post(p->state_.rt.blocking_executor(), [p, go = p->go_.get_future().share()] {
          p->paused_.set_value();
          go.wait();
        });
      }).join();
    }
    return 0;
  }
  app::AppState& state_;
  int commits_ = 0;
  std::promise<void> paused_;
  std::promise<void> go_;
  std::atomic<bool> released_{false};
};

std::future<lib::Answer> start(app::AppState& state, std::string cmd, json args) {
  auto p = std::make_shared<std::promise<lib::Answer>>();
  auto f = p->get_future();
  lib::invoke_handler(state, {std::move(cmd), std::move(args), false, "ui"},
                      [p](lib::Answer a) { p->set_value(std::move(a)); });
  return f;
}

struct ImportEnv {
  libtest::Env env;
  TickingClock ticking;
  std::unique_ptr<app::AppState> state;

  ImportEnv() {
    auto conn = db::open((env.dir / "quorvane.db").string());
    EXPECT_TRUE(conn.has_value()) << conn.error();
    EXPECT_TRUE(db::create_friend_requests(*conn).has_value());
    state = std::make_unique<app::AppState>(std::move(*conn),
                                            app::Seams{env.shell, env.rt, env.clock, ticking, env.sleeper});
  }
  void account(const std::string& id, const std::string& kind) {
    records::Account a;
    a.id = id;
    a.name = "Shop " + id;
    a.kind = kind;
    a.status = "logged_in";
    a.created_at = env.clock.now_secs();
    state->with_db([&](db::Connection& c) { ASSERT_TRUE(db::insert_account(c, a)); });
  }
  std::int64_t count(const std::string& sql, const std::string& account_id) {
    return state->with_db([&](db::Connection& c) { return db::query_i64(c, sql, {account_id}).value(); });
  }
  std::int64_t cache_size() {
    return state->with_db([](db::Connection& c) { return db::query_i64(c, "PRAGMA cache_size", {}).value(); });
  }
  void sql(const std::string& text) {
    state->with_db([&](db::Connection& c) { db::exec_batch(c, text); });
  }
  std::string file(const std::string& name, const std::string& content) {
    const auto p = env.dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
};

constexpr const char* kFriendRows = "SELECT COUNT(*) FROM friend_requests WHERE account_id = ?1";
constexpr const char* kGroupRows = "SELECT COUNT(*) FROM fb_groups WHERE account_id = ?1";

// The three imports that write rows, each with a list long enough for more
// than one batch.
struct Import {
  const char* command;
  const char* kind;          // of the account
  const char* rows;          // the account's rows
  const char* event;         // that tells the screen to reload
  const char* failing_row;   // a trigger that fails on this row of the last batch
  const char* added_words;   // how a failure names the rows added before it
};
const Import kImports[] = {
    {"friend_import_phones", "zalo", kFriendRows, "friends-changed",
     "CREATE TRIGGER fail BEFORE INSERT ON friend_requests WHEN NEW.uid = 'p:0920002999' "
     "BEGIN SELECT RAISE(ABORT, 'đĩa đầy'); END;",
     "lời mời vào danh sách trước khi lỗi"},
    {"friend_import", "zalo", kFriendRows, "friends-changed",
     "CREATE TRIGGER fail BEFORE INSERT ON friend_requests WHEN NEW.uid = '700002999' "
     "BEGIN SELECT RAISE(ABORT, 'đĩa đầy'); END;",
     "lời mời vào danh sách trước khi lỗi"},
    {"fb_import_groups", "facebook", kGroupRows, "fb-groups-changed",
     "CREATE TRIGGER fail BEFORE INSERT ON fb_groups WHEN NEW.fb_id = 'g5999' "
     "BEGIN SELECT RAISE(ABORT, 'đĩa đầy'); END;",
     "nhóm vào danh sách trước khi lỗi"},
};

json import_args(ImportEnv& e, const Import& imp, const std::string& account_id) {
  std::string content;
  json args = {{"accountId", account_id}};
  const std::string cmd = imp.command;
  if (cmd == "friend_import_phones") {
    content = "sdt,ten\n";
    for (int i = 0; i < 3000; ++i) content += "09" + std::to_string(20000000 + i) + ",Khách " + std::to_string(i) + "\n";
  } else if (cmd == "friend_import") {
    content = "STT,Tên,User ID,Vai trò,Bạn bè,Ghi chú,Nhóm,Nhóm ID,Avatar\n";
    for (int i = 0; i < 3000; ++i)
      content += std::to_string(i) + ",Người " + std::to_string(i) + "," + std::to_string(700000000 + i) +
                 ",member,Không,,Nhóm,g1,\n";
  } else {
    for (int i = 0; i < 6000; ++i) content += "https://www.facebook.com/groups/g" + std::to_string(i) + "/\n";
  }
  args["path"] = e.file(cmd + ".csv", content);
  return args;
}

TEST(ImportAccount, AnAccountRemovedBetweenBatchesGetsNothingMore) {
  for (const auto& imp : kImports) [&] {
    SCOPED_TRACE(imp.command);
    ImportEnv e;
    e.account("acc", imp.kind);
    const auto normal_cache = e.cache_size();
    auto args = import_args(e, imp, "acc");

    PauseAfterFirstBatch pause(*e.state);
    auto answer = start(*e.state, imp.command, args);
    ASSERT_TRUE(pause.wait_paused());
    const auto before_removal = e.count(imp.rows, "acc");
    EXPECT_GT(before_removal, 0);
    auto removed = libtest::call(*e.state, "remove_account", {{"id", "acc"}});
    ASSERT_TRUE(removed.answer) << removed.answer.error();
    const auto after_removal = e.count(imp.rows, "acc");
    pause.release();

    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto r = answer.get();
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), friends::kAccountRemovedDuringImport);
    // Nothing went in after the removal: the friend queue went with the
    // account; the group list keeps what remove_account keeps.
    EXPECT_EQ(e.count(imp.rows, "acc"), after_removal);
    if (std::string(imp.rows) == kFriendRows) {
      EXPECT_EQ(after_removal, 0);
    }
    EXPECT_GE(e.env.shell.events().count(imp.event), 1u);
    EXPECT_EQ(e.cache_size(), normal_cache);
  }();
}

TEST(ImportAccount, AFailureAfterSomeBatchesSaysWhatWentIn) {
  for (const auto& imp : kImports) [&] {
    SCOPED_TRACE(imp.command);
    ImportEnv e;
    e.account("acc", imp.kind);
    const auto normal_cache = e.cache_size();
    e.sql(imp.failing_row);
    auto r = libtest::call(*e.state, imp.command, import_args(e, imp, "acc")).answer;
    ASSERT_FALSE(r) << *r;
    // "{the database's words} (đã thêm {n} … trước khi lỗi)", n the rows
    // that stay.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.error(), m, std::regex("(db: )?đĩa đầy \\(đã thêm ([0-9]+) (.*)\\)"))) << r.error();
    EXPECT_EQ(m[1].matched, std::string(imp.command) == "fb_import_groups");
    EXPECT_EQ(std::stoll(m[2].str()), e.count(imp.rows, "acc"));
    EXPECT_GT(std::stoll(m[2].str()), 0);
    EXPECT_EQ(m[3].str(), imp.added_words);
    EXPECT_EQ(e.env.shell.events().count(imp.event), 1u);
    EXPECT_EQ(e.cache_size(), normal_cache);
  }();
}

TEST(ImportAccount, AnAccountThatDoesNotExistGetsNoRows) {
  for (const auto& imp : kImports) [&] {
    SCOPED_TRACE(imp.command);
    ImportEnv e;
    auto r = libtest::call(*e.state, imp.command, import_args(e, imp, "nope")).answer;
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), "Không tìm thấy tài khoản");
    EXPECT_EQ(e.count(imp.rows, "nope"), 0);
  }();
}

} // namespace
