// Scripted providers for the client and retry tests: they answer from a queue of results and
// record what they were asked.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/builder.hpp"
#include "client/client.hpp"
#include "core/media_provider.hpp"
#include "core/provider.hpp"
#include "io/runtime.hpp"

namespace ombrix::testing {

// A chat provider. Each operation takes the next scripted result of its kind; with none left,
// `complete` answers a response whose id is the provider's name and whose model is the model it
// received, `complete_stream` a one-chunk stream and `count_tokens` the contract's default.
class ScriptedProvider : public Provider {
 public:
  explicit ScriptedProvider(std::string name) : name_(std::move(name)) {}

  std::vector<Result<CompletionResponse>> completions;
  std::vector<Result<StreamPtr>> streams;
  std::vector<Result<TokenCountResult>> token_counts;

  std::string_view name() const override { return name_; }

  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override {
    record("complete", request.model);
    if (auto next = take(completions)) co_return std::move(*next);
    CompletionResponse response;
    response.id = name_;
    response.model = request.model;
    co_return response;
  }

  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override {
    record("complete_stream", request.model);
    if (auto next = take(streams)) co_return std::move(*next);
    co_return make_stream({StreamChunk::text_delta(request.model)});
  }

  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  bool supports_token_counting() const override { return !token_counts.empty(); }

  asio::awaitable<Result<TokenCountResult>> count_tokens(TokenCountRequest request) override {
    record("count_tokens", request.model);
    if (auto next = take(token_counts)) co_return std::move(*next);
    co_return std::unexpected(token_counting_unsupported());
  }

  asio::awaitable<Result<BatchJob>> create_batch(std::vector<BatchRequest> requests) override {
    for (const auto& r : requests) record("create_batch", r.request.model);
    co_return std::unexpected(Error::server(503, "batch"));
  }

  asio::awaitable<Result<BatchJob>> get_batch(std::string id) override {
    record("get_batch", id);
    co_return std::unexpected(Error::server(503, "batch"));
  }

  // (operation, model or id) in call order.
  std::vector<std::pair<std::string, std::string>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t call_count() const { return calls().size(); }

 private:
  template <class T>
  std::optional<T> take(std::vector<T>& queue) {
    std::lock_guard lock(mutex_);
    if (queue.empty()) return std::nullopt;
    T next = std::move(queue.front());
    queue.erase(queue.begin());
    return next;
  }
  void record(std::string op, std::string model) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(std::move(op), std::move(model));
  }

  std::string name_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

// Embedding and ranking providers that echo the model they received.
class EchoEmbedding : public EmbeddingProvider {
 public:
  std::string_view name() const override { return "echo"; }
  asio::awaitable<Result<EmbeddingResponse>> embed(EmbeddingRequest request) override {
    EmbeddingResponse response;
    response.model = request.model;
    co_return response;
  }
  std::optional<std::size_t> embedding_dimensions(std::string_view) const override { return 3; }
  std::string default_embedding_model() const override { return "e"; }
  std::size_t max_batch_size() const override { return 8; }
  std::vector<std::string> supported_embedding_models() const override { return {"e"}; }
};

class EchoRanking : public RankingProvider {
 public:
  std::string_view name() const override { return "echo"; }
  asio::awaitable<Result<RankingResponse>> rank(RankingRequest request) override {
    RankingResponse response;
    response.model = request.model;
    co_return response;
  }
};

class EchoVideo : public VideoProvider {
 public:
  std::string_view name() const override { return "echo"; }
  asio::awaitable<Result<VideoGenerationResponse>> generate_video(VideoGenerationRequest request) override {
    VideoGenerationResponse response;
    response.task_id = request.model;
    co_return response;
  }
  asio::awaitable<Result<VideoJobStatus>> get_video_status(std::string task_id) override {
    co_return VideoJobStatus{VideoJobStatus::Failed{task_id, {}}};
  }
};

inline std::vector<Message> hello() { return {Message::user("hello")}; }

// Runs the builder's asynchronous build to completion.
inline Result<OmbrixClient> build_now(ClientBuilder builder) { return io::block_on(std::move(builder).build()); }

}  // namespace ombrix::testing
