#include "updater/http.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace updater::http {
namespace {

constexpr long kConnectTimeoutSecs = 30;
// A transfer slower than 1 byte/s for this long is given up.
constexpr long kStallSecs = 60;

struct Easy {
  CURL* h = nullptr;
  char err[CURL_ERROR_SIZE] = {};
  Easy() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    h = curl_easy_init();
  }
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  void setup(const std::string& url) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSecs);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "quorvane-updater");
  }

  std::string failure(const std::string& url, CURLcode rc) const {
    const char* why = err[0] ? err : curl_easy_strerror(rc);
    return fmt::format("không kết nối được {}: {}", url, why);
  }
};

std::size_t to_string(char* p, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

struct Sink {
  CURL* h;
  int fd;
  const ChunkFn* on_chunk;
  int write_errno = 0;
};

std::size_t to_file(char* p, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  std::size_t done = 0;
  while (done < len) {
    auto w = ::write(s->fd, p + done, len - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      s->write_errno = errno;
      return 0; // curl stops with a write error
    }
    done += static_cast<std::size_t>(w);
  }
  curl_off_t cl = -1;
  std::optional<std::uint64_t> total;
  if (curl_easy_getinfo(s->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0)
    total = static_cast<std::uint64_t>(cl);
  if (*s->on_chunk) (*s->on_chunk)(len, total);
  return len;
}

} // namespace

std::expected<Response, std::string> get(const std::string& url) {
  Easy e;
  if (!e.h) return std::unexpected(std::string("không khởi tạo được libcurl"));
  e.setup(url);
  Response r;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, to_string);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &r.body);
  CURLcode rc = curl_easy_perform(e.h);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) return std::unexpected(e.failure(url, rc));
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &r.status);
  return r;
}

std::expected<void, std::string> download(const std::string& url, int fd, const ChunkFn& on_chunk) {
  Easy e;
  if (!e.h) return std::unexpected(std::string("không khởi tạo được libcurl"));
  e.setup(url);
  Sink sink{e.h, fd, &on_chunk};
  curl_easy_setopt(e.h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, to_file);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(e.h);
  if (rc == CURLE_OK) return {};
  if (sink.write_errno) return std::unexpected(fmt::format("không ghi được tệp tải về: {}", std::strerror(sink.write_errno)));
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
    return std::unexpected(fmt::format("máy chủ trả mã HTTP {} cho {}", status, url));
  }
  return std::unexpected(fmt::format("tải {} thất bại: {}", url, e.err[0] ? e.err : curl_easy_strerror(rc)));
}

} // namespace updater::http
