// The Anthropic adapter against a loopback fake: exact requests, replies, errors, token counting,
// streamed completions and replayed real traffic.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/anthropic/anthropic.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;
using json = nlohmann::json;

// Drives the Anthropic adapter against a loopback FakeServer that records every request and
// answers with canned replies. Some tests call the static converters directly and compare exact
// JSON text, so key order in the expected strings matters. Most tests go through complete,
// complete_stream or count_tokens, run with io::block_on, and then check both the result and what
// the server logged. The final test replays recorded traffic and skips itself when none of those
// files exist. kOkReply is the smallest successful reply the tests reuse.
constexpr const char* kOkReply =
    R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-sonnet-4-5-20250929",)"
    R"("content":[{"type":"text","text":"Hi"}],"stop_reason":"end_turn","stop_sequence":null,)"
    R"("usage":{"input_tokens":12,"output_tokens":3}})";

// Settings with an optional key and base URL, everything else at its default.
ProviderConfig settings(std::optional<std::string> key, std::optional<std::string> base_url = std::nullopt) {
  // Fields left out keep ProviderConfig's defaults: no custom headers, and no base URL, so the
  // service host setting or the public endpoint is used.
  ProviderConfig config;
  config.api_key = std::move(key);
  config.base_url = std::move(base_url);
  return config;
}

// A failed create records a non-fatal failure that shows the error text, then returns null instead
// of aborting the test.
std::shared_ptr<AnthropicProvider> make_provider(ProviderConfig config) {
  auto provider = AnthropicProvider::create(std::move(config));
  EXPECT_TRUE(provider) << provider.error();
  return provider ? *provider : nullptr;
}

// The base URL is the full messages path on the fake server, because the adapter sends completions
// to its base URL as given.
std::shared_ptr<AnthropicProvider> provider_for(const FakeServer& server, std::string key = "sk-test") {
  return make_provider(settings(std::move(key), server.url("/v1/messages")));
}

// Most tests send this request; with no maximum set it converts to the "plain" body with
// max_tokens 4096.
CompletionRequest hello() { return CompletionRequest("claude-sonnet-4-5-20250929", {Message::user("Hello")}); }

// Sets the thinking field directly, bypassing with_thinking, so configs with an effort, or a
// disabled config carrying a budget, reach the converter unchanged.
CompletionRequest thinking_request(ThinkingConfig config) {
  CompletionRequest request("m", {});
  request.thinking = config;
  return request;
}

// The expected bodies are compared as exact text, so this uses the same JSON writer as the
// adapter; key order and number formatting have to match character for character.
std::string body_of(const CompletionRequest& request) { return ombrix::json::write(AnthropicProvider::convert_request(request)); }

// ---------------------------------------------------------------------------------------------
// Construction and identity.

TEST(AnthropicProvider, IdentityAndCapabilities) {
  // A default config has no key and no base URL, yet creation succeeds; the key is checked only
  // when a call is made.
  auto provider = make_provider(ProviderConfig{});
  EXPECT_EQ(provider->name(), "anthropic");
  EXPECT_EQ(provider->default_model(), "claude-opus-4-5-20251101");
  auto models = provider->supported_models();
  ASSERT_TRUE(models);
  // The list has 11 entries, and its first entry is the same model that default_model returns.
  EXPECT_EQ(models->size(), 11u);
  EXPECT_EQ(models->front(), "claude-opus-4-5-20251101");
  EXPECT_EQ(models->back(), "claude-3-haiku-20240307");
  EXPECT_TRUE(provider->supports_tools() && provider->supports_vision() && provider->supports_streaming());
  EXPECT_TRUE(provider->supports_token_counting());
  EXPECT_FALSE(provider->supports_batch());
  // get_batch still returns a future, and that future resolves to an error naming the provider.
  auto batch = io::block_on(provider->get_batch("b1"));
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message(), "Batch processing not supported by anthropic provider");
}

// Each case would put a CR, LF or other control byte, or an illegal name, into an HTTP header; the
// first would even start an extra header line. Create must refuse each one up front with this
// exact message.
TEST(AnthropicProvider, ConstructionRefusesHeadersThatCannotBeSent) {
  struct Case {
    ProviderConfig config;
    std::string error;
  };
  // A space is not allowed in a header name, so this name is rejected as it stands.
  ProviderConfig bad_name = settings("k");
  bad_name.custom_headers["bad name"] = "v";
  ProviderConfig bad_value = settings("k");
  bad_value.custom_headers["X-Trace"] = "a\nb";
  // The key cases are a CR LF pair and a lone DEL byte (0x7f, built with an explicit length of 3).
  // The header cases are a space in a name and a newline in a value.
  const std::vector<Case> cases = {
      {settings("sk\r\nX-Injected: 1"), "Provider configuration error: Invalid API key format"},
      {settings(std::string("sk\x7f", 3)), "Provider configuration error: Invalid API key format"},
      {bad_name, "Provider configuration error: Invalid header name: bad name"},
      {bad_value, "Provider configuration error: Invalid header value for X-Trace"},
  };
  // Only the error text is compared, so cases with the same message, like the two bad keys, fail
  // the same way.
  for (const Case& c : cases) {
    auto provider = AnthropicProvider::create(c.config);
    ASSERT_FALSE(provider) << c.error;
    EXPECT_EQ(provider.error().to_string(), c.error);
  }
  // Tabs and bytes from 128 up pass.
  EXPECT_TRUE(AnthropicProvider::create(settings("sk\tü")));
}

// The missing key is reported by each of the three entry points. Because the server's log stays
// empty, each check must happen before any connection is opened.
TEST(AnthropicProvider, WithoutKeyEveryCallFailsBeforeSending) {
  FakeServer server;
  // A ready route shows that the calls fail for lack of a key, not because nothing answers.
  server.reply("POST", "/v1/messages", FakeServer::Reply::json(200, kOkReply));
  auto provider = make_provider(settings(std::nullopt, server.url("/v1/messages")));
  const std::string expected = "Provider configuration error: API key is required";
  auto whole = io::block_on(provider->complete(hello()));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().to_string(), expected);
  auto stream = io::block_on(provider->complete_stream(hello()));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().to_string(), expected);
  auto count = io::block_on(provider->count_tokens(TokenCountRequest("m", {Message::user("x")})));
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().to_string(), expected);
  EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Request conversion: the exact JSON of each kind of request.

TEST(AnthropicRequest, ExactBodies) {
  // The same schema text serves as the structured-output schema and as the tool's input schema,
  // and it appears unchanged in both places in the expected bodies.
  const std::string schema = R"({"properties":{"city":{"type":"string"}},"type":"object"})";
  auto json_schema = StructuredOutput::json_schema_of("city", json::parse(schema));
  // The description is set, but the expected output_format body has only the type and the schema,
  // so the description is never sent.
  json_schema.json_schema->description = "A city";
  ToolDefinition weather{"get_weather", "Weather now", json::parse(schema)};
  // One block for each source kind: base64 image, image URL, base64 PDF, PDF URL with Extended
  // caching, a document from another source, and cached text. Both cache levels come out as
  // cache_control type "ephemeral".
  std::vector<ContentBlock> media = {
      ContentBlock::image("image/png", "iVBOR"),
      ContentBlock::image_url("https://example.com/a.png"),
      ContentBlock::document(DocumentSource::pdf("JVBER")),
      ContentBlock::document(DocumentSource::url("https://example.com/a.pdf"), CacheControl::Extended),
      ContentBlock::document(DocumentSource{DocumentSource::Other{"file_1"}}),
      ContentBlock::text_cached("Long context", CacheControl::Ephemeral),
  };
  struct Case {
    const char* what;
    CompletionRequest request;
    std::string body;
  };
  // Absent options are left out of the body, while max_tokens and stream are always present. Also,
  // max_tokens 0 and an empty stop list are sent as given, not dropped.
  const std::vector<Case> cases = {
      {"plain", hello(),
       R"({"model":"claude-sonnet-4-5-20250929","messages":[{"role":"user","content":[{"type":"text","text":"Hello"}]}],"max_tokens":4096,"stream":false})"},
      {"sampling", hello().with_max_tokens(0).with_temperature(0.7f).with_top_p(0.9f).with_stop_sequences({}).with_streaming(),
       R"({"model":"claude-sonnet-4-5-20250929","messages":[{"role":"user","content":[{"type":"text","text":"Hello"}]}],"max_tokens":0,"temperature":0.7,"top_p":0.9,"stop_sequences":[],"stream":true})"},
      {"non-finite temperature", CompletionRequest("m", {}).with_temperature(std::numeric_limits<float>::infinity()),
       R"({"model":"m","messages":[],"max_tokens":4096,"temperature":null,"stream":false})"},
      {"system prompt wins over System messages",
       CompletionRequest("m", {Message::system("ignored"), Message::user("Hi"), Message::system("also ignored")}).with_system("Be brief"),
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],"system":"Be brief","max_tokens":4096,"stream":false})"},
      {"first System message as system",
       CompletionRequest("m", {Message::system("First"), Message::system("Second")}),
       R"({"model":"m","messages":[],"system":"First","max_tokens":4096,"stream":false})"},
      {"System message without text",
       CompletionRequest("m", {Message{Role::System, {ContentBlock::image("image/png", "x")}}}),
       R"({"model":"m","messages":[],"system":"","max_tokens":4096,"stream":false})"},
      {"cached system prompt", CompletionRequest("m", {}).with_system("Rules").with_system_caching_extended(),
       R"({"model":"m","messages":[],"system":[{"type":"text","text":"Rules","cache_control":{"type":"ephemeral"}}],"max_tokens":4096,"stream":false})"},
      {"images, documents, cached text", CompletionRequest("m", {Message::user_with_content(media)}),
       R"({"model":"m","messages":[{"role":"user","content":[)"
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBOR"}},)"
       R"({"type":"image","source":{"type":"url","url":"https://example.com/a.png"}},)"
       R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBER"}},)"
       R"({"type":"document","source":{"type":"url","url":"https://example.com/a.pdf"},"cache_control":{"type":"ephemeral"}},)"
       R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":""}},)"
       R"({"type":"text","text":"Long context","cache_control":{"type":"ephemeral"}}]}],"max_tokens":4096,"stream":false})"},
      {"tools, tool use and results",
       CompletionRequest("m", {Message::user("Weather?"),
                               Message::assistant_with_content({ContentBlock::thinking("Use the tool", "EqQB"),
                                                                ContentBlock::tool_use("toolu_1", "get_weather", json{{"city", "Paris"}})}),
                               Message::tool_results({ContentBlock::tool_result("toolu_1", "22C"),
                                                      ContentBlock::tool_result("toolu_2", "boom", true)})})
           .with_tools({weather}),
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"Weather?"}]},)"
       R"({"role":"assistant","content":[{"type":"thinking","thinking":"Use the tool","signature":"EqQB"},{"type":"tool_use","id":"toolu_1","name":"get_weather","input":{"city":"Paris"}}]},)"
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"22C","is_error":false},)"
       R"({"type":"tool_result","tool_use_id":"toolu_2","content":"boom","is_error":true}]}],"max_tokens":4096,"stream":false,)"
       R"("tools":[{"name":"get_weather","description":"Weather now","input_schema":{"properties":{"city":{"type":"string"}},"type":"object"}}]})"},
      {"empty tool list", CompletionRequest("m", {}).with_tools({}),
       R"({"model":"m","messages":[],"max_tokens":4096,"stream":false,"tools":[]})"},
      {"thinking with budget", CompletionRequest("m", {}).with_thinking(10),
       R"({"model":"m","messages":[],"max_tokens":4096,"stream":false,"thinking":{"type":"enabled","budget_tokens":1024}})"},
      // The service wants a budget of at least 1024 on an enabled setting, none on a disabled one,
      // and a maximum above the budget.
      {"thinking without budget", thinking_request(ThinkingConfig::with_effort(ThinkingEffort::High)),
       R"({"model":"m","messages":[],"max_tokens":4096,"stream":false,"thinking":{"type":"enabled","budget_tokens":1024}})"},
      {"thinking budget below the least", thinking_request(ThinkingConfig::with_effort_and_budget(ThinkingEffort::Low, 500)),
       R"({"model":"m","messages":[],"max_tokens":4096,"stream":false,"thinking":{"type":"enabled","budget_tokens":1024}})"},
      {"thinking disabled with budget", [] {
         // Disabled thinking with a budget converts to just {"type":"disabled"}; the budget is
         // dropped, because the service rejects a budget on a disabled setting.
         auto config = ThinkingConfig::disabled();
         config.budget_tokens = 2000;
         return thinking_request(config);
       }(),
       R"({"model":"m","messages":[],"max_tokens":4096,"stream":false,"thinking":{"type":"disabled"}})"},
      {"thinking budget just under the default maximum", CompletionRequest("m", {}).with_thinking(4095),
       R"({"model":"m","messages":[],"max_tokens":4096,"stream":false,"thinking":{"type":"enabled","budget_tokens":4095}})"},
      {"thinking budget at the default maximum raises it", CompletionRequest("m", {}).with_thinking(4096),
       R"({"model":"m","messages":[],"max_tokens":8192,"stream":false,"thinking":{"type":"enabled","budget_tokens":4096}})"},
      {"thinking budget above the default maximum raises it", CompletionRequest("m", {}).with_thinking(10000),
       R"({"model":"m","messages":[],"max_tokens":14096,"stream":false,"thinking":{"type":"enabled","budget_tokens":10000}})"},
      {"raised maximum saturates", CompletionRequest("m", {}).with_thinking(4294967295u),
       R"({"model":"m","messages":[],"max_tokens":4294967295,"stream":false,"thinking":{"type":"enabled","budget_tokens":4294967295}})"},
      {"the caller's maximum is sent as given", CompletionRequest("m", {}).with_thinking(10000).with_max_tokens(2000),
       R"({"model":"m","messages":[],"max_tokens":2000,"stream":false,"thinking":{"type":"enabled","budget_tokens":10000}})"},
      {"JSON schema output: the schema itself", CompletionRequest("m", {}).with_response_format(json_schema),
       R"({"model":"m","messages":[],"max_tokens":4096,"stream":false,"output_format":{"type":"json_schema","schema":{"properties":{"city":{"type":"string"}},"type":"object"}}})"},
      {"JSON object output sends nothing", CompletionRequest("m", {}).with_json_output(),
       R"({"model":"m","messages":[],"max_tokens":4096,"stream":false})"},
      {"not sent: prediction, beta features, extra",
       CompletionRequest("m", {}).with_prediction("p").with_interleaved_thinking().with_extra(json{{"top_k", 5}}),
       R"({"model":"m","messages":[],"max_tokens":4096,"stream":false})"},
  };
  // The what label goes into each failure message, so a mismatch names its case.
  for (const Case& c : cases) EXPECT_EQ(body_of(c.request), c.body) << c.what;
}

// Only the JsonSchema format type adds the beta header; plain JSON output and a request with no
// format get none.
TEST(AnthropicRequest, BetaHeaderOnlyForJsonSchemaFormats) {
  EXPECT_EQ(AnthropicProvider::beta_header(hello()), std::nullopt);
  EXPECT_EQ(AnthropicProvider::beta_header(hello().with_json_output()), std::nullopt);
  EXPECT_EQ(AnthropicProvider::beta_header(hello().with_json_schema("s", json::object())), "structured-outputs-2025-11-13");
  // The format type alone decides, even without a schema to send.
  EXPECT_EQ(AnthropicProvider::beta_header(hello().with_response_format({OutputFormatType::JsonSchema, std::nullopt})),
            "structured-outputs-2025-11-13");
}

// ---------------------------------------------------------------------------------------------
// What goes over the wire.

TEST(AnthropicProvider, SendsHeadersAndBodyToTheBaseUrlVerbatim) {
  // The route is not /v1/messages, which shows the adapter appends nothing to a base URL given in
  // the config.
  FakeServer server;
  server.reply("POST", "/gateway/messages", FakeServer::Reply::json(200, kOkReply));
  ProviderConfig config = settings("sk-ant", server.url("/gateway/messages"));
  // A custom anthropic-version replaces the default one (the next test shows the default) instead
  // of being sent next to it.
  config.custom_headers["anthropic-version"] = "2024-01-01";
  config.custom_headers["X-Trace"] = "t1";
  auto provider = make_provider(config);

  // The request asks for streaming and a JSON schema: the schema still brings the beta header, but
  // complete overrides streaming.
  auto reply = io::block_on(provider->complete(hello().with_streaming().with_json_schema("s", json::object())));
  ASSERT_TRUE(reply) << reply.error();
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/gateway/messages");
  // The key travels in x-api-key, and the authorization check below shows no bearer header is
  // added.
  EXPECT_EQ(sent[0].header("x-api-key"), "sk-ant");
  EXPECT_EQ(sent[0].header("anthropic-version"), "2024-01-01");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  // Header names are compared without regard to case, since the request set X-Trace and this looks
  // up x-trace.
  EXPECT_EQ(sent[0].header("x-trace"), "t1");
  EXPECT_EQ(sent[0].header("anthropic-beta"), "structured-outputs-2025-11-13");
  EXPECT_FALSE(sent[0].has_header("authorization"));
  // complete always sends stream false.
  EXPECT_EQ(json::parse(sent[0].body).at("stream"), false);
  EXPECT_EQ(json::parse(sent[0].body).at("output_format"), (json{{"type", "json_schema"}, {"schema", json::object()}}));
}

TEST(AnthropicProvider, DefaultAddressIsTheServiceHostSetting) {
  FakeServer server;
  server.reply("POST", "/v1/messages", FakeServer::Reply::json(200, kOkReply));
  server.reply("POST", "/v1/messages/count_tokens", FakeServer::Reply::json(200, R"({"input_tokens":9})"));
  // The trailing slash checks that URL joining does not produce a double slash in the messages and
  // count_tokens addresses.
  ASSERT_TRUE(io::env_set("OMBRIX_ANTHROPIC_BASE_URL", server.base_url() + "/"));
  auto provider = make_provider(settings("k"));
  // The variable is cleared right after creation, yet the URLs below still use it, so the provider
  // reads the host setting only when it is created.
  io::env_unset("OMBRIX_ANTHROPIC_BASE_URL");
  EXPECT_EQ(provider->messages_url(), server.url("/v1/messages"));
  EXPECT_EQ(provider->count_tokens_url(), server.url("/v1/messages/count_tokens"));
  ASSERT_TRUE(io::block_on(provider->complete(hello())));
  ASSERT_TRUE(io::block_on(provider->count_tokens(TokenCountRequest("m", {Message::user("x")}))));
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  // With no custom version header, the adapter sends its own default version.
  EXPECT_EQ(sent[0].header("anthropic-version"), "2023-06-01");

  // A provider created after the variable is cleared falls back to the public service endpoint.
  EXPECT_EQ(make_provider(settings("k"))->messages_url(), "https://api.anthropic.com/v1/messages");
}

// An empty key counts as a key that is present: no configuration error is raised, and the header
// goes out with an empty value.
TEST(AnthropicProvider, EmptyKeyIsSentAsAnEmptyHeader) {
  FakeServer server;
  server.reply("POST", "/v1/messages", FakeServer::Reply::json(200, kOkReply));
  auto provider = provider_for(server, "");
  ASSERT_TRUE(io::block_on(provider->complete(hello())));
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].has_header("x-api-key"));
  EXPECT_EQ(sent[0].header("x-api-key"), "");
}

TEST(AnthropicProvider, TransportFailuresAreNetworkErrorsWithoutSecrets) {
  // A base URL that cannot be parsed, and a port where nothing listens.
  auto bad = make_provider(settings("k", "http://[::1"));
  // The address cannot be parsed (the bracket is never closed), so the failure happens before any
  // connection and is still reported as a Network error.
  auto reply = io::block_on(bad->complete(hello()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), Error::Network);

  std::string closed;
  {
    // The fake server is destroyed at the end of this block, leaving an address whose port no
    // longer listens, so connections to it are refused.
    FakeServer gone;
    closed = gone.url("/v1/messages");
  }
  // The refused address carries a password in its user part and a marker in its query string, so
  // the checks below can look for leaks of either in error text.
  auto refused = make_provider(settings("k", 
      "http://user:secret@" + closed.substr(std::string("http://").size()) + "?key=hidden"));
  // All three entry points are called, since each has its own send path, and each must produce a
  // Network error.
  for (auto error : {io::block_on(refused->complete(hello())).error(),
                     io::block_on(refused->complete_stream(hello())).error(),
                     io::block_on(refused->count_tokens(TokenCountRequest("m", {}))).error()}) {
    EXPECT_EQ(error.kind(), Error::Network) << error;
    // The error text must contain neither the password from the URL nor the query value.
    EXPECT_EQ(error.to_string().find("secret"), std::string::npos) << error;
    EXPECT_EQ(error.to_string().find("hidden"), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------------------------
// Replies.

TEST(AnthropicReply, ConvertsEveryKnownBlockAndSkipsUnknownOnes) {
  FakeServer server;
  // The reply mixes known block kinds with server-side tool blocks and redacted thinking, and sets
  // cache_read_input_tokens to null instead of leaving it out.
  server.reply("POST", "/v1/messages", FakeServer::Reply::json(200, R"({
    "id":"msg_2","type":"message","role":"assistant","model":"claude-opus-4-5-20251101",
    "content":[
      {"type":"thinking","thinking":"Let me check.","signature":"EqQB"},
      {"type":"redacted_thinking","data":"EmwK"},
      {"type":"text","text":"Checking ","citations":null},
      {"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{"query":"x"}},
      {"type":"web_search_tool_result","tool_use_id":"srvtoolu_1","content":[]},
      {"type":"tool_use","id":"toolu_1","name":"get_weather","input":{"city":"Zürich"}},
      {"type":"image","source":{"type":"url","url":"https://example.com/i.png"}},
      {"type":"image","source":{"type":"file","media_type":"image/png","data":"abc"}},
      {"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JV"}},
      {"type":"tool_result","tool_use_id":"toolu_0","content":"ok"}
    ],
    "stop_reason":"tool_use","stop_sequence":null,
    "usage":{"input_tokens":100,"output_tokens":50,"cache_creation_input_tokens":7,"cache_read_input_tokens":null}})"));
  auto provider = provider_for(server);
  // The request names a shorter model, while the reply carries the full dated name; the reply's
  // model is kept.
  auto reply = io::block_on(provider->complete(CompletionRequest("claude-opus-4-5", {Message::user("x")})));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->id, "msg_2");
  EXPECT_EQ(reply->model, "claude-opus-4-5-20251101");
  // Redacted thinking, server_tool_use and web_search_tool_result are dropped, and the blocks that
  // remain keep their order. The "file" image source comes back as a base64 image with the same
  // media type and data.
  const std::vector<ContentBlock> expected = {
      ContentBlock::thinking("Let me check.", "EqQB"),
      ContentBlock::text("Checking "),
      ContentBlock::tool_use("toolu_1", "get_weather", json{{"city", "Zürich"}}),
      ContentBlock::image_url("https://example.com/i.png"),
      ContentBlock::image("image/png", "abc"),
      ContentBlock::document(DocumentSource::base64("application/pdf", "JV")),
      ContentBlock::tool_result("toolu_0", "ok", false),
  };
  EXPECT_EQ(reply->content, expected);
  EXPECT_EQ(reply->stop_reason, StopReason::ToolUse);
  // Usage lists input, output, cache creation and cache read tokens. The null cache read becomes
  // 0, and the 7 is passed through.
  EXPECT_EQ(reply->usage, (Usage{100, 50, 7, 0}));
}

TEST(AnthropicReply, StopReasonsAndUsageDefaults) {
  struct Case {
    const char* stop;
    StopReason expected;
  };
  // "refusal" maps to ContentFilter. "pause_turn" and an empty stop reason both fall back to
  // EndTurn, so any unlisted value gets the same fallback.
  const std::vector<Case> cases = {{"end_turn", StopReason::EndTurn},         {"max_tokens", StopReason::MaxTokens},
                                   {"tool_use", StopReason::ToolUse},         {"stop_sequence", StopReason::StopSequence},
                                   {"refusal", StopReason::ContentFilter},    {"pause_turn", StopReason::EndTurn},
                                   {"", StopReason::EndTurn}};
  for (const Case& c : cases) {
    // Reads the raw reply type and converts it with no network involved, so only the stop-reason
    // mapping and the usage defaults are tested.
    auto reply = ombrix::json::read<AnthropicResponse>(std::string(R"({"id":"a","model":"b","content":[],"stop_reason":")") + c.stop +
                                               R"(","usage":{"input_tokens":1,"output_tokens":2}})");
    ASSERT_TRUE(reply) << reply.error();
    CompletionResponse response = AnthropicProvider::convert_response(std::move(*reply));
    EXPECT_EQ(response.stop_reason, c.expected) << c.stop;
    // With no cache fields in usage, both cache counts are 0.
    EXPECT_EQ(response.usage, (Usage{1, 2, 0, 0}));
  }
}

TEST(AnthropicReply, UndecodableSuccessBodiesAreJsonErrors) {
  // Each body comes with status 200 but cannot become a response: not JSON, a null stop reason,
  // missing usage, a text block without text, a negative count, or a body cut to 40 bytes.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "<html>oops</html>"},
      {"null stop reason", R"({"id":"a","model":"b","content":[],"stop_reason":null,"usage":{"input_tokens":1,"output_tokens":2}})"},
      {"missing usage", R"({"id":"a","model":"b","content":[],"stop_reason":"end_turn"})"},
      {"known block missing its text", R"({"id":"a","model":"b","content":[{"type":"text"}],"stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":2}})"},
      {"negative count", R"({"id":"a","model":"b","content":[],"stop_reason":"end_turn","usage":{"input_tokens":-1,"output_tokens":2}})"},
      {"truncated", std::string(kOkReply).substr(0, 40)},
  };
  FakeServer server;
  auto provider = provider_for(server);
  for (const auto& [what, body] : cases) {
    // Setting the route again replaces the earlier reply, so one server serves every case in turn.
    server.reply("POST", "/v1/messages", FakeServer::Reply::json(200, body));
    auto reply = io::block_on(provider->complete(hello()));
    ASSERT_FALSE(reply) << what;
    // A decode failure on a success status is a Json error, not a server error.
    EXPECT_EQ(reply.error().kind(), Error::Json) << what << ": " << reply.error();
  }
}

// ---------------------------------------------------------------------------------------------
// Errors.

TEST(AnthropicErrors, StatusAndBodyToErrorTable) {
  // Builds the service's error envelope; the type and message are inserted without escaping, so
  // the test values contain no quotes.
  auto body = [](std::string type, std::string message) {
    return R"({"type":"error","error":{"type":")" + type + R"(","message":")" + message + R"("}})";
  };
  FakeServer server;
  auto provider = provider_for(server);
  // The error type is what decides the category: overloaded_error is reported as a 503 whether the
  // status was 529 or 500. An unrecognised type, including one that differs only in letter case,
  // falls back to a server error with the real status. A missing or unreadable message becomes
  // "Unknown error".
  test::expect_errors(server, *provider, {"/v1/messages"}, {
      {404, body("not_found_error", "model: claude-x"), "Model not found: model: claude-x"},
      {429, body("rate_limit_error", "Slow down"), "Rate limit exceeded: Slow down. Retry after: None"},
      {529, body("overloaded_error", "Overloaded"), "Server error (503): Overloaded"},
      {500, body("overloaded_error", "Overloaded"), "Server error (503): Overloaded"},
      {401, body("authentication_error", "invalid x-api-key"), "Authentication error: invalid x-api-key"},
      {400, body("invalid_request_error", "max_tokens: too large"), "Invalid request: max_tokens: too large"},
      {403, body("permission_error", "No access"), "Server error (403): No access"},
      {403, R"({"error":{"message":"Forbidden"}})", "Server error (403): Forbidden"},
      {502, "<html>Bad gateway</html>", "Server error (502): Unknown error"},
      {500, R"({"error":{"type":"api_error"}})", "Server error (500): Unknown error"},
      {500, "", "Server error (500): Unknown error"},
      {400, body("Invalid_Request_Error", "case matters"), "Server error (400): case matters"},
  });
  // No retry hint is taken from headers.
  auto limited = FakeServer::Reply::json(429, body("rate_limit_error", "Slow down"));
  // Even with a retry-after header of 30 seconds, retry_after stays empty, as the message in the
  // table above already shows with "Retry after: None".
  limited.headers.emplace_back("retry-after", "30");
  server.reply("POST", "/v1/messages", limited);
  auto reply = io::block_on(provider->complete(hello()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), Error::RateLimited);
  EXPECT_EQ(reply.error().retry_after(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Token counting.

TEST(AnthropicTokens, CountsWithTheExactRequestAtTheConfiguredAddress) {
  FakeServer server;
  server.reply("POST", "/proxy/v1/messages/count_tokens", FakeServer::Reply::json(200, R"({"input_tokens":42})"));
  // The base URL ends in a slash and carries a query; the count_tokens path is inserted before the
  // query, without a double slash.
  auto provider = make_provider(settings("k", server.url("/proxy/v1/messages/?tenant=a")));
  EXPECT_EQ(provider->count_tokens_url(), server.url("/proxy/v1/messages/count_tokens?tenant=a"));

  ToolDefinition tool{"t", "d", json{{"type", "object"}}};
  // The request holds a System message as well as a system prompt, which makes it possible to see
  // how each is handled by counting.
  auto request = TokenCountRequest("claude-haiku-4-5", {Message::system("Sys message"), Message::user("Hello")})
                     .with_system("Be brief")
                     .with_tools({tool});
  auto count = io::block_on(provider->count_tokens(request));
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(count->input_tokens, 42u);
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "tenant=a");
  EXPECT_EQ(sent[0].header("x-api-key"), "k");
  // Counting sends no beta header, since a count request has no response format.
  EXPECT_FALSE(sent[0].has_header("anthropic-beta"));
  // Unlike complete, counting sends the System message as an ordinary user message and the system
  // prompt in "system". It also leaves out max_tokens and stream.
  EXPECT_EQ(sent[0].body,
            R"({"model":"claude-haiku-4-5","messages":[{"role":"user","content":[{"type":"text","text":"Sys message"}]},)"
            R"({"role":"user","content":[{"type":"text","text":"Hello"}]}],"system":"Be brief",)"
            R"("tools":[{"name":"t","description":"d","input_schema":{"type":"object"}}]})");
}

TEST(AnthropicTokens, ErrorsAndUndecodableReplies) {
  FakeServer server;
  // The count_tokens address is built from the messages base URL, so the fake route sits at its
  // count_tokens path.
  auto provider = make_provider(settings("k", server.url("/v1/messages")));
  server.reply("POST", "/v1/messages/count_tokens",
               FakeServer::Reply::json(404, R"({"type":"error","error":{"type":"not_found_error","message":"model: nope"}})"));
  auto missing = io::block_on(provider->count_tokens(TokenCountRequest("nope", {Message::user("x")})));
  ASSERT_FALSE(missing);
  // Counting uses the same error table as completions.
  EXPECT_EQ(missing.error().to_string(), "Model not found: model: nope");
  // A 200 reply without an input_tokens field does not decode, so it is a Json error.
  server.reply("POST", "/v1/messages/count_tokens", FakeServer::Reply::json(200, R"({"tokens":3})"));
  auto bad = io::block_on(provider->count_tokens(TokenCountRequest("m", {Message::user("x")})));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Json);
}

// ---------------------------------------------------------------------------------------------
// Streamed completions.

TEST(AnthropicStreamCall, PostsStreamTrueAndParsesPiecesAsTheyArrive) {
  FakeServer server;
  // Pieces cut inside a line, inside a CRLF pair and inside a multi-byte character.
  const std::string body =
      "event: message_start\r\ndata: {\"message\":{\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}}\r\n\r\n"
      "event: content_block_delta\r\ndata: {\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Gr\xC3\xBC\xC3\x9F"
      "e\"}}\r\n\r\n"
      "event: message_delta\r\ndata: {\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":4}}\r\n\r\n"
      "event: message_stop\r\ndata: {}";
  // One past the first byte of the ü, so the second piece ends halfway through that two-byte
  // character.
  const std::size_t in_char = body.find("\xC3\xBC") + 1;
  // One past the first CR of the blank line that ends the delta event, so the cut falls between a
  // CR and its LF.
  const std::size_t in_crlf = body.find("\r\n\r\nevent: message_delta") + 1;
  // The first cut after 20 bytes comes just after the first event name, before its line ending.
  // Each piece goes out as a separate write.
  server.reply("POST", "/v1/messages",
               FakeServer::Reply::streamed({body.substr(0, 20), body.substr(20, in_char - 20),
                                            body.substr(in_char, in_crlf - in_char), body.substr(in_crlf)}));
  auto provider = provider_for(server);
  // A streamed request with a JSON schema also carries the beta header.
  auto stream = io::block_on(provider->complete_stream(hello().with_json_schema("s", json::object())));
  ASSERT_TRUE(stream) << stream.error();
  // The final event has no blank line after it, yet still yields MessageStop, so whatever is
  // pending at the end of the body is processed. MessageDelta reports usage 5,4: the input count
  // comes from message_start and the output count from the delta.
  EXPECT_EQ(test::drain_items(std::move(*stream)), (std::vector<std::string>{"MessageStart usage:5,1,0,0", "ContentBlockDelta 0 text:Grüße",
                                                                  "MessageDelta stop:EndTurn usage:5,4,0,0", "MessageStop"}));
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  // complete_stream sets stream true even though the request itself never asked for streaming.
  EXPECT_EQ(json::parse(sent[0].body).at("stream"), true);
  EXPECT_EQ(sent[0].header("anthropic-beta"), "structured-outputs-2025-11-13");
}

TEST(AnthropicStreamCall, ConnectionLostMidStreamEndsWithANetworkErrorItem) {
  FakeServer server;
  // The second piece ends with an event that has no blank line after it, and the connection is
  // then closed abruptly.
  auto reply = FakeServer::Reply::streamed({"event: ping\ndata: {}\n\n", "event: ping\ndata: {}\n\nevent: message_stop\n"});
  reply.ending = FakeServer::Ending::Close;
  server.reply("POST", "/v1/messages", reply);
  auto provider = provider_for(server);
  auto stream = io::block_on(provider->complete_stream(hello()));
  ASSERT_TRUE(stream) << stream.error();
  auto items = test::drain_items(std::move(*stream));
  // The unfinished message_stop is never delivered: after the two pings, the only item left is an
  // error, reported as an item instead of the stream just ending.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], "Ping");
  EXPECT_EQ(items[1], "Ping");
  EXPECT_TRUE(items[2].starts_with("error:Network error: ")) << items[2];
}

// ---------------------------------------------------------------------------------------------
// Registration on the client builder.

using test::ScopedEnv;

TEST(AnthropicRegistration, WithKeyAndFromTheEnvironment) {
  // The builder rejects a key with a newline at once and passes on the provider's creation error.
  auto refused = ClientBuilder().with_anthropic("sk\nbad");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Provider configuration error: Invalid API key format");

  auto keyed = ClientBuilder().with_anthropic("sk-ant");
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->default_provider(), "anthropic");
  // Only the chat map gets an entry, because this provider offers no embeddings.
  ASSERT_EQ(keyed->maps().chat.count("anthropic"), 1u);
  EXPECT_EQ(keyed->maps().chat.at("anthropic")->name(), "anthropic");
  EXPECT_TRUE(keyed->maps().embedding.empty());

  FakeServer server;
  server.reply("POST", "/v1/messages", FakeServer::Reply::json(200, kOkReply));
  // For the rest of the test, the host setting points every provider created from the environment
  // at this fake server.
  ScopedEnv host("OMBRIX_ANTHROPIC_BASE_URL", server.base_url());
  {
    // Without the variable the provider is still registered; its calls fail before sending.
    ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
    // With no key variable set, the provider is still registered and made the default; the missing
    // key shows up only when a call is made.
    ClientBuilder builder = ClientBuilder().with_anthropic_from_env();
    EXPECT_EQ(builder.default_provider(), "anthropic");
    auto reply = io::block_on(builder.maps().chat.at("anthropic")->complete(hello()));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), "API key is required");
  }
  {
    ScopedEnv key("ANTHROPIC_API_KEY", "sk-env");
    // With the variable set, its value becomes the key; the server log below confirms it.
    ClientBuilder builder = ClientBuilder().with_anthropic_from_env();
    ASSERT_TRUE(io::block_on(builder.maps().chat.at("anthropic")->complete(hello())));
  }
  {
    // A key that cannot be sent leaves the builder as it was.
    ScopedEnv key("ANTHROPIC_API_KEY", "sk\x01");
    // The control byte causes creation to fail, and with_anthropic_from_env then returns the
    // builder with no provider added.
    EXPECT_TRUE(ClientBuilder().with_anthropic_from_env().maps().chat.empty());
  }
  // One request reaches the server: the keyless call fails before sending, and the bad-key builder
  // has nothing to call.
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("x-api-key"), "sk-env");
}

// ---------------------------------------------------------------------------------------------
// Real recorded replies.

// Every recorded whole reply reads into a response; every recorded error into its kind.
TEST(AnthropicReplay, RecordedRepliesConvert) {
  // Each file holds a recorded whole reply; a file that is not present on disk is skipped, not
  // counted as a failure.
  std::vector<std::string> files = {
      "anthropic/vercel-ai/anthropic-text.json",
      "anthropic/vercel-ai/anthropic-tool-no-args.json",
      "anthropic/vercel-ai/anthropic-json-tool.1.json",
      "anthropic/vercel-ai/anthropic-json-output-format.1.json",
      "anthropic/vercel-ai/anthropic-refusal.json",
      "anthropic/vercel-ai/anthropic-web-search-tool.1.json",
      "anthropic/vercel-ai/anthropic-web-fetch-tool.1.json",
      "anthropic/vercel-ai/anthropic-code-execution-20250825.1.json",
      "anthropic/vercel-ai/anthropic-mcp.1.json",
      "anthropic/vercel-ai/anthropic-clear-thinking.1.json",
  };
  FakeServer server;
  auto provider = provider_for(server);
  // Counts replayed files and exchanges; if none are found, the test reports a skip instead of
  // passing without checking anything.
  int replayed = 0;
  for (const std::string& file : files) {
    auto path = test::recorded_traffic(file);
    if (!path) continue;
    auto body = test::read_file(*path);
    ASSERT_TRUE(body) << file;
    server.reply("POST", "/v1/messages", FakeServer::Reply::json(200, *body));
    auto reply = io::block_on(provider->complete(hello()));
    ASSERT_TRUE(reply) << file << ": " << reply.error();
    // Parses the recorded body separately, giving an independent view to check the converted reply
    // against.
    json recorded = json::parse(*body);
    EXPECT_EQ(reply->id, recorded.at("id")) << file;
    EXPECT_EQ(reply->usage.input_tokens, recorded.at("usage").at("input_tokens")) << file;
    // Every text and tool call of the reply is kept, in order.
    std::string text;
    // Only "text" and "tool_use" blocks are counted, so server-side tool blocks in the recordings
    // do not change the expected totals.
    std::size_t tool_calls = 0;
    for (const json& block : recorded.at("content")) {
      if (block.at("type") == "text") text += block.at("text").get<std::string>();
      if (block.at("type") == "tool_use") ++tool_calls;
    }
    EXPECT_EQ(reply->text_content(), text) << file;
    EXPECT_EQ(reply->tool_uses().size(), tool_calls) << file;
    // The refusal recording also checks that its stop reason maps to ContentFilter.
    if (file.find("refusal") != std::string::npos) EXPECT_EQ(reply->stop_reason, StopReason::ContentFilter);
    ++replayed;
  }

  // Recorded cassettes: whole replies and error replies.
  const char* cassettes[] = {
      "anthropic/ruby_llm/chat_function_calling_anthropic_claude-haiku-4-5_can_use_parallel_tool_calls.yml",
      "anthropic/ruby_llm/chat_with_extended_thinking_anthropic_claude-haiku-4-5_returns_thinking_when_available.yml",
      "anthropic/ruby_llm/chat_web_search_with_anthropic_claude-haiku-4-5_searches_cites_and_reports_tool_usage.yml",
      "anthropic/ruby_llm/chat_error_handling_with_anthropic_claude-haiku-4-5_raises_appropriate_auth_error.yml",
      "anthropic/ruby_llm/chat_count_tokens_with_anthropic_claude-haiku-4-5_counts_requests_with_thinking_enabled.yml",
  };
  // Until a recorded counting exchange replaces it, any count_tokens request gets a 500.
  server.reply("POST", "/v1/messages/count_tokens", FakeServer::Reply::json(500, "{}"));
  for (const char* file : cassettes) {
    auto path = test::recorded_traffic(file);
    if (!path) continue;
    // Each cassette holds several exchanges, which are replayed in order, each one replacing the
    // reply on its route.
    for (const test::RecordedExchange& exchange : test::read_cassette(*test::read_file(*path))) {
      // Exchanges with an empty body, and streamed bodies that start with "event:", cannot be
      // replayed as whole JSON replies, so they are skipped.
      if (exchange.response_body.empty() || exchange.response_body.starts_with("event:")) continue;
      // The request URI decides whether the exchange is replayed through count_tokens or through
      // complete.
      const bool counting = exchange.uri.ends_with("/count_tokens");
      server.reply("POST", counting ? "/v1/messages/count_tokens" : "/v1/messages",
                   FakeServer::Reply::json(exchange.status, exchange.response_body));
      if (counting) {
        auto count = io::block_on(provider->count_tokens(TokenCountRequest("m", {Message::user("x")})));
        ASSERT_TRUE(count) << file << ": " << count.error();
        EXPECT_EQ(count->input_tokens, json::parse(exchange.response_body).at("input_tokens")) << file;
      } else if (exchange.status == 200) {
        auto reply = io::block_on(provider->complete(hello()));
        ASSERT_TRUE(reply) << file << ": " << reply.error();
        EXPECT_EQ(reply->id, json::parse(exchange.response_body).at("id")) << file;
      } else {
        // Any recorded exchange that did not succeed is expected to be the authentication failure,
        // so its kind is checked to be Authentication.
        auto reply = io::block_on(provider->complete(hello()));
        ASSERT_FALSE(reply) << file;
        EXPECT_EQ(reply.error().kind(), Error::Authentication) << file << ": " << reply.error();
      }
      ++replayed;
    }
  }
  // Calling GTEST_SKIP at the very end means all recorded traffic that was found has already been
  // checked.
  if (replayed == 0) GTEST_SKIP() << "recorded traffic not available";
}

}  // namespace
}  // namespace ombrix
