// The Azure OpenAI adapter: deployment settings and their address, the exact requests against a
// loopback server, the error table, streams and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/openai/azure.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::complete;
using test::FakeServer;
using test::Items;

// Exercises the Azure OpenAI adapter against a loopback FakeServer. The shared endpoint and canned
// reply feed table-driven harness helpers that check the exact request body and headers, reply
// conversion, error mapping and stream items. The AzureConfig tests cover how api_url joins the
// resource or endpoint, deployment and version, how from_env reads the process environment, and
// how ClientBuilder registers the provider. Tests that set environment variables unset them at
// their end so later tests start clean. Recorded exchanges are replayed only when their cassette
// file is found.
constexpr const char* kPath = "/openai/deployments/prod-4o/chat/completions";
// The expected endpoint for every request: the key travels in an api-key header, the version as a
// query parameter, and the Authorization entry carries nullopt rather than a value, unlike the
// headers whose exact value is checked.
const test::Endpoint kEndpoint{kPath,
                               {{"api-key", "az-key"}, {"Content-Type", "application/json"}, {"Authorization", std::nullopt}},
                               "api-version=2025-01-01-preview"};
// A full chat.completion body with Azure's filter fields; ConvertsReplies expects it to become the
// text Hi!, EndTurn, usage {8, 2, 0, 0} with prompt tokens first, and the id and model copied from
// it.
constexpr const char* kReply =
    R"({"choices":[{"content_filter_results":{},"finish_reason":"stop","index":0,"message":{"content":"Hi!",)"
    R"("role":"assistant"}}],"created":1,"id":"chatcmpl-A","model":"gpt-4o-2024-08-06","object":"chat.completion",)"
    R"("prompt_filter_results":[],"usage":{"completion_tokens":2,"prompt_tokens":8,"total_tokens":10}})";

// The resource name "ignored" never shows up because an endpoint is set, and the two extra slashes
// check that trailing slashes are trimmed before /openai is appended.
AzureConfig config_for(const FakeServer& server, std::string key = "az-key") {
  AzureConfig config = AzureConfig::create("ignored", "prod-4o", std::move(key));
  config.endpoint = server.base_url() + "//";
  return config;
}

// Unwraps the creation result through test::built; used by every test that needs a working
// provider.
std::shared_ptr<AzureOpenAIProvider> make(AzureConfig config) {
  return test::built(AzureOpenAIProvider::create(std::move(config)));
}

// Checks the defaults of create, then the address api_url builds for a resource host, an explicit
// endpoint, and path and query parts that need percent-encoding.
TEST(AzureConfig, DefaultsAndAddress) {
  AzureConfig config = AzureConfig::create("", "", "");
  EXPECT_EQ(config.api_version, "2025-01-01-preview");
  EXPECT_EQ(config.endpoint, std::nullopt);
  EXPECT_EQ(config.timeout, std::chrono::seconds(120));

  struct Case {
    const char* name;
    AzureConfig config;
    std::string url;
  };
  // Builds a config with key "k" and then overrides endpoint and version; the default version
  // equals the one create sets, so only cases passing a version change the query.
  auto with = [](std::string resource, std::string deployment, std::optional<std::string> endpoint,
                 std::string version = "2025-01-01-preview") {
    AzureConfig c = AzureConfig::create(std::move(resource), std::move(deployment), "k");
    c.endpoint = std::move(endpoint);
    c.api_version = std::move(version);
    return c;
  };
  // In the third case the space becomes %20, the slashes %2F and ? becomes %3F inside the
  // deployment, so "../" cannot climb out of the path; in the version &, = and # become %26, %3D
  // and %23, so it cannot add a query parameter or a fragment.
  const std::vector<Case> cases = {
      {"resource host", with("my-res", "gpt4o", std::nullopt),
       "https://my-res.openai.azure.com/openai/deployments/gpt4o/chat/completions?api-version=2025-01-01-preview"},
      {"endpoint less its trailing slashes", with("x", "gpt4o", "https://proxy.example/az///", "2024-10-21"),
       "https://proxy.example/az/openai/deployments/gpt4o/chat/completions?api-version=2024-10-21"},
      {"deployment and version encoded", with("r", "a b/../c?d", std::nullopt, "v&x=1#f"),
       "https://r.openai.azure.com/openai/deployments/a%20b%2F..%2Fc%3Fd/chat/completions?api-version=v%26x%3D1%23f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = c.config.api_url();
    ASSERT_TRUE(url) << url.error().to_string();
    EXPECT_EQ(*url, c.url);
  }

  // The resource name becomes the first label of the host: nothing else may ride on it.
  for (const std::string& resource : std::vector<std::string>{"evil.example", "evil.example/x?", "a@evil.example", "",
                                                             "-res", "res-", "r s", std::string(64, 'a'), "r\n"}) {
    SCOPED_TRACE(resource);
    // Each rejected name breaks a rule: dots, slashes, @, spaces and a newline could change the
    // host or the URL, the empty name and a leading or trailing hyphen are not valid labels, and
    // 64 letters is one more than a DNS label may hold.
    AzureConfig bad = with(resource, "d", std::nullopt);
    auto url = bad.api_url();
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().kind(), Error::Configuration);
    EXPECT_TRUE(url.error().message().starts_with("Invalid Azure resource name")) << url.error().message();
    // create runs the same check and returns an equal error, so a bad resource fails before any
    // request is made.
    auto provider = AzureOpenAIProvider::create(bad);
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error(), url.error());
    // With an endpoint the resource name is not used.
    bad.endpoint = "https://e.example";
    EXPECT_TRUE(bad.api_url());
  }

  // The service domain is a setting.
  ASSERT_TRUE(io::env_set("OMBRIX_AZURE_BASE_URL", "http://127.0.0.1:9/"));
  // OMBRIX_AZURE_BASE_URL replaces scheme and domain, so the resource name no longer appears; its
  // trailing slash is still trimmed, leaving a single slash before /openai.
  EXPECT_EQ(*with("r", "d", std::nullopt).api_url(),
            "http://127.0.0.1:9/openai/deployments/d/chat/completions?api-version=2025-01-01-preview");
  // Unset so later tests build the default resource host again.
  io::env_unset("OMBRIX_AZURE_BASE_URL");
}

TEST(AzureConfig, FromTheEnvironment) {
  const std::vector<std::string> variables = {"AZURE_OPENAI_RESOURCE_NAME", "AZURE_OPENAI_ENDPOINT",
                                              "AZURE_OPENAI_DEPLOYMENT_ID", "AZURE_OPENAI_DEPLOYMENT",
                                              "AZURE_OPENAI_API_KEY",       "AZURE_OPENAI_API_VERSION"};
  using Env = std::vector<std::pair<std::string, std::string>>;
  // Clears all six variables before setting the case's own and again after reading, so no case
  // sees leftovers from another case or test.
  auto read = [&](const Env& env) {
    for (const std::string& v : variables) io::env_unset(v);
    for (const auto& [name, value] : env) EXPECT_TRUE(io::env_set(name, value));
    auto config = AzureConfig::from_env();
    for (const std::string& v : variables) io::env_unset(v);
    return config;
  };
  const Env full = {{"AZURE_OPENAI_ENDPOINT", "https://contoso.openai.azure.com/"},
                    {"AZURE_OPENAI_DEPLOYMENT_ID", "dep"},
                    {"AZURE_OPENAI_API_KEY", "key"}};
  auto config = read(full);
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(config->resource_name, "contoso");
  EXPECT_EQ(config->deployment_id, "dep");
  EXPECT_EQ(config->api_key, "key");
  EXPECT_EQ(config->api_version, "2025-01-01-preview");
  EXPECT_EQ(config->endpoint, "https://contoso.openai.azure.com/");
  EXPECT_EQ(config->timeout, std::chrono::seconds(120));
  EXPECT_EQ(*config->api_url(),
            "https://contoso.openai.azure.com/openai/deployments/dep/chat/completions?api-version=2025-01-01-preview");

  struct Case {
    const char* name;
    Env env;
    std::string resource;  // or the error message
    std::string deployment;
  };
  const std::vector<Case> cases = {
      {"resource name wins over the endpoint's",
       {{"AZURE_OPENAI_RESOURCE_NAME", "named"}, {"AZURE_OPENAI_ENDPOINT", "https://other.x"},
        {"AZURE_OPENAI_DEPLOYMENT", "d2"}, {"AZURE_OPENAI_API_KEY", ""}},
       "named", "d2"},
      {"every https prefix removed, plain http kept",
       {{"AZURE_OPENAI_ENDPOINT", "https://https://twice.x"}, {"AZURE_OPENAI_DEPLOYMENT_ID", "d"},
        {"AZURE_OPENAI_API_KEY", "k"}},
       "twice", "d"},
      {"plain http", {{"AZURE_OPENAI_ENDPOINT", "http://h.x"}, {"AZURE_OPENAI_DEPLOYMENT_ID", "d"}, {"AZURE_OPENAI_API_KEY", "k"}},
       "http://h", "d"},
      {"no dot", {{"AZURE_OPENAI_ENDPOINT", "https://local"}, {"AZURE_OPENAI_DEPLOYMENT_ID", "d"}, {"AZURE_OPENAI_API_KEY", "k"}},
       "local", "d"},
      {"deployment id before deployment",
       {{"AZURE_OPENAI_RESOURCE_NAME", "r"}, {"AZURE_OPENAI_DEPLOYMENT_ID", "first"},
        {"AZURE_OPENAI_DEPLOYMENT", "second"}, {"AZURE_OPENAI_API_KEY", "k"}},
       "r", "first"},
      {"nothing", {}, "AZURE_OPENAI_RESOURCE_NAME or AZURE_OPENAI_ENDPOINT required", ""},
      {"deployment missing before key",
       {{"AZURE_OPENAI_RESOURCE_NAME", "r"}}, "AZURE_OPENAI_DEPLOYMENT_ID required", ""},
      {"key missing", {{"AZURE_OPENAI_RESOURCE_NAME", "r"}, {"AZURE_OPENAI_DEPLOYMENT", "d"}},
       "AZURE_OPENAI_API_KEY required", ""},
      {"a value that is no UTF-8 counts as unset",
       {{"AZURE_OPENAI_RESOURCE_NAME", "r"}, {"AZURE_OPENAI_DEPLOYMENT_ID", "d"}, {"AZURE_OPENAI_API_KEY", "\xff"}},
       "AZURE_OPENAI_API_KEY required", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read_config = read(c.env);
    // An empty expected deployment marks an error case, and then resource holds the message that
    // follows the common prefix.
    if (c.deployment.empty()) {
      ASSERT_FALSE(read_config);
      EXPECT_EQ(read_config.error().to_string(), "Provider configuration error: " + c.resource);
    } else {
      ASSERT_TRUE(read_config) << read_config.error().to_string();
      EXPECT_EQ(read_config->resource_name, c.resource);
      EXPECT_EQ(read_config->deployment_id, c.deployment);
    }
  }
  // AZURE_OPENAI_API_VERSION replaces the default, and without AZURE_OPENAI_ENDPOINT the endpoint
  // stays unset so the resource host is used.
  auto versioned = read({{"AZURE_OPENAI_RESOURCE_NAME", "r"}, {"AZURE_OPENAI_DEPLOYMENT_ID", "d"},
                         {"AZURE_OPENAI_API_KEY", "k"}, {"AZURE_OPENAI_API_VERSION", "2024-06-01"}});
  ASSERT_TRUE(versioned);
  EXPECT_EQ(versioned->api_version, "2024-06-01");
  EXPECT_EQ(versioned->endpoint, std::nullopt);
}

// Each case pairs a request with the exact JSON body the fake server must receive; a trailing true
// marks the case sent as a stream.
TEST(AzureProvider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make(config_for(server));
  ToolDefinition lookup{"lookup", "Find a word", {{"type", "object"}}};
  // The first case shows what is dropped: the model field, thinking and the prediction never reach
  // the body, while the empty system prompt is still sent and with_streaming alone yields stream
  // false with stream_options asking for usage. Tool uses become tool_calls with arguments
  // serialized to a string, tool results become role tool messages without their error flag, a
  // schema is sent with strict true, and a JsonSchema format with no schema falls back to
  // json_object. An empty assistant message has no content key.
  test::expect_requests(server, *provider, kEndpoint, kReply, {
      {"no model, even for a reasoning id",
       CompletionRequest("o3", {Message::user("Hi")})
           .with_system("")
           .with_max_tokens(50)
           .with_temperature(0.5f)
           .with_top_p(1.0f)
           .with_stop_sequences({"END"})
           .with_thinking(4000)
           .with_prediction("p")
           .with_json_output()
           .with_streaming(),
       R"({"messages":[{"role":"system","content":""},{"role":"user","content":"Hi"}],"max_tokens":50,)"
       R"("temperature":0.5,"top_p":1.0,"stop":["END"],"stream":false,"stream_options":{"include_usage":true},)"
       R"("response_format":{"type":"json_object"}})"},
      {"tools, images and a schema",
       CompletionRequest("gpt-4o",
                         {Message::user_with_content({ContentBlock::image_url("https://x/cat.png")}),
                          Message::assistant_with_content({ContentBlock::text("ok"),
                                                           ContentBlock::tool_use("t1", "lookup", {{"w", "cat"}})}),
                          Message::tool_results({ContentBlock::tool_result("t1", "feline", true)})})
           .with_tools({lookup})
           .with_json_schema("answer", {{"type", "string"}}),
       R"({"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"https://x/cat.png"}}]},)"
       R"({"role":"assistant","content":"ok","tool_calls":[{"id":"t1","type":"function","function":{"name":"lookup",)"
       R"("arguments":"{\"w\":\"cat\"}"}}]},{"role":"tool","content":"feline","tool_call_id":"t1"}],"stream":false,)"
       R"("tools":[{"type":"function","function":{"name":"lookup","description":"Find a word","parameters":{"type":"object"}}}],)"
       R"("response_format":{"type":"json_schema","json_schema":{"name":"answer","schema":{"type":"string"},"strict":true}}})"},
      {"a schema format without its schema",
       CompletionRequest("gpt-4o", {Message::assistant("")}).with_response_format({OutputFormatType::JsonSchema, std::nullopt}),
       R"({"messages":[{"role":"assistant"}],"stream":false,"response_format":{"type":"json_object"}})"},
      {"streamed", CompletionRequest("gpt-4o", {Message::user("Hi")}),
       R"({"messages":[{"role":"user","content":"Hi"}],"stream":true})", true},
  });

  // An empty key is sent as it is; one that cannot be a header value is refused.
  auto empty = make(config_for(server, ""));
  // The reply is queued first so the empty-key request gets a 200 and its headers can be
  // inspected.
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));
  ASSERT_TRUE(complete(*empty, CompletionRequest("gpt-4o", {})));
  // The header must be present with an empty value, not left out.
  EXPECT_TRUE(server.requests().back().has_header("api-key"));
  EXPECT_EQ(server.requests().back().header("api-key"), "");
  // A newline, a NUL and DEL cannot appear in an HTTP header value, so create refuses them before
  // any request.
  for (const std::string& key : std::vector<std::string>{"k\ny", std::string("k\0", 2), "k\x7f"}) {
    auto bad = AzureOpenAIProvider::create(config_for(server, key));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");
  }
  // A tab and bytes above 0x7F are accepted as a key.
  EXPECT_TRUE(AzureOpenAIProvider::create(config_for(server, "k\t\xC3\xA9")));
}

// Each case gives a body and the expected blocks, stop reason, usage, id and model, or a substring
// of the expected error.
TEST(AzureProvider, ConvertsReplies) {
  FakeServer server;
  auto provider = make(config_for(server));
  // Arguments that fail to parse become an empty JSON object rather than an error, and
  // finish_reason content_filter maps to StopReason::ContentFilter.
  test::expect_replies(server, *provider, kEndpoint, {
      {"text", kReply, {ContentBlock::text("Hi!")}, StopReason::EndTurn, {8, 2, 0, 0}, "chatcmpl-A", "gpt-4o-2024-08-06"},
      {"arguments that are no JSON, the content filter",
       R"({"id":"b","model":"m","choices":[{"message":{"tool_calls":[{"id":"t","type":"function","function":{"name":"f",)"
       R"("arguments":"not json"}}]},"finish_reason":"content_filter"}]})",
       {ContentBlock::tool_use("t", "f", nlohmann::json::object())}, StopReason::ContentFilter},
      // A 2xx body that is no reply is a JSON error.
      {.name = "no model", .body = R"({"id":"a","choices":[]})", .error = "missing field `model`"},
      {.name = "content parts", .body = R"({"id":"a","model":"m","choices":[{"message":{"content":[]}}]})",
       .error = "invalid type"},
      {.name = "not JSON", .body = "Service starting", .error = "JSON error: expected value"},
  });

  // The recorded reply of a reasoning deployment.
  if (auto path = test::recorded_traffic("azure/openllmetry/test_chat_reasoning.yaml")) {
    // Only the first recorded exchange is replayed, and its body is served whatever the request
    // asks for.
    auto exchange = test::read_cassette(*test::read_file(*path)).at(0);
    server.reply("POST", kPath, FakeServer::Reply::json(200, exchange.response_body));
    auto r = complete(*provider, CompletionRequest("gpt-5-nano", {}));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text_content(), "3");
    // Usage lists prompt tokens before completion tokens, 11 then 203.
    EXPECT_EQ(r->usage, (Usage{11, 203, 0, 0}));
  }

}

TEST(AzureProvider, ErrorTable) {
  FakeServer server;
  auto provider = make(config_for(server));
  // The code text is pasted in raw, so "\"401\"" yields a JSON string while "429" yields a number;
  // an empty code leaves the field out.
  auto body = [](std::string code) {
    return R"({"error":{)" + (code.empty() ? std::string() : R"("code":)" + code + ",") + R"("message":"m"}})";
  };
  // The string code decides before the status: code "429" on status 400 still gives a rate limit,
  // and status 401 with the unmapped PermissionDenied or no code falls back to Server error with
  // the status. A numeric code, an HTML page or a record with no message give Unknown error in
  // place of the message.
  test::expect_errors(server, *provider, kEndpoint, {
      {401, body(R"("401")"), "Authentication error: m"},
      {403, body(R"("Unauthorized")"), "Authentication error: m"},
      {400, body(R"("429")"), "Rate limit exceeded: m. Retry after: None"},
      {429, body(R"("RateLimitExceeded")"), "Rate limit exceeded: m. Retry after: None"},
      {400, body(R"("400")"), "Invalid request: m"},
      {400, body(R"("InvalidRequest")"), "Invalid request: m"},
      {404, body(R"("404")"), "Model not found: m"},
      {404, body(R"("DeploymentNotFound")"), "Model not found: m"},
      {400, body(R"("ContentFilter")"), "Invalid request: Content filtered: m"},
      {400, body(R"("content_filter")"), "Invalid request: Content filtered: m"},
      {400, body(R"("ContextLengthExceeded")"), "Context length exceeded: m"},
      {401, body(R"("PermissionDenied")"), "Server error (401): m"},
      {401, body(""), "Server error (401): m"},
      {429, body("429"), "Server error (429): Unknown error"},  // a numeric code is no error record
      {502, "<html><body>Bad Gateway</body></html>", "Server error (502): Unknown error"},
      {500, R"({"error":{"code":"InternalServerError"}})", "Server error (500): Unknown error"},
  });

  // Recorded refusals: a bad key, and a prompt stopped by the content filter (recorded with status
  // 200 by its test harness; its body says 400, as the service sends it).
  struct Recorded {
    const char* file;
    int status;
    Error::Kind kind;
  };
  // Each recording is served with the status the service gave rather than the recorded one, and
  // only the error kind is checked.
  for (const Recorded& rec :
       {Recorded{"azure/ruby_llm/chat_error_handling_with_azure_grok-4-1-fast-non-reasoning_raises_appropriate_auth_error.yml",
                 401, Error::Authentication},
        Recorded{"azure/openllmetry/test_prompt_content_filtering.yaml", 400, Error::InvalidRequest}}) {
    auto path = test::recorded_traffic(rec.file);
    // A recording that is not found is skipped, not failed.
    if (!path) continue;
    auto exchange = test::read_cassette(*test::read_file(*path)).at(0);
    server.reply("POST", kPath, FakeServer::Reply::json(rec.status, exchange.response_body));
    auto r = complete(*provider, CompletionRequest("gpt-4o", {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), rec.kind) << rec.file << ": " << r.error().to_string();
  }
}

TEST(AzureProvider, Streams) {
  FakeServer server;
  auto provider = make(config_for(server));
  // Both leading chunks come before any text yet yield a single MessageStart, and the empty first
  // delta still yields a text delta at index 0. finish_reason length becomes MaxTokens, and the
  // later usage-only chunk gives 3,9,0,0, prompt first. [DONE] ends with MessageStop. In the
  // second case an error event ends the stream with a stream error carrying its message, and no
  // MessageStop follows.
  test::expect_streamed_replies(server, *provider, kEndpoint, {
      {"a filter record first, text, stop reason, usage",
      "data: {\"choices\":[],\"created\":0,\"id\":\"\",\"model\":\"\",\"object\":\"\",\"prompt_filter_results\":[]}\n\n"
      "data: {\"choices\":[{\"content_filter_results\":{},\"delta\":{\"content\":\"\",\"role\":\"assistant\"},"
      "\"finish_reason\":null,\"index\":0}],\"id\":\"c\",\"model\":\"gpt-4o\"}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"\xE2\x82\xAC 5\"},\"index\":0}]}\n\n"
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\",\"index\":0}]}\n\n"
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":9}}\n\n"
      "data: [DONE]\n\n",
      {"MessageStart", "ContentBlockDelta 0 text:", "ContentBlockDelta 0 text:\xE2\x82\xAC 5", "MessageDelta stop:MaxTokens",
       "MessageDelta usage:3,9,0,0", "MessageStop"}},
      {"an error event ends the stream with an error item",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
       "data: {\"error\":{\"code\":\"content_filter\",\"message\":\"filtered\"}}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:a", "error:Stream error: filtered"}},
  });

  // Recorded Azure streams, in small pieces.
  for (const char* file : {"azure/openllmetry/test_chat_streaming.yaml", "azure/openllmetry/test_chat_async_streaming.yaml"}) {
    auto path = test::recorded_traffic(file);
    if (!path) continue;
    SCOPED_TRACE(file);
    std::string recorded = test::read_cassette(*test::read_file(*path)).at(0).response_body;
    ASSERT_FALSE(recorded.empty());
    // Cutting the body into 37-byte pieces splits events and multi-byte characters across reads,
    // testing that the stream parser joins them.
    server.reply("POST", kPath, FakeServer::Reply::streamed(test::pieces_of(recorded, 37)));
    auto items = test::stream_items(*provider, CompletionRequest("gpt-4o", {}));
    ASSERT_TRUE(items) << items.error().to_string();
    ASSERT_GE(items->size(), 4u);
    EXPECT_EQ(items->front(), "MessageStart");
    // Only the ends are checked because the text deltas differ between recordings; the stop delta
    // must sit just before MessageStop.
    EXPECT_EQ((*items)[items->size() - 2], "MessageDelta stop:EndTurn");
    EXPECT_EQ(items->back(), "MessageStop");
  }
}

// The api version is set to a marked value so the check can show that the network error names the
// URL without its query string.
TEST(AzureProvider, NetworkFailuresHideTheQuery) {
  const std::string dead = test::unreachable_base_url();
  AzureConfig config = AzureConfig::create("r", "d", "k");
  config.endpoint = dead;
  config.api_version = "secret-version";
  auto provider = make(config);
  auto r = complete(*provider, CompletionRequest("gpt-4o", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Network);
  // The expected text carries the path but no ?api-version, so the version never appears in the
  // message.
  EXPECT_EQ(r.error().to_string(),
            "Network error: error sending request for url (" + dead + "/openai/deployments/d/chat/completions)");
}

// Checks the fixed identity and capability flags, then registration through ClientBuilder by
// config and from the environment.
TEST(AzureProvider, IdentityAndRegistration) {
  auto provider = make(AzureConfig::create("r", "d", "k"));
  EXPECT_EQ(provider->name(), "azure");
  EXPECT_EQ(provider->default_model(), "gpt-4o");
  EXPECT_EQ(provider->supported_models(),
            (std::vector<std::string>{"gpt-5", "gpt-4.1", "gpt-4.1-mini", "gpt-4.1-nano", "o4-mini", "o3", "o3-mini",
                                      "o3-pro", "o1", "o1-mini", "o1-preview", "gpt-4o", "gpt-4o-mini",
                                      "gpt-4o-realtime-preview", "gpt-4o-transcribe", "gpt-4-turbo", "gpt-4",
                                      "gpt-35-turbo", "gpt-35-turbo-16k"}));
  EXPECT_TRUE(provider->supports_tools() && provider->supports_vision() && provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
  EXPECT_FALSE(provider->supports_batch());
  EXPECT_EQ(provider->api_url(),
            "https://r.openai.azure.com/openai/deployments/d/chat/completions?api-version=2025-01-01-preview");

  // with_azure returns an expected builder: success registers the provider as azure in the chat
  // map and makes it the default, and a bad key yields the same error create gives.
  auto built = ClientBuilder().with_azure(AzureConfig::create("r", "d", "k"));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->maps().chat.at("azure")->name(), "azure");
  EXPECT_EQ(built->default_provider(), "azure");
  auto bad = ClientBuilder().with_azure(AzureConfig::create("r", "d", "k\n"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");

  // From the environment: registered when the required variables are there, skipped otherwise.
  for (const char* v : {"AZURE_OPENAI_RESOURCE_NAME", "AZURE_OPENAI_DEPLOYMENT_ID", "AZURE_OPENAI_DEPLOYMENT",
                        "AZURE_OPENAI_API_VERSION"}) {
    // Clear the variables that would change which resource, deployment or version is read.
    io::env_unset(v);
  }
  ASSERT_TRUE(io::env_set("AZURE_OPENAI_ENDPOINT", "https://contoso.openai.azure.com"));
  ASSERT_TRUE(io::env_set("AZURE_OPENAI_API_KEY", "k"));
  // With endpoint and key but no deployment, with_azure_from_env leaves the chat map empty instead
  // of failing.
  EXPECT_TRUE(ClientBuilder().with_azure_from_env().maps().chat.empty());  // no deployment
  // AZURE_OPENAI_DEPLOYMENT alone suffices once AZURE_OPENAI_DEPLOYMENT_ID is unset.
  ASSERT_TRUE(io::env_set("AZURE_OPENAI_DEPLOYMENT", "d"));
  ClientBuilder from_env = ClientBuilder().with_azure_from_env();
  ASSERT_TRUE(from_env.maps().chat.contains("azure"));
  // The cast back to the concrete type gives access to api_url, and the null check proves the
  // registered entry is an AzureOpenAIProvider.
  auto* azure = dynamic_cast<AzureOpenAIProvider*>(from_env.maps().chat.at("azure").get());
  ASSERT_NE(azure, nullptr);
  // This endpoint has no trailing slash, yet the address equals the one built in
  // FromTheEnvironment from an endpoint with one.
  EXPECT_EQ(azure->api_url(),
            "https://contoso.openai.azure.com/openai/deployments/d/chat/completions?api-version=2025-01-01-preview");
  // Unset so later tests start without Azure settings.
  io::env_unset("AZURE_OPENAI_ENDPOINT");
  io::env_unset("AZURE_OPENAI_API_KEY");
  io::env_unset("AZURE_OPENAI_DEPLOYMENT");
}

}  // namespace
}  // namespace ombrix
