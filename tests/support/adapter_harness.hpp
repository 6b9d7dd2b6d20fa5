// The table-driven harness of the adapter tests. A service's test file fills tables; the harness
// runs every row against the adapter and a loopback fake:
//
//   test::Endpoint endpoint{"/v1/chat/completions", {{"Authorization", "Bearer k"}, {"X-Extra", std::nullopt}}};
//   test::expect_requests(server, *provider, endpoint, kReply, {        // request in -> exact body out
//       {"plain", CompletionRequest("m", {Message::user("Hi")}), R"({"model":"m",...})"}});
//   test::expect_replies(server, *provider, endpoint, {                 // reply body in -> response out
//       {"text", R"({"id":"a",...})", {ContentBlock::text("Hi")}, StopReason::EndTurn, {9, 3, 0, 0}},
//       {.name = "no id", .body = R"({"model":"m"})", .error = "missing field `id`"}});
//   test::expect_errors(server, *provider, endpoint, {                  // status and body in -> error out
//       {429, R"({"error":{"message":"m"}})", "Rate limit exceeded: m. Retry after: None"}});
//   test::expect_stream_items([] { return MyStreamParser(); }, {         // bytes at every cut -> chunks
//       {"text and stop", "data: ...\n\n", {"MessageStart", "ContentBlockDelta 0 text:a"}}});
//   test::expect_streamed_replies(server, *provider, endpoint, cases);  // the same through the adapter
//
// Stream items are compared as text (chunk_text.hpp).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/builder.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "support/chunk_text.hpp"
#include "support/fake_server.hpp"
#include "support/pieces.hpp"

namespace ombrix::test {

using Items = std::vector<std::string>;

// A header every request must carry with this value, or (nullopt) must not carry at all.
using HeaderCheck = std::pair<std::string, std::optional<std::string>>;

// Where an adapter's calls go, and the headers every one of them carries.
struct Endpoint {
  std::string path;
  std::vector<HeaderCheck> headers = {};
  std::optional<std::string> query = std::nullopt;  // checked when set (still percent-encoded)
  // The request the reply and error tables send (a service that answers a message needs one).
  CompletionRequest probe = CompletionRequest("m", {});
};

// Checks one request the fake received against the endpoint (method POST, path, query, headers).
void expect_sent_to(const FakeServer::Request& request, const Endpoint& endpoint);

struct RequestCase {
  std::string name;
  CompletionRequest request;
  std::string body;  // the exact JSON text sent
  bool streamed = false;  // sent by complete_stream (the fake answers "data: [DONE]")
};
// Sends each request (the fake answering a completion with `reply`) and compares the body
// received, byte for byte.
void expect_requests(FakeServer& server, Provider& provider, const Endpoint& endpoint, const std::string& reply,
                     std::vector<RequestCase> cases);

struct ReplyCase {
  std::string name;
  std::string body;  // a whole 2xx reply
  std::vector<ContentBlock> content = {};
  StopReason stop = StopReason::EndTurn;
  Usage usage = {};
  std::optional<std::string> id = std::nullopt;     // checked when set
  std::optional<std::string> model = std::nullopt;  // checked when set
  // Non-empty: the reply is undecodable; the call fails with Error::Json whose text contains this.
  std::string error = {};
  int status = 200;
};
// Answers a completion with each body and compares the response (or the JSON error).
void expect_replies(FakeServer& server, Provider& provider, const Endpoint& endpoint, const std::vector<ReplyCase>& cases);

struct ErrorCase {
  int status;
  std::string body;
  std::string error;  // Error::to_string() of both the completion and the opening of a stream
};
// Answers each status and body; both operations must fail with the error given.
void expect_errors(FakeServer& server, Provider& provider, const Endpoint& endpoint, const std::vector<ErrorCase>& cases);

struct StreamCase {
  std::string name;
  std::string body;  // the streamed reply body
  Items items;
};

// The items a fresh parser gives for a body in pieces.
using Parse = std::function<Items(const std::vector<std::string_view>&)>;

// Each body fed to a fresh parser whole, split at every position, byte by byte and at random cuts:
// always the same items.
void expect_stream_items(const Parse& parse, const std::vector<StreamCase>& cases);
template <class MakeParser>
void expect_stream_items(MakeParser make, const std::vector<StreamCase>& cases) {
  expect_stream_items(
      Parse(
          [&make](const std::vector<std::string_view>& pieces) {
            auto parser = make();
            Items items = parsed_items(parser, pieces);
            EXPECT_TRUE(parser.ended());
            return items;
          }),
      cases);
}

// Each body streamed by the fake in pieces of every size given; the adapter's stream gives the
// case's items.
void expect_streamed_replies(FakeServer& server, Provider& provider, const Endpoint& endpoint,
                             const std::vector<StreamCase>& cases, std::vector<std::size_t> piece_sizes = {1, 7, 64});

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// How a keyed service registers on the builder: with a key, in the chat map only under `name`
// with exactly that key's settings, a key with a line break refused; from the environment, with
// the key `variable` holds, or with none when it is unset.
struct Registration {
  std::string name;
  std::string variable;
  Result<ClientBuilder> (ClientBuilder::*with_key)(std::string) &&;
  ClientBuilder (ClientBuilder::*from_env)() &&;
};
template <class Adapter>
void expect_registration(const Registration& r) {
  SCOPED_TRACE(r.name);
  auto built = (ClientBuilder().*r.with_key)("k");
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->maps().embedding.empty());
  auto* provider = dynamic_cast<Adapter*>(built->maps().chat.at(r.name).get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->config(), ProviderConfig::with_key("k"));
  EXPECT_FALSE((ClientBuilder().*r.with_key)("k\n"));

  ScopedEnv unset(r.variable, std::nullopt);
  ClientBuilder keyless = (ClientBuilder().*r.from_env)();
  ScopedEnv set(r.variable, "env");
  ClientBuilder keyed = (ClientBuilder().*r.from_env)();
  EXPECT_EQ(dynamic_cast<Adapter&>(*keyless.maps().chat.at(r.name)).config().api_key, std::nullopt);
  EXPECT_EQ(dynamic_cast<Adapter&>(*keyed.maps().chat.at(r.name)).config().api_key, "env");
}

// The adapter `create` made; a failure fails the test and gives null.
template <class Adapter>
std::shared_ptr<Adapter> built(Result<std::shared_ptr<Adapter>> made) {
  EXPECT_TRUE(made) << made.error().to_string();
  return made ? std::move(*made) : nullptr;
}

// A completion run to its end on the runtime.
Result<CompletionResponse> complete(Provider& provider, CompletionRequest request);

// A base URL where nothing listens.
std::string unreachable_base_url();

}  // namespace ombrix::test
