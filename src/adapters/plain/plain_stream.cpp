/*
 * Sends plain-dialect requests over HTTP and turns the replies into results. post_plain_completion
 * reads a whole reply through `read`; post_plain_stream hands a 2xx streamed body to
 * make_plain_stream. Both turn a failed exchange into send_error and any status outside 200..299
 * into plain_error_from_reply, so callers get the same errors whether or not they stream.
 */
#include "adapters/plain/plain_stream.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/body_stream.hpp"

namespace ombrix {

namespace {

// The range is inclusive: 200 and 299 pass, while 199 and 300 fail, so any 3xx that reaches here
// takes the error path.
bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

StreamPtr make_plain_stream(io::HttpBody body, std::string url, PlainDeltaReader read) {
  return make_body_stream(std::move(body), std::move(url), PlainStreamParser(read));
}

asio::awaitable<Result<CompletionResponse>> post_plain_completion(std::shared_ptr<io::HttpClient> client,
                                                                  std::string url, std::string body,
                                                                  PlainReplyReader read) {
  auto reply = co_await client->send(io::HttpRequest("POST", url, {}, std::move(body)));
  if (!reply) co_return std::unexpected(send_error(reply.error(), url));
  if (!is_success(reply->status)) co_return std::unexpected(plain_error_from_reply(reply->status, reply->body));
  auto response = read(reply->body);
  if (!response) co_return std::unexpected(plain_parse_error(response.error(), reply->body));
  co_return response;
}

asio::awaitable<Result<StreamPtr>> post_plain_stream(std::shared_ptr<io::HttpClient> client, std::string url,
                                                     std::string body, PlainDeltaReader read) {
  auto reply = co_await client->send_streaming(io::HttpRequest("POST", url, {}, std::move(body)));
  if (!reply) co_return std::unexpected(send_error(reply.error(), url));
  if (!is_success(reply->status)) {
    // The error body must be read in full before plain_error_from_reply can parse it. If that read
    // fails, the caller gets a body error naming `url` instead of the status error.
    auto text = co_await reply->body.read_all();
    if (!text) co_return std::unexpected(body_error(text.error(), url));
    co_return std::unexpected(plain_error_from_reply(reply->status, *text));
  }
  co_return make_plain_stream(std::move(reply->body), std::move(url), read);
}

}  // namespace ombrix
