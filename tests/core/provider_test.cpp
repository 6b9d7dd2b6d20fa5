/*
 * Tests the default behaviour of the Provider and EmbeddingProvider bases through minimal
 * subclasses that implement only the required overrides. A small run helper drives each coroutine
 * to completion on its own io_context, so the tests can call the awaitable methods synchronously.
 * Inherited token-counting and batch operations must fail with a message built from the provider's
 * own name. The subclass's complete and complete_stream results must pass through unchanged,
 * including an error item in the middle of a stream.
 */
#include <gtest/gtest.h>

#include "core/provider.hpp"

using namespace ombrix;

namespace {

// Returns a fixed completion that echoes the request's model, and a stream of two chunks followed
// by a stream error, so the stream's end after an error can be checked.
class MinimalProvider final : public Provider {
 public:
  explicit MinimalProvider(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override {
    co_return CompletionResponse{"id", request.model, {ContentBlock::text("ok")}, StopReason::EndTurn, {}};
  }
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest) override {
    co_return make_stream({StreamChunk::of(StreamEventType::MessageStart), StreamChunk::text_delta("a", 0),
                           std::unexpected(Error::stream("cut"))});
  }
  bool supports_tools() const override { return false; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }

 private:
  std::string name_;
};

class MinimalEmbedder final : public EmbeddingProvider {
 public:
  std::string_view name() const override { return "emb"; }
  asio::awaitable<Result<EmbeddingResponse>> embed(EmbeddingRequest) override { co_return EmbeddingResponse{}; }
  std::optional<std::size_t> embedding_dimensions(std::string_view) const override { return 3; }
  std::string default_embedding_model() const override { return "e"; }
  std::size_t max_batch_size() const override { return 1; }
  std::vector<std::string> supported_embedding_models() const override { return {"e"}; }
};

template <class T>
T run(asio::awaitable<T> task) {
  // The task is spawned detached and the context runs until it drains; out is filled only when the
  // task finishes, so the dereference below relies on the awaitable completing within io.run().
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); }, asio::detached);
  io.run();
  return std::move(*out);
}

}  // namespace

TEST(Provider, DefaultsFailWithTheProviderName) {
  auto p = std::make_shared<MinimalProvider>("groq");
  const std::string counting = "Token counting not supported by groq provider";
  const std::string batch = "Batch processing not supported by groq provider";

  // count_tokens is not overridden, so the base default runs; its error equals Error::other with
  // that text and prints as that text alone.
  auto tokens = run(p->count_tokens(TokenCountRequest("m", {Message::user("x")})));
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error(), Error::other(counting));
  EXPECT_EQ(tokens.error().to_string(), counting);

  std::vector<Result<BatchJob>> jobs;
  jobs.push_back(run(p->create_batch({})));
  jobs.push_back(run(p->create_batch({BatchRequest{"c", CompletionRequest("m", {})}})));
  jobs.push_back(run(p->get_batch("")));
  jobs.push_back(run(p->get_batch("b1")));
  jobs.push_back(run(p->cancel_batch("b1")));
  for (const auto& job : jobs) {
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error(), Error::other(batch));
  }
  EXPECT_EQ(run(p->get_batch_results("b1")).error(), Error::other(batch));
  // The limit makes no difference to the failure, whether it is absent, zero or positive.
  for (auto limit : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0}, std::optional<std::uint32_t>{5}}) {
    EXPECT_EQ(run(p->list_batches(limit)).error(), Error::other(batch));
  }

  EXPECT_FALSE(p->supports_token_counting());
  EXPECT_FALSE(p->supports_batch());
  EXPECT_FALSE(p->supported_models());
  EXPECT_FALSE(p->default_model());

  // The text follows the object's own name.
  auto custom = std::make_shared<MinimalProvider>("my-endpoint");
  EXPECT_EQ(run(custom->count_tokens({})).error().to_string(), "Token counting not supported by my-endpoint provider");
}

TEST(Provider, OwnOperationsAndStreams) {
  ProviderPtr p = std::make_shared<MinimalProvider>("t");
  auto reply = run(p->complete(CompletionRequest("model-x", {})));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->model, "model-x");

  auto stream = run(p->complete_stream(CompletionRequest("m", {})));
  ASSERT_TRUE(stream);
  StreamPtr s = std::move(*stream);
  std::vector<std::optional<Result<StreamChunk>>> items;
  // Four pulls: the three queued items, then an empty optional that marks the stream's end after
  // the error item.
  for (int i = 0; i < 4; ++i) items.push_back(run(s->next()));
  ASSERT_TRUE(items[0] && *items[0]);
  EXPECT_EQ((*items[0])->event_type, StreamEventType::MessageStart);
  EXPECT_EQ(**items[1], StreamChunk::text_delta("a", 0));
  ASSERT_TRUE(items[2]);
  EXPECT_EQ(items[2]->error(), Error::stream("cut"));
  EXPECT_FALSE(items[3]);
}

TEST(EmbeddingProvider, SupportsDimensionsDefaultsToFalse) {
  MinimalEmbedder e;
  // The base answer stays false whatever the model name, even though the subclass's
  // embedding_dimensions returns 3.
  EXPECT_FALSE(e.supports_dimensions("e"));
  EXPECT_FALSE(e.supports_dimensions(""));
}
