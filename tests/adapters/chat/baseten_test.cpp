// The Baseten adapter: the predict URL (deployment ids checked as host labels, model URLs only
// over https or to loopback), the Llama 2 prompt, the reply shapes, the error table with 422, the
// line stream (plain text lines included) cut at every position, and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/chat/baseten.hpp"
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

// With the "<server>/{model_id}" template set by make, the deployment "dep1" resolves to this
// path, so the adapter appends "/production/predict" after the substituted id.
constexpr const char* kPath = "/dep1/production/predict";
// The key goes out under the "Api-Key" scheme in Authorization, not as a bearer token, and every
// request body is JSON.
const test::Endpoint kEndpoint{kPath, {{"Authorization", "Api-Key bt-key"}, {"Content-Type", "application/json"}}};
// The harness asks for the model "m": the deployment "m".
const test::Endpoint kModelM{"/m/production/predict", kEndpoint.headers};

// The adapter with its URL template moved to the loopback server ("<server>/{model_id}").
std::shared_ptr<BasetenProvider> make(const FakeServer& server) {
  // ScopedEnv restores the variable when make returns, so create has to read it inside this scope;
  // later tests use the provider after that, which shows the URL template is captured at creation.
  test::ScopedEnv host("OMBRIX_BASETEN_BASE_URL", server.base_url() + "/{model_id}");
  return test::built(BasetenProvider::create(ProviderConfig::with_key("bt-key")));
}

// No URL override is set here, so the cases run against the adapter's own default template.
TEST(BasetenProvider, PredictUrls) {
  auto provider = BasetenProvider::create(ProviderConfig::with_key("k"));
  ASSERT_TRUE(provider);
  EXPECT_EQ((*provider)->name(), "baseten");
  EXPECT_EQ((*provider)->default_model(), std::nullopt);
  EXPECT_FALSE((*provider)->supports_tools());
  EXPECT_TRUE((*provider)->supports_streaming());
  struct Case {
    std::string model;
    std::optional<std::string> url;  // none: refused as InvalidRequest
  };
  // A bare id becomes the host label "model-<id>". A full https URL passes through unchanged.
  // Plain http is accepted only for loopback. Anything else is refused before any URL is built.
  const std::vector<Case> cases = {
      {"abc123", "https://model-abc123.api.baseten.co/production/predict"},
      {"https://model-x.api.baseten.co/environments/production/predict",
       "https://model-x.api.baseten.co/environments/production/predict"},
      {"http://127.0.0.1:8080/predict", "http://127.0.0.1:8080/predict"},
      // The key must not go in clear, or to a host the model text assembles.
      {"http://attacker.example/predict", std::nullopt},
      {"httpx", std::nullopt},
      {"evil.example/x?", std::nullopt},
      {"a.b", std::nullopt},
      {"x#", std::nullopt},
      {"", std::nullopt},  // no configured model id either
  };
  // SCOPED_TRACE tags each failure with the model text, since the cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    auto url = (*provider)->get_api_url(c.model);
    if (c.url) {
      ASSERT_TRUE(url) << url.error().to_string();
      EXPECT_EQ(*url, *c.url);
    } else {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error().kind(), Error::InvalidRequest);
    }
  }

  // An empty model takes BASETEN_MODEL_ID.
  ASSERT_TRUE(io::env_set("BASETEN_MODEL_ID", "dep9"));
  // Removing the key shows that from_env still succeeds without one and leaves api_key empty.
  io::env_unset("BASETEN_API_KEY");
  auto from_env = BasetenProvider::from_env();
  // The model variable is cleared right after from_env and before any assertion can return early,
  // so it cannot leak into later tests.
  io::env_unset("BASETEN_MODEL_ID");
  ASSERT_TRUE(from_env);
  EXPECT_EQ((*from_env)->default_model(), "dep9");
  // An empty model falls back to the default model read from the environment, giving model-dep9.
  EXPECT_EQ((*from_env)->get_api_url(""), "https://model-dep9.api.baseten.co/production/predict");
  EXPECT_EQ((*from_env)->config().api_key, std::nullopt);
}

// Each case pairs a request with its exact JSON body. The prompt wraps the system text in <<SYS>>
// inside the first [INST] and closes each user turn with [/INST]. Each assistant turn is followed
// by " </s><s>", which opens the next [INST]. Stop sequences never reach the body. The last case,
// flagged true, goes through the stream path and sends "stream":true.
TEST(BasetenProvider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make(server);
  // Builds a message from raw blocks, which is needed for multi-block user turns and for a
  // System-role message.
  auto text = [](Role role, std::vector<ContentBlock> blocks) { return Message{role, std::move(blocks)}; };
  test::expect_requests(server, *provider, kEndpoint, R"({"output":"ok"})", {
      {"system prompt and two user turns",
       CompletionRequest("dep1", {Message::user("U1"), Message::assistant("A1"), Message::user("U2")}).with_system("S"),
       R"({"prompt":"[INST] <<SYS>>\nS\n<</SYS>>\n\nU1 [/INST] A1 </s><s>[INST] U2 [/INST]","stream":false})"},
      {"without a system prompt a later user turn opens its own [INST]",
       CompletionRequest("dep1", {Message::user("U1"), Message::assistant("A1"), Message::user("U2")}),
       R"({"prompt":"[INST] U1 [/INST] A1 </s><s>[INST] U2 [/INST]","stream":false})"},
      {"assistant first; text blocks joined by a line feed, cached text left out",
       CompletionRequest("dep1", {Message::assistant("A"),
                                  text(Role::User, {ContentBlock::text("a"), ContentBlock::text_cached("c", CacheControl::Ephemeral),
                                                    ContentBlock::text("b")})}),
       R"({"prompt":"[INST]  A </s><s>[INST] a\nb [/INST]","stream":false})"},
      {"a system message first; sampling; a request built for streaming still gets a whole reply",
       CompletionRequest("dep1", {text(Role::System, {ContentBlock::text("T")})})
           .with_max_tokens(7)
           .with_temperature(0.25f)
           .with_top_p(0.5f)
           .with_stop_sequences({"x"})
           .with_streaming(),
       R"({"prompt":"[INST] <<SYS>>\nT\n<</SYS>>\n\n","max_new_tokens":7,"temperature":0.25,"top_p":0.5,"stream":false})"},
      {"the stream asks for one", CompletionRequest("dep1", {}), R"({"prompt":"[INST] ","stream":true})", true},
  });
}

// Reply text is taken from "output" when it is a string, from "generated_text" when it is an
// object, or by joining a list of strings ("a","b" gives "ab"). "data" is used when output is
// missing or null. An object without text, or {}, yields no content rather than an error.
TEST(BasetenProvider, ReplyShapesAndErrors) {
  FakeServer server;
  auto provider = make(server);
  const auto text = [](std::string t) { return std::vector<ContentBlock>{ContentBlock::text(std::move(t))}; };
  test::expect_replies(server, *provider, kModelM, {
      {"a string", R"({"output":"plain"})", text("plain"), StopReason::EndTurn, {}, std::nullopt, "m"},
      {"an object", R"({"output":{"generated_text":"object","score":1}})", text("object")},
      {"an object without text", R"({"output":{"other":1}})"},
      {"a list", R"({"output":["a","b"]})", text("ab")},
      {"data", R"({"data":"from data"})", text("from data")},
      {"a null output", R"({"output":null,"data":"d"})", text("d")},
      {"nothing", "{}"},
      {.name = "a bare string", .body = R"("just a string")", .error = "Failed to parse response: "},
      {.name = "a number", .body = R"({"output":5})", .error = "Failed to parse response: "},
      {.name = "a list of numbers", .body = R"({"output":[1]})", .error = "Failed to parse response: "},
  });
  // The number-output reply is served again here to check that the error message ends with " - "
  // followed by the raw body.
  server.reply("POST", kModelM.path, FakeServer::Reply::json(200, R"({"output":5})"));
  EXPECT_TRUE(complete(*provider, CompletionRequest("m", {})).error().message().ends_with(R"( - {"output":5})"));

  // Status 422 maps to an invalid request. A 429 with an empty body yields an empty message and
  // "Retry after: None". A 400 gives the bare error text, and a 500 carries the status line plus
  // the body.
  test::expect_errors(server, *provider, kModelM, {
      {401, R"({"error":"e","message":"m"})", "Authentication error: e"},
      {404, R"({"message":"m"})", "Model not found: m"},
      {422, R"({"error":"bad input"})", "Invalid request: bad input"},
      {429, "{}", "Rate limit exceeded: . Retry after: None"},
      {400, R"({"error":"e"})", "e"},
      {500, "oops", "Server error (500): HTTP 500 Internal Server Error: oops"},
  });

  // A deployment id that is no host label never reaches the network.
  const std::size_t before = server.requests().size();
  // The id is checked as a host label before any request is made, so the server's request count
  // must not change.
  auto refused = complete(*provider, CompletionRequest("evil.example#", {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::InvalidRequest);
  EXPECT_EQ(server.requests().size(), before);
}

// Lines may carry the "data: " prefix or not, and CRLF endings are accepted. Blank lines, empty
// tokens and objects without a token add no item. A data line that is not JSON and does not start
// with "{" is emitted as text, while "{not json" is dropped. [DONE] adds MessageStop but does not
// end parsing, and the unterminated "tail" still comes out at the end. An error object ends the
// stream, so the later token never appears.
TEST(BasetenStream, EveryCutGivesTheSameItems) {
  const std::vector<test::StreamCase> cases = {
      {"tokens with and without the data field, plain text lines, lines after the end marker",
       "data: {\"token\":\"He\"}\n"
       "{\"token\":\"llo\"}\r\n"
       "\n"
       "data: {\"token\":\"\"}\n"
       "data: {\"other\":1}\n"
       "data: plain text \xC3\xA9\n"
       "data: {not json\n"
       "[DONE]\n"
       "data: {\"token\":\"after\"}\n"
       "tail",
       {"ContentBlockDelta 0 text:He", "ContentBlockDelta 1 text:llo", "ContentBlockDelta 2 text:plain text \xC3\xA9",
        "MessageStop", "ContentBlockDelta 3 text:after", "ContentBlockDelta 4 text:tail"}},
      {"an error report ends the stream", "data: {\"error\":\"model crashed\"}\ndata: {\"token\":\"x\"}\n",
       {"error:Stream error: model crashed"}},
  };
  // The factory gives each cut position a fresh parser, so any state carried across chunks must
  // still yield the same item list.
  test::expect_stream_items([] { return BasetenStreamParser(); }, cases);
  FakeServer server;
  auto provider = make(server);
  // The same cases run through the HTTP stream to check that the provider wires the parser in
  // unchanged.
  test::expect_streamed_replies(server, *provider, kModelM, cases);
}

TEST(BasetenProvider, Registration) {
  auto keyed = ClientBuilder().with_baseten("k");
  ASSERT_TRUE(keyed);
  auto it = keyed->maps().chat.find("baseten");
  ASSERT_NE(it, keyed->maps().chat.end());
  EXPECT_EQ(it->second->default_model(), std::nullopt);
  // A key containing a line feed is refused at registration.
  EXPECT_FALSE(ClientBuilder().with_baseten("k\n"));
  io::env_unset("BASETEN_API_KEY");
  // Registration from the environment succeeds even when no key is set.
  EXPECT_TRUE(ClientBuilder().with_baseten_from_env().maps().chat.contains("baseten"));
}

}  // namespace
}  // namespace ombrix
