#pragma once
// A thread-safe record of UI events (name and payload), with a real-time wait
// for events that background tasks emit.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/json.hpp"

namespace support {

struct RecordedEvent {
  std::string name;
  runtime::json payload;
};

class RecordingEvents {
 public:
  void record(const std::string& name, const runtime::json& payload);
  // A callable that records into this object, to hand to an emitter.
  std::function<void(const std::string&, const runtime::json&)> listener();

  std::vector<RecordedEvent> all() const;
  std::vector<std::string> names() const;
  std::vector<runtime::json> payloads(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  // Waits until at least n events of that name were recorded.
  bool wait_for(std::string_view name, std::size_t n = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  void clear();

 private:
  std::size_t count_locked(std::string_view name) const;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

} // namespace support
