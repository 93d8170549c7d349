#pragma once
// Test-only minisign key pairs (made fresh in each test with libsodium) and a
// small HTTP server on 127.0.0.1 that serves fixed answers by path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <sodium.h>

namespace updtest {

inline std::string b64(std::string_view bin) {
  std::string out(sodium_base64_encoded_len(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1); // the terminating NUL
  return out;
}

// A throwaway Ed25519 key pair in minisign's formats.
struct TestKey {
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};
  std::array<unsigned char, 8> id{};

  TestKey() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }

  std::string raw(std::string_view alg, const unsigned char* p, std::size_t n) const {
    std::string s(alg);
    s.append(reinterpret_cast<const char*>(id.data()), id.size());
    s.append(reinterpret_cast<const char*>(p), n);
    return s;
  }

  // The public key file, and its base64 as the configuration holds it.
  std::string pub_file() const {
    return "untrusted comment: minisign public key (test)\n" + b64(raw("Ed", pk.data(), pk.size())) + "\n";
  }
  std::string pubkey_config() const { return b64(pub_file()); }

  // A signature file for `data`: prehashed ("ED") or over the data ("Ed").
  std::string sign(std::string_view data, bool prehashed = true, std::string trusted = "timestamp:1 file:quorvane") const {
    std::string msg(data);
    if (prehashed) {
      unsigned char h[crypto_generichash_BYTES_MAX];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      msg.assign(reinterpret_cast<const char*>(h), sizeof h);
    }
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk.data());
    std::string global_msg(reinterpret_cast<const char*>(sig), sizeof sig);
    global_msg += trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk.data());
    return "untrusted comment: signature from test key\n" + b64(raw(prehashed ? "ED" : "Ed", sig, sizeof sig)) +
           "\ntrusted comment: " + trusted + "\n" +
           b64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
  }
  // The manifest's form of a signature: base64 of the signature file, with
  // the trusted comment given.
  std::string manifest_signature(std::string_view data, std::string trusted, bool prehashed = true) const {
    return b64(sign(data, prehashed, std::move(trusted)));
  }
};

// Serves GET requests on 127.0.0.1 with the answer set for each path; other
// paths get 404. One connection per request ("Connection: close").
class LoopbackServer {
 public:
  // How the body is sent: as it is; `body` repeated without end; or `body`
  // a few bytes at a time, every 20 ms, without end. Endless bodies stop when
  // the client goes away (or after kEndlessFor, whatever the client does).
  enum class Stream { fixed, endless, trickle };
  struct Reply {
    int status = 200;
    std::string body;
    bool content_length = true; // without it the body ends with the connection
    std::string location = {};  // a Location header
    Stream stream = Stream::fixed;
    std::uint64_t announced = 0; // Content-Length of an endless body (0: none)
  };
  static constexpr std::chrono::seconds kEndlessFor{20};

  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("loopback server: bind/listen failed");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  void set(const std::string& path, Reply r) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(r);
  }
  int hits(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  // Body bytes the kernel took for `path`, over all requests.
  std::uint64_t sent(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = sent_.find(path);
    return it == sent_.end() ? 0 : it->second;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      auto n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<std::size_t>(n));
    }
    auto sp1 = req.find(' ');
    auto sp2 = req.find(' ', sp1 + 1);
    std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
    Reply r{404, "not found"};
    {
      std::lock_guard lock(mu_);
      ++hits_[path];
      if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    if (r.stream != Stream::fixed) {
      if (r.announced) head += "Content-Length: " + std::to_string(r.announced) + "\r\n";
    } else if (r.content_length) {
      head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    }
    if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
    head += "\r\n";
    if (!send_all(c, head)) return;
    std::uint64_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + kEndlessFor;
    switch (r.stream) {
      case Stream::fixed:
        send_all(c, r.body, &sent);
        break;
      case Stream::endless:
        while (!stop_ && std::chrono::steady_clock::now() < until && send_all(c, r.body, &sent)) {
        }
        break;
      case Stream::trickle:
        for (std::size_t at = 0; !stop_ && std::chrono::steady_clock::now() < until; at = (at + 2) % r.body.size()) {
          if (!send_all(c, std::string_view(r.body).substr(at, 2), &sent)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        break;
    }
    std::lock_guard lock(mu_);
    sent_[path] += sent;
  }

  static bool send_all(int c, std::string_view s, std::uint64_t* sent = nullptr) {
    while (!s.empty()) {
      auto n = ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
      if (sent) *sent += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Reply> routes_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::uint64_t> sent_;
};

// A loopback port with nothing listening on it.
inline std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

} // namespace updtest
