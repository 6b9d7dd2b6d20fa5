// Mutex for coroutines: waiting for it suspends the coroutine instead of blocking a thread.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "io/asio.hpp"
#include "io/channel.hpp"

namespace ombrix::io {

// Waiters are served in arrival order; unlocking hands the mutex straight to the next waiter, so
// no wake-up is lost and no one can barge in between. The mutex must outlive its guards and
// waiters.
class AsyncMutex {
 public:
  // Holds the mutex until destroyed, moved from or unlock()ed.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock() {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }
    bool owns_lock() const noexcept { return mutex_ != nullptr; }
    explicit operator bool() const noexcept { return owns_lock(); }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) noexcept : mutex_(mutex) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  std::optional<Guard> try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

  // Completion signature void(); on completion the caller owns the mutex and must unlock it
  // (adopt it with adopt_lock()).
  template <class CompletionToken>
  auto async_lock(CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void()>(
        [this](auto handler) {
          {
            std::lock_guard lock(mutex_);
            if (locked_) {
              waiters_.emplace_back([h = std::move(handler)]() mutable { detail::post_completion(std::move(h)); });
              return;
            }
            locked_ = true;
          }
          detail::post_completion(std::move(handler));
        },
        token);
  }

  asio::awaitable<Guard> lock() {
    if (auto guard = try_lock()) co_return std::move(*guard);
    co_await async_lock(asio::use_awaitable);
    co_return Guard(this);
  }

  // A guard for a lock obtained through async_lock().
  Guard adopt_lock() noexcept { return Guard(this); }

  bool is_locked() const {
    std::lock_guard lock(mutex_);
    return locked_;
  }

 private:
  void unlock() {
    std::move_only_function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace ombrix::io
