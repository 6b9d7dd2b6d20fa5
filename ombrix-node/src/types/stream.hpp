// Stream chunks, content deltas and the asynchronous stream iterator.
#pragma once
#include <deque>
#include <functional>
#include <memory>

#include "client/stream_bridge.hpp"
#include "core/types.hpp"
#include "napi/async.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

// Chunks are objects of a class written in JavaScript: a stream hands out thousands a second,
// and an object without a native part needs no finalizer and leaves no native memory waiting
// for the collector. Its getters, prototype, `instanceof` and refusals (of `new`, of a foreign
// receiver) are those of the value classes. A chunk with usage or a delta other than text also
// keeps its native value, which those two getters read.
struct JsStreamChunk {
  // A new chunk object (JavaScript thread).
  static napi_value to_js(napi_env env, ombrix::StreamChunk chunk);
};

struct JsContentDelta : ValueClass<JsContentDelta, ombrix::ContentDelta> {
  static constexpr ClassInfo info = class_info("JsContentDelta", "ombrix_node::types::stream::JsContentDelta");
  static void members(ClassBuilder<JsContentDelta>& c);
};

// The iterator's state; JavaScript thread only, but for the handler, which one receive task at
// a time reads on the runtime.
struct StreamIteratorState {
  // The iterator was collected: its transfer ends now, not at the service's next byte.
  ~StreamIteratorState() {
    if (handler) handler->cancel();
    if (spent) spent->cancel();
  }

  std::shared_ptr<StreamHandler> handler;  // closed and moved to `spent` once finished
  // A finished iterator's handler: its reply may still be open (a service silent after the last
  // item), and is cut when the iterator goes.
  std::shared_ptr<StreamHandler> spent;
  StreamBatch ready;                        // the last batch taken from the queue
  std::size_t head = 0;                     // ready[head..] not yet handed out
  std::function<void()> wake;               // asks the dispatcher for a refill (any thread)
  bool finished = false;
  bool receiving = false;               // a refill is asked for
  std::deque<PendingPromise> waiters;   // pending `next` calls, first come first served
};

// `next()` resolves with the next JsStreamChunk, null once the stream has ended, or rejects
// (code "GenericFailure", the error's display text) on an error item; the iterator is finished
// after a MessageStop chunk, an error item or the end. A chunk already taken from the queue
// settles the call at once; the queued items are taken in batches, each on its own turn of the
// event loop, through the dispatcher.
struct JsAsyncStreamIterator : ValueClass<JsAsyncStreamIterator, std::shared_ptr<StreamIteratorState>> {
  static constexpr ClassInfo info =
      class_info("JsAsyncStreamIterator", "ombrix_node::types::stream::JsAsyncStreamIterator");
  static void members(ClassBuilder<JsAsyncStreamIterator>& c);

  // A new iterator instance over the handler (JavaScript thread).
  static napi_value from_handler(napi_env env, StreamHandler handler);
  // Starts the forwarding task over `stream` and returns the new iterator instance.
  static napi_value from_stream(napi_env env, ombrix::StreamPtr stream);
};

}  // namespace ombrix_node
