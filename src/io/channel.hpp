// Asynchronous multi-producer multi-consumer channel for coroutines on the runtime.
#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "io/asio.hpp"

namespace ombrix::io {

namespace detail {

// Completes `handler` on its associated executor, never inline: the waker may hold state that
// the woken coroutine is about to touch, and inline resumption would nest stacks.
template <class Handler, class... Args>
void post_completion(Handler handler, Args... args) {
  auto ex = asio::get_associated_executor(handler);
  asio::post(ex, [h = std::move(handler), ... a = std::move(args)]() mutable { std::move(h)(std::move(a)...); });
}

struct SenderRole;
struct ReceiverRole;

}  // namespace detail

// A queue of T shared by senders and receivers on any threads. Bounded channels make senders wait
// while `capacity` items are buffered; unbounded ones never do. After close() sends fail (false)
// and receivers drain what is buffered, then get std::nullopt. Waiters are woken by handing their
// completion to their own executor; there is no polling. Create with make_channel() /
// make_unbounded_channel(), which return counted handles (Sender, Receiver), or with
// Channel<T>::create() to manage closing yourself.
template <class T>
class Channel : public std::enable_shared_from_this<Channel<T>> {
  struct Key {};

 public:
  static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

  // A capacity of 0 is treated as 1.
  static std::shared_ptr<Channel> create(std::size_t capacity) { return std::make_shared<Channel>(Key{}, capacity); }
  Channel(Key, std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Sends without waiting, from any thread: false when the channel is closed or full.
  bool try_send(T value) { return push(value) == Push::Sent; }

  // Waits while full; true once the value is queued (or handed to a receiver), false when the
  // channel is or becomes closed (the value is dropped).
  asio::awaitable<bool> send(T value) { return send_impl(this->shared_from_this(), std::move(value)); }

  // Completion signature void(bool).
  template <class CompletionToken>
  auto async_send(T value, CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void(bool)>(
        [self = this->shared_from_this()](auto handler, T v) { self->start_send(std::move(v), std::move(handler)); },
        token, std::move(value));
  }

  // The next value without waiting; std::nullopt when none is buffered.
  std::optional<T> try_receive() {
    std::optional<Waker<bool>> woken;
    std::optional<T> value;
    {
      std::lock_guard lock(mutex_);
      value = pop_locked(woken);
    }
    if (woken) (*woken)(true);
    return value;
  }

  // The next value, waiting for one; std::nullopt once the channel is closed and drained.
  asio::awaitable<std::optional<T>> receive() { return receive_impl(this->shared_from_this()); }

  // Completion signature void(std::optional<T>).
  template <class CompletionToken>
  auto async_receive(CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void(std::optional<T>)>(
        [self = this->shared_from_this()](auto handler) { self->start_receive(std::move(handler)); }, token);
  }

  // Refuses further sends and wakes every waiter (receivers still drain the buffer).
  void close() { shut(false); }
  // Closes and drops whatever is buffered (the receiving side has gone).
  void close_and_discard() { shut(true); }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  template <class Arg>
  using Waker = std::move_only_function<void(Arg)>;
  struct PendingSend {
    T value;
    Waker<bool> wake;
  };
  enum class Push { Sent, Full, Closed };

  template <class Arg, class Handler>
  static Waker<Arg> make_waker(Handler handler) {
    return [h = std::move(handler)](Arg arg) mutable { detail::post_completion(std::move(h), std::move(arg)); };
  }

  static asio::awaitable<bool> send_impl(std::shared_ptr<Channel> self, T value) {
    switch (self->push(value)) {
      case Push::Sent: co_return true;
      case Push::Closed: co_return false;
      case Push::Full: break;
    }
    co_return co_await self->async_send(std::move(value), asio::use_awaitable);
  }

  static asio::awaitable<std::optional<T>> receive_impl(std::shared_ptr<Channel> self) {
    if (auto value = self->try_receive()) co_return value;
    co_return co_await self->async_receive(asio::use_awaitable);
  }

  struct Handoff {
    Waker<std::optional<T>> wake;
    std::optional<T> value;
  };

  // Under the lock; moves from `value` only when it returns Sent. A waiting receiver gets the
  // value directly (receivers wait only on an empty buffer), through `handoff` once unlocked.
  Push push_locked(T& value, std::optional<Handoff>& handoff) {
    if (closed_) return Push::Closed;
    if (!receivers_.empty()) {
      handoff.emplace(Handoff{std::move(receivers_.front()), std::optional<T>(std::move(value))});
      receivers_.pop_front();
      return Push::Sent;
    }
    if (items_.size() < capacity_) {
      items_.push_back(std::move(value));
      return Push::Sent;
    }
    return Push::Full;
  }

  Push push(T& value) {
    std::optional<Handoff> handoff;
    Push result;
    {
      std::lock_guard lock(mutex_);
      result = push_locked(value, handoff);
    }
    if (handoff) handoff->wake(std::move(handoff->value));
    return result;
  }

  template <class Handler>
  void start_send(T value, Handler handler) {
    std::optional<Handoff> handoff;
    Push result;
    {
      std::lock_guard lock(mutex_);
      result = push_locked(value, handoff);
      if (result == Push::Full) {
        senders_.push_back(PendingSend{std::move(value), make_waker<bool>(std::move(handler))});
        return;
      }
    }
    if (handoff) handoff->wake(std::move(handoff->value));
    detail::post_completion(std::move(handler), result == Push::Sent);
  }

  template <class Handler>
  void start_receive(Handler handler) {
    std::optional<Waker<bool>> woken;
    std::optional<T> value;
    bool done = true;
    {
      std::lock_guard lock(mutex_);
      value = pop_locked(woken);
      if (!value && !closed_) {
        receivers_.push_back(make_waker<std::optional<T>>(std::move(handler)));
        done = false;
      }
    }
    if (woken) (*woken)(true);
    if (done) detail::post_completion(std::move(handler), std::move(value));
  }

  // Takes the oldest buffered value and refills the buffer from the oldest waiting sender, whose
  // waker is returned through `woken` to be called after unlocking.
  std::optional<T> pop_locked(std::optional<Waker<bool>>& woken) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    if (!senders_.empty()) {
      items_.push_back(std::move(senders_.front().value));
      woken.emplace(std::move(senders_.front().wake));
      senders_.pop_front();
    }
    return value;
  }

  void shut(bool discard) {
    std::deque<Waker<std::optional<T>>> receivers;
    std::deque<PendingSend> senders;
    std::deque<T> items;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      receivers.swap(receivers_);
      senders.swap(senders_);
      if (discard) items.swap(items_);
    }
    // Woken and dropped outside the lock: a destructor may re-enter the channel.
    for (auto& wake : receivers) wake(std::nullopt);
    for (auto& pending : senders) pending.wake(false);
  }

  friend struct detail::SenderRole;
  friend struct detail::ReceiverRole;

  mutable std::mutex mutex_;
  const std::size_t capacity_;
  std::deque<T> items_;
  std::deque<Waker<std::optional<T>>> receivers_;
  std::deque<PendingSend> senders_;
  bool closed_ = false;
  std::atomic<std::size_t> sender_handles_{0};
  std::atomic<std::size_t> receiver_handles_{0};
};

namespace detail {

// Copyable counted reference to a channel; `Role` picks which count (senders or receivers).
template <class T, class Role>
class ChannelHandle {
 public:
  ChannelHandle() = default;
  explicit ChannelHandle(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) { acquire(); }
  ChannelHandle(const ChannelHandle& other) : channel_(other.channel_) { acquire(); }
  ChannelHandle(ChannelHandle&& other) noexcept = default;
  ChannelHandle& operator=(ChannelHandle other) noexcept {
    std::swap(channel_, other.channel_);
    return *this;
  }
  ~ChannelHandle() { reset(); }

  // Lets go of the channel; the last handle of its role closes it.
  void reset() {
    if (channel_ && Role::count(*channel_).fetch_sub(1, std::memory_order_acq_rel) == 1) Role::last_gone(*channel_);
    channel_.reset();
  }
  void close() const { channel_->close(); }
  bool is_closed() const { return channel_->is_closed(); }
  const std::shared_ptr<Channel<T>>& channel() const noexcept { return channel_; }
  explicit operator bool() const noexcept { return channel_ != nullptr; }

 protected:
  std::shared_ptr<Channel<T>> channel_;

 private:
  void acquire() {
    if (channel_) Role::count(*channel_).fetch_add(1, std::memory_order_relaxed);
  }
};

struct SenderRole {
  template <class T>
  static std::atomic<std::size_t>& count(Channel<T>& c) { return c.sender_handles_; }
  template <class T>
  static void last_gone(Channel<T>& c) { c.close(); }
};

struct ReceiverRole {
  template <class T>
  static std::atomic<std::size_t>& count(Channel<T>& c) { return c.receiver_handles_; }
  template <class T>
  static void last_gone(Channel<T>& c) { c.close_and_discard(); }
};

}  // namespace detail

// Counted sending handle: when the last Sender of a channel goes, the channel closes (receivers
// drain, then see the end). Copyable; a moved-from or default Sender is empty.
template <class T>
class Sender : public detail::ChannelHandle<T, detail::SenderRole> {
 public:
  using detail::ChannelHandle<T, detail::SenderRole>::ChannelHandle;

  asio::awaitable<bool> send(T value) const { return this->channel_->send(std::move(value)); }
  bool try_send(T value) const { return this->channel_->try_send(std::move(value)); }
  template <class CompletionToken>
  auto async_send(T value, CompletionToken&& token) const {
    return this->channel_->async_send(std::move(value), std::forward<CompletionToken>(token));
  }
};

// Counted receiving handle: when the last Receiver of a channel goes, the channel closes and its
// buffer is dropped, so a sender stops at its next send. Copyable; a moved-from Receiver is empty.
template <class T>
class Receiver : public detail::ChannelHandle<T, detail::ReceiverRole> {
 public:
  using detail::ChannelHandle<T, detail::ReceiverRole>::ChannelHandle;

  asio::awaitable<std::optional<T>> receive() const { return this->channel_->receive(); }
  std::optional<T> try_receive() const { return this->channel_->try_receive(); }
  template <class CompletionToken>
  auto async_receive(CompletionToken&& token) const {
    return this->channel_->async_receive(std::forward<CompletionToken>(token));
  }
};

// A bounded channel (the stream bridge uses capacity 32).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto channel = Channel<T>::create(capacity);
  return {Sender<T>(channel), Receiver<T>(channel)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
  return make_channel<T>(Channel<T>::unbounded);
}

}  // namespace ombrix::io
