// The process-wide multi-thread runtime that every asynchronous task of the library runs on.
#pragma once
#include "io/asio.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <stdexcept>
#include <utility>

namespace ombrix::io {

// Executor of the shared runtime; the runtime (half the cores the process may run on, at least
// two threads) is created on first use.
asio::any_io_executor executor();

// Runs `task` on the runtime, detached. An exception escaping the task is logged and swallowed.
void spawn(asio::awaitable<void> task);

// True on one of the runtime's worker threads.
bool on_runtime_thread();

// Number of worker threads of the runtime (creates it when needed).
std::size_t runtime_thread_count();

// Suspends the calling coroutine for `duration` (on its own executor).
asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration);

// Stops the runtime without waiting for running tasks: pending work is dropped, HTTP transfers are
// cancelled, worker threads get a bounded time to return. Safe to call more than once; a later
// use of the runtime creates a fresh one.
void shutdown_runtime();

namespace detail {
// Registers `hook` to run once, at the next shutdown_runtime(), after the worker threads stopped.
void on_next_shutdown(std::function<void()> hook);

template <typename T>
asio::awaitable<void> deliver(asio::awaitable<T> task, std::promise<T> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise.set_value();
    } else {
      promise.set_value(co_await std::move(task));
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
}
}  // namespace detail

// Runs `task` on the runtime and blocks the calling thread until it finishes; rethrows what the
// task threw. For tests, construction and synchronous code only: calling it from a runtime
// thread would deadlock, so it throws std::logic_error there.
template <typename T>
T block_on(asio::awaitable<T> task) {
  if (on_runtime_thread()) throw std::logic_error("block_on called from a runtime thread");
  std::promise<T> promise;
  auto result = promise.get_future();
  asio::co_spawn(executor(), detail::deliver(std::move(task), std::move(promise)), asio::detached);
  return result.get();
}

}  // namespace ombrix::io
