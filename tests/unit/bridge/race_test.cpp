// Answers that race the start of the wait, from another thread, on the real
// sleeper: every call ends with its answer.
#include <atomic>
#include <thread>

#include "bridge/bridge.hpp"
#include "fixture.hpp"

namespace {

TEST(CallPageRace, AnswersFromAnotherThreadAroundTheWaitAlwaysArrive) {
  bt::Env e;
  e.open_view("a1");
  // The same state, but on the real sleeper.
  auto conn = db::open((e.dir / "race.db").string());
  ASSERT_TRUE(conn);
  app::AppState st(std::move(*conn), app::Seams{e.shell, e.rt, runtime::real_wall_clock(), runtime::real_mono_clock(),
                                                 runtime::real_sleeper()});
  records::Account a;
  a.id = "a1";
  a.name = "acc a1";
  a.kind = "zalo";
  a.status = "new";
  ASSERT_TRUE(st.with_db([&](db::Connection& c) { return db::insert_account(c, a); }));
  std::atomic<bool> stop{false};
  std::thread answerer([&] {
    while (!stop) {
      std::vector<std::string> ids;
      st.bridge_pending.with([&](auto& m) {
        for (auto& [id, _] : m) ids.push_back(id);
      });
      for (auto& id : ids) (void)accounts::bridge_result(st, "zalo-a1", id, true, runtime::json(id));
    }
  });
  int answered = 0;
  for (int i = 0; i < 2000; ++i) {
    auto r = support::run_sync(e.rt.executor(),
                               bridge::call_page(st, bridge::for_account("a1"), "ping", nullptr, bridge::Timeout::seconds(5)),
                               std::chrono::seconds(8));
    if (r) ++answered;
  }
  stop = true;
  answerer.join();
  EXPECT_EQ(answered, 2000);
}

} // namespace
