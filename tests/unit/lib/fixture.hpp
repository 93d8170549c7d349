#pragma once
// A temporary data directory with the fake shell, fake clock and a small
// runtime, plus a helper that calls a command and waits for its one answer.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "db/clock.hpp"
#include "db/open.hpp"
#include "lib/api.hpp"
#include "app/state.hpp"
#include "runtime/async.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace libtest {

inline std::filesystem::path fresh_dir(const std::string& tag) { return support::fresh_dir(tag); }

struct Env {
  std::filesystem::path dir = fresh_dir("lib");
  support::FakeClock clock;
  support::FakeSleeper sleeper{clock};
  support::FakeShell shell{dir};
  runtime::Runtime rt{2, 1};

  Env() { db::set_wall_clock(&clock); }
  ~Env() {
    rt.stop();
    rt.join();
    db::set_wall_clock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  lib::SetupEnv setup_env(bool background = false) { return {rt, clock, clock, sleeper, background}; }

  // The state over a freshly opened database, without the rest of setup.
  std::shared_ptr<app::AppState> make_state() {
    auto conn = db::open((dir / "quorvane.db").string());
    EXPECT_TRUE(conn.has_value()) << conn.error();
    EXPECT_TRUE(db::create_friend_requests(*conn).has_value());
    return std::make_shared<app::AppState>(std::move(*conn), app::Seams{shell, rt, clock, clock, sleeper});
  }
};

struct CallResult {
  lib::Answer answer;
  int replies = 0;
  bool answered_inline = false; // before invoke_handler returned
  bool handled = false;
};

// Calls a command and waits (up to 10 s) for its answer.
inline CallResult call(app::AppState& state, std::string cmd, runtime::json args = runtime::json::object(),
                       bool bytes = false) {
  auto count = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<lib::Answer>>();
  auto fut = promise->get_future();
  CallResult out;
  out.handled = lib::invoke_handler(state, {std::move(cmd), std::move(args), bytes, "ui"},
                                    [count, promise](lib::Answer a) {
                                      if (count->fetch_add(1) == 0) promise->set_value(std::move(a));
                                    });
  out.answered_inline = count->load() > 0;
  if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    out.answer = std::unexpected(std::string("no answer"));
    return out;
  }
  out.answer = fut.get();
  std::this_thread::sleep_for(std::chrono::milliseconds(0));
  out.replies = count->load();
  return out;
}

} // namespace libtest
