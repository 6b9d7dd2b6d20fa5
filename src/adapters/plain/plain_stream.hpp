// The exchanges of the plain OpenAI dialect (plain_dialect.hpp) over HTTP, shared by DeepSeek and
// the text-only adapters.
//
//   co_return co_await post_plain_completion(client_, url_, json::write(wire), read_reply);
//   co_return co_await post_plain_stream(client_, url_, json::write(wire), read_plain_delta<Chunk>);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "adapters/plain/plain_dialect.hpp"
#include "core/error.hpp"
#include "core/provider.hpp"
#include "io/http.hpp"

namespace ombrix {

// Reads a whole 2xx body as the service's reply and converts it; a failure is the JSON reader's
// error (made into the "Failed to parse response: " error by post_plain_completion).
using PlainReplyReader = Result<CompletionResponse> (*)(std::string_view body);

// The plain stream over the body of a successful streamed reply. The body is pulled only when the
// consumer asks for an item and none is ready; a failed read gives one Error::Network item naming
// `url`; dropping the stream ends the transfer.
StreamPtr make_plain_stream(io::HttpBody body, std::string url, PlainDeltaReader read);

// POST the JSON `body` to `url` (the client's default headers carry the content type); a failed
// exchange is Error::Network naming `url` without its query. Any status outside 200..299 goes
// through plain_error_from_reply.
// Whole: a 2xx body through `read`; unreadable: plain_parse_error (Error::Json, not retried).
asio::awaitable<Result<CompletionResponse>> post_plain_completion(std::shared_ptr<io::HttpClient> client,
                                                                  std::string url, std::string body,
                                                                  PlainReplyReader read);
// Streamed: a 2xx reply becomes make_plain_stream; another status's body is read whole.
asio::awaitable<Result<StreamPtr>> post_plain_stream(std::shared_ptr<io::HttpClient> client, std::string url,
                                                     std::string body, PlainDeltaReader read);

}  // namespace ombrix
