// The stream handler: carries a provider's stream to a JavaScript stream iterator.
//
//   // on the shared runtime, once the provider's stream is open:
//   auto handler = StreamHandler::start(std::move(stream));          // forwarding task starts
//   napi_value it = JsAsyncStreamIterator::from_handler(env, std::move(handler));  // JS thread
//
// A detached forwarding task pulls the stream's items into a bounded queue of kCapacity items:
// each chunk as StreamResult::Chunk, each failure as StreamResult::Error with the error's full
// display text (reading goes on after a failure), and StreamResult::Done at the end. The items
// at hand with an awaited one (parsed from the same read) go in with it, under one lock and one
// wake-up of the reader; the reader takes everything queued in one go. A send waits while the
// queue is full. Dropping the handler closes the queue; the task then stops at its next send and
// drops the provider's stream (and with it the HTTP response); `cancel` also cuts a read that
// waits on a silent service short, so that the task stops at once. A task that ends abnormally (an
// exception, a frame destroyed unfinished) still closes the queue and wakes its reader, who gets
// one StreamResult::Error ("Stream error: the stream ended abnormally") after the items sent
// before.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/provider.hpp"
#include "core/response.hpp"
#include "io/asio.hpp"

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

// Items in the order sent.
using StreamBatch = std::vector<StreamResult>;

class StreamHandler {
 public:
  // The most items queued between the forwarding task and the reader.
  static constexpr std::size_t kCapacity = 32;

  // Creates the queue and starts the forwarding task on the shared runtime. Never fails.
  static StreamHandler start(ombrix::StreamPtr stream);

  StreamHandler(StreamHandler&&) noexcept = default;
  StreamHandler& operator=(StreamHandler&&) = delete;
  ~StreamHandler();

  // Every queued item (none: empty); after the last items of a stream that broke, its error item.
  // `used`, a batch the reader is done with, lends its storage to the items that come next.
  StreamBatch take(StreamBatch used = {}) const;

  // The reader is woken, not parked: `on_ready` sets the function that wakes it (called on the
  // forwarding task's thread; set it once, before the first `want`). `want` asks for one wake-up
  // at the next items or at the end of the stream and returns the items that arrived meanwhile,
  // if any (the wake-up then may still come: it is harmless). Items sent between two wake-ups
  // cost one call.
  void on_ready(std::function<void()> wake) const;
  StreamBatch want(StreamBatch used = {}) const;

  // The reader wants nothing more: closes the queue as dropping the handler does.
  void close() const;
  // The reader has gone for good: closes the queue like dropping the handler, and also cancels
  // the provider's stream, so that a read waiting on a silent service ends its transfer now.
  void cancel() const;

  struct Source;     // the provider's stream, owned by the forwarding task
  struct Queue;      // shared with the forwarding task
  struct Readiness;  // shared with the forwarding task

  // Closes the queues of every live handler. Called before the shared runtime is shut down,
  // so that no waiter is left to be woken on a runtime that no longer exists.
  static void close_all();

 private:
  StreamHandler(std::shared_ptr<Source> source, std::shared_ptr<Queue> queue, std::shared_ptr<Readiness> readiness)
      : source_(std::move(source)), queue_(std::move(queue)), readiness_(std::move(readiness)) {}
  std::shared_ptr<Source> source_;
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<Readiness> readiness_;
};

}  // namespace ombrix_node
