// The Jina adapter: Jina's embeddings, reranking and URL reader behind the chat contract.
//
//   auto jina = JinaProvider::create(ProviderConfig::with_key(key));   // no network traffic
//
// The model picks the service: "jina-reader" or any model beginning with "reader" reads the URL
// given as the input; a model containing "rerank" or "colbert" ranks when the input is
// "query\n---\ndocument lines"; anything else embeds the input (chat_answers.hpp has the answers).
//
// Addresses: the settings' base URL when set, else "https://api.jina.ai" (setting
// OMBRIX_JINA_BASE_URL) followed by "/v1"; then "/embeddings" or "/rerank". The reader is
// "https://r.jina.ai" (setting OMBRIX_JINA_READER_BASE_URL), "/" and the input percent-encoded.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "adapters/embedding/chat_answers.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "io/http.hpp"
#include "json/reader.hpp"

namespace ombrix {

struct JinaEmbedRequest {
  std::string model;
  std::vector<std::string> input;
  std::optional<std::string> embedding_type;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &JinaEmbedRequest::model), json::field("input", &JinaEmbedRequest::input),
                      json::field("embedding_type", &JinaEmbedRequest::embedding_type)};
  }
};

struct JinaEmbeddingNames {
  static constexpr std::string_view entry = "JinaEmbedding";
  static constexpr std::string_view reply = "JinaEmbedResponse";
};
using JinaEmbedResponse = EmbeddingReply<JinaEmbeddingNames>;

struct JinaRerankRequest {
  std::string model;
  std::string query;
  std::vector<std::string> documents;
  std::optional<std::size_t> top_n;
  std::optional<bool> return_documents;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &JinaRerankRequest::model), json::field("query", &JinaRerankRequest::query),
                      json::field("documents", &JinaRerankRequest::documents),
                      json::field("top_n", &JinaRerankRequest::top_n),
                      json::field("return_documents", &JinaRerankRequest::return_documents)};
  }
};

struct JinaDocument {
  std::optional<std::string> text;
  static constexpr std::string_view json_name = "JinaDocument";
  static constexpr auto json_fields() { return std::tuple{json::field("text", &JinaDocument::text)}; }
  friend bool operator==(const JinaDocument&, const JinaDocument&) = default;
};

struct JinaRerankResult {
  std::size_t index = 0;
  double relevance_score = 0;
  std::optional<JinaDocument> document;
  static constexpr std::string_view json_name = "JinaRerankResult";
  static constexpr auto json_fields() {
    return std::tuple{json::field("index", &JinaRerankResult::index),
                      json::field("relevance_score", &JinaRerankResult::relevance_score),
                      json::field("document", &JinaRerankResult::document)};
  }
  friend bool operator==(const JinaRerankResult&, const JinaRerankResult&) = default;
};

struct JinaRerankResponse {
  std::vector<JinaRerankResult> results;
  static constexpr std::string_view json_name = "JinaRerankResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("results", &JinaRerankResponse::results)}; }
};

class JinaProvider final : public Provider {
 public:
  // Default headers "Authorization: Bearer <key>" (when a key is set) and "Content-Type:
  // application/json", the reader's GET included; the organization and custom headers are not
  // sent. Fails with Configuration "Invalid API key format" or Network (HTTP client).
  static Result<std::shared_ptr<JinaProvider>> create(ProviderConfig config);
  // Default settings with the key from JINA_API_KEY (none when it is unset).
  static Result<std::shared_ptr<JinaProvider>> from_env();

  // One embedding per entry of the reply, in order.
  asio::awaitable<Result<std::vector<std::vector<float>>>> embed(std::string model, std::vector<std::string> texts);
  // The results in the reply's order, documents returned.
  asio::awaitable<Result<std::vector<JinaRerankResult>>> rerank(std::string model, std::string query,
                                                                std::vector<std::string> documents,
                                                                std::optional<std::size_t> top_n);
  // The reader's reply to `target` (a URL), as text.
  asio::awaitable<Result<std::string>> read_url(std::string target);

  std::string_view name() const override { return "jina"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  // The finished answer replayed: ContentBlockStart 0, the text, MessageStop.
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }

  const ProviderConfig& config() const { return config_; }
  const std::string& api_base() const { return api_base_; }
  const std::string& reader_base() const { return reader_base_; }

 private:
  JinaProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::string api_base_;
  std::string reader_base_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
