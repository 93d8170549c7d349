/*
 * Implements clamped integer arithmetic, the two thread pools and the primitives on which
 * coroutines wait. A waiting coroutine is parked behind a Wakeup, which the mutex or flag keeps in
 * a list and fires later. Whether to enlist is decided under the owner's lock, so a release or a
 * set that happens just before is not missed. Where both locks are held, the owner's mu_ is taken
 * before the Wakeup's.
 */
#include "runtime/async.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

#include <asio/detached.hpp>

#include "runtime/log.hpp"

namespace runtime {

// ---- saturating arithmetic

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  // A sum overflows only when both operands have the same sign, so the sign of b picks the limit:
  // max + 1 stays max, min + -1 stays min.
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  // A difference overflows only when the signs differ, so a negative b means too large: 0 - min
  // gives max.
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  // An overflowing product has no zero operand, so comparing signs gives the true direction: min *
  // -1 gives max.
  std::int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return ((a < 0) == (b < 0)) ? std::numeric_limits<std::int64_t>::max()
                              : std::numeric_limits<std::int64_t>::min();
}

std::uint64_t sat_add_u(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

std::uint64_t sat_mul_u(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// ---- the runtime

namespace {
unsigned default_workers(unsigned requested) {
  if (requested != 0) return requested;
  // hardware_concurrency() may return 0 when the count is unknown; the lower bound of 2 covers
  // that too.
  return std::max(2u, std::thread::hardware_concurrency());
}
} // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_workers)
    : workers_(default_workers(workers)),
      pool_(std::make_unique<asio::thread_pool>(workers_)),
      blocking_(std::make_unique<asio::thread_pool>(std::max(1u, blocking_workers))) {}

// Stopping comes first because join() alone would wait for outstanding work, and a parked
// coroutine counts as such until it is woken.
Runtime::~Runtime() {
  stop();
  join();
}

asio::any_io_executor Runtime::executor() { return pool_->get_executor(); }

asio::any_io_executor Runtime::blocking_executor() { return blocking_->get_executor(); }

void Runtime::stop() {
  pool_->stop();
  blocking_->stop();
}

void Runtime::join() {
  pool_->join();
  blocking_->join();
}

void spawn(asio::any_io_executor ex, asio::awaitable<void> task, std::string name) {
  asio::co_spawn(ex, std::move(task), [name = std::move(name)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      log::get("runtime")->error("task {} failed: {}", name, x.what());
    } catch (...) {
      log::get("runtime")->error("task {} failed: unknown exception", name);
    }
  });
}

// ---- wakeups

namespace detail {

bool Wakeup::fire(std::error_code ec) {
  Fn fn;
  {
    std::lock_guard lock(mu_);
    if (!fn_) return false;
    // Taking the callable out under the lock lets one caller win when a wake races a cancellation.
    // It is cleared explicitly because a moved-from function is left in an unspecified state.
    fn = std::move(fn_);
    fn_ = nullptr;
  }
  fn(ec);
  return true;
}

bool Wakeup::pending() const {
  std::lock_guard lock(mu_);
  return static_cast<bool>(fn_);
}

} // namespace detail

// ---- FIFO async mutex

void AsyncMutex::Guard::release() {
  // The pointer is cleared before unlocking, so a later release or the destructor does not unlock
  // twice.
  if (auto* m = std::exchange(m_, nullptr)) m->unlock();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  {
    std::lock_guard lock(mu_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
  }
  // Ownership is handed over by unlock() before this coroutine resumes.
  co_await detail::park([this](std::shared_ptr<detail::Wakeup> w) {
    // The mutex may have been freed since the first test, so it is tested again under the lock;
    // queuing on a free mutex could leave this coroutine with nobody to wake it.
    bool now = false;
    {
      std::lock_guard lock(mu_);
      if (!locked_) {
        locked_ = true;
        now = true;
      } else {
        queue_.push_back(w);
      }
    }
    if (now) w->fire();
  });
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mu_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(mu_);
  return locked_;
}

std::size_t AsyncMutex::waiters() const {
  std::lock_guard lock(mu_);
  // Cancelled waiters stay in the queue until unlock() pops them, so its size alone would count
  // too many.
  return static_cast<std::size_t>(
      std::count_if(queue_.begin(), queue_.end(), [](const auto& w) { return w->pending(); }));
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mu_);
  // Hand the mutex to the first waiter that still waits; cancelled ones are
  // dropped. fire() only posts the resumption, so holding mu_ here is safe.
  while (!queue_.empty()) {
    auto w = std::move(queue_.front());
    queue_.pop_front();
    // On a handover locked_ stays true, so try_lock() fails until the new owner releases. With a
    // cancelled A ahead of a waiting B, A's fire() returns false and B gets the mutex.
    if (w->fire()) return;
  }
  locked_ = false;
}

// ---- awaitable flag

void AsyncFlag::store(bool value, std::memory_order order) {
  value_.store(value, order);
  if (value) wake();
}

bool AsyncFlag::exchange(bool value, std::memory_order order) {
  const bool old = value_.exchange(value, order);
  if (value) wake();
  return old;
}

void AsyncFlag::wake() {
  std::vector<std::shared_ptr<detail::Wakeup>> woken;
  {
    std::lock_guard lock(mu_);
    // The list is emptied under the lock and fired outside it; entries cancelled meanwhile just
    // return false.
    woken.swap(waiters_);
  }
  for (auto& w : woken) w->fire();
}

// The flag is not read again after waking, so a wait also ends if the flag was cleared before the
// coroutine resumed.
asio::awaitable<void> AsyncFlag::until_set() {
  if (value_.load()) co_return;
  co_await detail::park([this](std::shared_ptr<detail::Wakeup> w) {
    bool now = false;
    {
      // The value is read under the lock that wake() takes after it was
      // set, so a store between the test above and here is not missed.
      std::lock_guard lock(mu_);
      if (value_.load()) {
        now = true;
      } else {
        // Waits that were cancelled meanwhile are dropped here, so a flag
        // that is seldom set does not gather them.
        std::erase_if(waiters_, [](const auto& x) { return !x->pending(); });
        waiters_.push_back(w);
      }
    }
    if (now) w->fire();
  });
}

} // namespace runtime
