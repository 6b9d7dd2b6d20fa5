// The stream handler: carries a provider's stream to a JavaScript stream iterator.
//
//   // on the shared runtime, once the provider's stream is open:
//   auto handler = StreamHandler::start(std::move(stream));          // forwarding task starts
//   napi_value it = JsAsyncStreamIterator::from_handler(env, std::move(handler));  // JS thread
//
// A detached forwarding task pulls the stream's items into a bounded channel of 32 items: each
// chunk as StreamResult::Chunk, each failure as StreamResult::Error with the error's full display
// text (reading goes on after a failure), and StreamResult::Done at the end. A send waits while
// the channel is full. Dropping the handler closes the channel; the task then stops at its next
// send and drops the provider's stream (and with it the HTTP response). A task that ends
// abnormally (an exception, a frame destroyed unfinished) still closes the channel and wakes its
// reader, who gets one StreamResult::Error ("Stream error: the stream ended abnormally") after the
// items sent before.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/provider.hpp"
#include "core/response.hpp"
#include "io/asio.hpp"
#include "io/channel.hpp"

namespace ombrix_node {

struct StreamResult {
  struct Chunk {
    ombrix::StreamChunk chunk;
  };
  struct Error {
    std::string text;  // the core error's display text
  };
  struct Done {};
  std::variant<Chunk, Error, Done> value;
};

class StreamHandler {
 public:
  static constexpr std::size_t kCapacity = 32;

  // Creates the channel and starts the forwarding task on the shared runtime. Never fails.
  static StreamHandler start(ombrix::StreamPtr stream);

  // The next item, waiting for one; none once the channel is closed and drained. One receiver
  // at a time.
  ombrix::asio::awaitable<std::optional<StreamResult>> receive() const;
  // The next item if one is buffered.
  std::optional<StreamResult> try_receive() const;

  // Readers that must not park a task on receive(): `on_ready` sets the function that wakes the
  // reader (called on the forwarding task's thread; set it once, before the first `want`).
  // `want` asks for one wake-up at the next item or at the end of the stream and returns an item
  // that arrived meanwhile, if any (the wake-up then may still come: it is harmless). Many
  // items sent between two wake-ups cost one call.
  void on_ready(std::function<void()> wake) const;
  std::optional<StreamResult> want() const;

  struct Readiness;  // shared with the forwarding task

  // Closes the channels of every live handler. Called before the shared runtime is shut down,
  // so that no waiter is left to be woken on a runtime that no longer exists.
  static void close_all();

 private:
  StreamHandler(ombrix::io::Receiver<StreamResult> receiver, std::shared_ptr<Readiness> readiness)
      : receiver_(std::move(receiver)), readiness_(std::move(readiness)) {}
  ombrix::io::Receiver<StreamResult> receiver_;
  std::shared_ptr<Readiness> readiness_;
};

}  // namespace ombrix_node
