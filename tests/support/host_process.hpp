#pragma once
// quorvane-testhost as a running program that a test talks to line by line:
// requests are written as the host reads them, answers and events are read
// as they come, and the program can be killed like a crash and started again
// on the same data folder.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/json.hpp"

namespace support {

class HostProcess {
 public:
  // quorvane-testhost beside the running test program.
  static std::filesystem::path program();

  // Starts the host on `data_dir` with the extra arguments (e.g. "--now",
  // "1772420400", "--loops"); its log goes to `data_dir`/../host-{n}.log.
  HostProcess(const std::filesystem::path& data_dir, std::vector<std::string> args);
  // Ends the input and waits for the host; kills it if it does not end.
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool running() const { return pid_ > 0; }

  // Writes `line` with a fresh id and waits (real time) for its answer line:
  // its "data", or its "error" text, or "no answer" when none came in time.
  std::expected<runtime::json, std::string> request(runtime::json line,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(30));
  // A command from the UI view.
  std::expected<runtime::json, std::string> call(const std::string& cmd,
                                                 runtime::json args = runtime::json::object());
  // A command from an account view (label "zalo-{id}") at page address `url`.
  std::expected<runtime::json, std::string> call_from(const std::string& label, const std::string& url,
                                                      const std::string& cmd, runtime::json args);
  // Writes a command without waiting for its answer (for calls that wait on
  // a page); returns its id.
  std::int64_t start(const std::string& cmd, runtime::json args = runtime::json::object());
  // The answer of a started command once it has come, or "no answer".
  std::expected<runtime::json, std::string> answer(std::int64_t id,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Moves the host's pinned clock (and its sleeps) on.
  bool advance(std::int64_t secs);
  // How many sleeps on the host's pinned clock are under way.
  std::optional<std::size_t> sleeps();
  // Checks `done` until it holds, for at most `limit` of real time.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Checks `done` until it holds, advancing the host's clock `step_secs` at
  // a time between checks, for at most `max_secs` of the host's time (and a
  // minute of real time). The host's time advanced is added to `*spent`.
  bool step_until(const std::function<bool()>& done, std::int64_t max_secs, std::int64_t step_secs = 1,
                  std::int64_t* spent = nullptr);

  // Names of the events seen so far, in order.
  std::vector<std::string> events() const;
  // Payloads of the events of that name seen so far, in order.
  std::vector<runtime::json> payloads(const std::string& event) const;
  // The host's log so far.
  std::string log() const;

  // Ends the host at once with SIGKILL, as a crash would.
  void kill();
  // Ends the input and waits for the host to end; its wait status (-1 when
  // it was not running).
  int finish();

 private:
  void read_output();
  bool write_line(const std::string& line);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::filesystem::path log_path_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::int64_t, runtime::json> answers_;
  std::vector<std::pair<std::string, runtime::json>> events_;
  std::int64_t next_id_ = 1;
};

} // namespace support
