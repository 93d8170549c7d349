#pragma once
// Random draws: a uniform generator per thread seeded from the operating
// system, behind an interface that tests can script.
#include <cstdint>
#include <string>

namespace runtime {

struct Random {
  virtual ~Random() = default;
  // Uniform integer in [lo, hi] (inclusive); lo > hi returns lo.
  virtual std::int64_t uniform(std::int64_t lo, std::int64_t hi) = 0;
  // Uniform double in [0, 1).
  virtual double unit() = 0;
};

// The calling thread's generator (seeded from the OS on first use).
Random& thread_random();

// A random (version 4) UUID, lower-case and hyphenated.
std::string uuid_v4();

} // namespace runtime
