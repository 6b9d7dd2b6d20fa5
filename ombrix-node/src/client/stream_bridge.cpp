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
  std::mutex mutex;
  std::function<void()> wake;

  void fire() {
    if (!wanted.exchange(false)) return;
    std::lock_guard lock(mutex);
    if (wake) wake();
  }
};

namespace {

awaitable<void> forward(ombrix::StreamPtr stream, ombrix::io::Sender<StreamResult> sender,
                        std::shared_ptr<StreamHandler::Readiness> readiness) {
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
    if (!co_await sender.send(std::move(result))) {
      stream.reset();  // the reader is gone: release the response now
      co_return;
    }
    readiness->fire();
  }
  stream.reset();
  co_await sender.send(StreamResult{StreamResult::Done{}});
  readiness->fire();
}

}  // namespace

StreamHandler StreamHandler::start(ombrix::StreamPtr stream) {
  auto [sender, receiver] = ombrix::io::make_channel<StreamResult>(kCapacity);
  remember(sender.channel());
  auto readiness = std::make_shared<Readiness>();
  ombrix::io::spawn(forward(std::move(stream), std::move(sender), readiness));
  return StreamHandler(std::move(receiver), std::move(readiness));
}

void StreamHandler::on_ready(std::function<void()> wake) const {
  std::lock_guard lock(readiness_->mutex);
  readiness_->wake = std::move(wake);
}

std::optional<StreamResult> StreamHandler::want() const {
  readiness_->wanted.store(true);
  return receiver_.try_receive();
}

awaitable<std::optional<StreamResult>> StreamHandler::receive() const { return receiver_.receive(); }

std::optional<StreamResult> StreamHandler::try_receive() const { return receiver_.try_receive(); }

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
