// Importing friend requests from files: 100,000 members of a members file
// and 100,000 phone numbers of a phone list, each through its command from
// the file on disk to the rows in the database (goal: under 1 s each); and
// the phone-list read of the send panel for a list of 3,000,000 numbers; and
// `friend_import_phones` through the dispatcher, from the call to its answer,
// for lists of 1 and 3 million numbers (goal: at most 3 s for 1 million, and
// time in proportion to the list).
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/open.hpp"
#include "db/sqlite.hpp"
#include "friends/friends.hpp"
#include "app/state.hpp"
#include "command_call.hpp"
#include "phones/phones.hpp"
#include "runtime/async.hpp"
#include "runtime/time.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"
#include "support/state_env.hpp"
#include "support/temp_dir.hpp"

namespace {

struct Env : support::StateEnv {
  Env() : support::StateEnv("bench-import", {.wall_secs = 1772420400, .workers = 1, .friend_requests = true}) {
    if (!open_error.empty()) throw std::runtime_error(open_error);
    // The real monotonic clock, as in the program: it ends each batch of an
    // import when its time is up.
    state.reset();
    auto conn = db::open((dir / "quorvane.db").string());
    if (!conn) throw std::runtime_error(conn.error());
    state = std::make_shared<app::AppState>(std::move(*conn),
                                            app::Seams{shell, rt, clock, runtime::real_mono_clock(), sleeper});
    // The account the lists go into (each batch makes sure it is there).
    records::Account a;
    a.id = "a1";
    a.name = "Shop";
    a.kind = "zalo";
    a.status = "logged_in";
    a.created_at = clock.now_secs();
    if (auto r = state->with_db([&](db::Connection& c) { return db::insert_account(c, a); }); !r)
      throw std::runtime_error(r.error());
  }
  std::string file(const std::string& name, const std::string& content) {
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  void clear_queue() {
    state->with_db([](db::Connection& c) { db::exec_batch(c, "DELETE FROM friend_requests"); });
  }
};

std::string members_file(int n) {
  std::string s = "\xEF\xBB\xBFSTT,Tên,User ID,Vai trò,Bạn bè,Ghi chú,Nhóm,Nhóm ID,Avatar\r\n";
  for (int i = 0; i < n; ++i)
    s += std::to_string(i + 1) + ",Nguyễn Văn " + std::to_string(i) + "," + std::to_string(1000000000 + i) +
         ",Thành viên,Không,,Nhóm Bán Hàng,g3000000001,https://s120-ava-talk.zadn.vn/a/b/" + std::to_string(i) +
         ".jpg\r\n";
  return s;
}

std::string phone_list(int n, bool names) {
  std::string s = names ? "Số điện thoại,Họ và tên\r\n" : "Số điện thoại\r\n";
  for (int i = 0; i < n; ++i)
    s += "09" + std::to_string(10000000 + i) + (names ? ",Khách " + std::to_string(i) : std::string()) + "\r\n";
  return s;
}

void BM_FriendImportMembers100k(benchmark::State& st) {
  Env env;
  const std::string path = env.file("members.csv", members_file(100000));
  std::uint64_t added = 0;
  for (auto _ : st) {
    st.PauseTiming();
    env.clear_queue();
    st.ResumeTiming();
    auto r = bench::call_command(*env.state, "friend_import", {{"accountId", "a1"}, {"path", path}});
    if (!r) st.SkipWithError(r.error().c_str());
    else added = runtime::json::parse(*r)["added"].get<std::uint64_t>();
  }
  st.counters["added"] = static_cast<double>(added);
}

void BM_FriendImportPhones100k(benchmark::State& st) {
  Env env;
  const std::string path = env.file("phones.csv", phone_list(100000, true));
  std::uint64_t added = 0;
  for (auto _ : st) {
    st.PauseTiming();
    env.clear_queue();
    st.ResumeTiming();
    auto r = bench::call_command(*env.state, "friend_import_phones", {{"accountId", "a1"}, {"path", path}});
    if (!r) st.SkipWithError(r.error().c_str());
    else added = runtime::json::parse(*r)["added"].get<std::uint64_t>();
  }
  st.counters["added"] = static_cast<double>(added);
}

void BM_ImportPhoneTargets3M(benchmark::State& st) {
  Env env;
  const std::string path = env.file("phones.csv", phone_list(3000000, false));
  std::size_t targets = 0;
  for (auto _ : st) {
    auto r = phones::import_phone_targets(path);
    if (!r) st.SkipWithError(r.error().c_str());
    else targets = r->size();
  }
  st.counters["answer_bytes"] = static_cast<double>(targets);
}

void BM_FriendImportPhonesCommand(benchmark::State& st) {
  Env env;
  const auto n = static_cast<std::uint64_t>(st.range(0));
  const std::string path = (env.dir / "phones.csv").string();
  {
    std::ofstream out(path, std::ios::binary);
    bench::write_phone_lines(out, n, st.range(1) != 0 ? bench::PhoneOrder::Scattered : bench::PhoneOrder::Ascending);
  }
  const runtime::json args = {{"accountId", "a1"}, {"path", path}};
  std::string answer;
  double cpu = 0;
  for (auto _ : st) {
    st.PauseTiming();
    env.clear_queue();
    st.ResumeTiming();
    const double before = bench::process_cpu_secs();
    auto r = bench::call_command(*env.state, "friend_import_phones", args);
    cpu += bench::process_cpu_secs() - before;
    if (!r) st.SkipWithError(r.error().c_str());
    else answer = std::move(*r);
  }
  st.counters["numbers"] = static_cast<double>(n);
  st.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  st.SetLabel(answer);
}

BENCHMARK(BM_FriendImportMembers100k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FriendImportPhones100k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportPhoneTargets3M)->Unit(benchmark::kMillisecond)->Iterations(2);
// Arguments: how many numbers, and whether they come scattered (1) or
// ascending (0).
BENCHMARK(BM_FriendImportPhonesCommand)
    ->ArgNames({"numbers", "scattered"})
    ->ArgsProduct({{1000000, 3000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace
