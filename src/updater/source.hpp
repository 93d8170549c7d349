#pragma once
// What the update facility is built from: the "updater" object of the
// embedded configuration, the running version and the program file that an
// update replaces. AppState holds one; tests point it at a loopback server, a
// key pair of their own and a file of their own.
#include <filesystem>
#include <string>

#include "runtime/json.hpp"

namespace updater {

struct Source {
  runtime::ojson config;         // {"endpoints": [...], "pubkey": "...", "windows": {...}}
  std::string version;           // the running program's version
  std::filesystem::path program; // the program file (symbolic links resolved)
};

// The product's: the embedded configuration, its version and the running
// program's file.
Source product_source();

} // namespace updater
