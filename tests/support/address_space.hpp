#pragma once
// Caps the address space of the running process (a death test's child) at
// what it uses now and `room` bytes more, so that a test can tell a reader
// that sizes its tables by what it reads from one that reserves for the
// worst case.
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace support {

// The process's address space now (VmSize), in bytes; 0 when unknown.
inline std::uint64_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    std::getline(status, key);
  }
  return 0;
}

// False when the cap cannot be set.
inline bool limit_address_space(std::uint64_t room) {
  const std::uint64_t now = address_space_bytes();
  if (now == 0) return false;
  rlimit r{};
  if (::getrlimit(RLIMIT_AS, &r) != 0) return false;
  const rlim_t want = static_cast<rlim_t>(now + room);
  if (r.rlim_max != RLIM_INFINITY && r.rlim_max < want) return false;
  r.rlim_cur = want;
  return ::setrlimit(RLIMIT_AS, &r) == 0;
}

} // namespace support
