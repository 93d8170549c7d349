// Captures what one of the program's loggers writes while it lives, as
// "{level} {message}" lines without their line ends.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "runtime/log.hpp"

namespace support {

// Adds a sink of its own to the named logger, whose other sinks keep receiving the lines. The ring
// buffer holds the newest `capacity` lines and drops older ones.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target, std::size_t capacity = 200)
      : logger_(runtime::log::get(std::string(target))),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity)) {
    old_level_ = logger_->level();
    // Lets info lines through even if the logger was set stricter, and holds back debug lines.
    logger_->set_level(spdlog::level::info);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    // Removes just this sink by pointer. The sink list has no lock, so no other thread may log
    // through this logger meanwhile.
    std::erase(logger_->sinks(), sink_);
    logger_->set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    auto v = sink_->last_formatted();
    // The formatter ends each line with a line break; a line of nothing else becomes empty.
    for (auto& l : v) l = l.substr(0, l.find_last_not_of("\r\n") + 1);
    return v;
  }
  std::vector<std::string> matching(std::string_view part) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

} // namespace support
