#pragma once
// A random source that returns the values a test queued.
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/random.hpp"

namespace support {

class ScriptedRandom final : public runtime::Random {
 public:
  // uniform() returns the queued values in order, then `lo`.
  void push(std::int64_t v);
  // unit() returns the queued values in order, then 0.0.
  void push_unit(double v);

  std::int64_t uniform(std::int64_t lo, std::int64_t hi) override;
  double unit() override;

  // The (lo, hi) of every uniform() call, in call order.
  std::vector<std::pair<std::int64_t, std::int64_t>> draws() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::int64_t> ints_;
  std::deque<double> units_;
  std::vector<std::pair<std::int64_t, std::int64_t>> draws_;
};

} // namespace support
