#pragma once
// The HTTP client of the update facility (libcurl): http and https only,
// redirects followed. Blocking: call from the runtime's blocking pool.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace updater::http {

struct Response {
  long status = 0;
  std::string body;
};

// GET into memory. Fails only when no answer came (connection, timeout,
// protocol): the text names the address and the reason.
std::expected<Response, std::string> get(const std::string& url);

// Length of one received chunk and the size the server announced (none
// without a Content-Length).
using ChunkFn = std::function<void(std::size_t len, std::optional<std::uint64_t> total)>;

// GET streamed into the open file `fd`. Fails on a transport error, on an
// HTTP status of 400 or more, or when the file cannot be written.
std::expected<void, std::string> download(const std::string& url, int fd, const ChunkFn& on_chunk);

} // namespace updater::http
