// The DataRobot adapter: the request with its always-present keys and a clamped maximum, strict
// replies, the error table, the three-chunk stream replayed from a whole completion, the local
// token estimate, and registration from the environment.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/chat/datarobot.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "support/chunk_text.hpp"
#include "support/fake_server.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::complete;
using test::FakeServer;
using test::Items;

// The whole deployment path; make() uses it as the base URL, unchanged.
constexpr const char* kPath = "/deployments/d1/chat";
const test::Endpoint kEndpoint{kPath, {{"Authorization", "Bearer dr-key"}, {"Content-Type", "application/json"}}};
// A reply whose model ("served") differs from the one asked for, with finish reason "length" and
// usage of 4 and 1 tokens.
constexpr const char* kReply =
    R"({"id":"dr-1","model":"served","choices":[{"message":{"role":"assistant","content":"Hi"},"finish_reason":"length"}],)"
    R"("usage":{"prompt_tokens":4,"completion_tokens":1}})";

// The settings' base URL is the whole endpoint.
std::shared_ptr<DataRobotProvider> make(const FakeServer& server) {
  ProviderConfig config = ProviderConfig::with_key("dr-key");
  // The adapter posts to base_url as it stands, appending no path of its own.
  config.base_url = server.url(kPath);
  return test::built(DataRobotProvider::create(std::move(config)));
}

TEST(DataRobotProvider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "datarobot");
  // There is no default model: an empty model name is sent as "" (first case below).
  EXPECT_EQ(provider->default_model(), std::nullopt);
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
  // "temperature" and "max_tokens" are always present, written as null when unset. top_p and stop
  // sequences are never sent. Texts are joined ("a" + "b" = "ab"), and an image-only message
  // becomes "". A maximum of 4294967295 is clamped to 2147483647 instead of wrapping negative.
  test::expect_requests(server, *provider, kEndpoint, kReply, {
      {"no temperature or maximum: both null", CompletionRequest("", {}).with_system("S"),
       R"({"model":"","messages":[{"role":"system","content":"S"}],"temperature":null,"max_tokens":null})"},
      {"texts joined, an image-only message kept empty",
       CompletionRequest("m", {Message::user_with_content({ContentBlock::text("a"), ContentBlock::text("b")}),
                               Message::user_with_content({ContentBlock::image("image/png", "AA")})})
           .with_temperature(0.5f)
           .with_max_tokens(100)
           .with_top_p(0.1f)
           .with_stop_sequences({"x"}),
       R"({"model":"m","messages":[{"role":"user","content":"ab"},{"role":"user","content":""}],"temperature":0.5,)"
       R"("max_tokens":100})"},
      {"a maximum beyond the signed 32-bit range is clamped, not wrapped",
       CompletionRequest("m", {}).with_max_tokens(std::numeric_limits<std::uint32_t>::max()),
       R"({"model":"m","messages":[],"temperature":null,"max_tokens":2147483647})"},
  });
  // Default settings point at the public inference URL.
  auto defaults = DataRobotProvider::create(ProviderConfig{});
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->api_url(), "https://app.datarobot.com/v2/inference");
}

TEST(DataRobotProvider, RepliesAndTheReplayedStream) {
  FakeServer server;
  auto provider = make(server);
  struct Case {
    const char* name;
    std::string body;
    std::vector<ContentBlock> content;
    StopReason stop;
    Usage usage;
    Items stream;
  };
  // Each case checks a plain reply and then the three-item replay of the same reply: MessageStart,
  // one delta at index 0 (with no text when the content is empty), and MessageStop with the stop
  // reason and usage.
  const std::vector<Case> cases = {
      {"a whole reply", kReply, {ContentBlock::text("Hi")}, StopReason::MaxTokens, {4, 1, 0, 0},
       {"MessageStart", "ContentBlockDelta 0 text:Hi", "MessageStop stop:MaxTokens usage:4,1,0,0"}},
      {"empty content, no usage",
       R"({"id":"dr-1","model":"served","choices":[{"message":{"role":"tool-ish","content":""},"finish_reason":"stop"}],)"
       R"("usage":null})",
       {}, StopReason::EndTurn, {}, {"MessageStart", "ContentBlockDelta 0", "MessageStop stop:EndTurn usage:0,0,0,0"}},
      {"no choice", R"({"id":"dr-1","model":"served","choices":[]})", {}, StopReason::EndTurn, {},
       {"MessageStart", "ContentBlockDelta 0", "MessageStop stop:EndTurn usage:0,0,0,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("POST", kPath, FakeServer::Reply::json(200, c.body));
    auto r = complete(*provider, CompletionRequest("asked", {}));
    ASSERT_TRUE(r) << r.error().to_string();
    // The id and model come from the reply, not from the requested "asked".
    EXPECT_EQ(r->id, "dr-1");
    EXPECT_EQ(r->model, "served");
    EXPECT_EQ(r->content, c.content);
    EXPECT_EQ(r->stop_reason, c.stop);
    EXPECT_EQ(r->usage, c.usage);
    auto items = test::stream_items(*provider, CompletionRequest("asked", {}));
    ASSERT_TRUE(items) << items.error().to_string();
    EXPECT_EQ(*items, c.stream);
  }

  // Strict records: a JSON error without the body; the stream fails to open with it.
  for (const std::string body : {R"({"model":"m","choices":[]})", R"({"id":"i","choices":[]})",
                                 R"({"id":"i","model":"m","choices":[{"message":{"role":"a","content":null}}]})",
                                 R"({"id":"i","model":"m","choices":[],"usage":{"completion_tokens":1}})"}) {
    SCOPED_TRACE(body);
    server.reply("POST", kPath, FakeServer::Reply::text(200, body));
    auto bad = complete(*provider, CompletionRequest("m", {}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), Error::Json);
    EXPECT_TRUE(bad.error().message().starts_with("Failed to parse response: ")) << bad.error().message();
    EXPECT_EQ(bad.error().message().find(" - {"), std::string::npos) << bad.error().message();
    auto s = io::block_on(provider->complete_stream(CompletionRequest("m", {})));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), Error::Json);
  }

  // Unlike Databricks, a 401 prefers "error" over "message". A non-JSON 401 becomes a Server
  // error. A 429 with no message gives "Unknown error". A non-string "error" falls back to the raw
  // body.
  test::expect_errors(server, *provider, kEndpoint, {
      {401, R"({"error":"e","message":"m"})", "Authentication error: e"},
      {401, "Unauthorized", "Server error (401): HTTP 401 Unauthorized: Unauthorized"},
      {404, R"({"message":"m"})", "Model not found: m"},
      {429, "{}", "Rate limit exceeded: Unknown error. Retry after: None"},
      {500, R"({"error":"e"})", "Server error (500): e"},
      {400, R"({"error":{"x":1}})", R"(Server error (400): HTTP 400 Bad Request: {"error":{"x":1}})"},
  });
}

TEST(DataRobotProvider, EstimatesTokensLocally) {
  FakeServer server;
  auto provider = make(server);
  // The count is made without any network call: nine characters of text give 2 input tokens.
  auto count = io::block_on(provider->count_tokens(TokenCountRequest("m", {Message::user("123456789")})));
  ASSERT_TRUE(count);
  EXPECT_EQ(count->input_tokens, 2u);
  // No request reaches the server, which confirms the estimate is local.
  EXPECT_TRUE(server.requests().empty());
}

TEST(DataRobotProvider, RegistersFromTheEnvironmentOnly) {
  // Even with no key in the environment, the builder still registers the adapter.
  io::env_unset("DATAROBOT_API_KEY");
  auto builder = ClientBuilder().with_datarobot_from_env();
  auto it = builder.maps().chat.find("datarobot");
  ASSERT_NE(it, builder.maps().chat.end());
  EXPECT_EQ(it->second->name(), "datarobot");
  // A key containing a newline makes creation fail, so the builder leaves the adapter out.
  ASSERT_TRUE(io::env_set("DATAROBOT_API_KEY", "k\n"));
  EXPECT_FALSE(ClientBuilder().with_datarobot_from_env().maps().chat.contains("datarobot"));
  // This is cleared so later tests do not inherit the bad key.
  io::env_unset("DATAROBOT_API_KEY");
}

}  // namespace
}  // namespace ombrix
