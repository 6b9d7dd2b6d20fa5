// Wakes one coroutine from any thread: the coroutine awaits wait(), another thread calls
// notify(). A notify() with nobody waiting is remembered for the next wait().
//
// A suspended waiter stays registered with its execution context, so destroying that context
// (or shutting down the runtime) destroys the suspended coroutine instead of leaking it or
// resuming it on a dead executor.
#pragma once
#include "io/asio.hpp"

#include <functional>
#include <mutex>
#include <vector>

namespace ombrix::io::detail {

class WaiterRegistry;

class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter();

  // At most one coroutine may wait at a time.
  asio::awaitable<void> wait();
  void notify();

  // notify() for each of `waiters`, resuming all their coroutines on one executor through a
  // single posted handler: one thread wake-up instead of one per coroutine.
  static void notify_all(const std::vector<Waiter*>& waiters);

 private:
  friend class WaiterRegistry;
  void arm(asio::any_io_executor executor, std::move_only_function<void()> resume);
  std::move_only_function<void()> take_for_shutdown();

  std::mutex mutex_;
  bool notified_ = false;
  std::move_only_function<void()> resume_;
  asio::any_io_executor executor_;  // tracks outstanding work while a coroutine waits
  WaiterRegistry* registry_ = nullptr;
};

}  // namespace ombrix::io::detail
