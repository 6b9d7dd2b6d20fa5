#include "client/stream_bridge.hpp"

#include <mutex>
#include <vector>

#include "io/runtime.hpp"

namespace ombrix_node {
namespace {

using ombrix::asio::awaitable;
using Channel = ombrix::io::Channel<StreamResult>;

std::mutex g_open_mutex;
std::vector<std::weak_ptr<Channel>> g_open;

void remember(const std::shared_ptr<Channel>& channel) {
  std::lock_guard lock(g_open_mutex);
  std::erase_if(g_open, [](const std::weak_ptr<Channel>& c) { return c.expired(); });
  g_open.push_back(channel);
}

}  // namespace

// The wake-up a reader asked for. `wanted` is set by the reader before its last look at the
// channel and taken by the forwarding task after each send, so an item is either seen by that
// look or followed by a wake-up.
struct StreamHandler::Readiness {
  std::atomic<bool> wanted{false};
  std::atomic<bool> broken{false};  // the forwarding task ended without its end marker
  std::mutex mutex;
  std::function<void()> wake;

  void fire() {
    if (!wanted.exchange(false)) return;
    std::lock_guard lock(mutex);
    if (wake) wake();
  }
};

namespace {

using Readiness = StreamHandler::Readiness;

// Held by the forwarding task's frame, however that frame ends. A task that finishes says so; one
// that throws, or whose frame is destroyed unfinished, leaves a broken stream: the channel is
// closed and a waiting reader woken, which then gets an error item instead of waiting for ever.
class ForwardingEnd {
 public:
  ForwardingEnd(ombrix::io::Sender<StreamResult> sender, std::shared_ptr<Readiness> readiness)
      : sender_(std::move(sender)), readiness_(std::move(readiness)) {}
  ForwardingEnd(ForwardingEnd&& other) noexcept
      : sender_(std::move(other.sender_)), readiness_(std::move(other.readiness_)), finished_(other.finished_) {}
  ForwardingEnd& operator=(ForwardingEnd&&) = delete;
  ~ForwardingEnd() {
    if (!readiness_ || finished_) return;
    readiness_->broken = true;
    if (sender_) sender_.close();
    try {
      readiness_->fire();
    } catch (...) {
      // The reader's own wake-up failed; it finds the error item at its next look.
    }
  }

  const ombrix::io::Sender<StreamResult>& sender() const { return sender_; }
  Readiness& readiness() const { return *readiness_; }
  void finished() { finished_ = true; }

 private:
  ombrix::io::Sender<StreamResult> sender_;
  std::shared_ptr<Readiness> readiness_;
  bool finished_ = false;
};

awaitable<void> forward(ombrix::StreamPtr stream, ForwardingEnd end) {
  for (;;) {
    std::optional<ombrix::Result<ombrix::StreamChunk>> item;
    try {
      item = co_await stream->next();
    } catch (const std::exception& e) {
      item = std::unexpected(ombrix::Error::stream(e.what()));
    }
    if (!item) break;
    StreamResult result = *item ? StreamResult{StreamResult::Chunk{std::move(**item)}}
                                : StreamResult{StreamResult::Error{item->error().to_string()}};
    if (!co_await end.sender().send(std::move(result))) {
      stream.reset();  // the reader is gone: release the response now
      end.finished();
      co_return;
    }
    end.readiness().fire();
  }
  stream.reset();
  co_await end.sender().send(StreamResult{StreamResult::Done{}});
  end.finished();
  end.readiness().fire();
}

// What a reader gets, once, after the last item of a broken stream.
std::optional<StreamResult> broken_end(Readiness& readiness) {
  if (!readiness.broken.exchange(false)) return std::nullopt;
  return StreamResult{StreamResult::Error{ombrix::Error::stream("the stream ended abnormally").to_string()}};
}

awaitable<std::optional<StreamResult>> receive_from(ombrix::io::Receiver<StreamResult> receiver,
                                                    std::shared_ptr<Readiness> readiness) {
  auto item = co_await receiver.receive();
  if (!item) co_return broken_end(*readiness);
  co_return item;
}

}  // namespace

StreamHandler StreamHandler::start(ombrix::StreamPtr stream) {
  auto [sender, receiver] = ombrix::io::make_channel<StreamResult>(kCapacity);
  remember(sender.channel());
  auto readiness = std::make_shared<Readiness>();
  ombrix::io::spawn(forward(std::move(stream), ForwardingEnd(std::move(sender), readiness)));
  return StreamHandler(std::move(receiver), std::move(readiness));
}

void StreamHandler::on_ready(std::function<void()> wake) const {
  std::lock_guard lock(readiness_->mutex);
  readiness_->wake = std::move(wake);
}

std::optional<StreamResult> StreamHandler::want() const {
  readiness_->wanted.store(true);
  return try_receive();
}

awaitable<std::optional<StreamResult>> StreamHandler::receive() const { return receive_from(receiver_, readiness_); }

std::optional<StreamResult> StreamHandler::try_receive() const {
  bool closed = receiver_.is_closed();  // looked at first: nothing can arrive after the close
  if (auto item = receiver_.try_receive()) return item;
  return closed ? broken_end(*readiness_) : std::nullopt;
}

void StreamHandler::close_all() {
  std::vector<std::shared_ptr<Channel>> open;
  {
    std::lock_guard lock(g_open_mutex);
    for (auto& weak : g_open)
      if (auto c = weak.lock()) open.push_back(std::move(c));
    g_open.clear();
  }
  for (auto& c : open) c->close();
}

}  // namespace ombrix_node
