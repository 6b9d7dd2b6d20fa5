// The Groq adapter: chat completions in the OpenAI dialect, text only.
//
//   auto groq = GroqProvider::create(ProviderConfig::with_key(key));   // no network traffic
//
// What sets it apart from the OpenAI adapter:
//   - every message is one plain string, its texts joined with "\n"; images are not sent, and
//     tool calls are sent for whichever role carries them;
//   - each tool result of a message becomes a "tool" message of its own, in order;
//   - tools go out with "tool_choice": "auto"; no thinking or reasoning switch, no stream options;
//   - any unsuccessful reply is a Server error carrying the status and the body text as it came;
//   - tool-call arguments that are no JSON give a null input, and a reply with tool calls but no
//     finish reason stops for ToolUse;
//   - stream choices may come without `delta`; a tool-call piece without `index` belongs to block 1.
//
// Address: the settings' base URL as the whole URL when present, else the service host
// (setting OMBRIX_GROQ_BASE_URL, default "https://api.groq.com") + "/openai/v1/chat/completions".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/openai/openai_dialect.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"

namespace ombrix {

namespace io {
class HttpClient;
}

// Reply records: the OpenAI shapes. A streamed tool call's `index` is kept when it is sent.
using GroqUsage = OpenAIUsage;
using GroqFunctionCall = OpenAIFunctionCall;
using GroqToolCall = OpenAIToolCall;
using GroqResponseMessage = OpenAIResponseMessage;
using GroqChoice = OpenAIChoice;
using GroqResponse = OpenAIResponse;
using GroqStreamFunction = OpenAIStreamFunction;
using GroqStreamToolCall = OpenAIStreamToolCall;
using GroqStreamDelta = OpenAIStreamDelta;
using GroqStreamChoice = OpenAIStreamChoice;
using GroqStreamEvent = OpenAIStreamResponse;

// How the event stream is read: choices may omit `delta`.
inline constexpr OpenAIStreamDialect kGroqStreamDialect{.fixed_tool_index = std::nullopt,
                                                        .delta_required = false};

// Request records. A message's content is always a plain string.
using GroqMessage = OpenAIMessage;
using GroqTool = OpenAITool;
using GroqResponseFormat = OpenAIResponseFormat;

struct GroqRequest {
  std::string model;
  std::vector<GroqMessage> messages;
  std::optional<std::vector<GroqTool>> tools;
  std::optional<std::string> tool_choice;  // "auto" exactly when tools are sent
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop;
  bool stream = false;
  std::optional<GroqResponseFormat> response_format;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &GroqRequest::model),
                      json::field("messages", &GroqRequest::messages),
                      json::field("tools", &GroqRequest::tools),
                      json::field("tool_choice", &GroqRequest::tool_choice),
                      json::field("max_tokens", &GroqRequest::max_tokens),
                      json::field("temperature", &GroqRequest::temperature),
                      json::field("top_p", &GroqRequest::top_p),
                      json::field("stop", &GroqRequest::stop),
                      json::field("stream", &GroqRequest::stream),
                      json::field("response_format", &GroqRequest::response_format)};
  }
};

// Any unsuccessful reply: Server with the status and the body as its message.
Error groq_error_from_reply(int status, std::string_view body);

class GroqProvider final : public Provider {
 public:
  // Default headers: "Authorization: Bearer <key>" (only when a key is set), "Content-Type:
  // application/json", then the custom headers. Fails with Configuration ("Invalid API key
  // format", "Invalid header name: <n>", "Invalid header value for <n>") or Network (HTTP client).
  static Result<std::shared_ptr<GroqProvider>> create(ProviderConfig config);

  // The wire record, `stream` false (the calls set it). Thinking, prediction and the cache mark
  // are not sent.
  static GroqRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "groq"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::string> default_model() const override { return std::nullopt; }

  const ProviderConfig& config() const { return config_; }
  const std::string& api_url() const { return api_url_; }

 private:
  GroqProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::shared_ptr<io::HttpClient> client_;
  std::string api_url_;
};

}  // namespace ombrix
