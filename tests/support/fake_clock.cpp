/*
 * Keeps a settable wall time and monotonic time, and ends parked coroutine sleeps when the
 * monotonic time reaches their deadlines. A change to the clock is stored under its mutex and then
 * passed to the listeners, and the sleeper is one of them: its listener collects the due entries
 * and fires their wakeups. Sleeper code may read the clock while holding its own mutex, because
 * the clock has let go of its mutex before it calls a listener.
 */
#include "support/fake_clock.hpp"

#include <algorithm>
#include <limits>

namespace support {

FakeClock::FakeClock(std::int64_t wall_secs, std::int64_t mono_ms)
    : wall_ms_(runtime::sat_mul(wall_secs, 1000)), mono_ms_(mono_ms) {}

std::int64_t FakeClock::now_millis() const {
  std::lock_guard lock(mu_);
  return wall_ms_;
}

std::int64_t FakeClock::now_ms() const {
  std::lock_guard lock(mu_);
  return mono_ms_;
}

void FakeClock::set_wall_secs(std::int64_t secs) { set_wall_millis(runtime::sat_mul(secs, 1000)); }

void FakeClock::set_wall_millis(std::int64_t millis) {
  {
    std::lock_guard lock(mu_);
    wall_ms_ = millis;
  }
  notify();
}

void FakeClock::advance_ms(std::int64_t ms) {
  {
    std::lock_guard lock(mu_);
    wall_ms_ = runtime::sat_add(wall_ms_, ms);
    mono_ms_ = runtime::sat_add(mono_ms_, ms);
  }
  notify();
}

int FakeClock::add_listener(Listener l) {
  std::lock_guard lock(mu_);
  const int id = next_listener_++;
  listeners_.emplace_back(id, std::make_shared<Listener>(std::move(l)));
  return id;
}

void FakeClock::remove_listener(int id) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [id](const auto& p) { return p.first == id; });
}

// Works on a copy of the list, so a listener can read the clock or add and remove listeners
// without locking the mutex twice. The shared pointers keep each function alive if it is removed
// during the round.
void FakeClock::notify() {
  std::vector<std::shared_ptr<Listener>> ls;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, l] : listeners_) ls.push_back(l);
  }
  for (auto& l : ls) (*l)();
}

FakeSleeper::FakeSleeper(FakeClock& clock) : clock_(clock) {
  listener_id_ = clock_.add_listener([this] { wake_due(); });
}

FakeSleeper::~FakeSleeper() { clock_.remove_listener(listener_id_); }

asio::awaitable<void> FakeSleeper::sleep_ms(std::uint64_t ms) {
  co_await runtime::detail::park([this, ms](std::shared_ptr<runtime::detail::Wakeup> w) {
    // Clamped before the cast, since a larger unsigned value would turn negative and look already
    // due.
    const auto capped = static_cast<std::int64_t>(
        std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
    const std::int64_t now = clock_.now_ms();
    const std::int64_t due = runtime::sat_add(now, capped);
    {
      std::lock_guard lock(mu_);
      requested_.push_back(ms);
      // A sleep of zero is recorded in requested_ but gets no entry. With the clock at 1000, 500
      // ms waits for 1500, while 0 ms is due at 1000 and fires below, after the mutex is released.
      if (due > now) entries_.push_back({due, seq_++, w});
    }
    cv_.notify_all();
    if (due <= now) w->fire();
  });
}

void FakeSleeper::wake_due() {
  std::vector<Entry> due;
  {
    std::lock_guard lock(mu_);
    const std::int64_t now = clock_.now_ms();
    // Entries still in the future stay in front, the rest move out. At 1500, deadlines 2000, 1500
    // and 1000 leave 2000 waiting, and the sort below wakes 1000 before 1500. Equal deadlines wake
    // in the order they were asked for.
    auto it = std::stable_partition(entries_.begin(), entries_.end(),
                                    [now](const Entry& e) { return e.due > now; });
    due.assign(std::make_move_iterator(it), std::make_move_iterator(entries_.end()));
    entries_.erase(it, entries_.end());
    // Cancelled sleeps leave with their entry.
    std::erase_if(entries_, [](const Entry& e) { return !e.wakeup->pending(); });
  }
  std::sort(due.begin(), due.end(),
            [](const Entry& a, const Entry& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
  for (auto& e : due) e.wakeup->fire();
}

std::size_t FakeSleeper::pending() const {
  std::lock_guard lock(mu_);
  // Counts live wakeups rather than entries, because a cancelled sleep keeps its entry until the
  // next clock change.
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.wakeup->pending(); }));
}

bool FakeSleeper::wait_for_pending(std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  while (true) {
    const auto live = std::count_if(entries_.begin(), entries_.end(),
                                     [](const Entry& e) { return e.wakeup->pending(); });
    if (static_cast<std::size_t>(live) >= n) return true;
    // Cancellations do not signal the condition; poll in short steps.
    if (cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline)
      return false;
  }
}

std::vector<std::uint64_t> FakeSleeper::requested() const {
  std::lock_guard lock(mu_);
  return requested_;
}

} // namespace support
