#pragma once
// Shared by the bridge, queue and accounts tests: a temporary data
// directory, the fake shell (its pages answer through bridge_result with
// the answering view's label), fake clock and sleeper, a small runtime and
// the state over a freshly opened database.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "accounts/accounts.hpp"
#include "db/accounts.hpp"
#include "db/clock.hpp"
#include "db/open.hpp"
#include "app/state.hpp"
#include "runtime/async.hpp"
#include "runtime/log.hpp"
#include "support/async_test.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"
#include "support/state_env.hpp"
#include "support/temp_dir.hpp"

namespace bt {

inline std::filesystem::path fresh_dir(const std::string& tag) { return support::fresh_dir(tag); }

// Captures the lines of one log target.
class LogCapture {
 public:
  explicit LogCapture(std::string_view module) : logger_(runtime::log::get(module)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
    old_level_ = logger_->level();
    logger_->set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    auto& s = logger_->sinks();
    std::erase(s, sink_);
    logger_->set_level(old_level_);
  }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  std::size_t count(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

struct Env : support::StateEnv {
  Env() : support::StateEnv("bridge", {.friend_requests = true}) {
    EXPECT_EQ(open_error, "");
    shell.use_clock(clock);
    shell.on_bridge_result_from([this](const std::string& label, const std::string& id, bool ok,
                                       const runtime::json& data) {
      (void)accounts::bridge_result(*state, label, id, ok, data);
    });
    shell.clear_calls();
  }

  app::AppState& st() { return *state; }

  records::Account add_row(const std::string& id, const std::string& kind = "zalo",
                           const std::string& status = "new") {
    records::Account a;
    a.id = id;
    a.name = "acc " + id;
    a.kind = kind;
    a.status = status;
    a.created_at = clock.now_millis() / 1000;
    auto r = st().with_db([&](db::Connection& c) { return db::insert_account(c, a); });
    EXPECT_TRUE(r.has_value()) << r.error();
    return a;
  }

  std::optional<records::Account> row(const std::string& id) {
    auto r = st().with_db([&](db::Connection& c) { return db::get_account(c, id); });
    return r ? *r : std::nullopt;
  }

  // An open account view (no page attached: it never answers), of an
  // account that exists (added here when it has no row yet).
  void open_view(const std::string& account_id) {
    if (!row(account_id)) add_row(account_id);
    shell::WebViewSpec spec;
    spec.label = "zalo-" + account_id;
    ASSERT_TRUE(shell.create_webview(spec).has_value());
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return support::run_sync(rt.executor(), std::move(task));
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    return support::start(rt.executor(), std::move(task));
  }
  std::size_t pending_calls() {
    return st().bridge_pending.with([](auto& m) { return m.size(); });
  }
};

template <class T>
bool ready(std::future<T>& f, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
  return f.wait_for(wait) == std::future_status::ready;
}

} // namespace bt
