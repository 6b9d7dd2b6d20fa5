// The OpenAI-dialect event stream over a streamed HTTP reply: the glue between the HTTP body and
// the pure OpenAIStreamParser, shared by the dialect's adapters.
//
//   auto reply = co_await client->send_streaming(request);
//   if (!reply) return std::unexpected(send_error(reply.error(), url));
//   if (reply->status outside 200..299) return std::unexpected(co_await openai_error_from_stream(std::move(*reply)));
//   return make_openai_stream(std::move(reply->body), url);             // or with a dialect
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "adapters/openai/openai_dialect.hpp"
#include "core/error.hpp"
#include "core/provider.hpp"
#include "io/http.hpp"

namespace ombrix {

// The dialect's stream over the body of a successful streamed reply. The body is pulled only when
// the consumer asks for an item and there is none ready; a failed body read gives one
// Error::Network item naming `url`; dropping the stream ends the transfer.
StreamPtr make_openai_stream(io::HttpBody body, std::string url, OpenAIStreamDialect dialect = {});

// An adapter's error table: the Error of an unsuccessful reply from its status and body.
using ReplyErrorMap = Error (*)(int status, std::string_view body);

// An adapter's reader of a whole 2xx body; the dialect's reads OpenAIResponse (undecodable:
// Error::Json) and converts it.
using ReplyReader = Result<CompletionResponse> (*)(std::string_view body);
Result<CompletionResponse> read_openai_reply(std::string_view body);

// The error of an unsuccessful streamed reply: its body read whole and mapped by `map_error`
// (a body that cannot be read gives Server(status, "Unknown error")).
asio::awaitable<Error> openai_error_from_stream(io::HttpStream reply, ReplyErrorMap map_error = openai_error_from_reply);

// The dialect's exchanges for adapters that differ only in address, request and error table.
// POST the JSON `body` to `url` (the client's default headers carry the content type); a failed
// exchange is Error::Network naming `url` without its query.
// Whole: a 2xx body through `read_reply`; any other status through `map_error`.
asio::awaitable<Result<CompletionResponse>> post_openai_completion(std::shared_ptr<io::HttpClient> client,
                                                                   std::string url, std::string body,
                                                                   ReplyErrorMap map_error = openai_error_from_reply,
                                                                   ReplyReader read_reply = read_openai_reply);
// Streamed: a 2xx reply becomes make_openai_stream; any other status is the call's error.
asio::awaitable<Result<StreamPtr>> post_openai_stream(std::shared_ptr<io::HttpClient> client, std::string url,
                                                      std::string body,
                                                      ReplyErrorMap map_error = openai_error_from_reply,
                                                      OpenAIStreamDialect dialect = {});

}  // namespace ombrix
