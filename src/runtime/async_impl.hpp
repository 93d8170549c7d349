#pragma once
// Template definitions of runtime/async.hpp; include that header instead.
#include <type_traits>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace runtime {

namespace detail {
// The callable becomes a parameter of the coroutine, so it lives in the
// coroutine frame. (A capturing lambda coroutine built inside the co_await
// expression is destroyed twice by GCC 12.)
template <class F>
asio::awaitable<std::invoke_result_t<F&>> call_in_coroutine(F f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    f();
    co_return;
  } else {
    co_return f();
  }
}
} // namespace detail

template <class F>
auto run_on(asio::any_io_executor ex, F f) -> asio::awaitable<decltype(f())> {
  using R = decltype(f());
  auto inner = detail::call_in_coroutine(std::move(f));
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(ex, std::move(inner), asio::use_awaitable);
  } else {
    R result = co_await asio::co_spawn(ex, std::move(inner), asio::use_awaitable);
    co_return result;
  }
}

namespace detail {

template <class Enlist>
asio::awaitable<void> park(Enlist enlist) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
      [&enlist](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto ex = asio::get_associated_executor(handler);
        // The tracked executor keeps a run() of the handler's context alive
        // while the operation is parked, as a timer would.
        auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
        auto wakeup = std::make_shared<Wakeup>(
            [h = std::move(handler), work = std::move(work)](std::error_code ec) mutable {
              auto hex = asio::get_associated_executor(h);
              asio::post(hex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
            });
        if (slot.is_connected()) {
          slot.assign([w = std::weak_ptr<Wakeup>(wakeup)](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            if (auto s = w.lock()) s->fire(asio::error::operation_aborted);
          });
        }
        enlist(std::move(wakeup));
      },
      asio::use_awaitable);
}

} // namespace detail

template <class T>
asio::awaitable<std::optional<T>> unless_set(asio::awaitable<T> op, AsyncFlag& flag) {
  if (flag.load()) co_return std::nullopt;
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (std::move(op) || flag.until_set());
  if (r.index() != 0) co_return std::nullopt;
  co_return std::optional<T>(std::move(std::get<0>(r)));
}

template <class T>
struct ReplySlot<T>::State {
  mutable std::mutex mu;
  bool sent = false;
  bool closed = false;
  bool receiver_done = false;
  std::optional<T> value;
  std::shared_ptr<detail::Wakeup> waiter;
};

template <class T>
bool ReplySlot<T>::send(T value) {
  std::shared_ptr<detail::Wakeup> w;
  {
    std::lock_guard lock(st_->mu);
    if (st_->sent || st_->closed || st_->receiver_done) return false;
    st_->sent = true;
    st_->value = std::move(value);
    w = std::move(st_->waiter);
  }
  if (w) w->fire();
  return true;
}

template <class T>
void ReplySlot<T>::close() {
  std::shared_ptr<detail::Wakeup> w;
  {
    std::lock_guard lock(st_->mu);
    if (st_->sent) return;
    st_->closed = true;
    w = std::move(st_->waiter);
  }
  if (w) w->fire();
}

template <class T>
bool ReplySlot<T>::closed() const {
  std::lock_guard lock(st_->mu);
  return st_->closed;
}

template <class T>
bool ReplySlot<T>::has_value() const {
  std::lock_guard lock(st_->mu);
  return st_->sent;
}

template <class T>
asio::awaitable<std::optional<T>> ReplySlot<T>::wait_on(std::shared_ptr<State> st, Sleeper& sleeper,
                                                         std::uint64_t timeout_ms) {
  // Whatever way this wait ends (reply, deadline, or its task being dropped),
  // a later send reaches nobody and reports so.
  struct Done {
    std::shared_ptr<State> st;
    ~Done() {
      std::lock_guard lock(st->mu);
      st->receiver_done = true;
      st->waiter.reset();
    }
  } done{st};

  auto take = [&st]() -> std::optional<T> {
    std::lock_guard lock(st->mu);
    std::optional<T> v = std::move(st->value);
    st->value.reset();
    return v;
  };
  bool ready = false;
  {
    std::lock_guard lock(st->mu);
    ready = st->sent || st->closed;
  }
  if (ready) co_return take();

  auto reply = detail::park([st](std::shared_ptr<detail::Wakeup> w) {
    bool now = false;
    {
      std::lock_guard lock(st->mu);
      if (st->sent || st->closed) now = true;
      else st->waiter = w;
    }
    if (now) w->fire();
  });
  using namespace asio::experimental::awaitable_operators;
  co_await (std::move(reply) || sleeper.sleep_ms(timeout_ms));
  // The slot is looked at before the deadline: a reply present now wins.
  co_return take();
}

} // namespace runtime
