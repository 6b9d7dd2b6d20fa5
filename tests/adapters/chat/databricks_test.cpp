// The Databricks adapter: the serving-endpoint URL (host normalised, model percent-encoded), the
// chat body with its stream flag, replies and the error table, the "data:" line stream cut at
// every position, and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/chat/databricks.hpp"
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

// The harness asks for the model "m": the serving endpoint "m".
constexpr const char* kPath = "/serving-endpoints/m/invocations";
// Every request must carry the Bearer token "db-token" and a JSON content type.
const test::Endpoint kEndpoint{kPath, {{"Authorization", "Bearer db-token"}, {"Content-Type", "application/json"}}};
// A chat-completion reply: one choice with the text "Hello", finish reason "stop", and usage of 9
// and 2 tokens.
constexpr const char* kReply =
    R"({"id":"chatcmpl-1","object":"chat.completion","model":"m","choices":[{"index":0,"message":{"role":"assistant",)"
    R"("content":"Hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":9,"completion_tokens":2,"total_tokens":11}})";

// The workspace host given with a trailing "/": no "//" reaches the path.
std::shared_ptr<DatabricksProvider> make(const FakeServer& server) {
  // The trailing "/" is stripped, so the path joins the host with a single slash.
  return test::built(DatabricksProvider::create(server.base_url() + "/", "db-token"));
}

TEST(DatabricksProvider, IdentityAndUrls) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "databricks");
  EXPECT_EQ(provider->default_model(), "databricks-meta-llama-3-1-70b-instruct");
  EXPECT_EQ(provider->supported_models(), std::nullopt);
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());

  // One or two trailing slashes are dropped from the host. The model becomes a single path
  // segment, so "/" turns into %2F and "?" into %3F. ".." turns into %2E%2E, so it cannot leave
  // /serving-endpoints.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // host, model, URL
      {"https://adb-1.net", "m", "https://adb-1.net/serving-endpoints/m/invocations"},
      {"https://adb-1.net/", "m", "https://adb-1.net/serving-endpoints/m/invocations"},
      {"https://adb-1.net//", "m", "https://adb-1.net/serving-endpoints/m/invocations"},
      {"https://adb-1.net", "a/b?c", "https://adb-1.net/serving-endpoints/a%2Fb%3Fc/invocations"},
      {"https://adb-1.net", "..", "https://adb-1.net/serving-endpoints/%2E%2E/invocations"},
  };
  for (const auto& [host, model, url] : cases) {
    auto built = DatabricksProvider::create(host, "t");
    ASSERT_TRUE(built);
    EXPECT_EQ((*built)->endpoint_url(model), url);
  }
  // A token with a newline is refused at creation as a configuration error.
  auto bad = DatabricksProvider::create("https://h", "t\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");
  // Not every byte outside printable ASCII is refused: a tab and bytes above 0x7F are accepted.
  EXPECT_TRUE(DatabricksProvider::create("https://h", "t\t\xC3\xA9"));
}

TEST(DatabricksProvider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make(server);
  // A request built for streaming still sends "stream": false through complete(). Text blocks are
  // concatenated ("a" + "b" = "ab") and images are dropped. A tool-use-only message becomes "". A
  // named schema becomes a strict json_schema format, and a schema format with no schema falls
  // back to json_object.
  test::expect_requests(server, *provider, kEndpoint, kReply, {
      {"system prompt first; a whole reply even for a request built for streaming",
       CompletionRequest("m", {Message::user("Hi")}).with_system("S").with_streaming(),
       R"({"messages":[{"role":"system","content":"S"},{"role":"user","content":"Hi"}],"stream":false})"},
      {"sampling, stop and a schema without description",
       CompletionRequest("m", {Message::user_with_content({ContentBlock::text("a"), ContentBlock::image("image/png", "AA"),
                                                           ContentBlock::text("b")}),
                               Message::assistant_with_content({ContentBlock::tool_use("t", "f", {})})})
           .with_max_tokens(5)
           .with_temperature(0.5f)
           .with_top_p(1.0f)
           .with_stop_sequences({"END"})
           .with_json_schema("answer", {{"type", "string"}}),
       R"({"messages":[{"role":"user","content":"ab"},{"role":"assistant","content":""}],"max_tokens":5,)"
       R"("temperature":0.5,"top_p":1.0,"stream":false,"stop":["END"],"response_format":{"type":"json_schema",)"
       R"("json_schema":{"name":"answer","schema":{"type":"string"},"strict":true}}})"},
      {"a schema format without its schema is a JSON object",
       CompletionRequest("m", {}).with_response_format({OutputFormatType::JsonSchema, std::nullopt}),
       R"({"messages":[],"stream":false,"response_format":{"type":"json_object"}})"},
      {"the stream asks for one", CompletionRequest("m", {}), R"({"messages":[],"stream":true})", true},
  });
}

TEST(DatabricksProvider, ConvertsReplies) {
  FakeServer server;
  auto provider = make(server);
  // "stop" maps to EndTurn and "length" to MaxTokens. Only the first choice is read. An empty
  // "choices" list is valid and keeps the id. A missing "choices" fails, and so do a usage lacking
  // completion_tokens and a null message.
  test::expect_replies(server, *provider, kEndpoint, {
      {"a whole reply", kReply, {ContentBlock::text("Hello")}, StopReason::EndTurn, {9, 2, 0, 0}, "chatcmpl-1", "m"},
      {"length", R"({"choices":[{"message":{"content":"x"},"finish_reason":"length"}],"usage":null})",
       {ContentBlock::text("x")}, StopReason::MaxTokens},
      {"null content, second choice ignored", R"({"choices":[{"message":{"content":null}},{"message":{"content":"2nd"}}]})"},
      {"empty content", R"({"id":null,"choices":[{"message":{"content":""},"finish_reason":"stop"}]})"},
      {"no choice", R"({"id":"i","choices":[]})", {}, StopReason::EndTurn, {}, "i"},
      {.name = "not JSON", .body = "not json", .error = "Failed to parse response: expected ident"},
      {.name = "no choices", .body = R"({"id":"i"})", .error = "`choices`"},
      {.name = "usage without completion tokens", .body = R"({"choices":[],"usage":{"prompt_tokens":1}})",
       .error = "completion_tokens"},
      {.name = "null message", .body = R"({"choices":[{"message":null}]})", .error = "message"},
  });
  // A reply without an id gets a fresh UUID; an unreadable one ends with the body.
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"choices":[]})"));
  // With no id in the reply, the completion gets a generated 36-character id.
  EXPECT_EQ(complete(*provider, CompletionRequest("m", {}))->id.size(), 36u);
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"id":"i"})"));
  // A reply with no "choices" fails, and its message ends with " - " followed by the raw body.
  EXPECT_TRUE(complete(*provider, CompletionRequest("m", {})).error().message().ends_with(R"( - {"id":"i"})"));
}

TEST(DatabricksProvider, ErrorTable) {
  FakeServer server;
  auto provider = make(server);
  // For 401, "message" is preferred over "error", while 403 falls back to "error". A 400 with no
  // message gives an empty text. A non-string message, or a body that is not JSON, becomes a
  // Server error with the status line and the raw body.
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      {401, R"({"error_code":"UNAUTHENTICATED","message":"m","error":"e"})", "Authentication error: m"},
      {403, R"({"error":"e"})", "Authentication error: e"},
      {404, R"({"message":"m"})", "Model not found: m"},
      {429, R"({"message":"m"})", "Rate limit exceeded: m. Retry after: None"},
      {503, R"({"message":"m"})", "Server error (503): m"},
      {400, R"({"message":"m"})", "m"},
      {400, "{}", ""},
      {400, R"({"message":7})", R"(Server error (400): HTTP 400 Bad Request: {"message":7})"},
      {504, "upstream timeout", "Server error (504): HTTP 504 Gateway Timeout: upstream timeout"},
  };
  std::vector<test::ErrorCase> table;
  for (const auto& [status, body, error] : cases) table.push_back({status, body, error});
  test::expect_errors(server, *provider, kEndpoint, table);

  // A host without a scheme never reaches the network (curl would guess plain http) and is no
  // failure to retry.
  auto schemeless = DatabricksProvider::create("127.0.0.1:" + std::to_string(server.port()), "t");
  ASSERT_TRUE(schemeless);
  const std::size_t before = server.requests().size();
  // Both complete() and complete_stream() must fail as Configuration, which the tests treat as a
  // non-retryable kind.
  for (bool stream : {false, true}) {
    Error e = stream ? io::block_on((*schemeless)->complete_stream(CompletionRequest("m", {}))).error()
                     : complete(**schemeless, CompletionRequest("m", {})).error();
    EXPECT_EQ(e.kind(), Error::Configuration) << e.to_string();
  }
  // An unchanged request count shows that neither call reached the loopback server.
  EXPECT_EQ(server.requests().size(), before);
}

TEST(DatabricksStream, EveryCutGivesTheSameItems) {
  // The role-only first chunk with empty content adds nothing. Only the first choice of each chunk
  // is read. An empty delta, a null delta and an empty "choices" add nothing, and the "event:"
  // line is skipped. A single MessageStop follows "b", yet "after" is still read as index 2.
  const std::string body =
      "data: {\"id\":\"x\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"\xE6\x97\xA5\xE6\x9C\xAC\"}},{\"delta\":{\"content\":\"2nd\"}}]}\r\n"
      "data: {\"choices\":[{\"delta\":{}}]}\n"
      "data: {\"choices\":[{\"delta\":null}]}\n"
      "data: {\"choices\":[]}\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"b\"},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":1}}\n"
      "event: ping\n"
      "data: [DONE]\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n";
  // A chunk with "error_code" ends the stream with its "error" text, and the chunk after it is not
  // read. A body with neither a finish reason nor an end marker gives no MessageStop.
  const std::vector<test::StreamCase> cases = {
      {"text, skipped events, lines after the end marker read at once", body,
       {"ContentBlockDelta 0 text:\xE6\x97\xA5\xE6\x9C\xAC", "ContentBlockDelta 1 text:b", "MessageStop",
        "ContentBlockDelta 2 text:after"}},
      {"an error report ends the stream",
       "data: {\"error_code\":\"E\",\"message\":\"boom\",\"error\":\"overloaded\"}\ndata: {\"choices\":[]}\n",
       {"error:Stream error: overloaded"}},
      {"no end marker, no stop", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}", {"ContentBlockDelta 0 text:a"}},
  };
  // A fresh parser is made for each cut of each body.
  test::expect_stream_items([] { return DatabricksStreamParser(); }, cases);
  FakeServer server;
  auto provider = make(server);
  test::expect_streamed_replies(server, *provider, kEndpoint, cases);
}

TEST(DatabricksProvider, Registration) {
  auto keyed = ClientBuilder().with_databricks("https://h", "t");
  ASSERT_TRUE(keyed);
  EXPECT_TRUE(keyed->maps().chat.contains("databricks"));

  // Without DATABRICKS_HOST, the builder silently skips the adapter while from_env reports the
  // missing variable.
  io::env_unset("DATABRICKS_HOST");
  EXPECT_FALSE(ClientBuilder().with_databricks_from_env().maps().chat.contains("databricks"));
  auto missing = DatabricksProvider::from_env();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "DATABRICKS_HOST environment variable not set");
  // The host's trailing "/" is stripped by from_env too.
  ASSERT_TRUE(io::env_set("DATABRICKS_HOST", "https://adb-2.net/"));
  // The token is unset, yet from_env still succeeds, leaving api_key empty.
  io::env_unset("DATABRICKS_TOKEN");
  auto from_env = DatabricksProvider::from_env();
  EXPECT_TRUE(ClientBuilder().with_databricks_from_env().maps().chat.contains("databricks"));
  // The variable is cleared before the assertions below, so a failed assertion cannot leave it set
  // for later tests.
  io::env_unset("DATABRICKS_HOST");
  ASSERT_TRUE(from_env);
  EXPECT_EQ((*from_env)->host(), "https://adb-2.net");
  EXPECT_EQ((*from_env)->config().api_key, std::nullopt);
}

}  // namespace
}  // namespace ombrix
