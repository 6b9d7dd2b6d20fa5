// The chat and embedding provider contracts.
//
// Providers are shared by std::shared_ptr and called concurrently from the runtime's threads;
// implementations keep no per-call state in members. Asynchronous operations are coroutines;
// the caller keeps its shared_ptr alive until the awaited operation completes.
//
//   class MyProvider final : public Provider {
//    public:
//     std::string_view name() const override { return "mine"; }
//     asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest req) override;
//     asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest req) override;
//     bool supports_tools() const override { return true; }
//     bool supports_vision() const override { return false; }
//     bool supports_streaming() const override { return true; }
//   };
//
// Everything else has a default: token counting and the batch operations fail with
// Error::Other "Token counting not supported by <name> provider" /
// "Batch processing not supported by <name> provider"; the queries answer none / false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedding.hpp"
#include "core/error.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "io/asio.hpp"

namespace ombrix {

// The items of a streamed reply. Await next() until it gives std::nullopt (the end). An item is
// a chunk or an error; after an error the producer may still give further items or the end.
// Destroying the stream ends the underlying transfer.
class ChunkStream {
 public:
  virtual ~ChunkStream() = default;
  virtual asio::awaitable<std::optional<Result<StreamChunk>>> next() = 0;
  // The next item if it is at hand without waiting (parsed from bytes already received); none
  // says nothing about the end. A consumer takes a received piece's items in one go this way,
  // then awaits next() again.
  virtual std::optional<Result<StreamChunk>> next_ready() { return std::nullopt; }
  // The consumer has gone: end the transfer behind the stream now, so that a pending or later
  // next() completes (with an error item or the end) instead of waiting for the service's next
  // byte. Callable from any thread, also while next() runs on another; a stream without a
  // transfer has nothing to end.
  virtual void cancel() {}
};
using StreamPtr = std::unique_ptr<ChunkStream>;

// A stream over items known in advance (replayed in order, then the end).
StreamPtr make_stream(std::vector<Result<StreamChunk>> items);

class Provider {
 public:
  virtual ~Provider() = default;

  // The operations in the contract's order.
  virtual std::string_view name() const = 0;
  virtual asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) = 0;
  // Opening the stream may fail before the first item.
  virtual asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) = 0;
  virtual bool supports_tools() const = 0;
  virtual bool supports_vision() const = 0;
  virtual bool supports_streaming() const = 0;
  virtual std::optional<std::vector<std::string>> supported_models() const;
  virtual std::optional<std::string> default_model() const;
  virtual asio::awaitable<Result<TokenCountResult>> count_tokens(TokenCountRequest request);
  virtual bool supports_token_counting() const;
  virtual asio::awaitable<Result<BatchJob>> create_batch(std::vector<BatchRequest> requests);
  virtual asio::awaitable<Result<BatchJob>> get_batch(std::string batch_id);
  virtual asio::awaitable<Result<std::vector<BatchResult>>> get_batch_results(std::string batch_id);
  virtual asio::awaitable<Result<BatchJob>> cancel_batch(std::string batch_id);
  virtual asio::awaitable<Result<std::vector<BatchJob>>> list_batches(std::optional<std::uint32_t> limit);
  virtual bool supports_batch() const;

 protected:
  // The default failures, for implementations that answer some cases and defer others.
  Error token_counting_unsupported() const;
  Error batch_unsupported() const;
};

class EmbeddingProvider {
 public:
  virtual ~EmbeddingProvider() = default;

  virtual std::string_view name() const = 0;
  virtual asio::awaitable<Result<EmbeddingResponse>> embed(EmbeddingRequest request) = 0;
  virtual std::optional<std::size_t> embedding_dimensions(std::string_view model) const = 0;
  virtual std::string default_embedding_model() const = 0;
  // The most input texts one request may carry.
  virtual std::size_t max_batch_size() const = 0;
  // Whether a requested vector length is honoured for the model; false unless overridden.
  virtual bool supports_dimensions(std::string_view model) const;
  virtual std::vector<std::string> supported_embedding_models() const = 0;
};

using ProviderPtr = std::shared_ptr<Provider>;
using EmbeddingProviderPtr = std::shared_ptr<EmbeddingProvider>;

}  // namespace ombrix
