// The AI21 adapter (Jamba models): chat completions in AI21's form of the OpenAI dialect (plain
// string contents, no images), a stream of "data:" lines read by the kit's line reader.
//
//   auto ai21 = AI21Provider::create(ProviderConfig::with_key(key));   // no network traffic
//
// Address: the settings' base URL, whole, when set; else "https://api.ai21.com" (setting
// OMBRIX_AI21_BASE_URL) followed by "/studio/v1/chat/completions".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "adapters/kit/line_stream.hpp"
#include "adapters/openai/openai_dialect.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "io/http.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Request records; the tool and format records are the OpenAI dialect's.

struct AI21Message {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::string content;
  std::optional<std::vector<OpenAIToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
  static constexpr auto json_fields() {
    return std::tuple{json::field("role", &AI21Message::role), json::field("content", &AI21Message::content),
                      json::field("tool_calls", &AI21Message::tool_calls),
                      json::field("tool_call_id", &AI21Message::tool_call_id)};
  }
};

struct AI21Request {
  std::string model;
  std::vector<AI21Message> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop;
  bool stream = false;
  std::optional<std::vector<OpenAITool>> tools;
  std::optional<OpenAIResponseFormat> response_format;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &AI21Request::model),
                      json::field("messages", &AI21Request::messages),
                      json::field("max_tokens", &AI21Request::max_tokens),
                      json::field("temperature", &AI21Request::temperature),
                      json::field("top_p", &AI21Request::top_p),
                      json::field("stop", &AI21Request::stop),
                      json::field("stream", &AI21Request::stream),
                      json::field("tools", &AI21Request::tools),
                      json::field("response_format", &AI21Request::response_format)};
  }
};

// ---------------------------------------------------------------------------------------------
// Replies: the OpenAI dialect's records (OpenAIResponse, OpenAIStreamResponse); errors carry a
// `detail` text.

struct AI21ErrorResponse {
  std::string detail;
  static constexpr std::string_view json_name = "AI21ErrorResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("detail", &AI21ErrorResponse::detail)}; }
};

// First choice only: a Text block for a non-empty text, then the tool calls with their arguments
// read as JSON ({} when they are not); stop reason by openai_stop_reason; usage 0 when absent.
CompletionResponse convert_ai21_response(OpenAIResponse reply);

// By status with the body's `detail`: 400 InvalidRequest, 401 Authentication, 404 ModelNotFound,
// 429 RateLimited (no retry-after), else Server(status). A body without a string `detail`:
// Server(status, "Unknown error").
Error ai21_error_from_reply(int status, std::string_view body);

// The event mapping of the line reader: MessageStart before the first readable event; per choice
// its text (index 0, also when empty), its tool-call pieces (index: the piece's `index` + 1,
// saturating, or 1 without one), its stop reason as for whole replies (MessageDelta); then the
// usage (MessageDelta). An event with a choice without `delta` is unreadable. "[DONE]" is
// MessageStop; the stream ends with the body.
struct AI21StreamEvents {
  static constexpr LineRules rules{};
  using Event = OpenAIStreamResponse;
  void on_event(OpenAIStreamResponse& event, StreamOut& out);
  bool started = false;
};
using AI21StreamParser = LineStreamParser<AI21StreamEvents>;

class AI21Provider final : public Provider {
 public:
  // Default headers "Authorization: Bearer <key>" (when a key is set) and "Content-Type:
  // application/json"; the settings' custom headers are not sent. Fails with Configuration
  // "Invalid API key format" or Network (HTTP client). Without a key every call fails with
  // "API key is required" before anything is sent.
  static Result<std::shared_ptr<AI21Provider>> create(ProviderConfig config);
  // Default settings with the key from AI21_API_KEY (none when it is unset).
  static Result<std::shared_ptr<AI21Provider>> from_env();

  // The wire record, `stream` false. The system prompt first (even empty); system messages with
  // text; a user message with tool results becomes one "tool" message per result (its other
  // blocks dropped), else its text when not empty; an assistant message always one message with
  // its text ("" when none) and its tool calls. No tool_choice is sent.
  static AI21Request convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "ai21"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::vector<std::string>> supported_models() const override;
  std::optional<std::string> default_model() const override { return "jamba-1.5-mini"; }

  const ProviderConfig& config() const { return config_; }
  const std::string& api_url() const { return api_url_; }

 private:
  AI21Provider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::string api_url_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
