// The Mistral adapter: chat completions in Mistral's form of the OpenAI dialect, a stream of
// "data:" lines read by the kit's line reader.
//
//   auto mistral = MistralProvider::with_config({ProviderConfig::with_key(key)});   // no network traffic
//
// Address: the settings' base URL, whole, when set; else "https://api.mistral.ai" (setting
// OMBRIX_MISTRAL_BASE_URL), or with `use_eu_endpoint` "https://api.eu.mistral.ai" (setting
// OMBRIX_MISTRAL_EU_BASE_URL), followed by "/v1/chat/completions".
//
// Reasoning models answer with `content` as a list of chunks instead of a string: text chunks
// are joined as the text, each thinking chunk becomes a Thinking block (or delta).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "adapters/kit/line_stream.hpp"
#include "adapters/openai/openai_dialect.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "io/http.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Request records.

struct MistralMessage {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::optional<std::string> content;
  std::optional<std::vector<OpenAIToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
  static constexpr auto json_fields() {
    return std::tuple{json::field("role", &MistralMessage::role), json::field("content", &MistralMessage::content),
                      json::field("tool_calls", &MistralMessage::tool_calls),
                      json::field("tool_call_id", &MistralMessage::tool_call_id)};
  }
};

struct MistralRequest {
  std::string model;
  std::vector<MistralMessage> messages;
  std::optional<std::vector<OpenAITool>> tools;
  std::optional<std::string> tool_choice;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  bool stream = false;
  std::optional<OpenAIResponseFormat> response_format;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &MistralRequest::model),
                      json::field("messages", &MistralRequest::messages),
                      json::field("tools", &MistralRequest::tools),
                      json::field("tool_choice", &MistralRequest::tool_choice),
                      json::field("max_tokens", &MistralRequest::max_tokens),
                      json::field("temperature", &MistralRequest::temperature),
                      json::field("top_p", &MistralRequest::top_p),
                      json::field("stream", &MistralRequest::stream),
                      json::field("response_format", &MistralRequest::response_format)};
  }
};

// ---------------------------------------------------------------------------------------------
// Reply records (read strictly; unknown keys skipped).

struct MistralTextChunk {
  std::string text;
  static constexpr std::string_view json_name = "MistralTextChunk";
  static constexpr auto json_fields() { return std::tuple{json::field("text", &MistralTextChunk::text)}; }
};

// A chunk of a kind the adapter does not read (images, references, ...).
struct MistralOtherChunk {
  static constexpr std::string_view json_name = "MistralOtherChunk";
  static constexpr auto json_fields() { return std::tuple{}; }
};

// A part of a thinking chunk: text, or another kind that is skipped.
struct MistralThinkingPart {
  std::variant<MistralTextChunk, MistralOtherChunk> value;
  static constexpr std::string_view json_name = "MistralThinkingPart";
  static constexpr auto json_tagged() { return json::tagged(&MistralThinkingPart::value, "type", "text"); }
};

struct MistralThinkingChunk {
  std::vector<MistralThinkingPart> thinking;
  static constexpr std::string_view json_name = "MistralThinkingChunk";
  static constexpr auto json_fields() { return std::tuple{json::field("thinking", &MistralThinkingChunk::thinking)}; }
};

struct MistralContentChunk {
  std::variant<MistralTextChunk, MistralThinkingChunk, MistralOtherChunk> value;
  static constexpr std::string_view json_name = "MistralContentChunk";
  static constexpr auto json_tagged() {
    return json::tagged(&MistralContentChunk::value, "type", "text", "thinking");
  }
};

// A message's content: a string, or (reasoning models) a list of chunks.
using MistralContent = std::variant<std::string, std::vector<MistralContentChunk>>;

// Real replies leave `type` out of their tool calls.
struct MistralToolCall {
  std::string id;
  std::optional<std::string> type;
  OpenAIFunctionCall function;
  static constexpr std::string_view json_name = "MistralToolCall";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &MistralToolCall::id), json::field("type", &MistralToolCall::type),
                      json::field("function", &MistralToolCall::function)};
  }
};

struct MistralResponseMessage {
  std::optional<MistralContent> content;
  std::optional<std::vector<MistralToolCall>> tool_calls;
  static constexpr std::string_view json_name = "MistralResponseMessage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("content", &MistralResponseMessage::content),
                      json::field("tool_calls", &MistralResponseMessage::tool_calls)};
  }
};

struct MistralChoice {
  MistralResponseMessage message;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "MistralChoice";
  static constexpr auto json_fields() {
    return std::tuple{json::field("message", &MistralChoice::message),
                      json::field("finish_reason", &MistralChoice::finish_reason)};
  }
};

struct MistralResponse {
  std::string id;
  std::string model;
  std::vector<MistralChoice> choices;
  std::optional<OpenAIUsage> usage;
  static constexpr std::string_view json_name = "MistralResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &MistralResponse::id), json::field("model", &MistralResponse::model),
                      json::field("choices", &MistralResponse::choices),
                      json::field("usage", &MistralResponse::usage)};
  }
};

// A streamed tool-call piece; an `index` sent by the service is not read.
struct MistralStreamToolCall {
  std::optional<std::string> id;
  std::optional<OpenAIStreamFunction> function;
  static constexpr std::string_view json_name = "MistralStreamToolCall";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &MistralStreamToolCall::id),
                      json::field("function", &MistralStreamToolCall::function)};
  }
};

struct MistralStreamDelta {
  std::optional<MistralContent> content;
  std::optional<std::vector<MistralStreamToolCall>> tool_calls;
  static constexpr std::string_view json_name = "MistralStreamDelta";
  static constexpr auto json_fields() {
    return std::tuple{json::field("content", &MistralStreamDelta::content),
                      json::field("tool_calls", &MistralStreamDelta::tool_calls)};
  }
};

struct MistralStreamChoice {
  std::optional<MistralStreamDelta> delta;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "MistralStreamChoice";
  static constexpr auto json_fields() {
    return std::tuple{json::field("delta", &MistralStreamChoice::delta),
                      json::field("finish_reason", &MistralStreamChoice::finish_reason)};
  }
};

struct MistralStreamEvent {
  std::vector<MistralStreamChoice> choices;
  std::optional<OpenAIUsage> usage;
  static constexpr std::string_view json_name = "MistralStreamEvent";
  static constexpr auto json_fields() {
    return std::tuple{json::field("choices", &MistralStreamEvent::choices),
                      json::field("usage", &MistralStreamEvent::usage)};
  }
};

// ---------------------------------------------------------------------------------------------
// Replies, errors and the stream.

// "length" is MaxTokens, "tool_calls" ToolUse, any other reason EndTurn.
StopReason mistral_stop_reason(std::string_view finish_reason);

// First choice only: its thinking (a Thinking block per thinking chunk), its text (a string
// content, even empty, or the text chunks joined), then its tool calls, whose arguments that are
// no JSON give a null input. Without a finish reason a `tool_calls` list means ToolUse.
CompletionResponse convert_mistral_response(MistralResponse reply);

// Every status outside 2xx: Server(status, the body's text).
Error mistral_error_from_reply(int status, std::string_view body);

// The event mapping of the line reader: MessageStart before the first readable event; per
// choice its thinking (Thinking delta, index 0), its text (index 0, also when empty), every
// tool-call piece at index 1, its stop reason (MessageDelta); then the event's usage
// (MessageDelta). "[DONE]" is MessageStop; the stream ends with the body.
struct MistralStreamEvents {
  static constexpr LineRules rules{};
  using Event = MistralStreamEvent;
  void on_event(MistralStreamEvent& event, StreamOut& out);
  bool started = false;
};
using MistralStreamParser = LineStreamParser<MistralStreamEvents>;

struct MistralConfig {
  ProviderConfig config;
  // The EU regional host instead of the global one (when no base URL is set).
  bool use_eu_endpoint = false;
};

class MistralProvider final : public Provider {
 public:
  // Default headers "Authorization: Bearer <key>" (when a key is set), "Content-Type:
  // application/json" and the settings' custom headers. Fails with Configuration "Invalid API key
  // format", "Invalid header name: <name>", "Invalid header value for <name>", or Network (HTTP
  // client). A missing key is no error: requests then go out without credentials.
  static Result<std::shared_ptr<MistralProvider>> with_config(MistralConfig config);
  // Default settings with the key from MISTRAL_API_KEY (none when it is unset).
  static Result<std::shared_ptr<MistralProvider>> from_env();

  // The wire record, `stream` false. The system prompt first; per message either one "tool"
  // message per tool result (in order; the message's other blocks are not sent), or its Text
  // blocks joined with "\n" (left out of an assistant message when empty) and its tool calls.
  // Stop sequences, thinking and extra fields are not sent.
  static MistralRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "mistral"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::vector<std::string>> supported_models() const override;
  std::optional<std::string> default_model() const override { return "mistral-large-3"; }

  const MistralConfig& config() const { return config_; }
  const std::string& api_url() const { return api_url_; }

 private:
  MistralProvider(MistralConfig config, std::shared_ptr<io::HttpClient> client);

  MistralConfig config_;
  std::string api_url_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
