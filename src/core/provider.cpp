/*
 * Supplies the default bodies of the Provider and EmbeddingProvider contracts and a stream that
 * replays a fixed list. make_stream wraps the list in ListStream, whose next() and next_ready()
 * share one cursor and move each item out once, then report the end. The token-counting and batch
 * defaults fail with an Other error built from name(). The capability queries answer false and the
 * model queries answer none.
 */
#include "core/provider.hpp"

namespace ombrix {
namespace {

// Keeps the base cancel(), since there is no transfer to end.
class ListStream final : public ChunkStream {
 public:
  explicit ListStream(std::vector<Result<StreamChunk>> items) : items_(std::move(items)) {}

  asio::awaitable<std::optional<Result<StreamChunk>>> next() override {
    if (next_ >= items_.size()) co_return std::nullopt;
    // Moves the item out of the vector and advances, so each item is handed out once and never
    // replayed.
    co_return std::move(items_[next_++]);
  }

  // Shares the cursor with next(), so mixing the two calls never repeats or skips an item; here
  // every item is always at hand.
  std::optional<Result<StreamChunk>> next_ready() override {
    if (next_ >= items_.size()) return std::nullopt;
    return std::move(items_[next_++]);
  }

 private:
  std::vector<Result<StreamChunk>> items_;
  std::size_t next_ = 0;
};

}  // namespace

StreamPtr make_stream(std::vector<Result<StreamChunk>> items) {
  return std::make_unique<ListStream>(std::move(items));
}

// name() is virtual, so the text carries the override's name: a provider named "mine" gives "Token
// counting not supported by mine provider".
Error Provider::token_counting_unsupported() const {
  return Error::other("Token counting not supported by " + std::string(name()) + " provider");
}

Error Provider::batch_unsupported() const {
  return Error::other("Batch processing not supported by " + std::string(name()) + " provider");
}

std::optional<std::vector<std::string>> Provider::supported_models() const { return std::nullopt; }

std::optional<std::string> Provider::default_model() const { return std::nullopt; }

asio::awaitable<Result<TokenCountResult>> Provider::count_tokens(TokenCountRequest) {
  co_return std::unexpected(token_counting_unsupported());
}

bool Provider::supports_token_counting() const { return false; }

asio::awaitable<Result<BatchJob>> Provider::create_batch(std::vector<BatchRequest>) {
  co_return std::unexpected(batch_unsupported());
}

asio::awaitable<Result<BatchJob>> Provider::get_batch(std::string) {
  co_return std::unexpected(batch_unsupported());
}

asio::awaitable<Result<std::vector<BatchResult>>> Provider::get_batch_results(std::string) {
  co_return std::unexpected(batch_unsupported());
}

asio::awaitable<Result<BatchJob>> Provider::cancel_batch(std::string) {
  co_return std::unexpected(batch_unsupported());
}

asio::awaitable<Result<std::vector<BatchJob>>> Provider::list_batches(std::optional<std::uint32_t>) {
  co_return std::unexpected(batch_unsupported());
}

bool Provider::supports_batch() const { return false; }

bool EmbeddingProvider::supports_dimensions(std::string_view) const { return false; }

}  // namespace ombrix
