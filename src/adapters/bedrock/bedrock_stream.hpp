// The two Bedrock event streams as stream-shell hooks over the binary event-stream framing.
//
//   ConverseStreamParser parser;        // ConverseStream
//   QwenStreamParser qwen;              // InvokeModelWithResponseStream (OpenAI-style payloads)
//
// ConverseStream events become chunks: the first messageStart MessageStart, contentBlockStart
// ContentBlockStart (a tool use's id and name in a ToolUse delta), text and tool-input deltas
// ContentBlockDelta (other delta kinds skipped), contentBlockStop ContentBlockStop (no index),
// messageStop MessageStop with the stop reason, metadata usage MessageDelta. The service sends
// its usage after messageStop, where a consumer that ends at MessageStop never reads it: the stop
// is held until the metadata (or the end of the body) and follows the usage.
//
// Exception and error frames end the stream with one error item classified like an error reply,
// "Stream error: service error: <type>: <message>"; a corrupt frame ends it with a Stream error.
#pragma once

#include <optional>

#include "adapters/kit/stream_shell.hpp"
#include "cloud/aws/event_stream.hpp"
#include "core/response.hpp"

namespace ombrix {

class ConverseStreamHooks {
 public:
  void on_payload(aws::EventMessage& message, StreamOut& out);
  void on_end(StreamOut& out);

 private:
  void release_stop(StreamOut& out);

  bool started_ = false;
  std::optional<StreamChunk> held_stop_;
};

// InvokeModel stream: each "chunk" event carries Base64 of one JSON payload with "choices";
// MessageStart before the first payload with bytes, then per choice a text delta (index 0) and,
// with a finish reason, MessageDelta (MaxTokens for "length", else EndTurn). An unreadable
// payload is skipped.
class QwenStreamHooks {
 public:
  void on_payload(aws::EventMessage& message, StreamOut& out);

 private:
  bool started_ = false;
};

using ConverseStreamParser = StreamShell<aws::EventStreamDecoder, ConverseStreamHooks>;
using QwenStreamParser = StreamShell<aws::EventStreamDecoder, QwenStreamHooks>;

}  // namespace ombrix
