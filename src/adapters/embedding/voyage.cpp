/*
 * Sends Voyage's embedding and reranking requests and answers chat requests with them. create
 * builds an HTTP client with bearer authorization from the settings, and the private constructor
 * fixes the API base once. embed and rerank each post one request record to that base and unwrap
 * the reply, and voyage_error turns every non-2xx reply into an error. complete picks one of the
 * two services by the model name and hands the last user text to embed_or_rank, while
 * complete_stream reuses complete.
 */
#include "adapters/embedding/voyage.hpp"

#include <utility>

#include "adapters/embedding/chat_answers.hpp"
#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_frame.hpp"
#include "io/settings.hpp"

namespace ombrix {

namespace {

// Fallback handed to service_base_url; "/v1" is appended only to this path, never to a configured
// base URL.
constexpr std::string_view kPublicHost = "https://api.voyageai.com";

Error voyage_error(int status, std::string_view body) { return service_error("Voyage AI API error ", status, body); }

}  // namespace

Result<std::shared_ptr<VoyageProvider>> VoyageProvider::create(ProviderConfig config) {
  auto client = make_service_client(config, "Bearer ");
  if (!client) return std::unexpected(client.error());
  // The constructor is private, so the pointer is built with new: std::make_shared cannot reach
  // it.
  return std::shared_ptr<VoyageProvider>(new VoyageProvider(std::move(config), std::move(*client)));
}

VoyageProvider::VoyageProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      api_base_(config_.base_url ? *config_.base_url : io::service_base_url("voyage", kPublicHost) + "/v1"),
      client_(std::move(client)) {}

asio::awaitable<Result<std::vector<std::vector<float>>>> VoyageProvider::embed(std::string model,
                                                                              std::vector<std::string> texts) {
  // input_type stays empty and truncation is sent as true.
  VoyageEmbedRequest wire{std::move(model), std::move(texts), std::nullopt, true};
  auto reply = co_await post_record<VoyageEmbedResponse>(client_, api_base_ + "/embeddings", voyage_error, std::move(wire));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return embedding_vectors(std::move(*reply));
}

asio::awaitable<Result<std::vector<VoyageRerankResult>>> VoyageProvider::rerank(std::string model, std::string query,
                                                                              std::vector<std::string> documents,
                                                                              std::optional<std::size_t> top_k) {
  // return_documents is true so that each result carries its text, which the lambda in complete
  // reads.
  VoyageRerankRequest wire{std::move(model), std::move(query), std::move(documents), top_k, true};
  auto reply = co_await post_record<VoyageRerankResponse>(client_, api_base_ + "/rerank", voyage_error, std::move(wire));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return std::move(reply->data);
}

asio::awaitable<Result<CompletionResponse>> VoyageProvider::complete(CompletionRequest request) {
  auto input = last_user_text(request);
  if (!input) co_return std::unexpected(std::move(input).error());
  // For example "rerank-2" ranks, while "voyage-3" embeds.
  const bool ranks = request.model.starts_with("rerank");
  co_return co_await embed_or_rank(*this, std::move(request.model), std::move(*input), ranks,
                                   [](const VoyageRerankResult& r) -> std::string_view {
                                     return r.document ? std::string_view(*r.document) : std::string_view{};
                                   });
}

asio::awaitable<Result<StreamPtr>> VoyageProvider::complete_stream(CompletionRequest request) {
  // Nothing is streamed from the service: the whole answer from complete is awaited first and then
  // handed to replayed_answer.
  co_return replayed_answer(co_await complete(std::move(request)));
}

}  // namespace ombrix
