#pragma once
// What the update facility is built from: the "updater" object of the
// embedded configuration, the running version and the program file that an
// update replaces, and the limits of its transfers. AppState holds one; tests
// point it at a loopback server (plain http on 127.0.0.1), a key pair of their
// own, a file of their own and short limits.
#include <filesystem>
#include <string>

#include "runtime/json.hpp"
#include "updater/http.hpp"

namespace updater {

struct Source {
  runtime::ojson config;         // {"endpoints": [...], "pubkey": "...", "windows": {...}}
  std::string version;           // the running program's version
  std::filesystem::path program; // the program file (symbolic links resolved)
  http::Limits manifest_limits = http::kManifestLimits;
  http::Limits package_limits = http::kPackageLimits;
  bool loopback_http = false; // plain http accepted for 127.0.0.1
};

// The product's: the embedded configuration, its version and the running
// program's file.
Source product_source();

} // namespace updater
