// quorvane-testhost driven line by line.
#include "support/host_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

namespace support {
namespace {

// Raised before use, so the first host logs to host-1.log. All hosts of this test process share
// the counter, so a host restarted on the same data folder gets a log of its own.
std::atomic<int> g_logs{0};

// Polls every 20 ms without blocking, and a successful poll also reaps the child. ECHILD means
// there is nothing left to wait for, so it counts as ended. The exit status is dropped; finish()
// is the way to get it.
bool wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

} // namespace

std::filesystem::path HostProcess::program() {
  std::array<char, 4096> buf{};
  // readlink adds no terminating zero, so the string is built from the returned length. If it
  // fails, the path is empty and the result is the bare relative program name.
  const auto n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return std::filesystem::path(std::string(buf.data(), n > 0 ? static_cast<std::size_t>(n) : 0)).parent_path() /
         "quorvane-testhost";
}

HostProcess::HostProcess(const std::filesystem::path& data_dir, std::vector<std::string> args) {
  log_path_ = data_dir.parent_path() / ("host-" + std::to_string(++g_logs) + ".log");
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of other programs started meanwhile. A stray copy of
  // the write end would keep the host from seeing end of input. The dup2 copies on 0 and 1 do not
  // carry the flag, so the host keeps those.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  const std::string prog = program().string();
  const std::string data = data_dir.string();
  const std::string log = log_path_.string();
  std::vector<std::string> argv_text = {prog, "--data-dir", data};
  for (auto& a : args) argv_text.push_back(std::move(a));
  // These pointers refer to the strings in argv_text, which must not change or go away before
  // execve. Everything that allocates is done before the fork, because the child of a threaded
  // process may make only async-signal-safe calls until it execs.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"QUORVANE_LOG=info"};
  // An inherited QUORVANE_LOG is left out, so the info setting above is the only one the host
  // gets.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("QUORVANE_LOG=")) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // With pid_ and in_fd_ still -1, running() is false and request() answers "the host is not
  // running".
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return;
  }
  pid_ = pid;
  in_fd_ = in[1];
  out_fd_ = out[0];
  // Started last, because the reader uses out_fd_ as soon as it runs.
  reader_ = std::thread([this] { read_output(); });
}

HostProcess::~HostProcess() {
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  // End of input is the request to stop; after 40 seconds the host is killed instead. The reader
  // is joined before out_fd_ is closed, since it may still be reading from it.
  if (pid_ > 0 && !wait_exit(pid_, std::chrono::seconds(40))) kill();
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
}

void HostProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  wait_exit(pid_, std::chrono::seconds(10));
  pid_ = -1;
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

// Waits without a time limit and returns the raw status of waitpid, to be read with WIFEXITED and
// the like. A second call returns -1, as pid_ has been cleared.
int HostProcess::finish() {
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  int status = -1;
  if (pid_ > 0 && ::waitpid(pid_, &status, 0) != pid_) status = -1;
  pid_ = -1;
  // The reader stops at the end of the output, so after this join the events and answers the host
  // wrote just before ending can be read.
  if (reader_.joinable()) reader_.join();
  return status;
}

// Runs on the reader thread. Bytes collect in `pending` until a newline completes a line: if one
// read ends in {"id":1,"ok":tr and the next brings ue}, the line is parsed once, whole. A last
// line without a newline is dropped.
void HostProcess::read_output() {
  std::string pending;
  std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = ::read(out_fd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf.data(), static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      // Parsing without exceptions yields a discarded value for bad text, which is not an object,
      // so other output between the protocol lines is skipped.
      auto v = runtime::json::parse(line, nullptr, false);
      if (!v.is_object()) continue;
      std::lock_guard lock(mu_);
      if (v.contains("event") && v["event"].is_string())
        events_.emplace_back(v["event"].get<std::string>(), v.contains("payload") ? v["payload"] : runtime::json());
      else if (v.contains("id") && v["id"].is_number_integer()) {
        const auto id = v["id"].get<std::int64_t>();
        answers_[id] = std::move(v);
      }
      cv_.notify_all();
    }
  }
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

bool HostProcess::write_line(const std::string& line) {
  if (in_fd_ < 0) return false;
  std::string text = line + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  // A pipe may take only part of the text, so the rest is written in further rounds.
  while (left > 0) {
    const ssize_t n = ::write(in_fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The answer stays in the map, so the same id can be asked for again. The wait looks only at
// answers_: if the host ends without answering, it still lasts the full limit.
std::expected<runtime::json, std::string> HostProcess::answer(std::int64_t id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return answers_.contains(id); }))
    return std::unexpected(std::string("no answer"));
  runtime::json a = answers_[id];
  if (a.value("ok", false)) return a.contains("data") ? a["data"] : runtime::json(nullptr);
  // An error that is missing or not a string is reported as the whole answer line in JSON.
  return std::unexpected(a.contains("error") && a["error"].is_string() ? a["error"].get<std::string>() : a.dump());
}

std::expected<runtime::json, std::string> HostProcess::request(runtime::json line, std::chrono::milliseconds limit) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
  }
  line["id"] = id;
  if (!write_line(line.dump())) return std::unexpected(std::string("the host is not running"));
  return answer(id, limit);
}

std::int64_t HostProcess::start(const std::string& cmd, runtime::json args) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
  }
  runtime::json line = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  // The result of the write is ignored, so an id comes back even when the host is gone; answer()
  // then gives "no answer".
  write_line(line.dump());
  return id;
}

std::expected<runtime::json, std::string> HostProcess::call(const std::string& cmd, runtime::json args) {
  return request({{"cmd", cmd}, {"args", std::move(args)}});
}

std::expected<runtime::json, std::string> HostProcess::call_from(const std::string& label, const std::string& url,
                                                                 const std::string& cmd, runtime::json args) {
  return request({{"cmd", cmd}, {"args", std::move(args)}, {"label", label}, {"url", url}});
}

bool HostProcess::advance(std::int64_t secs) { return request({{"advance", secs}}).has_value(); }

std::optional<std::size_t> HostProcess::sleeps() {
  auto r = request({{"sleeps", nullptr}});
  if (!r || !r->is_number_unsigned()) return std::nullopt;
  return r->get<std::size_t>();
}

bool HostProcess::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    // The check comes before the time test, so `done` runs at least once even with a zero limit.
    // running() only turns false through kill() or finish(), not when the host ends by itself.
    if (std::chrono::steady_clock::now() >= until || !running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The limit is tested before each step, so the last step may pass it: with max_secs 5 and
// step_secs 2 the clock moves to 2, 4 and 6, and `done` is checked once more at 6.
bool HostProcess::step_until(const std::function<bool()>& done, std::int64_t max_secs, std::int64_t step_secs,
                             std::int64_t* spent) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::int64_t moved = 0;
  for (;;) {
    if (done()) return true;
    if (moved >= max_secs || std::chrono::steady_clock::now() >= until || !running()) return false;
    // Let the work the clock wakes up reach its next sleep before the clock
    // moves again, however slow the machine: a task that falls behind would
    // otherwise see its time run out without having had its turns.
    const auto before = sleeps();
    if (!advance(step_secs)) return false;
    moved += step_secs;
    if (spent) *spent += step_secs;
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    // With 3 sleeps before the step and one woken, the count is 2 until that task sleeps again. A
    // task that ended for good never restores it, hence the 300 ms cap. A failed sleeps() compares
    // as less, so polling goes on.
    while (before && sleeps() < *before && std::chrono::steady_clock::now() < settle)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<std::string> HostProcess::events() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, payload] : events_) out.push_back(name);
  return out;
}

std::vector<runtime::json> HostProcess::payloads(const std::string& event) const {
  std::lock_guard lock(mu_);
  std::vector<runtime::json> out;
  for (const auto& [name, payload] : events_)
    if (name == event) out.push_back(payload);
  return out;
}

std::string HostProcess::log() const {
  std::ifstream f(log_path_);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

} // namespace support
