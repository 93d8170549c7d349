#pragma once
// Running coroutines from a test body: start one on an executor and get a
// future, or run it to the end and take its result (rethrowing its error).
#include <chrono>
#include <future>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "runtime/async.hpp"

namespace support {

template <class T>
std::future<T> start(asio::any_io_executor ex, asio::awaitable<T> task) {
  return asio::co_spawn(ex, std::move(task), asio::use_future);
}

// Waits in real time; a task still running after the timeout fails the call.
template <class T>
T run_sync(asio::any_io_executor ex, asio::awaitable<T> task,
           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto f = start(ex, std::move(task));
  if (f.wait_for(timeout) != std::future_status::ready)
    throw std::runtime_error("coroutine did not finish in time");
  return f.get();
}

} // namespace support
