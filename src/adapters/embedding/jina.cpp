/*
 * Answers chat requests from Jina services chosen by the model name: reader models fetch a page
 * through the reader host, ranking models rerank a "query\n---\ndocuments" input, and every other
 * model embeds the input. Embeddings and reranking are posted as JSON records to the API base,
 * while the reader is a plain GET. The constructor fixes both base URLs once. Streaming only
 * replays the finished answer.
 */
#include "adapters/embedding/jina.hpp"

#include <utility>

#include "adapters/embedding/chat_answers.hpp"
#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_frame.hpp"
#include "io/settings.hpp"
#include "io/utf8.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://api.jina.ai";
constexpr std::string_view kPublicReaderHost = "https://r.jina.ai";

Error jina_error(int status, std::string_view body) { return service_error("Jina AI API error ", status, body); }

// This matches "jina-reader" exactly or any name starting with "reader". `complete` checks it
// before the ranking test, so a reader name containing "rerank" still reads.
bool is_reader_model(std::string_view model) { return model == "jina-reader" || model.starts_with("reader"); }

// This is a substring match anywhere in the name, so "jina-reranker-v2" and "jina-colbert-v2" both
// rank.
bool is_ranking_model(std::string_view model) {
  return model.find("rerank") != std::string_view::npos || model.find("colbert") != std::string_view::npos;
}

}  // namespace

Result<std::shared_ptr<JinaProvider>> JinaProvider::create(ProviderConfig config) {
  auto client = make_service_client(config, "Bearer ");
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<JinaProvider>(new JinaProvider(std::move(config), std::move(*client)));
}

Result<std::shared_ptr<JinaProvider>> JinaProvider::from_env() {
  return create(ProviderConfig::from_env("JINA_API_KEY"));
}

// A base URL in the settings is used whole, with no "/v1" appended, for embeddings and reranking
// only. The reader base never follows it and always comes from the "jina_reader" service setting.
JinaProvider::JinaProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      api_base_(config_.base_url ? *config_.base_url : io::service_base_url("jina", kPublicHost) + "/v1"),
      reader_base_(io::service_base_url("jina_reader", kPublicReaderHost)),
      client_(std::move(client)) {}

asio::awaitable<Result<std::vector<std::vector<float>>>> JinaProvider::embed(std::string model,
                                                                            std::vector<std::string> texts) {
  JinaEmbedRequest wire{std::move(model), std::move(texts), std::nullopt};
  auto reply = co_await post_record<JinaEmbedResponse>(client_, api_base_ + "/embeddings", jina_error, std::move(wire));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return embedding_vectors(std::move(*reply));
}

asio::awaitable<Result<std::vector<JinaRerankResult>>> JinaProvider::rerank(std::string model, std::string query,
                                                                          std::vector<std::string> documents,
                                                                          std::optional<std::size_t> top_n) {
  // `embed_or_rank` always passes `top_n` as none, so a chat answer lists every result the service
  // returns.
  JinaRerankRequest wire{std::move(model), std::move(query), std::move(documents), top_n, true};
  auto reply = co_await post_record<JinaRerankResponse>(client_, api_base_ + "/rerank", jina_error, std::move(wire));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return std::move(reply->results);
}

asio::awaitable<Result<std::string>> JinaProvider::read_url(std::string target) {
  // The caller's text is one path segment: it cannot add a path, a query or another host.
  auto url = checked_endpoint(reader_base_ + "/" + path_segment(target));
  if (!url) co_return std::unexpected(std::move(url).error());
  auto reply = co_await client_->send(io::HttpRequest("GET", *url));
  if (!reply) co_return std::unexpected(send_error(reply.error(), *url));
  // A non-2xx reply becomes a Server error carrying the reader prefix and the raw body. A
  // transport failure is reported earlier by `send_error` along with the URL.
  if (!is_success(reply->status)) {
    co_return std::unexpected(service_error("Jina Reader API error ", reply->status, reply->body));
  }
  // The page body is sanitized to UTF-8 before it becomes the answer text.
  co_return io::sanitize_utf8(reply->body);
}

asio::awaitable<Result<CompletionResponse>> JinaProvider::complete(CompletionRequest request) {
  auto input = last_user_text(request);
  if (!input) co_return std::unexpected(std::move(input).error());
  // `model` is a reference into the request. Each branch moves it out exactly once, and `ranks` is
  // computed before the move.
  std::string& model = request.model;
  if (is_reader_model(model)) {
    auto text = co_await read_url(std::move(*input));
    if (!text) co_return std::unexpected(std::move(text).error());
    co_return text_answer(std::move(model), std::move(*text));
  }
  const bool ranks = is_ranking_model(model);
  co_return co_await embed_or_rank(*this, std::move(model), std::move(*input), ranks,
                                   [](const JinaRerankResult& r) -> std::string_view {
                                     return r.document && r.document->text ? std::string_view(*r.document->text)
                                                                           : std::string_view{};
                                   });
}

asio::awaitable<Result<StreamPtr>> JinaProvider::complete_stream(CompletionRequest request) {
  // The whole answer is computed before any event is produced. A failure is therefore returned by
  // `complete_stream` itself and never appears as a stream event.
  co_return replayed_answer(co_await complete(std::move(request)));
}

}  // namespace ombrix
