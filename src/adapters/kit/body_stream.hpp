// A ChunkStream over a streamed reply and a pure parser of the service's framing (a StreamShell,
// stream_shell.hpp). Adapters reach it through stream_json (service_call.hpp).
//
// The parser offers feed(bytes), finish(), fail(Error), pop() -> optional<Result<StreamChunk>>,
// and ended(), and may take the reply's content type through set_content_type(text) (the shell
// names it when the body yields no item). The body is pulled only when the consumer asks for an item
// and none is ready; a failed read becomes one Error::Network item naming `url` (shown without
// query or user-info); dropping or cancelling the stream ends the transfer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "core/provider.hpp"
#include "io/http.hpp"

namespace ombrix {

template <class Parser>
class BodyStream final : public ChunkStream {
 public:
  BodyStream(io::HttpBody body, std::string url, Parser parser)
      : body_(std::move(body)), canceller_(body_.canceller()), url_(std::move(url)), parser_(std::move(parser)) {}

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

  // The rest of the last piece's items: the parser holds them already.
  std::optional<Result<StreamChunk>> next_ready() override { return parser_.pop(); }

  // Through the canceller, never body_: next() may be replacing body_ on another thread.
  void cancel() override { canceller_.cancel(); }

 private:
  io::HttpBody body_;
  const io::HttpBody::Canceller canceller_;
  std::string url_;
  Parser parser_;
};

// The stream of a successful streamed reply from `url`.
template <class Parser>
StreamPtr make_body_stream(io::HttpStream reply, std::string url, Parser parser) {
  if constexpr (requires { parser.set_content_type(std::string_view{}); }) {
    parser.set_content_type(io::find_header(reply.headers, "Content-Type").value_or(""));
  }
  return std::make_unique<BodyStream<Parser>>(std::move(reply.body), std::move(url), std::move(parser));
}

}  // namespace ombrix
