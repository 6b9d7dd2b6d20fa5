// The OpenAI-dialect event stream over a streamed HTTP reply: the glue between the HTTP body and
// the pure OpenAIStreamParser, shared by the dialect's adapters.
//
//   auto reply = co_await client->send_streaming(request);
//   if (!reply) return std::unexpected(send_error(reply.error(), url));
//   if (reply->status outside 200..299) return std::unexpected(co_await openai_error_from_stream(std::move(*reply)));
//   return make_openai_stream(std::move(reply->body), url);             // or with a dialect
#pragma once

#include <string>

#include "error.hpp"
#include "io/http.hpp"
#include "provider/provider.hpp"
#include "providers/chat/openai_dialect.hpp"

namespace ombrix {

// The dialect's stream over the body of a successful streamed reply. The body is pulled only when
// the consumer asks for an item and there is none ready; a failed body read gives one
// Error::Network item naming `url`; dropping the stream ends the transfer.
StreamPtr make_openai_stream(io::HttpBody body, std::string url, OpenAIStreamDialect dialect = {});

// The error of an unsuccessful streamed reply: its body read whole and mapped as
// openai_error_from_reply does (an unreadable body gives Server(status, "Unknown error")).
asio::awaitable<Error> openai_error_from_stream(io::HttpStream reply);

}  // namespace ombrix
