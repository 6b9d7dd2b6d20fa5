// The Hugging Face adapter: the serverless inference API's chat completions, one URL per model
// ("<host>/models/<model>/v1/chat/completions"), text-only messages (texts of a message joined
// with "\n"), tools out and tool calls back, errors by status alone, and a server-sent-events
// stream of text and tool-call deltas.
//
//   auto hf = HuggingFaceProvider::create(ProviderConfig::with_key(token));   // no network traffic
//
// The model's "/" stay path separators; every segment is percent-encoded, and an empty, "." or
// ".." segment fails the call before anything is sent. Host: "https://router.huggingface.co/
// hf-inference" (setting OMBRIX_HUGGINGFACE_BASE_URL); the settings' base URL is not used.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "adapters/kit/stream_shell.hpp"
#include "adapters/openai/openai_dialect.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "io/http.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Request records.

using HFMessage = PlainMessage;
using HFTool = OpenAITool;

struct HFRequest {
  std::string model;
  std::vector<HFMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<bool> stream;
  std::optional<std::vector<HFTool>> tools;
  std::optional<std::vector<std::string>> stop;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &HFRequest::model),           json::field("messages", &HFRequest::messages),
                      json::field("max_tokens", &HFRequest::max_tokens), json::field("temperature", &HFRequest::temperature),
                      json::field("top_p", &HFRequest::top_p),           json::field("stream", &HFRequest::stream),
                      json::field("tools", &HFRequest::tools),           json::field("stop", &HFRequest::stop)};
  }
};

// ---------------------------------------------------------------------------------------------
// Reply records.

struct HFToolCallFunction {
  std::string name;
  std::string arguments;  // JSON text
  static constexpr std::string_view json_name = "HFToolCallFunction";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &HFToolCallFunction::name),
                      json::field("arguments", &HFToolCallFunction::arguments)};
  }
};

struct HFToolCall {
  std::string id;
  HFToolCallFunction function;
  static constexpr std::string_view json_name = "HFToolCall";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &HFToolCall::id), json::field("function", &HFToolCall::function)};
  }
};

struct HFResponseMessage {
  std::optional<std::string> content;
  std::optional<std::vector<HFToolCall>> tool_calls;
  static constexpr std::string_view json_name = "HFResponseMessage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("content", &HFResponseMessage::content),
                      json::field("tool_calls", &HFResponseMessage::tool_calls)};
  }
};

struct HFChoice {
  HFResponseMessage message;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "HFChoice";
  static constexpr auto json_fields() {
    return std::tuple{json::field("message", &HFChoice::message), json::field("finish_reason", &HFChoice::finish_reason)};
  }
};

struct HFUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  static constexpr std::string_view json_name = "HFUsage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("prompt_tokens", &HFUsage::prompt_tokens),
                      json::field("completion_tokens", &HFUsage::completion_tokens)};
  }
};

struct HFResponse {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::vector<HFChoice> choices;
  std::optional<HFUsage> usage;
  static constexpr std::string_view json_name = "HFResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &HFResponse::id), json::field("model", &HFResponse::model),
                      json::field("choices", &HFResponse::choices), json::field("usage", &HFResponse::usage)};
  }
};

struct HFErrorResponse {
  std::string error;
  static constexpr std::string_view json_name = "HFErrorResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("error", &HFErrorResponse::error)}; }
};

// Stream records.

struct HFStreamFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;  // a piece of JSON text
  static constexpr std::string_view json_name = "HFStreamFunction";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &HFStreamFunction::name), json::field("arguments", &HFStreamFunction::arguments)};
  }
};

struct HFStreamToolCall {
  std::optional<std::string> id;
  std::optional<HFStreamFunction> function;
  static constexpr std::string_view json_name = "HFStreamToolCall";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &HFStreamToolCall::id), json::field("function", &HFStreamToolCall::function)};
  }
};

struct HFStreamDelta {
  std::optional<std::string> content;
  std::optional<std::vector<HFStreamToolCall>> tool_calls;
  static constexpr std::string_view json_name = "HFStreamDelta";
  static constexpr auto json_fields() {
    return std::tuple{json::field("content", &HFStreamDelta::content), json::field("tool_calls", &HFStreamDelta::tool_calls)};
  }
};

struct HFStreamChoice {
  std::optional<HFStreamDelta> delta;
  static constexpr std::string_view json_name = "HFStreamChoice";
  static constexpr auto json_fields() { return std::tuple{json::field("delta", &HFStreamChoice::delta)}; }
};

struct HFStreamChunk {
  std::vector<HFStreamChoice> choices;
  static constexpr std::string_view json_name = "HFStreamChunk";
  static constexpr auto json_fields() { return std::tuple{json::field("choices", &HFStreamChunk::choices)}; }
};

// First choice only: a Text block for a non-empty text, then one ToolUse per tool call (arguments
// that are no JSON text give an empty object); "length" is MaxTokens, "tool_calls" ToolUse, any
// other reason EndTurn. A missing id is a fresh UUID, a missing model "", missing usage zeros.
CompletionResponse convert_huggingface_response(HFResponse reply);

// An error reply, read as HFErrorResponse: 401/403 Authentication, 404 ModelNotFound, 429
// RateLimited (no retry-after), 500..599 Server, any other Other, each with its `error` text. A
// body that is no HFErrorResponse gives Server(status, "HTTP <status> <reason>: <body>").
Error huggingface_error_from_reply(int status, std::string_view body);

// The stream hooks (stream_shell.hpp) over server-sent events:
//   "[DONE]"                -> MessageStop, and the stream ends (the rest of the body is unread)
//   an HFStreamChunk         -> for the first choice's delta: a Text delta for non-empty content,
//                              then a ToolUse delta per tool call that has a `function`; each
//                              delta's index is the number of deltas before it
//   anything else           -> skipped
// A failed body read is Stream "Stream error: Transport error: <the HTTP client's text>".
class HuggingFaceStreamHooks {
 public:
  void on_payload(io::SseEvent& event, StreamOut& out);
  Error on_body_error(const Error& error) const;

 private:
  void push_delta(ContentDelta delta, StreamOut& out);
  std::size_t deltas_ = 0;
};

using HuggingFaceStreamParser = StreamShell<SseFraming, HuggingFaceStreamHooks>;

class HuggingFaceProvider final : public Provider {
 public:
  // Default headers "Authorization: Bearer <key>" (when a key is set) and "Content-Type:
  // application/json"; the settings' custom headers and base URL are not used. Fails with
  // Configuration "Invalid API key format" or Network (HTTP client). A missing key is no error.
  static Result<std::shared_ptr<HuggingFaceProvider>> create(ProviderConfig config);
  // Default settings with the key from HUGGINGFACE_API_KEY, else HF_TOKEN (none when both unset).
  static Result<std::shared_ptr<HuggingFaceProvider>> from_env();

  // The wire record, `stream` set from the request's flag (each call sets its own).
  static HFRequest convert_request(const CompletionRequest& request);
  // The request's URL: the model's segments percent-encoded; InvalidRequest for an empty, "." or
  // ".." segment.
  Result<std::string> chat_url(std::string_view model) const;

  std::string_view name() const override { return "huggingface"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::string> default_model() const override { return "meta-llama/Llama-3.2-3B-Instruct"; }

  const ProviderConfig& config() const { return config_; }
  const std::string& model_base() const { return model_base_; }

 private:
  HuggingFaceProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::string model_base_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
