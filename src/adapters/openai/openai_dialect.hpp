// The OpenAI chat-completions dialect: wire records, request pieces, reply conversion, error
// mapping and the event-stream parser. The OpenAI adapter speaks it as the reference; the other
// OpenAI-dialect adapters (compatible presets, Azure, OpenRouter, Groq, ...) reuse these pieces
// and keep their differences as the data and hooks documented here:
//
//   - convert_messages(request, {.vision = false})   drops image parts (compatible presets
//                                                     without vision)
//   - openai_error_from_reply(status, body)           the dialect's error table; adapters with
//                                                     another table (Azure) map on their own
//   - convert_response(reply, OpenAIReplyDialect{...}) tool-call arguments that are no JSON, and
//                                                     the stop reason of a reply without one (Groq)
//   - OpenAIStreamParser(OpenAIStreamDialect{...})    the stream; `fixed_tool_index` gives every
//                                                     tool-call piece one content-block index,
//                                                     `delta_required` false lets a choice omit
//                                                     `delta` (Groq), `error_in_chunk` ends the
//                                                     stream at a chunk with an `error` member
//                                                     (OpenRouter)
//   - kOpenAIReplies                                  the dialect's ReplyRules for complete_json
//                                                     and stream_json (service_call.hpp); adapters
//                                                     with another error table or reply record
//                                                     (Azure, OpenRouter, Groq) make their own
//   - stream_error_from_event(event, data)            for adapters with a stream of their own
//                                                     records (DeepSeek, text-only adapters):
//                                                     the dialect's in-stream error signals
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/kit/reply_rules.hpp"
#include "adapters/kit/stream_shell.hpp"
#include "core/error.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "io/sse.hpp"
#include "json/reader.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Request records (written; empty optionals are left out).

struct OpenAIImageUrl {
  std::string url;
  static constexpr auto json_fields() { return std::tuple{json::field("url", &OpenAIImageUrl::url)}; }
};

struct OpenAITextPart {
  std::string text;
  static constexpr auto json_fields() { return std::tuple{json::field("text", &OpenAITextPart::text)}; }
};

struct OpenAIImagePart {
  OpenAIImageUrl image_url;
  static constexpr auto json_fields() {
    return std::tuple{json::field("image_url", &OpenAIImagePart::image_url)};
  }
};

// {"type": "text", "text": ...} or {"type": "image_url", "image_url": {"url": ...}}.
struct OpenAIContentPart {
  std::variant<OpenAITextPart, OpenAIImagePart> value;
  static constexpr std::string_view json_name = "OpenAIContentPart";
  static constexpr auto json_tagged() { return json::tagged(&OpenAIContentPart::value, "type", "text", "image_url"); }
};

// A plain string or a list of parts, written without a tag.
using OpenAIContent = std::variant<std::string, std::vector<OpenAIContentPart>>;

struct OpenAIFunctionCall {
  std::string name;
  std::string arguments;  // JSON text, not parsed when read
  static constexpr std::string_view json_name = "OpenAIFunctionCall";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &OpenAIFunctionCall::name),
                      json::field("arguments", &OpenAIFunctionCall::arguments)};
  }
};

struct OpenAIToolCall {
  std::string id;
  std::string type;
  OpenAIFunctionCall function;
  static constexpr std::string_view json_name = "OpenAIToolCall";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &OpenAIToolCall::id), json::field("type", &OpenAIToolCall::type),
                      json::field("function", &OpenAIToolCall::function)};
  }
};

struct OpenAIMessage {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::optional<OpenAIContent> content;
  std::optional<std::vector<OpenAIToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
  static constexpr auto json_fields() {
    return std::tuple{json::field("role", &OpenAIMessage::role), json::field("content", &OpenAIMessage::content),
                      json::field("tool_calls", &OpenAIMessage::tool_calls),
                      json::field("tool_call_id", &OpenAIMessage::tool_call_id)};
  }
};

struct OpenAIFunction {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json parameters;
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &OpenAIFunction::name),
                      json::field("description", &OpenAIFunction::description),
                      json::field("parameters", &OpenAIFunction::parameters)};
  }
};

struct OpenAITool {
  std::string type = "function";
  OpenAIFunction function;
  static constexpr auto json_fields() {
    return std::tuple{json::field("type", &OpenAITool::type), json::field("function", &OpenAITool::function)};
  }
};

struct OpenAIJsonSchema {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json schema;
  std::optional<bool> strict;
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &OpenAIJsonSchema::name),
                      json::field("description", &OpenAIJsonSchema::description),
                      json::field("schema", &OpenAIJsonSchema::schema),
                      json::field("strict", &OpenAIJsonSchema::strict)};
  }
};

struct OpenAIFormatText {
  static constexpr auto json_fields() { return std::tuple{}; }
};
struct OpenAIFormatJsonObject {
  static constexpr auto json_fields() { return std::tuple{}; }
};
struct OpenAIFormatJsonSchema {
  OpenAIJsonSchema json_schema;
  static constexpr auto json_fields() {
    return std::tuple{json::field("json_schema", &OpenAIFormatJsonSchema::json_schema)};
  }
};

struct OpenAIResponseFormat {
  std::variant<OpenAIFormatText, OpenAIFormatJsonObject, OpenAIFormatJsonSchema> value;
  static constexpr std::string_view json_name = "OpenAIResponseFormat";
  static constexpr auto json_tagged() {
    return json::tagged(&OpenAIResponseFormat::value, "type", "text", "json_object", "json_schema");
  }
};

struct OpenAIPrediction {
  std::string type = "content";
  std::string content;
  static constexpr auto json_fields() {
    return std::tuple{json::field("type", &OpenAIPrediction::type), json::field("content", &OpenAIPrediction::content)};
  }
};

struct StreamOptions {
  bool include_usage = true;
  static constexpr auto json_fields() { return std::tuple{json::field("include_usage", &StreamOptions::include_usage)}; }
};

// The request record of every service of the dialect; a service that takes fields of its own
// derives from it and appends them (OpenRouter). Azure leaves the model out: its address names
// the deployment.
struct OpenAIRequest {
  std::optional<std::string> model;
  std::vector<OpenAIMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::uint32_t> max_completion_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop;
  bool stream = false;
  std::optional<std::vector<OpenAITool>> tools;
  std::optional<StreamOptions> stream_options;
  std::optional<OpenAIResponseFormat> response_format;
  std::optional<OpenAIPrediction> prediction;
  std::optional<std::string> reasoning_effort;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &OpenAIRequest::model),
                      json::field("messages", &OpenAIRequest::messages),
                      json::field("max_tokens", &OpenAIRequest::max_tokens),
                      json::field("max_completion_tokens", &OpenAIRequest::max_completion_tokens),
                      json::field("temperature", &OpenAIRequest::temperature),
                      json::field("top_p", &OpenAIRequest::top_p),
                      json::field("stop", &OpenAIRequest::stop),
                      json::field("stream", &OpenAIRequest::stream),
                      json::field("tools", &OpenAIRequest::tools),
                      json::field("stream_options", &OpenAIRequest::stream_options),
                      json::field("response_format", &OpenAIRequest::response_format),
                      json::field("prediction", &OpenAIRequest::prediction),
                      json::field("reasoning_effort", &OpenAIRequest::reasoning_effort)};
  }
};

// ---------------------------------------------------------------------------------------------
// Reply records (read strictly; unknown keys skipped).

struct OpenAIUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  static constexpr std::string_view json_name = "OpenAIUsage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("prompt_tokens", &OpenAIUsage::prompt_tokens),
                      json::field("completion_tokens", &OpenAIUsage::completion_tokens)};
  }
};

struct OpenAIResponseMessage {
  std::optional<std::string> content;
  std::optional<std::vector<OpenAIToolCall>> tool_calls;
  static constexpr std::string_view json_name = "OpenAIResponseMessage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("content", &OpenAIResponseMessage::content),
                      json::field("tool_calls", &OpenAIResponseMessage::tool_calls)};
  }
};

struct OpenAIChoice {
  OpenAIResponseMessage message;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "OpenAIChoice";
  static constexpr auto json_fields() {
    return std::tuple{json::field("message", &OpenAIChoice::message),
                      json::field("finish_reason", &OpenAIChoice::finish_reason)};
  }
};

struct OpenAIResponse {
  std::string id;
  std::string model;
  std::vector<OpenAIChoice> choices;
  std::optional<OpenAIUsage> usage;
  static constexpr std::string_view json_name = "OpenAIResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &OpenAIResponse::id), json::field("model", &OpenAIResponse::model),
                      json::field("choices", &OpenAIResponse::choices), json::field("usage", &OpenAIResponse::usage)};
  }
};

struct OpenAIError {
  std::optional<std::string> type;
  std::string message;
  static constexpr std::string_view json_name = "OpenAIError";
  static constexpr auto json_fields() {
    return std::tuple{json::field("type", &OpenAIError::type), json::field("message", &OpenAIError::message)};
  }
};

struct OpenAIErrorResponse {
  OpenAIError error;
  static constexpr std::string_view json_name = "OpenAIErrorResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("error", &OpenAIErrorResponse::error)}; }
};

struct OpenAIStreamFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
  static constexpr std::string_view json_name = "OpenAIStreamFunction";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &OpenAIStreamFunction::name),
                      json::field("arguments", &OpenAIStreamFunction::arguments)};
  }
};

struct OpenAIStreamToolCall {
  std::optional<std::uint64_t> index;
  std::optional<std::string> id;
  std::optional<OpenAIStreamFunction> function;
  static constexpr std::string_view json_name = "OpenAIStreamToolCall";
  static constexpr auto json_fields() {
    return std::tuple{json::field("index", &OpenAIStreamToolCall::index), json::field("id", &OpenAIStreamToolCall::id),
                      json::field("function", &OpenAIStreamToolCall::function)};
  }
};

struct OpenAIStreamDelta {
  std::optional<std::string> content;
  std::optional<std::vector<OpenAIStreamToolCall>> tool_calls;
  static constexpr std::string_view json_name = "OpenAIStreamDelta";
  static constexpr auto json_fields() {
    return std::tuple{json::field("content", &OpenAIStreamDelta::content),
                      json::field("tool_calls", &OpenAIStreamDelta::tool_calls)};
  }
};

struct OpenAIStreamChoice {
  // Required by the reference dialect; held as optional so that dialects whose choices may
  // omit it read the same record (see OpenAIStreamDialect::delta_required).
  std::optional<OpenAIStreamDelta> delta;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "OpenAIStreamChoice";
  static constexpr auto json_fields() {
    return std::tuple{json::field("delta", &OpenAIStreamChoice::delta),
                      json::field("finish_reason", &OpenAIStreamChoice::finish_reason)};
  }
};

struct OpenAIStreamResponse {
  std::vector<OpenAIStreamChoice> choices;
  std::optional<OpenAIUsage> usage;
  static constexpr std::string_view json_name = "OpenAIStreamResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("choices", &OpenAIStreamResponse::choices),
                      json::field("usage", &OpenAIStreamResponse::usage)};
  }
};

// ---------------------------------------------------------------------------------------------
// Request conversion pieces.

struct MessageOptions {
  // Images become "image_url" parts; without vision they are dropped like other non-text blocks.
  bool vision = true;
};

// The system prompt (first, also when empty) and the conversation in the dialect's messages.
std::vector<OpenAIMessage> convert_messages(const CompletionRequest& request, MessageOptions options = {});
// One "function" tool per definition, the description always written.
std::vector<OpenAITool> convert_tools(const std::vector<ToolDefinition>& tools);
OpenAIResponseFormat convert_response_format(const StructuredOutput& format);

// The request's stop sequences; none for an empty list, which the dialect's services refuse
// ("stop" takes at least one item).
std::optional<std::vector<std::string>> dialect_stop(const std::optional<std::vector<std::string>>& stop_sequences);

// The sampling fields every dialect request record takes from the request as they are:
// max_tokens, temperature, top_p, stop (left out when empty) and response_format.
template <class Wire>
void copy_sampling_fields(const CompletionRequest& request, Wire& wire) {
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stop = dialect_stop(request.stop_sequences);
  if (request.response_format) wire.response_format = convert_response_format(*request.response_format);
}

// The sampling fields, tools, and stream_options following the request's own stream flag (not
// the operation's).
template <class Wire>
void copy_request_fields(const CompletionRequest& request, Wire& wire) {
  copy_sampling_fields(request, wire);
  if (request.tools) wire.tools = convert_tools(*request.tools);
  if (request.stream) wire.stream_options = StreamOptions{true};
}

// ---------------------------------------------------------------------------------------------
// Reply conversion and errors.

// "stop", "length", "tool_calls", "content_filter"; anything else (or nothing) is EndTurn.
StopReason openai_stop_reason(std::optional<std::string_view> finish_reason);

// Where a dialect's reply conversion departs from the reference one.
struct OpenAIReplyDialect {
  // Tool-call arguments that are no JSON text give a null input instead of an empty object.
  bool unreadable_arguments_as_null = false;
  // Without a finish reason, a message that carries a `tool_calls` list (even an empty one)
  // stops for ToolUse instead of EndTurn.
  bool tool_calls_imply_tool_use = false;
};

// First choice only: its text (also when empty), then its tool calls with their arguments read
// as JSON (see OpenAIReplyDialect when they are not JSON); usage 0 when absent.
CompletionResponse convert_response(OpenAIResponse reply, const OpenAIReplyDialect& dialect = {});

// The error of an unsuccessful reply of the dialect: `type` looked up in the table below, then
// `code` in the same table, then the status (401/403 Authentication, 429 RateLimited), else a
// Server error with the reply's status. An unreadable body gives Server(status, "Unknown error").
//   server_error -> Server 500            invalid_api_key, authentication_error -> Authentication
//   model_not_found -> ModelNotFound      rate_limit_exceeded -> RateLimited (no retry-after)
//   invalid_request_error -> InvalidRequest   context_length_exceeded -> ContextLengthExceeded
Error openai_error_from_reply(int status, std::string_view body);

// ---------------------------------------------------------------------------------------------
// The event stream.

struct OpenAIStreamDialect {
  // Content-block index of every tool-call piece; when unset, the piece's `index` + 1 (0 when the
  // piece has none), which keeps index 0 for the text.
  std::optional<std::size_t> fixed_tool_index;
  // Whether a choice without `delta` makes the event unreadable (reference dialect) or simply
  // carries no delta.
  bool delta_required = true;
  // Whether a readable chunk that also carries a non-null `error` member is an error (OpenRouter
  // reports failures inside an ordinary chunk) rather than a chunk that merely mentions one.
  bool error_in_chunk = false;
};

// An error that the dialect signals inside a stream: an event named "error", or a data payload
// that is a JSON object with an `error` member and no `choices`. The Stream error carries the
// error's message (the payload's text when it has none).
std::optional<Error> stream_error_from_event(std::string_view event, std::string_view data);

// The dialect's stream hooks (stream_shell.hpp) over server-sent events.
//
// Items of one event record: MessageStart (once, before the first readable record), then per
// choice its text delta (index 0), its tool-call pieces (index per OpenAIStreamDialect) and its
// stop reason (MessageDelta), then the usage (MessageDelta). A "[DONE]" payload gives MessageStop;
// the stream itself ends with the body. Unreadable records are skipped; an in-stream error (see
// stream_error_from_event) gives one Stream error item.
class OpenAIStreamHooks {
 public:
  OpenAIStreamHooks(OpenAIStreamDialect dialect = {}) : dialect_(dialect) {}  // NOLINT: implicit on purpose
  void on_payload(io::SseEvent& event, StreamOut& out);

 private:
  // `whole_event`: the data of a whole event, which may hold one payload per line.
  void on_data(std::string_view event, std::string_view data, bool whole_event, StreamOut& out);
  void on_record(OpenAIStreamResponse& record, StreamOut& out);

  OpenAIStreamDialect dialect_;
  bool started_ = false;
};

// Bytes of the dialect's event-stream body in, stream items out:
//   OpenAIStreamParser parser(kGroqStreamDialect);   // or OpenAIStreamParser parser({}, max_line_bytes)
using OpenAIStreamParser = StreamShell<SseFraming, OpenAIStreamHooks>;
extern template class StreamShell<SseFraming, OpenAIStreamHooks>;

// The dialect's whole reply: OpenAIResponse (undecodable: Error::Json) converted.
Result<CompletionResponse> read_openai_reply(std::string_view body);

// How the dialect's replies are read (complete_json and stream_json, service_call.hpp).
inline constexpr ReplyRules kOpenAIReplies{.error_of = openai_error_from_reply, .read_reply = read_openai_reply};

}  // namespace ombrix
