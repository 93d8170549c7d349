/*
 * Keeps a list of named events with their payloads, in order of arrival, for tests to query or
 * wait on. Events come in through record(), directly or by way of the listener, and wake the
 * waiting threads. One mutex guards the list, and queries return copies.
 */
#include "support/recording_events.hpp"

#include <algorithm>

namespace support {

void RecordingEvents::record(const std::string& name, const runtime::json& payload) {
  {
    std::lock_guard lock(mu_);
    events_.push_back({name, payload});
  }
  cv_.notify_all();
}

std::function<void(const std::string&, const runtime::json&)> RecordingEvents::listener() {
  // The function holds a bare pointer to this recorder, which must outlive it.
  return [this](const std::string& name, const runtime::json& payload) { record(name, payload); };
}

std::vector<RecordedEvent> RecordingEvents::all() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> RecordingEvents::names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(e.name);
  return out;
}

std::vector<runtime::json> RecordingEvents::payloads(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<runtime::json> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

// The caller must hold mu_. wait_for() needs this form, since its predicate runs with the lock
// held and count() would lock again.
std::size_t RecordingEvents::count_locked(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(events_.begin(), events_.end(), [name](const auto& e) { return e.name == name; }));
}

std::size_t RecordingEvents::count(std::string_view name) const {
  std::lock_guard lock(mu_);
  return count_locked(name);
}

bool RecordingEvents::wait_for(std::string_view name, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return count_locked(name) >= n; });
}

void RecordingEvents::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

} // namespace support
