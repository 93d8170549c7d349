#pragma once
// The async runtime: standalone Asio with C++20 coroutines on a thread pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "runtime/time.hpp"

namespace runtime {

// ---- saturating arithmetic (deadlines, user-supplied integers)
std::int64_t sat_add(std::int64_t a, std::int64_t b);
std::int64_t sat_sub(std::int64_t a, std::int64_t b);
std::int64_t sat_mul(std::int64_t a, std::int64_t b);
std::uint64_t sat_add_u(std::uint64_t a, std::uint64_t b);
std::uint64_t sat_mul_u(std::uint64_t a, std::uint64_t b);

// ---- the runtime
class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking_workers = 2);
  ~Runtime(); // stops and joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor();
  // A small separate pool for blocking work (file reads, downloads, ...).
  asio::any_io_executor blocking_executor();

  void stop();
  void join();

 private:
  std::unique_ptr<asio::thread_pool> pool_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

// Spawns a coroutine detached; an exception escaping it is logged (target
// "quorvane_lib" plus the given name) and never terminates the process.
void spawn(asio::any_io_executor ex, asio::awaitable<void> task, std::string name = "task");

// Runs a plain function on an executor and awaits its result.
template <class F>
auto run_on(asio::any_io_executor ex, F f) -> asio::awaitable<decltype(f())>;

// ---- FIFO async mutex
//
// lock() waits in arrival order. try_lock() succeeds only when the mutex is
// free and nobody waits: it never overtakes a queued waiter (after a release
// the mutex is handed directly to the first waiter).
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) { release(); m_ = std::exchange(o.m_, nullptr); }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    explicit operator bool() const { return m_ != nullptr; }
    void release();

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();
  bool is_locked() const;
  std::size_t waiters() const;

 private:
  void unlock();
  struct Waiter;
  mutable std::mutex mu_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

// ---- one-shot reply slot raced against a deadline
//
// send() stores the reply (the first one wins; later ones return false).
// wait() returns the reply, or none when the deadline passes first. A reply
// sent before the wait starts is kept; a reply present when the deadline
// fires wins over the timeout.
template <class T>
class ReplySlot {
 public:
  bool send(T value);
  asio::awaitable<std::optional<T>> wait(Sleeper& sleeper, std::uint64_t timeout_ms);
  bool has_value() const;

 private:
  struct State;
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

} // namespace runtime

#include "runtime/async_impl.hpp"
