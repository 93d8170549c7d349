#pragma once
// The async runtime: standalone Asio with C++20 coroutines on a thread pool.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>

#include "runtime/saturating.hpp"
#include "runtime/time.hpp"

namespace runtime {

// ---- the runtime
//
// A coroutine waiting on an AsyncMutex, a ReplySlot or a sleeper is held by
// that object until it is woken; such objects must be gone (or have no
// waiters) before the Runtime whose workers run those coroutines is destroyed.
class Runtime {
 public:
  // workers = 0: one per hardware thread, at least 2.
  explicit Runtime(unsigned workers = 0, unsigned blocking_workers = 2);
  ~Runtime(); // stops and joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor();
  // A small separate pool for blocking work (file reads, downloads, ...).
  asio::any_io_executor blocking_executor();
  unsigned workers() const { return workers_; }

  // Stops both pools: queued work is abandoned, running handlers finish.
  void stop();
  // Waits for the threads of both pools to end.
  void join();

 private:
  unsigned workers_;
  std::unique_ptr<asio::thread_pool> pool_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

// Spawns a coroutine detached; an exception escaping it is logged (target
// "quorvane_lib::runtime", with the given name) and never terminates the
// process.
void spawn(asio::any_io_executor ex, asio::awaitable<void> task, std::string name = "task");

// Runs a plain function on an executor and awaits its result (exceptions are
// rethrown in the caller). The caller resumes on its own executor.
template <class F>
auto run_on(asio::any_io_executor ex, F f) -> asio::awaitable<decltype(f())>;

namespace detail {

// A suspended operation that is woken exactly once. The owner of a queue
// (mutex, reply slot, fake sleeper) keeps the shared handle and calls fire();
// a cancellation of the awaiting coroutine fires it with operation_aborted.
// fire() returns false when it had already been fired, so an owner can skip
// waiters that went away.
class Wakeup {
 public:
  using Fn = std::move_only_function<void(std::error_code)>;
  explicit Wakeup(Fn fn) : fn_(std::move(fn)) {}
  bool fire(std::error_code ec = {});
  bool pending() const;

 private:
  mutable std::mutex mu_;
  Fn fn_;
};

// Suspends the calling coroutine; `enlist(wakeup)` runs inside the initiation
// and hands the wakeup to its owner (which may fire it at once). Throws
// std::system_error when woken with an error (cancellation included).
template <class Enlist>
asio::awaitable<void> park(Enlist enlist);

} // namespace detail

// ---- FIFO async mutex
//
// lock() waits in arrival order. try_lock() succeeds only when the mutex is
// free: a release hands the mutex directly to the first waiter, so a try never
// overtakes a queued waiter. A lock() whose coroutine is cancelled while it
// waits leaves the queue (it throws operation_aborted).
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    explicit operator bool() const { return m_ != nullptr; }
    // Releases early; does nothing on an empty guard.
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
  // Number of callers waiting now.
  std::size_t waiters() const;

 private:
  void unlock();
  mutable std::mutex mu_;
  bool locked_ = false;
  std::deque<std::shared_ptr<detail::Wakeup>> queue_;
};

// ---- a flag that can be awaited
//
// A boolean read and written like std::atomic<bool> (sequentially
// consistent), whose setting also wakes the coroutines waiting for it.
class AsyncFlag {
 public:
  AsyncFlag() = default;
  AsyncFlag(const AsyncFlag&) = delete;
  AsyncFlag& operator=(const AsyncFlag&) = delete;

  bool load(std::memory_order order = std::memory_order_seq_cst) const { return value_.load(order); }
  // Storing true wakes every waiter.
  void store(bool value, std::memory_order order = std::memory_order_seq_cst);
  bool exchange(bool value, std::memory_order order = std::memory_order_seq_cst);

  // Ends once the flag is true: at once when it already is. A cancelled wait
  // throws operation_aborted and leaves nothing behind.
  asio::awaitable<void> until_set();

 private:
  void wake();
  std::atomic<bool> value_{false};
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<detail::Wakeup>> waiters_;
};

// Runs `op` until it ends or `flag` is set, whichever comes first. None when
// the flag was set before the op ended (the op is then cancelled at the point
// where it waits and unwinds there) or already before it began (the op is
// not started).
template <class T>
asio::awaitable<std::optional<T>> unless_set(asio::awaitable<T> op, AsyncFlag& flag);

// ---- one-shot reply slot raced against a deadline
//
// Copies share one slot: the sending side keeps one, the waiting side another.
// send() stores the reply; the first one wins, and a send after the slot was
// closed or after the wait has ended returns false (the reply reached nobody).
// wait() returns the reply, or none when the deadline passes first or the
// sender closed the slot. A reply sent before the wait starts is kept; a reply
// present when the deadline fires wins over the timeout.
template <class T>
class ReplySlot {
 public:
  bool send(T value);
  // The sender gives up: a waiting wait() returns none at once.
  void close();
  bool closed() const;
  // The returned task holds the slot's state itself, so it may outlive this
  // handle; the sleeper must outlive the task.
  asio::awaitable<std::optional<T>> wait(Sleeper& sleeper, std::uint64_t timeout_ms) const {
    return wait_on(st_, sleeper, timeout_ms);
  }
  // True once a reply has been accepted by send().
  bool has_value() const;

 private:
  struct State;
  static asio::awaitable<std::optional<T>> wait_on(std::shared_ptr<State> st, Sleeper& sleeper,
                                                   std::uint64_t timeout_ms);
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

} // namespace runtime

#include "runtime/async_impl.hpp"
