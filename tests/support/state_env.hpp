#pragma once
// An application state over a database in a fresh temporary folder, with the
// fake shell, a fake clock (also the database's wall clock) and a fake
// sleeper; everything is taken down again, folder included, when it goes.
// Test fixtures and benchmarks build on it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/state.hpp"
#include "db/clock.hpp"
#include "db/open.hpp"
#include "runtime/async.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace support {

struct StateOptions {
  std::int64_t wall_secs = FakeClock::kDefaultWallSecs;
  unsigned workers = 2;
  bool friend_requests = false; // make the friend-request table as well
};

struct StateEnv {
  std::filesystem::path dir;
  FakeClock clock;
  FakeSleeper sleeper{clock};
  FakeShell shell{dir};
  runtime::Runtime rt;
  std::shared_ptr<app::AppState> state;
  // Why the database could not be made ready; empty when it was.
  std::string open_error;

  explicit StateEnv(std::string_view tag, StateOptions o = {})
      : dir(fresh_dir(tag)), clock(o.wall_secs), rt(o.workers, 1) {
    db::set_wall_clock(&clock);
    auto conn = db::open((dir / "quorvane.db").string());
    if (!conn) {
      open_error = conn.error();
      return;
    }
    if (o.friend_requests)
      if (auto r = db::create_friend_requests(*conn); !r) open_error = r.error();
    state = std::make_shared<app::AppState>(std::move(*conn), app::Seams{shell, rt, clock, clock, sleeper});
  }
  ~StateEnv() {
    rt.stop();
    rt.join();
    state.reset();
    db::set_wall_clock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  StateEnv(const StateEnv&) = delete;
  StateEnv& operator=(const StateEnv&) = delete;
};

} // namespace support
