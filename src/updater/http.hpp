#pragma once
// The HTTP client of the update facility (libcurl). Only https addresses are
// fetched, also after a redirect: redirects are followed here, one hop at a
// time, and each new address is checked before it is asked. Every transfer has
// a size cap, an overall deadline and a stall guard. Blocking: call from the
// runtime's blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace updater::http {

struct Limits {
  std::uint64_t max_bytes = 0;          // body bytes accepted; more stops the transfer
  std::chrono::milliseconds deadline{}; // the whole transfer, redirects included
  std::chrono::seconds stall{};         // given up when slower than 1 byte/s this long
};

// The manifest and the package.
inline constexpr Limits kManifestLimits{64 * 1024, std::chrono::seconds(30), std::chrono::seconds(60)};
inline constexpr Limits kPackageLimits{256ull * 1024 * 1024, std::chrono::minutes(15), std::chrono::seconds(60)};

struct Options {
  Limits limits;
  // Plain http to 127.0.0.1 (tests and the test build's closed endpoint).
  bool loopback_http = false;
};

// A size as the texts give it: "64 KiB", "256 MiB", "1000 byte".
std::string size_text(std::uint64_t n);

// Whether `url` may be fetched: https, or http to 127.0.0.1 when allowed. The
// error names the address.
std::expected<void, std::string> allowed(std::string_view url, bool loopback_http);

struct Response {
  long status = 0;
  std::string body;       // only of a 2xx answer
  bool too_large = false; // a 2xx body passed the cap: reading stopped there, body empty
};

// GET into memory. Fails when no answer came (connection, deadline, stall,
// protocol) or when an address is not allowed; the text names the address
// and the reason.
std::expected<Response, std::string> get(const std::string& url, const Options& opt);

// Length of one received chunk and the size the server announced (none
// without a Content-Length).
using ChunkFn = std::function<void(std::size_t len, std::optional<std::uint64_t> total)>;

// GET streamed into the open file `fd`. Fails like get, on an HTTP status
// other than 2xx, on a body larger than the cap, or when the file cannot be
// written.
std::expected<void, std::string> download(const std::string& url, int fd, const Options& opt, const ChunkFn& on_chunk);

} // namespace updater::http
