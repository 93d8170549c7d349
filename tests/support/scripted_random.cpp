/*
 * Hands out queued numbers in push order, with one mutex over the queues and the draw list, so
 * tests and background tasks may share it.
 */
#include "support/scripted_random.hpp"

namespace support {

void ScriptedRandom::push(std::int64_t v) {
  std::lock_guard lock(mu_);
  ints_.push_back(v);
}

void ScriptedRandom::push_unit(double v) {
  std::lock_guard lock(mu_);
  units_.push_back(v);
}

std::int64_t ScriptedRandom::uniform(std::int64_t lo, std::int64_t hi) {
  std::lock_guard lock(mu_);
  // Recorded before the empty check, so fallback draws count too; queued values are not clamped to
  // lo..hi.
  draws_.emplace_back(lo, hi);
  if (ints_.empty()) return lo;
  const std::int64_t v = ints_.front();
  ints_.pop_front();
  return v;
}

double ScriptedRandom::unit() {
  std::lock_guard lock(mu_);
  if (units_.empty()) return 0.0;
  const double v = units_.front();
  units_.pop_front();
  return v;
}

std::vector<std::pair<std::int64_t, std::int64_t>> ScriptedRandom::draws() const {
  std::lock_guard lock(mu_);
  return draws_;
}

} // namespace support
