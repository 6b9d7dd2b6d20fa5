// The IBM watsonx adapter: the text-generation API, which takes one prompt text. The conversation
// is flattened into a tagged chat prompt ("<|system|>", "<|user|>", "<|assistant|>") and sent with
// the caller's project id; the generated text, its token counts and stop reason come back whole or
// as "data:" lines.
//
//   auto watsonx = WatsonxProvider::create("key", "project-id");   // no network traffic
//
// Addresses: the settings' base URL (WATSONX_URL; trailing "/" dropped) else
// "https://us-south.ml.cloud.ibm.com" (setting OMBRIX_WATSONX_BASE_URL), followed by
// "/ml/v1/text/generation" or "/ml/v1/text/generation_stream", with "?version=2024-05-31".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "adapters/chat/text_events.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "json/reader.hpp"

namespace ombrix {

namespace io {
class HttpClient;
}

// ---------------------------------------------------------------------------------------------
// Request records.

struct WatsonxParameters {
  std::optional<std::uint32_t> max_new_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::string> decoding_method;  // "sample" above 0, else "greedy"
  std::optional<std::vector<std::string>> stop_sequences;
  static constexpr auto json_fields() {
    return std::tuple{json::field("max_new_tokens", &WatsonxParameters::max_new_tokens),
                      json::field("temperature", &WatsonxParameters::temperature),
                      json::field("top_p", &WatsonxParameters::top_p),
                      json::field("decoding_method", &WatsonxParameters::decoding_method),
                      json::field("stop_sequences", &WatsonxParameters::stop_sequences)};
  }
};

struct WatsonxRequest {
  std::string model_id;
  std::string input;
  std::string project_id;
  WatsonxParameters parameters;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model_id", &WatsonxRequest::model_id), json::field("input", &WatsonxRequest::input),
                      json::field("project_id", &WatsonxRequest::project_id),
                      json::field("parameters", &WatsonxRequest::parameters)};
  }
};

// ---------------------------------------------------------------------------------------------
// Reply records (unknown keys skipped).

struct WatsonxResult {
  std::string generated_text;
  std::optional<std::uint32_t> generated_token_count;
  std::optional<std::uint32_t> input_token_count;
  std::optional<std::string> stop_reason;
  static constexpr std::string_view json_name = "WatsonxResult";
  static constexpr auto json_fields() {
    return std::tuple{json::field("generated_text", &WatsonxResult::generated_text),
                      json::field("generated_token_count", &WatsonxResult::generated_token_count),
                      json::field("input_token_count", &WatsonxResult::input_token_count),
                      json::field("stop_reason", &WatsonxResult::stop_reason)};
  }
};

struct WatsonxResponse {
  std::string model_id;
  std::vector<WatsonxResult> results;
  static constexpr std::string_view json_name = "WatsonxResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("model_id", &WatsonxResponse::model_id),
                      json::field("results", &WatsonxResponse::results)};
  }
};

struct WatsonxError {
  std::string message;
  static constexpr std::string_view json_name = "WatsonxError";
  static constexpr auto json_fields() { return std::tuple{json::field("message", &WatsonxError::message)}; }
};

struct WatsonxErrorResponse {
  std::vector<WatsonxError> errors;
  static constexpr std::string_view json_name = "WatsonxErrorResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("errors", &WatsonxErrorResponse::errors)}; }
};

struct WatsonxStreamResult {
  std::string generated_text;
  static constexpr std::string_view json_name = "WatsonxStreamResult";
  static constexpr auto json_fields() {
    return std::tuple{json::field("generated_text", &WatsonxStreamResult::generated_text)};
  }
};

struct WatsonxStreamChunk {
  std::vector<WatsonxStreamResult> results;
  static constexpr std::string_view json_name = "WatsonxStreamChunk";
  static constexpr auto json_fields() { return std::tuple{json::field("results", &WatsonxStreamChunk::results)}; }
};

// The first result's text; "" without a result.
std::string watsonx_stream_text(WatsonxStreamChunk& event);
// A payload that is the service's error report ({"errors":[{"message":...}]}) as a Stream error.
std::optional<Error> watsonx_stream_error(std::string_view payload);
// "data:" lines, each a WatsonxStreamChunk; "[DONE]" is MessageStop.
using WatsonxStreamParser =
    LineStreamParser<TextEvents<WatsonxStreamChunk, watsonx_stream_text, watsonx_stream_error>>;

// First result only: its text as one Text block (none when empty), "max_tokens" as MaxTokens
// (anything else EndTurn), its token counts (0 when absent); the id is the reply's model id.
CompletionResponse convert_watsonx_response(WatsonxResponse reply);

// The first error's message, "Unknown error" without one; kinds by status (a body that is no
// error record: Server "HTTP <status> <reason>: <body>").
Error watsonx_error_from_reply(int status, std::string_view body);

class WatsonxProvider final : public Provider {
 public:
  // Default settings with `api_key`: "Authorization: Bearer <key>", JSON content type, 120 s.
  // Fails with Configuration "Invalid API key format" or Network (HTTP client).
  static Result<std::shared_ptr<WatsonxProvider>> create(std::string api_key, std::string project_id);
  // WATSONX_API_KEY (optional), WATSONX_PROJECT_ID (required), WATSONX_URL (optional base URL).
  static Result<std::shared_ptr<WatsonxProvider>> from_env();
  // The settings' key and base URL (when set) are used; nothing else of them is sent.
  static Result<std::shared_ptr<WatsonxProvider>> create(ProviderConfig config, std::string project_id);

  // The prompt: "<|system|>\n<system>\n" when set, "<tag>\n<text>\n" per message (its Text and
  // TextCached blocks joined), then "<|assistant|>\n".
  WatsonxRequest convert_request(const CompletionRequest& request) const;

  std::string_view name() const override { return "watsonx"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return false; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::string> default_model() const override { return "ibm/granite-13b-chat-v2"; }

  const ProviderConfig& config() const { return config_; }
  const std::string& generation_url() const { return generation_url_; }
  const std::string& stream_url() const { return stream_url_; }

 private:
  WatsonxProvider(ProviderConfig config, std::string project_id, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::string project_id_;
  std::string generation_url_;
  std::string stream_url_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
