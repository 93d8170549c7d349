/*
 * Gives each thread its own Mersenne Twister, used both for the Random interface and for version 4
 * UUIDs. UUID bytes come from raw 64-bit draws of the same generator, so the two uses advance one
 * shared sequence within a thread.
 */
#include "runtime/random.hpp"

#include <algorithm>
#include <array>
#include <random>

namespace runtime {

namespace {

class ThreadRandom final : public Random {
 public:
  ThreadRandom() {
    std::random_device dev; // getrandom(2) on Linux
    std::array<std::uint32_t, 8> words;
    for (auto& w : words) w = dev();
    // Mixes the eight 32-bit words over the generator's much larger state.
    std::seed_seq seq(words.begin(), words.end());
    gen_.seed(seq);
  }

  std::int64_t uniform(std::int64_t lo, std::int64_t hi) override {
    // The distribution requires lo <= hi, so a reversed range must not reach it.
    if (lo >= hi) return lo;
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(gen_);
  }

  double unit() override { return std::uniform_real_distribution<double>(0.0, 1.0)(gen_); }

  std::uint64_t bits() { return gen_(); }

 private:
  std::mt19937_64 gen_;
};

ThreadRandom& this_thread_random() {
  // One instance per thread needs no lock; a reference to it must not be used from another thread.
  thread_local ThreadRandom r;
  return r;
}

} // namespace

Random& thread_random() { return this_thread_random(); }

UuidBytes uuid_v4_bytes() {
  auto& r = this_thread_random();
  UuidBytes b;
  for (std::size_t i = 0; i < 16; i += 8) {
    std::uint64_t v = r.bits();
    for (std::size_t k = 0; k < 8; ++k) b[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40); // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80); // RFC 4122 variant
  return b;
}

std::string uuid_text(const UuidBytes& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // Skips a place already holding '-': after bytes 0 to 3 fill places 0 to 7, `at` moves from 8
    // to 9.
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at; // the hyphens
    out[at++] = kHex[b[i] >> 4];
    out[at++] = kHex[b[i] & 0x0f];
  }
  return out;
}

std::string uuid_v4() { return uuid_text(uuid_v4_bytes()); }

std::vector<UuidBytes> sorted_uuid_v4s(std::size_t n) {
  std::vector<UuidBytes> out(n);
  for (auto& u : out) u = uuid_v4_bytes();
  std::sort(out.begin(), out.end());
  return out;
}

} // namespace runtime
