// The OpenAI adapter: chat completions (whole and streamed) and text embeddings.
//
//   auto provider = OpenAIProvider::create(ProviderConfig::with_key(key));   // no network traffic
//   if (!provider) return std::unexpected(provider.error());
//   client_builder.register_chat("openai", *provider).register_embedding("openai", *provider);
//
// Requests go to the settings' base URL verbatim when one is set (embeddings: the same URL with
// "/chat/completions" replaced by "/embeddings"), otherwise to the service host (setting
// OMBRIX_OPENAI_BASE_URL, default https://api.openai.com) + "/v1/chat/completions" or
// "/v1/embeddings". The dialect pieces other adapters reuse live in openai_dialect.hpp.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/openai/openai_dialect.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "io/http.hpp"

namespace ombrix {

// o1, o3-mini, O4-MINI, gpt-5, gpt-5.2-pro...: the first character "o" followed by a digit, or a
// "gpt-5" prefix without "image" or "sora" anywhere; compared lower-cased.
bool is_openai_reasoning_model(std::string_view model);
// "none" (thinking disabled), "medium" (enabled without budget or 2048..6144), "low" (below
// 2048), "high" (above 6144); none without thinking settings. The effort setting is not read.
std::optional<std::string> openai_reasoning_effort(const std::optional<ThinkingConfig>& thinking);

// Embedding wire records.
struct OpenAIEmbeddingRequest {
  std::string model;
  std::variant<std::string, std::vector<std::string>> input;  // one text as a string
  std::optional<std::size_t> dimensions;
  std::optional<std::string> encoding_format;  // "float" or "base64"
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &OpenAIEmbeddingRequest::model),
                      json::field("input", &OpenAIEmbeddingRequest::input),
                      json::field("dimensions", &OpenAIEmbeddingRequest::dimensions),
                      json::field("encoding_format", &OpenAIEmbeddingRequest::encoding_format)};
  }
};

struct OpenAIEmbeddingData {
  std::uint64_t index = 0;
  // A list of numbers, or the little-endian 32-bit floats in Base64 when that encoding was asked.
  std::variant<std::vector<float>, std::string> embedding;
  static constexpr std::string_view json_name = "OpenAIEmbeddingData";
  static constexpr auto json_fields() {
    return std::tuple{json::field("index", &OpenAIEmbeddingData::index),
                      json::field("embedding", &OpenAIEmbeddingData::embedding)};
  }
};

struct OpenAIEmbeddingUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t total_tokens = 0;
  static constexpr std::string_view json_name = "OpenAIEmbeddingUsage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("prompt_tokens", &OpenAIEmbeddingUsage::prompt_tokens),
                      json::field("total_tokens", &OpenAIEmbeddingUsage::total_tokens)};
  }
};

struct OpenAIEmbeddingResponse {
  std::string model;
  std::vector<OpenAIEmbeddingData> data;
  OpenAIEmbeddingUsage usage;
  static constexpr std::string_view json_name = "OpenAIEmbeddingResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &OpenAIEmbeddingResponse::model),
                      json::field("data", &OpenAIEmbeddingResponse::data),
                      json::field("usage", &OpenAIEmbeddingResponse::usage)};
  }
};

// The core response of an embedding reply, in the reply's order. Base64 vectors are decoded;
// a malformed one, or one whose byte count is no multiple of 4, is an Error::Json.
Result<EmbeddingResponse> convert_embedding_response(OpenAIEmbeddingResponse reply);

class OpenAIProvider final : public Provider, public EmbeddingProvider {
 public:
  // Default headers: "Authorization: Bearer <key>" (when a key is set), "OpenAI-Organization"
  // (when set), "Content-Type: application/json", then the custom headers, each replacing an
  // earlier one of its name. Fails with Configuration ("Invalid API key format", "Invalid
  // organization ID", "Invalid header name: <n>", "Invalid header value for <n>") or Network
  // (HTTP client). A missing key is no error here: each call then fails.
  static Result<std::shared_ptr<OpenAIProvider>> create(ProviderConfig config);

  // The wire record of a request, `stream` false. Reasoning models get max_completion_tokens and
  // reasoning_effort and lose max_tokens, temperature, top_p, tools and response_format.
  static OpenAIRequest convert_request(const CompletionRequest& request);

  // Both contracts answer "openai".
  std::string_view name() const override { return "openai"; }

  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return true; }
  bool supports_streaming() const override { return true; }
  std::optional<std::vector<std::string>> supported_models() const override;
  std::optional<std::string> default_model() const override { return "gpt-5.2"; }

  asio::awaitable<Result<EmbeddingResponse>> embed(EmbeddingRequest request) override;
  std::optional<std::size_t> embedding_dimensions(std::string_view model) const override;
  std::string default_embedding_model() const override { return "text-embedding-3-small"; }
  std::size_t max_batch_size() const override { return 2048; }
  bool supports_dimensions(std::string_view model) const override;
  std::vector<std::string> supported_embedding_models() const override;

  const ProviderConfig& config() const { return config_; }
  const std::string& chat_url() const { return chat_url_; }
  const std::string& embeddings_url() const { return embeddings_url_; }

 private:
  OpenAIProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::shared_ptr<io::HttpClient> client_;
  std::string chat_url_;
  std::string embeddings_url_;
};

}  // namespace ombrix
