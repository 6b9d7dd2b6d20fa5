/*
 * Connects a core stream to JavaScript readers. start opens a bounded channel and spawns a forward
 * coroutine that pulls each item from the stream and sends it as a StreamResult. It then returns a
 * handler over the receiving end, which readers drain through receive or try_receive. Each sending
 * channel is also kept as a weak pointer in a global list guarded by g_open_mutex, so close_all
 * can close whichever channels are still alive.
 */
#include "stream_internal.hpp"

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
  // Expired entries are pruned on each registration, so the list grows only with channels that are
  // still open.
  std::erase_if(g_open, [](const std::weak_ptr<Channel>& c) { return c.expired(); });
  g_open.push_back(channel);
}

awaitable<void> forward(ombrix::StreamPtr stream, ombrix::io::Sender<StreamResult> sender) {
  for (;;) {
    std::optional<ombrix::Result<ombrix::StreamChunk>> item;
    try {
      // Turning an exception from next into a stream error means the reader gets an Error item
      // instead of the coroutine dying with the exception.
      item = co_await stream->next();
    } catch (const std::exception& e) {
      item = std::unexpected(ombrix::Error::stream(e.what()));
    }
    // An empty optional ends the loop. An error result does not end it: it is forwarded as an
    // Error item and reading continues.
    if (!item) break;
    StreamResult result = *item ? StreamResult{StreamResult::Chunk{std::move(**item)}}
                                : StreamResult{StreamResult::Error{item->error().to_string()}};
    // A false send skips the final Done item as well.
    if (!co_await sender.send(std::move(result))) {
      stream.reset();  // the reader is gone: release the response now
      co_return;
    }
  }
  // The stream is dropped before Done is sent, so it is not held while that last send is pending.
  stream.reset();
  co_await sender.send(StreamResult{StreamResult::Done{}});
}

}  // namespace

StreamHandler StreamHandler::start(ombrix::StreamPtr stream) {
  auto [sender, receiver] = ombrix::io::make_channel<StreamResult>(kCapacity);
  remember(sender.channel());
  ombrix::io::spawn(forward(std::move(stream), std::move(sender)));
  return StreamHandler(std::move(receiver));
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
  // Channels are gathered under the lock but closed after it is released, so close never runs
  // while g_open_mutex is held.
  for (auto& c : open) c->close();
}

}  // namespace ombrix_node
