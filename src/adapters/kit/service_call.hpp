// The one exchange every adapter makes: its wire record posted as JSON with the stream flag set
// by the operation, then a 2xx reply read whole or opened as a stream, any other status turned
// into the service's Error by its error table.
//
//   const ReplyRules kRules{.error_of = groq_error_from_reply, .read_reply = read_groq_reply};
//   co_return co_await complete_json({client_, url_, kRules}, convert_request(request));    // stream false
//   co_return co_await stream_json({client_, url_, kRules}, convert_request(request),
//                                  OpenAIStreamParser(kGroqStreamDialect));               // stream true
//
// A failed exchange is Error::Network naming the URL without query or user-info ("builder error
// for url (...)", "error sending request for url (...)"); a body that breaks off mid-stream is one
// item of the same kind ("request or response body error for url (...)").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "adapters/kit/body_stream.hpp"
#include "adapters/kit/reply_rules.hpp"
#include "core/error.hpp"
#include "core/provider.hpp"
#include "io/http.hpp"
#include "json/reader.hpp"

namespace ombrix {

bool is_success(int status);

// Where and how one call is posted. Not an aggregate: g++ 12 mis-copies braced aggregate
// temporaries passed to coroutines.
struct JsonPost {
  JsonPost(std::shared_ptr<io::HttpClient> client, std::string url, ReplyRules rules, io::Headers headers = {})
      : client(std::move(client)), url(std::move(url)), rules(rules), headers(std::move(headers)) {}

  std::shared_ptr<io::HttpClient> client;
  std::string url;
  ReplyRules rules;
  io::Headers headers;  // beside the client's default headers (which carry the content type)
};

// The 2xx reply of `body` posted to `post.url`; any other status is the rules' error.
asio::awaitable<Result<io::HttpResponse>> post_json(JsonPost post, std::string body);
// The reply read whole through `post.rules.read_reply`.
asio::awaitable<Result<CompletionResponse>> post_for_completion(JsonPost post, std::string body);

// Makes the stream of a successful streamed reply from `url`.
using StreamOpener = std::move_only_function<StreamPtr(io::HttpStream reply, std::string url)>;
// The streamed reply, opened by `open` once its head says 2xx; nothing of the body is read before
// the consumer asks for an item.
asio::awaitable<Result<StreamPtr>> post_for_stream(JsonPost post, std::string body, StreamOpener open);

// A completion: `wire` (any record with a `stream` member) sent with stream false.
template <class Wire>
asio::awaitable<Result<CompletionResponse>> complete_json(JsonPost post, Wire wire) {
  wire.stream = false;
  return post_for_completion(std::move(post), json::write(wire));
}

// A streamed completion: `wire` sent with stream true, the body read by `parser`.
template <class Wire, class Parser>
asio::awaitable<Result<StreamPtr>> stream_json(JsonPost post, Wire wire, Parser parser) {
  wire.stream = true;
  return post_for_stream(std::move(post), json::write(wire),
                         [parser = std::move(parser)](io::HttpStream reply, std::string url) mutable {
                           return make_body_stream(std::move(reply), std::move(url), std::move(parser));
                         });
}

}  // namespace ombrix
