/*
 * Builds the OpenAI-dialect stream from a reply body and turns the body of a failed reply into an
 * Error.
 */
#include "providers/chat/openai_stream.hpp"

#include <utility>

#include "providers/body_stream.hpp"

namespace ombrix {

StreamPtr make_openai_stream(io::HttpBody body, std::string url, OpenAIStreamDialect dialect) {
  return make_body_stream(std::move(body), std::move(url), OpenAIStreamParser(dialect));
}

asio::awaitable<Error> openai_error_from_stream(io::HttpStream reply) {
  auto body = co_await reply.body.read_all();
  // If reading the body fails, only the status is left to report.
  if (!body) co_return Error::server(static_cast<std::uint16_t>(reply.status), "Unknown error");
  co_return openai_error_from_reply(reply.status, *body);
}

}  // namespace ombrix
