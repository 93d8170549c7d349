/*
 * Downloads over HTTPS with libcurl, either into memory (get) or into an open file descriptor
 * (download). Both give fetch a body callback, and fetch makes one request per address until an
 * answer is not a redirect. The curl callbacks can only stop a transfer, so they leave the reason
 * in the request's Hop, which fetch reads afterwards. One deadline spans all requests of a call,
 * while the size cap is counted afresh for each.
 */
#include "updater/http.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace updater::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectTimeout = std::chrono::seconds(30);
constexpr int kMaxRedirects = 10;
constexpr milliseconds kDeadlineBackup = std::chrono::seconds(2);

// curl's global setup must happen before other curl use and is not thread-safe in every build, so
// call_once guards it; both split_url and fetch come through here.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme, host;
};

// Uses curl's own URL parser, so the address check and the later request read the host the same
// way. An address without a scheme does not parse and gives none.
std::optional<UrlParts> split_url(std::string_view url) {
  global_init();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts out;
  for (auto [part, dst] : {std::pair{CURLUPART_SCHEME, &out.scheme}, std::pair{CURLUPART_HOST, &out.host}}) {
    char* s = nullptr;
    if (curl_url_get(u.get(), part, &s, 0) != CURLUE_OK) return std::nullopt;
    dst->assign(s);
    // curl_url_get hands out an allocated string that the caller must free with curl_free.
    curl_free(s);
  }
  std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// "15 phút", "30 giây", "300 ms".
std::string duration_text(milliseconds d) {
  auto ms = d.count();
  // Picks the largest unit that divides evenly: 120000 ms gives "2 phút", 90000 ms gives "90 giây"
  // and 1500 ms stays "1500 ms".
  if (ms >= 60'000 && ms % 60'000 == 0) return fmt::format("{} phút", ms / 60'000);
  if (ms >= 1000 && ms % 1000 == 0) return fmt::format("{} giây", ms / 1000);
  return fmt::format("{} ms", ms);
}

// Receives the body of the final answer (2xx) within the size cap; an error
// text stops the transfer.
using BodyFn = std::function<std::optional<std::string>(const char* p, std::size_t len, CURL* h)>;

// One request: what the write callback saw.
struct Hop {
  CURL* h = nullptr;
  const BodyFn* body = nullptr;
  std::uint64_t max_bytes = 0;
  // Counts the bytes of redirect bodies too and stays at or below max_bytes, which the subtraction
  // in on_write relies on.
  std::uint64_t received = 0;
  bool status_seen = false;
  bool stopped_early = false; // an answer other than 2xx or 3xx: its body is not read
  bool redirect = false;      // a 3xx answer: its body is skipped (curl names the new address at the end)
  bool too_large = false;
  Clock::time_point deadline;
  bool deadline_passed = false;
  std::optional<std::string> error;
};

// Called by curl during the transfer, also while it waits (at least once a
// second): ends it at the deadline.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  if (Clock::now() < hop->deadline) return 0;
  // A nonzero return makes curl abort, and its result code then says only that a callback did it;
  // this flag lets fetch report the deadline.
  hop->deadline_passed = true;
  return 1;
}

std::size_t on_write(char* p, std::size_t size, std::size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t len = size * n;
  // The status is known once the first body bytes arrive, so it is read once here. An answer
  // without a body does not get this far, which is why fetch asks for the status again. Returning
  // a count other than len makes curl end the transfer with a write error.
  if (!hop->status_seen) {
    hop->status_seen = true;
    long status = 0;
    curl_easy_getinfo(hop->h, CURLINFO_RESPONSE_CODE, &status);
    hop->redirect = status >= 300 && status < 400;
    if (!hop->redirect && (status < 200 || status >= 300)) {
      hop->stopped_early = true;
      return 0;
    }
  }
  // Compares with the room left, because received + len could overflow. With a cap of 1000 and 900
  // received, a chunk of 100 passes and one of 101 is refused.
  if (len > hop->max_bytes - hop->received) {
    hop->too_large = true;
    return 0;
  }
  hop->received += len;
  // Reports the bytes as taken so that curl completes the redirect answer normally, without the
  // body callback seeing them.
  if (hop->redirect) return len;
  if (auto e = (*hop->body)(p, len, hop->h)) {
    hop->error = std::move(*e);
    return 0;
  }
  return len;
}

struct Answer {
  long status = 0;
  std::string url; // the address that gave it
};

// The flag is kept apart from the text because get turns an oversized body into a response, while
// download makes it an error with its own prefix.
struct Failure {
  std::string text;
  bool too_large = false; // the body passed the size cap
};

// GET `url`, following redirects by hand so that every address passes
// `allowed` before it is asked. The body of a 2xx answer goes to `body`; any
// other answer is returned with its status and without its body.
std::expected<Answer, Failure> fetch(const std::string& url, const Options& opt, const BodyFn& body,
                                     curl_slist* headers, std::string_view fail_before, std::string_view fail_after) {
  global_init();
  const auto start = Clock::now();
  const auto past_deadline = [&] {
    return Failure{fmt::format("quá thời hạn {} khi tải {}", duration_text(opt.limits.deadline), url)};
  };
  std::string current = url;
  for (int hop_no = 0;; ++hop_no) {
    if (auto a = allowed(current, opt.loopback_http); !a) {
      if (hop_no == 0) return std::unexpected(Failure{a.error()});
      return std::unexpected(Failure{fmt::format("máy chủ chuyển hướng tới {}", a.error())});
    }
    // Time spent on earlier requests is taken off. With a 60 s deadline and 50 s used, the next
    // request has 10 s left, a connect limit of 10 s instead of 30 s, and a curl timeout of 12 s.
    const auto left = opt.limits.deadline - std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    if (left <= milliseconds(0)) return std::unexpected(past_deadline());

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return std::unexpected(Failure{"không khởi tạo được libcurl"});
    CURL* e = h.get();
    char err[CURL_ERROR_SIZE] = {};
    Hop hop;
    hop.h = e;
    hop.body = &body;
    hop.max_bytes = opt.limits.max_bytes;
    hop.deadline = start + opt.limits.deadline;
    curl_easy_setopt(e, CURLOPT_URL, current.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, opt.loopback_http ? "http,https" : "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which would be a problem in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The deadline is kept by on_progress; curl's own timeout, a little
    // later, only backs it up.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>((left + kDeadlineBackup).count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(left, kConnectTimeout).count()));
    // Less than 1 byte per second throughout the stall time ends the transfer, so a dead
    // connection need not last until the deadline.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opt.limits.stall.count()));
    // Lets curl refuse at once when the announced length is too large; on_write covers answers
    // that announce none.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt.limits.max_bytes));
    curl_easy_setopt(e, CURLOPT_USERAGENT, "quorvane-updater");
    if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    const CURLcode rc = curl_easy_perform(e);

    // The reasons left by the callbacks are tested before the general curl error, because after
    // such a stop rc shows only a write error or an abort.
    if (hop.error) return std::unexpected(Failure{std::move(*hop.error)});
    if (hop.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      return std::unexpected(
          Failure{fmt::format("{} lớn hơn giới hạn {}", current, size_text(opt.limits.max_bytes)), true});
    // curl gives the same timeout code for a stall or a slow connect, so it counts as the deadline
    // only if that much time has really passed.
    if (hop.deadline_passed || (rc == CURLE_OPERATION_TIMEDOUT && Clock::now() - start >= opt.limits.deadline))
      return std::unexpected(past_deadline());
    // A transfer stopped for its status also has a failing rc, but it is a valid answer and goes
    // on to be returned with that status.
    if (rc != CURLE_OK && !hop.stopped_early)
      return std::unexpected(Failure{
          fmt::format("{}{}{}: {}", fail_before, current, fail_after, err[0] ? err : curl_easy_strerror(rc))});

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // curl gives the next address in absolute form. A 3xx answer that names no address is returned
    // like any other status.
    if (status >= 300 && status < 400 && curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location) {
      // hop_no starts at 0, so ten redirects are followed and an eleventh fails, after at most
      // eleven requests.
      if (hop_no == kMaxRedirects)
        return std::unexpected(Failure{fmt::format("quá nhiều lần chuyển hướng khi tải {}", url)});
      // The string belongs to the curl handle, which is freed at the end of this pass, so it is
      // copied first.
      current = location;
      continue;
    }
    return Answer{status, current};
  }
}

} // namespace

std::string size_text(std::uint64_t n) {
  // Uses a larger unit only when it divides evenly: 3145728 gives "3 MiB", 1572864 gives "1536
  // KiB" and 1500 gives "1500 byte".
  if (n >= (1u << 20) && n % (1u << 20) == 0) return fmt::format("{} MiB", n >> 20);
  if (n >= 1024 && n % 1024 == 0) return fmt::format("{} KiB", n >> 10);
  return fmt::format("{} byte", n);
}

std::expected<void, std::string> allowed(std::string_view url, bool loopback_http) {
  auto parts = split_url(url);
  if (parts && parts->scheme == "https") return {};
  // Plain http needs both the option and this exact host; "localhost" is refused.
  if (parts && parts->scheme == "http" && loopback_http && parts->host == "127.0.0.1") return {};
  return std::unexpected(fmt::format("địa chỉ không dùng https: {}", url));
}

std::expected<Response, std::string> get(const std::string& url, const Options& opt) {
  Response r;
  BodyFn body = [&](const char* p, std::size_t len, CURL*) -> std::optional<std::string> {
    r.body.append(p, len);
    return std::nullopt;
  };
  // curl does not copy the header list, so it has to outlive the fetch call.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Accept: application/json"), curl_slist_free_all);
  auto a = fetch(url, opt, body, headers.get(), "không kết nối được ", "");
  // An oversized body is not an error here: the caller gets status 200, an empty body and the
  // third field set, and the part already received is dropped.
  if (!a && a.error().too_large) return Response{200, {}, true};
  if (!a) return std::unexpected(std::move(a.error().text));
  r.status = a->status;
  if (r.status < 200 || r.status >= 300) r.body.clear();
  return r;
}

// The descriptor stays the caller's: it is neither closed nor rewound here, and after a failure
// the bytes already written remain in the file.
std::expected<void, std::string> download(const std::string& url, int fd, const Options& opt, const ChunkFn& on_chunk) {
  BodyFn body = [&](const char* p, std::size_t len, CURL* h) -> std::optional<std::string> {
    std::size_t done = 0;
    // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from done until the chunk is complete.
    while (done < len) {
      auto w = ::write(fd, p + done, len - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fmt::format("không ghi được tệp tải về: {}", std::strerror(errno));
      }
      done += static_cast<std::size_t>(w);
    }
    // curl reports -1 when the server gave no length; total then stays empty.
    curl_off_t cl = -1;
    std::optional<std::uint64_t> total;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0)
      total = static_cast<std::uint64_t>(cl);
    // Called after the chunk is written, with that chunk's size rather than a running sum, so the
    // receiver has to add up the progress.
    if (on_chunk) on_chunk(len, total);
    return std::nullopt;
  };
  auto a = fetch(url, opt, body, nullptr, "tải ", " thất bại");
  if (!a && a.error().too_large) return std::unexpected("gói cập nhật " + a.error().text);
  if (!a) return std::unexpected(std::move(a.error().text));
  // fetch returns other statuses as ordinary answers, so they become errors here; a->url is the
  // address that answered after any redirects.
  if (a->status < 200 || a->status >= 300)
    return std::unexpected(fmt::format("máy chủ trả mã HTTP {} cho {}", a->status, a->url));
  return {};
}

} // namespace updater::http
