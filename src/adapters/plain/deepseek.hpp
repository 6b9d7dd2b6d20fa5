// The DeepSeek adapter: the plain OpenAI dialect (plain_dialect.hpp) with the model's reasoning
// beside the answer, a thinking switch in the request, and prompt-cache counts in the usage.
//
//   auto deepseek = DeepSeekProvider::create(ProviderConfig::with_key(key));   // no network traffic
//
// Thinking enabled always asks for "deepseek-reasoner"; otherwise both DeepSeek model ids are sent
// as "deepseek-chat" and any other id as it is. The reasoning text becomes a Thinking block (or
// delta) ahead of the answer text.
//
// Address: the settings' base URL, whole, when set; else "https://api.deepseek.com" (setting
// OMBRIX_DEEPSEEK_BASE_URL) followed by "/chat/completions".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "adapters/plain/plain_dialect.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "io/http.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Request records.

using DSMessage = PlainMessage;
using DSResponseFormat = OpenAIResponseFormat;
using DSJsonSchema = OpenAIJsonSchema;

struct DSRequest : PlainRequest {
  std::optional<bool> enable_thinking;
  static constexpr auto json_fields() {
    return std::tuple_cat(PlainRequest::json_fields(),
                          std::tuple{json::field("enable_thinking", &DSRequest::enable_thinking)});
  }
};

// ---------------------------------------------------------------------------------------------
// Reply records (read strictly; unknown keys skipped).

struct DSUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::optional<std::uint32_t> prompt_cache_hit_tokens;
  std::optional<std::uint32_t> prompt_cache_miss_tokens;
  static constexpr std::string_view json_name = "DSUsage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("prompt_tokens", &DSUsage::prompt_tokens),
                      json::field("completion_tokens", &DSUsage::completion_tokens),
                      json::field("prompt_cache_hit_tokens", &DSUsage::prompt_cache_hit_tokens),
                      json::field("prompt_cache_miss_tokens", &DSUsage::prompt_cache_miss_tokens)};
  }
};

struct DSResponseMessage {
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  static constexpr std::string_view json_name = "DSResponseMessage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("content", &DSResponseMessage::content),
                      json::field("reasoning_content", &DSResponseMessage::reasoning_content)};
  }
};

struct DSChoice {
  DSResponseMessage message;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "DSChoice";
  static constexpr auto json_fields() {
    return std::tuple{json::field("message", &DSChoice::message), json::field("finish_reason", &DSChoice::finish_reason)};
  }
};

struct DSResponse {
  std::string id;
  std::string model;
  std::vector<DSChoice> choices;
  std::optional<DSUsage> usage;
  static constexpr std::string_view json_name = "DSResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &DSResponse::id), json::field("model", &DSResponse::model),
                      json::field("choices", &DSResponse::choices), json::field("usage", &DSResponse::usage)};
  }
};

// The reasoning and answer pieces of one streamed event.
using DSDelta = DSResponseMessage;

struct DSStreamChoice {
  std::optional<DSDelta> delta;
  static constexpr std::string_view json_name = "DSStreamChoice";
  static constexpr auto json_fields() { return std::tuple{json::field("delta", &DSStreamChoice::delta)}; }
};

struct DSStreamChunk {
  std::vector<DSStreamChoice> choices;
  static constexpr std::string_view json_name = "DSStreamChunk";
  static constexpr auto json_fields() { return std::tuple{json::field("choices", &DSStreamChunk::choices)}; }
};

using DSError = PlainError;
using DSErrorResponse = PlainErrorResponse;

// First choice only: a Thinking block for a non-empty reasoning text, then a Text block for a
// non-empty answer; stop reason by plain_stop_reason ("tool_calls" is ToolUse); usage with the
// cache hits as cache reads and the misses as cache creation (0 when absent).
CompletionResponse convert_deepseek_response(DSResponse reply);

class DeepSeekProvider final : public Provider {
 public:
  // Default headers "Authorization: Bearer <key>" (when a key is set) and "Content-Type:
  // application/json"; the settings' organization and custom headers are not sent. Fails with
  // Configuration "Invalid API key format" or Network (HTTP client). A missing key is no error,
  // here or later: requests then go out without credentials.
  static Result<std::shared_ptr<DeepSeekProvider>> create(ProviderConfig config);
  // Default settings with the key from DEEPSEEK_API_KEY (none when it is unset).
  static Result<std::shared_ptr<DeepSeekProvider>> from_env();

  // The wire record, `stream` false (see the top of this file for the model).
  static DSRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "deepseek"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  // Tools are answered yes although requests never carry them.
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::string> default_model() const override { return "deepseek-chat"; }

  const ProviderConfig& config() const { return config_; }
  const std::string& api_url() const { return api_url_; }

 private:
  DeepSeekProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::string api_url_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
