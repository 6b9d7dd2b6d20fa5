/*
 * Posts one JSON body and turns the outcome into a result. post_json and post_for_completion wait
 * for the whole reply, while post_for_stream checks only the status before handing the live body
 * to the opener. In both paths, send failures go through send_error and non-2xx statuses through
 * the rules' error_of.
 */
#include "adapters/kit/service_call.hpp"

#include "adapters/kit/adapter_support.hpp"

namespace ombrix {

// Both ends are included: 200 and 299 are successes, 300 is not.
bool is_success(int status) { return status >= 200 && status <= 299; }

namespace {

io::HttpRequest json_request(JsonPost& post, std::string body) {
  return io::HttpRequest("POST", post.url, std::move(post.headers), std::move(body));
}

}  // namespace

asio::awaitable<Result<io::HttpResponse>> post_json(JsonPost post, std::string body) {
  auto reply = co_await post.client->send(json_request(post, std::move(body)));
  if (!reply) co_return std::unexpected(send_error(reply.error(), post.url));
  if (!is_success(reply->status)) co_return std::unexpected(post.rules.error_of(reply->status, reply->body));
  co_return std::move(*reply);
}

asio::awaitable<Result<CompletionResponse>> post_for_completion(JsonPost post, std::string body) {
  // read_reply is copied out first because `post` is moved into post_json on the next line.
  auto read = post.rules.read_reply;
  auto reply = co_await post_json(std::move(post), std::move(body));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return read(reply->body);
}

asio::awaitable<Result<StreamPtr>> post_for_stream(JsonPost post, std::string body, StreamOpener open) {
  auto reply = co_await post.client->send_streaming(json_request(post, std::move(body)));
  if (!reply) co_return std::unexpected(send_error(reply.error(), post.url));
  if (!is_success(reply->status)) {
    // A failed stream reply is read whole, so error_of sees the same body text as it would for a
    // call that is not streamed.
    auto text = co_await reply->body.read_all();
    if (text) co_return std::unexpected(post.rules.error_of(reply->status, *text));
    if (post.rules.unreadable_error_is_network) co_return std::unexpected(body_error(text.error(), post.url));
    // The status is narrowed to std::uint16_t for Error::server.
    co_return std::unexpected(Error::server(static_cast<std::uint16_t>(reply->status), "Unknown error"));
  }
  co_return open(std::move(*reply), std::move(post.url));
}

}  // namespace ombrix
