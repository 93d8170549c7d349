#pragma once
// Running coroutines from a test body: start one on an executor and get a
// future, or run it to the end and take its result (rethrowing its error).
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "runtime/async.hpp"

namespace support {

template <class T>
std::future<T> start(asio::any_io_executor ex, asio::awaitable<T> task) {
  return asio::co_spawn(ex, std::move(task), asio::use_future);
}

// Waits in real time; a task still running after the timeout fails the call.
// The deadline only ends a test that failed: it is generous, so that a busy
// machine never fails one that works.
template <class T>
T run_sync(asio::any_io_executor ex, asio::awaitable<T> task,
           std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto f = start(ex, std::move(task));
  if (f.wait_for(timeout) != std::future_status::ready)
    throw std::runtime_error("coroutine did not finish in time");
  return f.get();
}

// Polls `pred` in real time until it holds (true) or the timeout passes
// (false): for what another thread finishes a moment later. The default
// deadline is generous (see run_sync); a check that something does not come
// passes a short one.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

} // namespace support
