#pragma once
// A fresh, empty folder for one test: in memory (/dev/shm) when the machine
// has it, else in the temporary directory; named quorvane-{tag}-{random}.
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace support {

inline std::filesystem::path fresh_dir(std::string_view tag) {
  std::random_device rd;
  const auto base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                               : std::filesystem::temp_directory_path();
  auto dir = base / ("quorvane-" + std::string(tag) + "-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

} // namespace support
