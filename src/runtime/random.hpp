#pragma once
// Random draws: a uniform generator per thread seeded from the operating
// system, behind an interface that tests can script.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The 16 bytes of a UUID, and its text as uuid_v4 writes it. Bytes compare
// in the same order as their texts.
using UuidBytes = std::array<std::uint8_t, 16>;
UuidBytes uuid_v4_bytes();
std::string uuid_text(const UuidBytes& b);
// `n` random version-4 UUIDs in ascending order: rows that take them in
// their order go into an index on the id at its end rather than all over it.
std::vector<UuidBytes> sorted_uuid_v4s(std::size_t n);

} // namespace runtime
