#pragma once
// Fake wall and monotonic clocks and a fake sleeper driven by them, so loops
// and timeouts run in tests without waiting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/async.hpp"
#include "runtime/time.hpp"

namespace support {

// Both clocks in one: advance() moves wall and monotonic time together.
// Listeners (the fake sleeper, the fake shell's delayed page replies) are told
// after every change, outside the clock's lock.
class FakeClock final : public runtime::WallClock, public runtime::MonoClock {
 public:
  // 1772384700 is 2026-03-02 00:05:00 at UTC+7, a Monday.
  static constexpr std::int64_t kDefaultWallSecs = 1772384700;

  explicit FakeClock(std::int64_t wall_secs = kDefaultWallSecs, std::int64_t mono_ms = 0);

  std::int64_t now_millis() const override;
  std::int64_t now_ms() const override;

  void set_wall_secs(std::int64_t secs);
  void set_wall_millis(std::int64_t millis);
  void advance_ms(std::int64_t ms);
  void advance_secs(std::int64_t secs) { advance_ms(runtime::sat_mul(secs, 1000)); }

  using Listener = std::function<void()>;
  int add_listener(Listener l);
  void remove_listener(int id);

 private:
  void notify();
  mutable std::mutex mu_;
  std::int64_t wall_ms_;
  std::int64_t mono_ms_;
  int next_listener_ = 1;
  std::vector<std::pair<int, std::shared_ptr<Listener>>> listeners_;
};

// A sleep ends when the clock's monotonic time reaches its deadline (now at
// the call plus the duration, saturated). A cancelled sleep ends at once with
// operation_aborted, as a timer's would.
class FakeSleeper final : public runtime::Sleeper {
 public:
  explicit FakeSleeper(FakeClock& clock);
  ~FakeSleeper() override;
  FakeSleeper(const FakeSleeper&) = delete;
  FakeSleeper& operator=(const FakeSleeper&) = delete;

  asio::awaitable<void> sleep_ms(std::uint64_t ms) override;

  // Advances the clock (and so ends the sleeps that fall due).
  void advance_ms(std::int64_t ms) { clock_.advance_ms(ms); }
  void advance_secs(std::int64_t secs) { clock_.advance_secs(secs); }

  // Sleeps in progress now.
  std::size_t pending() const;
  // Waits (in real time) until at least n sleeps are in progress.
  bool wait_for_pending(std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Every duration asked for, in call order.
  std::vector<std::uint64_t> requested() const;

 private:
  struct Entry {
    std::int64_t due;
    std::uint64_t seq;
    std::shared_ptr<runtime::detail::Wakeup> wakeup;
  };
  void wake_due();

  FakeClock& clock_;
  int listener_id_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::uint64_t seq_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> requested_;
};

} // namespace support
