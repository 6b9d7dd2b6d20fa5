// The AI21 adapter: exact requests against a loopback server, replies, the error table, the
// "data:" line stream cut at every position, and registration.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/ai21/ai21.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::complete;
using test::FakeServer;
using test::Items;

// The provider posts to exactly this path: make builds the base URL from it, and the default URL
// checked in the identity test ends with the same path.
constexpr const char* kPath = "/studio/v1/chat/completions";
// The settings' custom headers are never sent.
const test::Endpoint kEndpoint{kPath, {{"Authorization", "Bearer a-key"}, {"X-Extra", std::nullopt}}};
// The reply is a single text choice with usage. The "text" case expects usage {5, 2, 0, 0}, taken
// from prompt_tokens 5 and completion_tokens 2; total_tokens does not appear in the expected
// usage.
constexpr const char* kReply =
    R"({"id":"r1","model":"jamba-1.5-mini","choices":[{"index":0,"message":{"role":"assistant","content":"Hi"},)"
    R"("finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":2,"total_tokens":7}})";

// The default key "a-key" matches the Authorization header that kEndpoint expects. Passing
// std::nullopt builds a keyless provider for the configuration-error checks. Of the two custom
// headers, one has a valid name and one has a name with a space; kEndpoint expects neither to
// reach the server.
std::shared_ptr<AI21Provider> make(const FakeServer& server, std::optional<std::string> key = "a-key") {
  ProviderConfig config;
  config.api_key = std::move(key);
  config.base_url = server.url(kPath);
  config.custom_headers = {{"X-Extra", "1"}, {"bad name", "v"}};
  return test::built(AI21Provider::create(std::move(config)));
}

TEST(AI21Provider, IdentityAndCapabilities) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "ai21");
  EXPECT_EQ(provider->default_model(), "jamba-1.5-mini");
  EXPECT_EQ(provider->supported_models(), (std::vector<std::string>{"jamba-1.5-large", "jamba-1.5-mini"}));
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_batch());
  // A config with no key and no URL still builds. The missing key is reported only when a call is
  // made, as the keyless checks below show.
  auto defaults = AI21Provider::create(ProviderConfig{});
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->api_url(), "https://api.ai21.com/studio/v1/chat/completions");
}

TEST(AI21Provider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make(server);
  // Each case gives a request, the exact JSON body expected on the wire and, optionally, whether
  // the call is streamed. Request flags do not set "stream"; only the kind of call does, so
  // with_streaming still sends false and only the last case sends true. Tool arguments go out as a
  // string with sorted keys: {"b",2},{"a",1} becomes "{\"a\":1,\"b\":2}". User text blocks are
  // joined with no separator ("a" then "b" gives "ab"). An empty with_system prompt is still sent
  // first. The "ok" text inside the tool-results turn is not sent.
  test::expect_requests(server, *provider, kEndpoint, kReply, {
      {"the smallest request", CompletionRequest("jamba-1.5-mini", {Message::user("Hi")}),
       R"({"model":"jamba-1.5-mini","messages":[{"role":"user","content":"Hi"}],"stream":false})"},
      {"every option in order; the request's stream flag and thinking are not sent",
       CompletionRequest("m", {Message::user("Hi")})
           .with_max_tokens(100)
           .with_temperature(0.7f)
           .with_top_p(0.9f)
           .with_stop_sequences({})
           .with_tools({ToolDefinition{"f", "", {{"type", "object"}}}})
           .with_json_schema("r", {{"type", "object"}})
           .with_thinking(2000)
           .with_streaming(),
       R"({"model":"m","messages":[{"role":"user","content":"Hi"}],"max_tokens":100,"temperature":0.7,"top_p":0.9,)"
       R"("stop":[],"stream":false,"tools":[{"type":"function","function":{"name":"f","description":"",)"
       R"("parameters":{"type":"object"}}}],"response_format":{"type":"json_schema","json_schema":{"name":"r",)"
       R"("schema":{"type":"object"},"strict":true}}})"},
      {"system prompt and system turns; empty system turns and textless user turns send nothing",
       CompletionRequest("m", {Message::system("T"), Message{Role::System, {}},
                               Message::user_with_content({ContentBlock::image("image/png", "AA")}),
                               Message::user_with_content({ContentBlock::text("a"), ContentBlock::image_url("https://x"),
                                                           ContentBlock::text_cached("b", CacheControl::Ephemeral)})})
           .with_system(""),
       R"({"model":"m","messages":[{"role":"system","content":""},{"role":"system","content":"T"},)"
       R"({"role":"user","content":"ab"}],"stream":false})"},
      {"tool calls and results: one tool message per result, in order",
       CompletionRequest("m", {Message::assistant_with_content({ContentBlock::tool_use("c1", "f", {{"b", 2}, {"a", 1}})}),
                               Message::tool_results({ContentBlock::tool_result("c1", "42", true), ContentBlock::text("ok"),
                                                      ContentBlock::tool_result("c2", "")}),
                               Message::assistant_with_content({})}),
       R"({"model":"m","messages":[{"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function",)"
       R"("function":{"name":"f","arguments":"{\"a\":1,\"b\":2}"}}]},{"role":"tool","content":"42","tool_call_id":"c1"},)"
       R"({"role":"tool","content":"","tool_call_id":"c2"},{"role":"assistant","content":""}],"stream":false})"},
      {"a schema format without its schema",
       CompletionRequest("m", {}).with_response_format({OutputFormatType::JsonSchema, std::nullopt}),
       R"({"model":"m","messages":[],"stream":false,"response_format":{"type":"json_object"}})"},
      {"streamed: the stream flag is the call's", CompletionRequest("m", {Message::user("Hi")}),
       R"({"model":"m","messages":[{"role":"user","content":"Hi"}],"stream":true})", true},
  });
  // The request count is recorded so the keyless calls below can be shown to send nothing.
  const std::size_t sent = server.requests().size();

  // Both the plain call and the streamed call fail on the missing key before any request goes out.
  // The unchanged request count checks this.
  auto keyless = make(server, std::nullopt);
  EXPECT_EQ(complete(*keyless, CompletionRequest("m", {})).error().to_string(),
            "Provider configuration error: API key is required");
  EXPECT_EQ(io::block_on(keyless->complete_stream(CompletionRequest("m", {}))).error().to_string(),
            "Provider configuration error: API key is required");
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(AI21Provider, ConvertsReplies) {
  FakeServer server;
  auto provider = make(server);
  // The helper wraps one choice in an envelope with id "i" and model "m", and appends rest after
  // the choices array. For example, reply("") gives "choices":[], which the "no choice" case still
  // expects to carry id "i" and model "m".
  auto reply = [](std::string choice, std::string rest = "") {
    return R"({"id":"i","model":"m","choices":[)" + choice + "]" + rest + "}";
  };
  // finish_reason maps as follows: "stop" gives EndTurn, "tool_calls" gives ToolUse, "length"
  // gives MaxTokens, "content_filter" gives ContentFilter, and any other value ("eos") gives
  // EndTurn. A null or empty content gives no text block. Tool arguments that are not JSON (here
  // "") become an empty object. A missing id, or a usage without completion_tokens, makes the
  // whole reply an error, and so does an SSE body.
  test::expect_replies(server, *provider, kEndpoint, {
      {"text", kReply, {ContentBlock::text("Hi")}, StopReason::EndTurn, {5, 2, 0, 0}},
      {"tool calls only; arguments that are no JSON give {}",
       reply(R"({"message":{"content":null,"tool_calls":[{"id":"a","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}},)"
             R"({"id":"b","type":"function","function":{"name":"g","arguments":""}}]},"finish_reason":"tool_calls"})"),
       {ContentBlock::tool_use("a", "f", {{"a", 1}}), ContentBlock::tool_use("b", "g", nlohmann::json::object())},
       StopReason::ToolUse, {}},
      {"an empty text gives no block", reply(R"({"message":{"content":""},"finish_reason":"length"})", R"(,"usage":null)"),
       {}, StopReason::MaxTokens, {}},
      {"a content filter", reply(R"({"message":{},"finish_reason":"content_filter"})"), {}, StopReason::ContentFilter, {}},
      {"another reason", reply(R"({"message":{},"finish_reason":"eos"})"), {}, StopReason::EndTurn, {}},
      {"no choice", reply(""), {}, StopReason::EndTurn, {}, "i", "m"},
      {.name = "no id", .body = R"({"model":"m","choices":[]})", .error = "missing field `id`"},
      {.name = "usage without completion tokens", .body = reply("", R"(,"usage":{"prompt_tokens":1})"),
       .error = "completion_tokens"},
      {.name = "a stream", .body = "data: [DONE]\n\n", .error = "expected value"},
  });
}

TEST(AI21Provider, ErrorTable) {
  FakeServer server;
  auto provider = make(server);
  // Status-specific messages appear only when the body has a string "detail". HTML, a detail array
  // or an empty body turns even a 400 or 401 into "Server error (status): Unknown error". The
  // status is shown in brackets for 403 and 500.
  const std::string detail = R"({"detail":"d"})";
  test::expect_errors(server, *provider, kEndpoint, {
      {400, detail, "Invalid request: d"},
      {401, detail, "Authentication error: d"},
      {404, detail, "Model not found: d"},
      {429, detail, "Rate limit exceeded: d. Retry after: None"},
      {403, detail, "Server error (403): d"},
      {500, detail, "Server error (500): d"},
      {400, "<html/>", "Server error (400): Unknown error"},
      {400, R"({"detail":[{"msg":"x"}]})", "Server error (400): Unknown error"},
      {401, "", "Server error (401): Unknown error"},
  });
}

// This is the largest 64-bit value as decimal text, so a tool index of that size cannot have 1
// added without overflow.
const std::string kMax = std::to_string(std::numeric_limits<std::uint64_t>::max());

// The cases are shared by the split test and the network test. Unreadable lines, and events with
// no delta, give nothing. The first readable event gives MessageStart. Text is block 0, and tool
// call index i is block i + 1; a piece with no index counts as index 0. "~" marks an absent field.
// Each choice in an event is read in turn, and usage follows them. [DONE] gives MessageStop, but
// later lines are still read ("after").
const std::vector<test::StreamCase> kStreams = {
    {"text, tool pieces by index, an event without delta skipped, a content filter, usage, lines after [DONE]",
      "data: not json\n\n"
      "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"H\xC3\xA9\"}}]}\r\n\r\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":{\"name\":\"f\","
      "\"arguments\":\"{\\\"a\"}},{\"function\":{\"arguments\":\"\"}},{\"index\":2}]}}]}\n\n"
      "data: {\"choices\":[{\"finish_reason\":\"stop\"}]}\n\n"  // no delta: unreadable
      "data: {\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"content_filter\"},"
      "{\"delta\":{\"content\":\"2nd\"}}],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2}}\n\n"
      "data: [DONE]\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}",
     {"MessageStart",
                          "ContentBlockDelta 0 text:H\xC3\xA9",
                          "ContentBlockDelta 1 tool:c|f|{\"a",
                          "ContentBlockDelta 1 tool:~|~|",
                          "ContentBlockDelta 3 tool:~|~|~",
                          "ContentBlockDelta 0 text:",
                          "MessageDelta stop:ContentFilter",
                          "ContentBlockDelta 0 text:2nd",
                          "MessageDelta usage:3,2,0,0",
                          "MessageStop",
                          "ContentBlockDelta 0 text:after"}},
      {"[DONE] first: no start", "data: [DONE]\n", {"MessageStop"}},
      {"the largest tool index saturates",
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":" + kMax + "}]}}]}\n",
       {"MessageStart", "ContentBlockDelta " + std::to_string(std::numeric_limits<std::size_t>::max()) + " tool:~|~|~"}},
      {"an error report ends the stream",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\ndata: {\"detail\":\"x\",\"error\":{\"message\":\"busy\"}}\n",
       {"MessageStart", "ContentBlockDelta 0 text:a", "error:Stream error: busy"}},
};

// Each stream must give the same items however its bytes are cut into pieces.
TEST(AI21Stream, EveryCutGivesTheSameItems) {
  test::expect_stream_items([] { return AI21StreamParser(); }, kStreams);
}

// The same bodies go through the real HTTP path. A reply whose connection then closes mid-stream
// must end with a network error item instead of MessageStop.
TEST(AI21Stream, OverTheNetwork) {
  FakeServer server;
  auto provider = make(server);
  test::expect_streamed_replies(server, *provider, kEndpoint, kStreams);
  // The single event ends with a blank line, so its delta is given in full before the connection
  // closes.
  FakeServer::Reply cut = FakeServer::Reply::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"});
  cut.ending = FakeServer::Ending::Close;
  server.reply("POST", kPath, cut);
  auto items = test::stream_items(*provider, CompletionRequest("m", {}));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (Items{"MessageStart", "ContentBlockDelta 0 text:a",
                           "error:Network error: request or response body error for url (" + server.url(kPath) + ")"}));
}

// with_ai21 checks the key when the provider is built: "k\n" fails here, unlike with_alibaba. The
// environment key is read during with_ai21_from_env, so unsetting it right afterwards does not
// change the registered provider.
TEST(AI21Registration, WithKeyAndFromTheEnvironment) {
  auto built = ClientBuilder().with_ai21("k");
  ASSERT_TRUE(built);
  auto* provider = dynamic_cast<AI21Provider*>(built->maps().chat.at("ai21").get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->config(), ProviderConfig::with_key("k"));
  ASSERT_FALSE(ClientBuilder().with_ai21("k\n"));
  ASSERT_TRUE(io::env_set("AI21_API_KEY", "e"));
  ClientBuilder builder = ClientBuilder().with_ai21_from_env();
  io::env_unset("AI21_API_KEY");
  auto* from_env = dynamic_cast<AI21Provider*>(builder.maps().chat.at("ai21").get());
  ASSERT_NE(from_env, nullptr);
  EXPECT_EQ(from_env->config().api_key, "e");
}

}  // namespace
}  // namespace ombrix
