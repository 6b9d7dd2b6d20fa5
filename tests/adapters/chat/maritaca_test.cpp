// The Maritaca adapter: system turns as user messages with an acknowledgement, the model default,
// replies, every refused status as a Server error, the stream framed by a block start and a
// message stop and read across pieces (cut at every position), and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/chat/maritaca.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "support/chunk_text.hpp"
#include "support/fake_server.hpp"
#include "support/pieces.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::complete;
using test::FakeServer;
using test::Items;

constexpr const char* kPath = "/api/chat/inference";
// This service takes a "Key" scheme in Authorization, not "Bearer".
const test::Endpoint kEndpoint{kPath, {{"Authorization", "Key mk"}, {"Content-Type", "application/json"}}};

// The settings' base URL is the whole endpoint.
std::shared_ptr<MaritacaProvider> make(const FakeServer& server) {
  ProviderConfig config = ProviderConfig::with_key("mk");
  // The adapter posts to this URL as given.
  config.base_url = server.url(kPath);
  return test::built(MaritacaProvider::create(std::move(config)));
}

TEST(MaritacaProvider, SendsTheExactRequest) {
  FakeServer server;
  // The fixture's "model" is always "sabia-3", so the third case's "sabia-2-small" result must
  // come from the request.
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"answer":"Oi","model":"sabia-3"})"));
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "maritaca");
  EXPECT_EQ(provider->default_model(), "sabia-3");
  EXPECT_EQ(provider->supported_models(), (std::vector<std::string>{"sabia-3", "sabia-2-small"}));
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  struct Case {
    const char* name;
    CompletionRequest request;
    std::string body;
    std::string model;
  };
  // A system prompt becomes a user turn "[System]: S" followed by a long assistant
  // acknowledgement. A system message gets the short "Understood." instead. An empty model and
  // "default" both become sabia-3. "do_sample" is always true, and stop sequences are sent as
  // "stopping_tokens".
  std::vector<Case> cases = {
      {"system prompt and a user message; an empty model is sabia-3",
       CompletionRequest("", {Message::user("U")}).with_system("S"),
       R"({"model":"sabia-3","messages":[{"role":"user","content":"[System]: S"},)"
       R"({"role":"assistant","content":"Understood. I will follow these instructions."},{"role":"user","content":"U"}],)"
       R"("do_sample":true,"stream":false})",
       "sabia-3"},
      {"a system message; \"default\"; stream false even for a streaming request",
       CompletionRequest("default", {Message{Role::System, {ContentBlock::text("T")}}, Message::assistant("A")})
           .with_streaming(),
       R"({"model":"sabia-3","messages":[{"role":"user","content":"[System]: T"},{"role":"assistant","content":"Understood."},)"
       R"({"role":"assistant","content":"A"}],"do_sample":true,"stream":false})",
       "sabia-3"},
      {"sampling and stop tokens; another model unchanged",
       CompletionRequest("sabia-2-small", {}).with_max_tokens(3).with_temperature(0.7f).with_top_p(0.95f).with_stop_sequences({"\n"}),
       R"({"model":"sabia-2-small","messages":[],"do_sample":true,"max_tokens":3,"temperature":0.7,"top_p":0.95,)"
       R"("stopping_tokens":["\n"],"stream":false})",
       "sabia-2-small"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each request is moved into complete(), so the cases vector is not const.
    auto r = complete(*provider, std::move(c.request));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->model, c.model);
    // requests().back() is the body that was just sent.
    const FakeServer::Request sent = server.requests().back();
    EXPECT_EQ(sent.path, kPath);
    EXPECT_EQ(sent.header("Authorization"), "Key mk");
    EXPECT_EQ(sent.body, c.body);
  }
}

TEST(MaritacaProvider, RepliesAndErrors) {
  FakeServer server;
  auto provider = make(server);
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"answer":""})"));
  // An empty answer still yields one empty text block, a generated 36-character id, and EndTurn.
  auto empty = complete(*provider, CompletionRequest("m", {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->content, std::vector<ContentBlock>{ContentBlock::text("")});
  EXPECT_EQ(empty->id.size(), 36u);
  EXPECT_EQ(empty->stop_reason, StopReason::EndTurn);

  // An undecodable 2xx body is no network failure: sending again cannot mend it.
  for (const std::string body : {R"({"text":"x"})", "<html>", R"({"answer":1})"}) {
    server.reply("POST", kPath, FakeServer::Reply::text(200, body));
    auto bad = complete(*provider, CompletionRequest("m", {}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), Error::Json) << bad.error().to_string();
  }

  // Every refused status, 401 and 429 included, is a Server error.
  test::expect_errors(server, *provider, kEndpoint, {
      {401, R"({"detail":"bad key"})", R"(Server error (401): Maritaca API error 401 Unauthorized: {"detail":"bad key"})"},
      {429, "slow down", "Server error (429): Maritaca API error 429 Too Many Requests: slow down"},
      {400, "", "Server error (400): Maritaca API error 400 Bad Request: "},
      {503, "x", "Server error (503): Maritaca API error 503 Service Unavailable: x"},
  });

  // A base URL that is no URL fails before sending, as a configuration error.
  ProviderConfig config = ProviderConfig::with_key("k");
  // A base URL without a scheme is accepted by create(). complete() then fails as a Configuration
  // error before sending.
  config.base_url = "chat.maritaca.ai/api";
  auto bad_url = MaritacaProvider::create(std::move(config));
  ASSERT_TRUE(bad_url);
  EXPECT_EQ(complete(**bad_url, CompletionRequest("m", {})).error().kind(), Error::Configuration);
}

TEST(MaritacaStream, FramedAndReadAcrossPieces) {
  // The " mundo" line has no "data:" prefix and is still read. CRLF works like LF. "[DONE]" does
  // not stop the stream. Empty text, lines without "text" and lines that are not JSON are skipped,
  // so "!" arrives last.
  const std::string body =
      "data: {\"text\":\"Ol\xC3\xA1\"}\n\n"
      "{\"text\":\" mundo\"}\r\n"
      "data: [DONE]\n"
      "data: {\"text\":\"\"}\n"
      "data: {\"other\":1}\n"
      "data: not json\n"
      "data: {\"text\":\"!\"}";
  // Every delta uses index 0, framed by one ContentBlockStart and a final MessageStop.
  const Items expected = {"ContentBlockStart 0", "ContentBlockDelta 0 text:Ol\xC3\xA1", "ContentBlockDelta 0 text: mundo",
                          "ContentBlockDelta 0 text:!", "MessageStop stop:EndTurn"};
  const std::vector<test::StreamCase> cases = {
      {"lines whole across pieces, framed", body, expected},
  };
  // An empty body is no stream: after the opening block it ends with the no-events error.
  const std::string no_events = "error:Stream error: no stream events in a reply ";
  // A body yielding no event is reported after the opening block, with a message that names the
  // content type or its absence.
  test::expect_stream_items([] { return MaritacaStreamParser(); },
                            {cases[0], {"an empty body", "", {"ContentBlockStart 0", no_events + "without a content type"}}});
  test::expect_stream_items(
      [] {
        MaritacaStreamParser parser;
        // With a content type set, the error names that type instead of "without a content type".
        parser.set_content_type("text/html");
        return parser;
      },
      {{"a page, not a stream", "<html>busy</html>",
        {"ContentBlockStart 0", no_events + "of content type \"text/html\""}}});

  // Through the adapter, and a body that breaks off: its error item last, no message stop.
  FakeServer server;
  auto provider = make(server);
  // Over HTTP, the reply's text/event-stream type appears in the message.
  test::expect_streamed_replies(
      server, *provider, kEndpoint,
      {cases[0], {"an empty body", "", {"ContentBlockStart 0", no_events + "of content type \"text/event-stream\""}}});
  // With a Close ending, the connection drops after the second line.
  FakeServer::Reply cut = FakeServer::Reply::streamed({"data: {\"text\":\"a\"}\n", "data: {\"text\":\"b\"}\n"});
  cut.ending = FakeServer::Ending::Close;
  server.reply("POST", kPath, cut);
  auto items = test::stream_items(*provider, CompletionRequest("m", {}));
  ASSERT_TRUE(items) << items.error().to_string();
  // The four items are the block start, "a", "b", and then an error in place of MessageStop.
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ(items->at(2), "ContentBlockDelta 0 text:b");
  EXPECT_TRUE(items->at(3).starts_with("error:")) << items->at(3);
  // The stream request sends "stream": true, with do_sample still present.
  EXPECT_EQ(server.requests().back().body, R"({"model":"m","messages":[],"do_sample":true,"stream":true})");
}

TEST(MaritacaProvider, Registration) {
  EXPECT_TRUE(ClientBuilder().with_maritaca("k")->maps().chat.contains("maritaca"));
  // The variable read here is MARITALK_API_KEY, not a name built from the adapter's own.
  io::env_unset("MARITALK_API_KEY");
  auto missing = MaritacaProvider::from_env();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "MARITALK_API_KEY environment variable not set");
  EXPECT_FALSE(ClientBuilder().with_maritaca_from_env().maps().chat.contains("maritaca"));
  ASSERT_TRUE(io::env_set("MARITALK_API_KEY", "k"));
  EXPECT_TRUE(ClientBuilder().with_maritaca_from_env().maps().chat.contains("maritaca"));
  // This is cleared so later tests do not see the key.
  io::env_unset("MARITALK_API_KEY");
}

}  // namespace
}  // namespace ombrix
