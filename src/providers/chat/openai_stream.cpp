#include "providers/chat/openai_stream.hpp"

#include <utility>

#include "providers/adapter_support.hpp"

namespace ombrix {

namespace {

class OpenAIChunkStream final : public ChunkStream {
 public:
  OpenAIChunkStream(io::HttpBody body, std::string url, OpenAIStreamDialect dialect)
      : body_(std::move(body)), url_(std::move(url)), parser_(dialect) {}

  asio::awaitable<std::optional<Result<StreamChunk>>> next() override {
    for (;;) {
      if (auto item = parser_.pop()) co_return item;
      if (parser_.ended()) {
        body_ = io::HttpBody{};  // ends a transfer that an error item cut short
        co_return std::nullopt;
      }
      auto piece = co_await body_.next();
      if (!piece) {
        parser_.fail(body_error(piece.error(), url_));
      } else if (!*piece) {
        parser_.finish();
      } else {
        parser_.feed(**piece);
      }
    }
  }

 private:
  io::HttpBody body_;
  std::string url_;
  OpenAIStreamParser parser_;
};

}  // namespace

StreamPtr make_openai_stream(io::HttpBody body, std::string url, OpenAIStreamDialect dialect) {
  return std::make_unique<OpenAIChunkStream>(std::move(body), std::move(url), dialect);
}

asio::awaitable<Error> openai_error_from_stream(io::HttpStream reply) {
  auto body = co_await reply.body.read_all();
  if (!body) co_return Error::server(static_cast<std::uint16_t>(reply.status), "Unknown error");
  co_return openai_error_from_reply(reply.status, *body);
}

}  // namespace ombrix
