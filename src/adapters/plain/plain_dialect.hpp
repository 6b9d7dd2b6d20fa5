// The plain form of the OpenAI chat dialect: text-only messages, errors classified by HTTP status
// alone, and a stream of text (and reasoning) deltas without message events, stop reasons or
// usage. DeepSeek and the text-only services (Cerebras, Fireworks, SambaNova) speak it; each keeps
// its own reply records and hands the pieces here a small reader for them:
//
//   using CerebrasRequest = PlainRequest;                       // or derive and append fields
//   CerebrasRequest wire = plain_request(request);              // model and stream left to set
//   Result<CompletionResponse> read(std::string_view body);     // the service's reply record
//   PlainStreamParser parser(read_plain_delta<CerebrasStreamChunk>);
//   co_return co_await complete_json({client_, url_, kPlainReplies<read>}, wire);   // service_call.hpp
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/reply_rules.hpp"
#include "adapters/kit/stream_shell.hpp"
#include "adapters/openai/openai_dialect.hpp"
#include "core/error.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "io/line_reader.hpp"
#include "json/reader.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Requests.

struct PlainMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
  static constexpr auto json_fields() {
    return std::tuple{json::field("role", &PlainMessage::role), json::field("content", &PlainMessage::content)};
  }
};

struct PlainRequest {
  std::string model;
  std::vector<PlainMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  bool stream = false;
  std::optional<std::vector<std::string>> stop;
  std::optional<OpenAIResponseFormat> response_format;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &PlainRequest::model),
                      json::field("messages", &PlainRequest::messages),
                      json::field("max_tokens", &PlainRequest::max_tokens),
                      json::field("temperature", &PlainRequest::temperature),
                      json::field("top_p", &PlainRequest::top_p),
                      json::field("stream", &PlainRequest::stream),
                      json::field("stop", &PlainRequest::stop),
                      json::field("response_format", &PlainRequest::response_format)};
  }
};

// The system prompt (when set), then one message per request message: the texts of its text
// blocks joined with nothing between them, "" when it has none. Images, tool calls, tool results,
// thinking and documents are never sent.
std::vector<PlainMessage> plain_messages(const CompletionRequest& request);

// The texts of the plain Text blocks (not cached text) joined with `separator`; "" when none.
std::string join_texts(const std::vector<ContentBlock>& blocks, std::string_view separator);

// Messages, max_tokens, temperature, top_p, stop and response format from the request; the
// model is the request's id and `stream` false. Tools, thinking, prediction and extra fields are
// not sent.
PlainRequest plain_request(const CompletionRequest& request);

// ---------------------------------------------------------------------------------------------
// Replies and errors.

// "length" is MaxTokens; "tool_calls" is ToolUse when `tool_calls_stop` (else EndTurn); every
// other reason ("content_filter" included), and none, is EndTurn.
StopReason plain_stop_reason(std::optional<std::string_view> finish_reason, bool tool_calls_stop);

struct PlainError {
  std::string message;
  static constexpr std::string_view json_name = "PlainError";
  static constexpr auto json_fields() { return std::tuple{json::field("message", &PlainError::message)}; }
};

struct PlainErrorResponse {
  std::optional<PlainError> error;
  static constexpr std::string_view json_name = "PlainErrorResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("error", &PlainErrorResponse::error)}; }
};

// The error of an unsuccessful reply, by status alone; the message is the body's error message,
// "Unknown error" when the body names no error:
//   401, 403 -> Authentication    404 -> ModelNotFound    429 -> RateLimited (no retry-after)
//   500..599 -> Server(status)    anything else -> Other
// A body that is no PlainErrorResponse gives Server(status, "HTTP <status> <reason>: <body>").
Error plain_error_from_reply(int status, std::string_view body);

// The error of a 2xx body that could not be read as the service's reply: Json
// "Failed to parse response: <reader's text> - <body>".
Error plain_parse_error(const Error& reader_error, std::string_view body);

// ---------------------------------------------------------------------------------------------
// The event stream.

// What one event adds: reasoning text, then answer text; empty texts add nothing.
struct PlainDelta {
  std::string reasoning;
  std::string text;
};

// Reads one event payload into its delta; none when the payload is no record of the service.
using PlainDeltaReader = std::optional<PlainDelta> (*)(std::string_view payload);

// The reader for a stream record `Chunk` with `choices` of optional `delta`s holding an optional
// `content` (and, when the record has it, an optional `reasoning_content`). The first choice
// alone counts; no choice or no delta adds nothing.
template <class Chunk>
std::optional<PlainDelta> read_plain_delta(std::string_view payload) {
  auto chunk = json::read<Chunk>(payload);
  if (!chunk) return std::nullopt;
  PlainDelta out;
  if (chunk->choices.empty() || !chunk->choices.front().delta) return out;
  auto& delta = *chunk->choices.front().delta;
  if constexpr (requires { delta.reasoning_content; }) {
    if (delta.reasoning_content) out.reasoning = std::move(*delta.reasoning_content);
  }
  if (delta.content) out.text = std::move(*delta.content);
  return out;
}

// The dialect's stream hooks (stream_shell.hpp) over lines. Each line is trimmed, and the payload
// of a "data:" line (one blank after the colon optional) is read:
//   "[DONE]"                       -> MessageStop
//   a record of the service         -> a Thinking delta for its reasoning text, then a Text delta
//                                      for its answer text; each delta's index is the number of
//                                      deltas before it
//   {"error": ...} (no "choices"),  -> one Stream error item, which ends the stream
//   or any payload after an "event: error" line
//   anything else                   -> skipped
// Other lines are skipped. A failed body read is a Stream error item with the failure's text.
class PlainStreamHooks {
 public:
  PlainStreamHooks(PlainDeltaReader read) : read_(read) {}  // NOLINT: implicit on purpose
  void on_payload(std::string_view line, StreamOut& out);
  Error on_body_error(const Error& error) const { return Error::stream(error.message()); }

 private:
  void push_delta(ContentDelta delta, StreamOut& out);

  PlainDeltaReader read_;
  std::string event_;  // the name of an "event:" line, until the blank line that ends the event
  std::size_t deltas_ = 0;
};

// Bytes of a streamed body in, stream items out:
//   PlainStreamParser parser(read_plain_delta<CerebrasStreamChunk>);   // or (read, max_line_bytes)
using PlainStreamParser = StreamShell<LineFraming, PlainStreamHooks>;
extern template class StreamShell<LineFraming, PlainStreamHooks>;

// The replies of the dialect's services (complete_json and stream_json, service_call.hpp): errors
// by plain_error_from_reply, a whole body by `Read` (the service's reply reader) with a failure
// made into plain_parse_error.
template <Result<CompletionResponse> (*Read)(std::string_view body)>
Result<CompletionResponse> read_plain_reply(std::string_view body) {
  auto response = Read(body);
  if (!response) return std::unexpected(plain_parse_error(response.error(), body));
  return response;
}
template <Result<CompletionResponse> (*Read)(std::string_view body)>
inline constexpr ReplyRules kPlainReplies{.error_of = plain_error_from_reply,
                                          .read_reply = read_plain_reply<Read>,
                                          .unreadable_error_is_network = true};

}  // namespace ombrix
