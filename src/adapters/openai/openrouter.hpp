// The OpenRouter adapter: one key for the models of many vendors, named "vendor/model".
//
//   auto provider = OpenRouterProvider::create(ProviderConfig::with_key(key));   // no network traffic
//
// The dialect is OpenAI's (openai_dialect.hpp): the same messages, tools, response formats, reply
// conversion and event stream. What differs:
//   - thinking settings travel as a `reasoning` object (effort, token budget, exclusion), and no
//     request field is dropped for reasoning models;
//   - for models whose id contains "qwen3", disabled thinking is also announced by the marker
//     "/no_think" at the head of the system prompt;
//   - replies may omit `model`; error bodies carry a numeric `code`, which decides the error
//     kind before the HTTP status does;
//   - a stream chunk that carries an `error` member ends the stream with an error item even when
//     it also carries choices (the service reports failures after the first bytes so).
//
// Address: the settings' base URL verbatim when set, otherwise the service host (setting
// OMBRIX_OPENROUTER_BASE_URL, default https://openrouter.ai) + "/api/v1/chat/completions".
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
#include "io/http.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Reply records: OpenAI's shapes, except that the reply's `model` is optional and the error
// carries a numeric `code`.

using OpenRouterUsage = OpenAIUsage;
using OpenRouterFunctionCall = OpenAIFunctionCall;
using OpenRouterToolCall = OpenAIToolCall;
using OpenRouterResponseMessage = OpenAIResponseMessage;
using OpenRouterChoice = OpenAIChoice;
using OpenRouterStreamFunction = OpenAIStreamFunction;
using OpenRouterStreamToolCall = OpenAIStreamToolCall;
using OpenRouterStreamDelta = OpenAIStreamDelta;
using OpenRouterStreamChoice = OpenAIStreamChoice;
using OpenRouterStreamResponse = OpenAIStreamResponse;

// How the event stream is read: every choice carries a delta; an error may come inside a chunk.
inline constexpr OpenAIStreamDialect kOpenRouterStreamDialect{.fixed_tool_index = std::nullopt, .delta_required = true,
                                                              .error_in_chunk = true};

struct OpenRouterResponse {
  std::string id;
  std::optional<std::string> model;
  std::vector<OpenRouterChoice> choices;
  std::optional<OpenRouterUsage> usage;
  static constexpr std::string_view json_name = "OpenRouterResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &OpenRouterResponse::id), json::field("model", &OpenRouterResponse::model),
                      json::field("choices", &OpenRouterResponse::choices),
                      json::field("usage", &OpenRouterResponse::usage)};
  }
};

struct OpenRouterError {
  std::optional<std::int32_t> code;  // only a JSON integer; a string of digits fails the read
  std::string message;
  static constexpr std::string_view json_name = "OpenRouterError";
  static constexpr auto json_fields() {
    return std::tuple{json::field("code", &OpenRouterError::code), json::field("message", &OpenRouterError::message)};
  }
};

struct OpenRouterErrorResponse {
  OpenRouterError error;
  static constexpr std::string_view json_name = "OpenRouterErrorResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("error", &OpenRouterErrorResponse::error)}; }
};

// ---------------------------------------------------------------------------------------------
// Request records.

using OpenRouterMessage = OpenAIMessage;
using OpenRouterTool = OpenAITool;
using ORResponseFormat = OpenAIResponseFormat;

// All three may be absent at once, which is sent as {}.
struct OpenRouterReasoning {
  std::optional<std::string> effort;  // "none", "low", "medium", "high", "max"
  std::optional<std::uint32_t> max_tokens;
  std::optional<bool> exclude;
  static constexpr auto json_fields() {
    return std::tuple{json::field("effort", &OpenRouterReasoning::effort),
                      json::field("max_tokens", &OpenRouterReasoning::max_tokens),
                      json::field("exclude", &OpenRouterReasoning::exclude)};
  }
  friend bool operator==(const OpenRouterReasoning&, const OpenRouterReasoning&) = default;
};

// OpenAI's request with OpenRouter's own fields after it.
struct OpenRouterRequest : OpenAIRequest {
  std::optional<std::vector<std::string>> transforms;  // never set
  std::optional<std::string> route;                    // never set
  std::optional<OpenRouterReasoning> reasoning;
  static constexpr auto json_fields() {
    return std::tuple_cat(OpenAIRequest::json_fields(),
                          std::tuple{json::field("transforms", &OpenRouterRequest::transforms),
                                     json::field("route", &OpenRouterRequest::route),
                                     json::field("reasoning", &OpenRouterRequest::reasoning)});
  }
};

// The `reasoning` object of a request's thinking settings; none without them.
//   disabled             -> effort "none" (whatever the effort setting)
//   enabled, effort E    -> effort "low" / "medium" / "high" / "max"; no effort without E
//   a token budget       -> max_tokens (also when disabled)
//   exclusion from reply -> exclude true (absent otherwise)
std::optional<OpenRouterReasoning> openrouter_reasoning(const std::optional<ThinkingConfig>& thinking);

// The error of an unsuccessful reply, by the body's `code` when present, else by the status:
//   400 -> InvalidRequest   401 -> Authentication   404 -> ModelNotFound
//   429 -> RateLimited (no retry-after)
//   anything else: Other below HTTP status 500, Server(status) from 500 on (decided on the
//   status, not the code). A body that is no OpenRouterErrorResponse gives
//   Server(status, "Unknown error").
Error openrouter_error_from_reply(int status, std::string_view body);

// A whole reply body: OpenRouterResponse (undecodable: Error::Json) converted like OpenAI's, an
// absent model becoming the empty string.
Result<CompletionResponse> read_openrouter_reply(std::string_view body);

class OpenRouterProvider final : public Provider {
 public:
  // Default headers: "Authorization: Bearer <key>" (when a key is set), "Content-Type:
  // application/json", then the custom headers. Fails with Configuration ("Invalid API key
  // format", "Invalid header name: <n>", "Invalid header value for <n>") or Network (HTTP
  // client). A missing key is no error here: each call then fails.
  static Result<std::shared_ptr<OpenRouterProvider>> create(ProviderConfig config);

  // The wire record of a request, `stream` false; stream_options follows the request's own flag.
  static OpenRouterRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "openrouter"; }
  // Without a key: Configuration "API key is required", nothing sent.
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return true; }
  bool supports_streaming() const override { return true; }
  std::optional<std::string> default_model() const override { return "anthropic/claude-3.5-sonnet"; }

  const ProviderConfig& config() const { return config_; }
  const std::string& api_url() const { return api_url_; }

 private:
  OpenRouterProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::shared_ptr<io::HttpClient> client_;
  std::string api_url_;
};

}  // namespace ombrix
