// The Voyage adapter: Voyage's embeddings and reranking behind the chat contract, answered as
// the Jina adapter answers (chat_answers.hpp).
//
//   auto voyage = VoyageProvider::create(ProviderConfig::with_key(key));   // no network traffic
//
// A model beginning with "rerank" ranks when the input is "query\n---\ndocument lines"; anything
// else embeds the input.
//
// Address: the settings' base URL when set, else "https://api.voyageai.com" (setting
// OMBRIX_VOYAGE_BASE_URL) followed by "/v1"; then "/embeddings" or "/rerank".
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

struct VoyageEmbedRequest {
  std::string model;
  std::vector<std::string> input;
  std::optional<std::string> input_type;
  std::optional<bool> truncation;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &VoyageEmbedRequest::model), json::field("input", &VoyageEmbedRequest::input),
                      json::field("input_type", &VoyageEmbedRequest::input_type),
                      json::field("truncation", &VoyageEmbedRequest::truncation)};
  }
};

struct VoyageEmbeddingNames {
  static constexpr std::string_view entry = "VoyageEmbedding";
  static constexpr std::string_view reply = "VoyageEmbedResponse";
};
using VoyageEmbedResponse = EmbeddingReply<VoyageEmbeddingNames>;

struct VoyageRerankRequest {
  std::string model;
  std::string query;
  std::vector<std::string> documents;
  std::optional<std::size_t> top_k;
  std::optional<bool> return_documents;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &VoyageRerankRequest::model),
                      json::field("query", &VoyageRerankRequest::query),
                      json::field("documents", &VoyageRerankRequest::documents),
                      json::field("top_k", &VoyageRerankRequest::top_k),
                      json::field("return_documents", &VoyageRerankRequest::return_documents)};
  }
};

struct VoyageRerankResult {
  std::size_t index = 0;
  double relevance_score = 0;
  std::optional<std::string> document;
  static constexpr std::string_view json_name = "VoyageRerankResult";
  static constexpr auto json_fields() {
    return std::tuple{json::field("index", &VoyageRerankResult::index),
                      json::field("relevance_score", &VoyageRerankResult::relevance_score),
                      json::field("document", &VoyageRerankResult::document)};
  }
  friend bool operator==(const VoyageRerankResult&, const VoyageRerankResult&) = default;
};

struct VoyageRerankResponse {
  std::vector<VoyageRerankResult> data;
  static constexpr std::string_view json_name = "VoyageRerankResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("data", &VoyageRerankResponse::data)}; }
};

class VoyageProvider final : public Provider {
 public:
  // Default headers "Authorization: Bearer <key>" (when a key is set) and "Content-Type:
  // application/json"; the organization and custom headers are not sent. Fails with
  // Configuration "Invalid API key format" or Network (HTTP client).
  static Result<std::shared_ptr<VoyageProvider>> create(ProviderConfig config);

  // One embedding per entry of the reply, in order; long inputs truncated by the service.
  asio::awaitable<Result<std::vector<std::vector<float>>>> embed(std::string model, std::vector<std::string> texts);
  // The results in the reply's order, documents returned.
  asio::awaitable<Result<std::vector<VoyageRerankResult>>> rerank(std::string model, std::string query,
                                                                  std::vector<std::string> documents,
                                                                  std::optional<std::size_t> top_k);

  std::string_view name() const override { return "voyage"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  // The finished answer replayed: ContentBlockStart 0, the text, MessageStop.
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }

  const ProviderConfig& config() const { return config_; }
  const std::string& api_base() const { return api_base_; }

 private:
  VoyageProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::string api_base_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
