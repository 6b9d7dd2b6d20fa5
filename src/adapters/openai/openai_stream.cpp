/*
 * Carries out the OpenAI dialect's POST exchanges and hands per-adapter differences in as function
 * pointers. A whole reply with a 2xx status goes to a reply reader. A streamed reply becomes a
 * body stream driven by OpenAIStreamParser, or on a non-2xx status has its body read whole and
 * mapped to an Error. Send failures on both paths go through send_error with the URL.
 */
#include "adapters/openai/openai_stream.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/body_stream.hpp"

namespace ombrix {

StreamPtr make_openai_stream(io::HttpBody body, std::string url, OpenAIStreamDialect dialect) {
  return make_body_stream(std::move(body), std::move(url), OpenAIStreamParser(dialect));
}

asio::awaitable<Error> openai_error_from_stream(io::HttpStream reply, ReplyErrorMap map_error) {
  auto body = co_await reply.body.read_all();
  // An unreadable body loses the service's message, so only the status (narrowed to 16 bits) is
  // reported.
  if (!body) co_return Error::server(static_cast<std::uint16_t>(reply.status), "Unknown error");
  co_return map_error(reply.status, *body);
}

namespace {

// Both bounds are inclusive: 200 and 299 succeed, and 300 upward goes to the error map.
bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

Result<CompletionResponse> read_openai_reply(std::string_view body) {
  auto parsed = json::read<OpenAIResponse>(body);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return convert_response(std::move(*parsed));
}

asio::awaitable<Result<CompletionResponse>> post_openai_completion(std::shared_ptr<io::HttpClient> client,
                                                                   std::string url, std::string body,
                                                                   ReplyErrorMap map_error, ReplyReader read_reply) {
  auto reply = co_await client->send(io::HttpRequest("POST", url, {}, std::move(body)));
  if (!reply) co_return std::unexpected(send_error(reply.error(), url));
  // Non-2xx replies never reach read_reply, so a reader only ever sees bodies from successful
  // replies.
  if (!is_success(reply->status)) co_return std::unexpected(map_error(reply->status, reply->body));
  co_return read_reply(reply->body);
}

asio::awaitable<Result<StreamPtr>> post_openai_stream(std::shared_ptr<io::HttpClient> client, std::string url,
                                                      std::string body, ReplyErrorMap map_error,
                                                      OpenAIStreamDialect dialect) {
  auto reply = co_await client->send_streaming(io::HttpRequest("POST", url, {}, std::move(body)));
  if (!reply) co_return std::unexpected(send_error(reply.error(), url));
  // The body must be drained first because the error table maps a whole string, not a stream.
  if (!is_success(reply->status)) co_return std::unexpected(co_await openai_error_from_stream(std::move(*reply), map_error));
  co_return make_openai_stream(std::move(reply->body), std::move(url), dialect);
}

}  // namespace ombrix
