#pragma once
// A value behind a mutex, reached only through a plain callable, so the lock
// cannot be held across a coroutine suspension.
#include <concepts>
#include <mutex>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

namespace runtime {

namespace detail {
template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<asio::awaitable<T, E>> : std::true_type {};
} // namespace detail

template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... a) : value_(std::forward<A>(a)...) {}

  // Runs f(value) under the lock and returns its result. f must not be a
  // coroutine: a callable returning an awaitable is refused at compile time.
  template <class F>
    requires std::invocable<F, T&> &&
             (!detail::is_awaitable<std::remove_cvref_t<std::invoke_result_t<F, T&>>>::value)
  auto with(F&& f) -> std::invoke_result_t<F, T&> {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }

 private:
  std::mutex mu_;
  T value_;
};

} // namespace runtime
