// The OpenAI-compatible adapter against a scripted loopback server: presets and their hosts,
// the exact requests, the key and streaming gates, replies, errors, streams and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/openai/openai_compatible.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "io/settings.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::complete;
using test::FakeServer;
using test::Items;

// Custom providers in this file use the base server.url("/v1"), so their requests land on this
// path.
constexpr const char* kPath = "/v1/chat/completions";
// Each custom provider here is built with key "k", so every request must carry "Bearer k".
const test::Endpoint kEndpoint{kPath, {{"Authorization", "Bearer k"}}};
// Conversion skips reasoning_content and maps "length" to MaxTokens. ConvertsReplies expects text
// "Hello" and usage {5, 1, 0, 0}.
constexpr const char* kReply =
    R"({"id":"cmpl-7","object":"chat.completion","model":"grok-2-1212","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"Hello","reasoning_content":"hm"},"finish_reason":"length"}],)"
    R"("usage":{"prompt_tokens":5,"completion_tokens":1,"total_tokens":6}})";

// A preset pointed at the fake server through its host setting.
std::shared_ptr<OpenAICompatibleProvider> preset_at(const FakeServer& server, std::string_view key,
                                                    std::optional<std::string> api_key = "sk-test") {
  // Holds the preset read while the host variable points at the fake server.
  std::optional<ProviderInfo> info;
  {
    // The host variable named for the key is set only inside this block, while the preset is read.
    // So the preset's base URL is the server plus the preset's own path, such as "/api/v1" for
    // lambda or nothing for perplexity.
    test::ScopedEnv host(io::base_url_variable(key), server.base_url());
    info = compatible_preset(key);
  }
  // An unknown key yields nullopt. The next lines still dereference info, so only known keys may
  // be passed.
  EXPECT_TRUE(info);
  ProviderConfig config;
  // The default "sk-test" matches the Authorization header expected in SendsTheExactRequest.
  // nullopt builds a keyless preset.
  config.api_key = std::move(api_key);
  // The base URL is copied into the settings, which win over the record's own base URL.
  config.base_url = info->base_url;
  return test::built(OpenAICompatibleProvider::create(std::move(config), std::move(*info)));
}

// Parses the whole body in one feed, and the result is the reference that piecewise replays must
// match.
Items parse_whole(std::string_view body) {
  OpenAIStreamParser parser;
  parser.feed(body);
  // finish flushes a last line that has no terminator, so a trailing event is not lost.
  parser.finish();
  Items items;
  while (auto item = parser.pop()) items.push_back(test::item_text(*item));
  return items;
}

TEST(CompatiblePresets, TableHostsAndNames) {
  // One expected preset record: registration key, provider name, default model, base URL, key
  // variable, and tool and vision support.
  struct Row {
    const char* key;
    const char* name;
    std::optional<std::string> default_model;
    const char* base_url;
    const char* key_variable;
    bool tools, vision;
  };
  // The order matters, because the rows are compared index by index with compatible_preset_keys().
  const std::vector<Row> rows = {
      {"xai", "xai", "grok-2-latest", "https://api.x.ai/v1", "XAI_API_KEY", true, true},
      {"lambda", "lambda", std::nullopt, "https://cloud.lambdalabs.com/api/v1", "LAMBDA_API_KEY", true, false},
      {"novita", "novita", "meta-llama/llama-3.1-70b-instruct", "https://api.novita.ai/v3/openai", "NOVITA_API_KEY",
       true, true},
      {"anyscale", "anyscale", "meta-llama/Meta-Llama-3-70B-Instruct", "https://api.endpoints.anyscale.com/v1",
       "ANYSCALE_API_KEY", true, false},
      {"friendli", "friendli", std::nullopt, "https://inference.friendli.ai/v1", "FRIENDLI_API_KEY", true, true},
      {"nvidia_nim", "nvidia", "meta/llama-3.1-70b-instruct", "https://integrate.api.nvidia.com/v1", "NVIDIA_API_KEY",
       true, true},
      {"together", "together", "meta-llama/Meta-Llama-3.1-70B-Instruct-Turbo", "https://api.together.xyz/v1",
       "TOGETHER_API_KEY", true, true},
      {"deepinfra", "deepinfra", "meta-llama/Meta-Llama-3.1-70B-Instruct", "https://api.deepinfra.com/v1/openai",
       "DEEPINFRA_API_KEY", true, true},
      {"hyperbolic", "hyperbolic", "meta-llama/Meta-Llama-3.1-70B-Instruct", "https://api.hyperbolic.xyz/v1",
       "HYPERBOLIC_API_KEY", false, false},
      {"perplexity", "perplexity", "llama-3.1-sonar-large-128k-online", "https://api.perplexity.ai",
       "PERPLEXITY_API_KEY", false, false},
      {"volcengine", "volcengine", std::nullopt, "https://ark.cn-beijing.volces.com/api/v3", "VOLCENGINE_API_KEY",
       true, true},
  };
  // The preset count must match the rows, so adding a preset without a row fails here.
  ASSERT_EQ(compatible_preset_keys().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.key);
    EXPECT_EQ(compatible_preset_keys()[i], row.key);
    std::optional<ProviderInfo> info = compatible_preset(row.key);
    ASSERT_TRUE(info);
    // The trailing true is streaming support, which every preset record has.
    EXPECT_EQ(*info, (ProviderInfo{row.default_model, row.name, row.base_url, row.key_variable, row.tools, row.vision,
                                   true}));
    // Building needs a key, and the one given here is valid, so every preset must build.
    auto provider = test::built(OpenAICompatibleProvider::from_info_with_key(*info, "k"));
    EXPECT_EQ(provider->name(), row.name);
    EXPECT_EQ(provider->default_model(), row.default_model);
    EXPECT_EQ(provider->supported_models(), std::nullopt);
    EXPECT_EQ(provider->supports_tools(), row.tools);
    EXPECT_EQ(provider->supports_vision(), row.vision);
    EXPECT_TRUE(provider->supports_streaming());
    EXPECT_FALSE(provider->supports_token_counting());
    EXPECT_FALSE(provider->supports_batch());
    // The address is the preset's base URL with "/chat/completions" appended.
    EXPECT_EQ(provider->api_url(), std::string(row.base_url) + "/chat/completions");
  }
  // Lookup goes by registration key rather than provider name, so "nvidia" is unknown even though
  // it is that preset's name.
  EXPECT_EQ(compatible_preset("nvidia"), std::nullopt);  // registered as "nvidia_nim" only
  EXPECT_EQ(compatible_preset("openai"), std::nullopt);

  // Each host is a setting named after the registration key; a trailing "/" is dropped.
  ASSERT_TRUE(io::env_set("OMBRIX_NVIDIA_NIM_BASE_URL", "http://127.0.0.1:9/"));
  EXPECT_EQ(compatible_preset("nvidia_nim")->base_url, "http://127.0.0.1:9/v1");
  // Unset again so the later presets and tests see the default host.
  io::env_unset("OMBRIX_NVIDIA_NIM_BASE_URL");
}

// "/chat/completions" is appended unless the base already ends with it, and the match is
// case-sensitive. A trailing "/" is dropped first, yet a base ending "/chat/completions/" still
// gets the path appended. An empty base gives "/chat/completions".
TEST(CompatiblePresets, TheAddressFollowsTheBaseUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/v1", "https://h/v1/chat/completions"},
      {"https://h/v1/", "https://h/v1/chat/completions"},
      {"https://h/v1/chat/completions", "https://h/v1/chat/completions"},
      {"https://h/v1/chat/completions/", "https://h/v1/chat/completions/chat/completions"},
      {"https://h/V1/CHAT/COMPLETIONS", "https://h/V1/CHAT/COMPLETIONS/chat/completions"},
      {"", "/chat/completions"},
  };
  for (const auto& [base, url] : cases) {
    EXPECT_EQ(compatible_chat_url(base), url) << base;
    // Custom endpoints build their address by the same rule as compatible_chat_url.
    EXPECT_EQ(test::built(OpenAICompatibleProvider::custom("c", base, std::nullopt))->api_url(), url) << base;
  }
  // The settings' base URL wins over the record's.
  ProviderConfig config;
  // This base URL in the settings takes the place of the preset's host in the address.
  config.base_url = "https://proxy/v2";
  auto provider = test::built(OpenAICompatibleProvider::create(config, *compatible_preset("xai")));
  EXPECT_EQ(provider->api_url(), "https://proxy/v2/chat/completions");
}

TEST(CompatibleProvider, SendsTheExactRequest) {
  FakeServer server;
  // This preset has both tools and vision, so nothing in the request is filtered out.
  auto xai = preset_at(server, "xai");
  auto lambda = preset_at(server, "lambda");          // no vision
  // Its preset base URL has no path, so requests go to "/chat/completions" directly.
  auto perplexity = preset_at(server, "perplexity");  // no tools, no path

  // An empty description is still sent as "description":"".
  ToolDefinition weather{"get_weather", "", {{"type", "object"}}};
  const std::vector<Message> tool_turns = {
      Message::user("Weather?"),
      Message::assistant_with_content({ContentBlock::tool_use("call_1", "get_weather", {{"city", "Oslo"}})}),
      Message::tool_results({ContentBlock::tool_result("call_1", "-3C")})};
  // An assistant message holding only tool uses has no content member, just tool_calls. The tool
  // result becomes a "tool" message with its call id.
  const char* tool_messages =
      R"("messages":[{"role":"user","content":"Weather?"},{"role":"assistant","tool_calls":[{"id":"call_1",)"
      R"("type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Oslo\"}"}}]},)"
      R"({"role":"tool","content":"-3C","tool_call_id":"call_1"}])";
  std::vector<ContentBlock> text_and_image = {ContentBlock::text("What is it?"), ContentBlock::image("image/png", "iVBO")};

  // Every preset request must carry the settings' key as a bearer token and a JSON content type.
  const std::vector<test::HeaderCheck> headers = {{"Authorization", "Bearer sk-test"},
                                                  {"Content-Type", "application/json"}};
  // Case one: thinking, prediction and JSON output are not sent, and neither is an empty stop
  // list. The request's with_streaming adds stream_options include_usage even on a plain call
  // where "stream" is false. An image part makes content an array with a base64 data URL. On a
  // streamed call "stream" is true, and stream_options is absent because the request did not set
  // its own flag.
  test::expect_requests(server, *xai, {kPath, headers}, kReply, {
      {"every field, OpenAI-only ones dropped",
       CompletionRequest("o3-mini", {Message::user("Hi")})
           .with_system("Be brief")
           .with_max_tokens(100)
           .with_temperature(0.7f)
           .with_top_p(0.9f)
           .with_stop_sequences({})
           .with_thinking(9000)
           .with_prediction("guess")
           .with_json_output()
           .with_streaming(),
       R"({"model":"o3-mini","messages":[{"role":"system","content":"Be brief"},{"role":"user","content":"Hi"}],)"
       R"("max_tokens":100,"temperature":0.7,"top_p":0.9,"stream":false,"stream_options":{"include_usage":true}})"},
      {"tools and images where the preset has them", CompletionRequest("grok-2", tool_turns).with_tools({weather}),
       std::string(R"({"model":"grok-2",)") + tool_messages +
           R"(,"stream":false,"tools":[{"type":"function","function":{"name":"get_weather","description":"",)"
           R"("parameters":{"type":"object"}}}]})"},
      {"an image part", CompletionRequest("grok-2", {Message::user_with_content(text_and_image)}),
       R"({"model":"grok-2","messages":[{"role":"user","content":[{"type":"text","text":"What is it?"},)"
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBO"}}]}],"stream":false})"},
      {"streamed: \"stream\" true, and stream_options only with the request's own flag",
       CompletionRequest("grok-2", {Message::user("Hi")}),
       R"({"model":"grok-2","messages":[{"role":"user","content":"Hi"}],"stream":true})", true},
  });
  // Without vision, images are dropped. The text-and-image message becomes a plain string, and a
  // message left with no parts disappears, so only one message is sent.
  test::expect_requests(server, *lambda, {"/api/v1/chat/completions", headers}, kReply, {
      {"no vision: the image is dropped",
       CompletionRequest("llama", {Message::user_with_content(text_and_image),
                                   Message::user_with_content({ContentBlock::image_url("https://x/y.png")})}),
       R"({"model":"llama","messages":[{"role":"user","content":"What is it?"}],"stream":false})"},
  });
  // Without tools the definitions are dropped, but the tool calls and tool messages in the
  // conversation are still sent.
  test::expect_requests(server, *perplexity, {"/chat/completions", headers}, kReply, {
      {"no tools: the definitions go, the conversation stays", CompletionRequest("sonar", tool_turns).with_tools({weather}),
       std::string(R"({"model":"sonar",)") + tool_messages + R"(,"stream":false})"},
  });
}

TEST(CompatibleProvider, HeadersOfTheSettings) {
  FakeServer server;
  // The server answers every POST to kPath, so the base URL below must resolve to it.
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));
  ProviderConfig config;
  // A tab and high bytes are accepted in a key and sent byte for byte in the Authorization header.
  config.api_key = "sk-\t\xC3\xA9";
  config.base_url = server.url("/v1");
  config.organization = "org-1";  // not sent by this adapter
  // A custom Content-Type replaces the default one rather than being added next to it, as the
  // check below confirms.
  config.custom_headers = {{"X-Trace", "t1"}, {"Content-Type", "application/json; charset=utf-8"}};
  // The settings' base URL sends this preset's requests to the fake server instead of its own
  // host.
  auto provider = test::built(OpenAICompatibleProvider::create(config, *compatible_preset("together")));
  ASSERT_TRUE(complete(*provider, CompletionRequest("m", {Message::user("Hi")})));
  auto request = server.requests().at(0);
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-\t\xC3\xA9");
  EXPECT_EQ(request.header("X-Trace"), "t1");
  EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(request.has_header("OpenAI-Organization"));

  struct Bad {
    ProviderConfig config;
    std::string error;
  };
  // Starts from a valid key so that each change alone is what fails.
  auto with = [](auto change) {
    ProviderConfig c;
    c.api_key = "k";
    change(c);
    return c;
  };
  const std::vector<Bad> bad = {
      {with([](ProviderConfig& c) { c.api_key = "k\nx"; }), "Provider configuration error: Invalid API key format"},
      {with([](ProviderConfig& c) { c.custom_headers = {{"X Y", "v"}}; }),
       "Provider configuration error: Invalid header name: X Y"},
      {with([](ProviderConfig& c) { c.custom_headers = {{"X-Y", "v\x7f"}}; }),
       "Provider configuration error: Invalid header value for X-Y"},
  };
  for (const Bad& b : bad) {
    // Validation happens in create, so no request is involved in these checks.
    auto built = OpenAICompatibleProvider::create(b.config, *compatible_preset("xai"));
    ASSERT_FALSE(built) << b.error;
    EXPECT_EQ(built.error().to_string(), b.error);
  }
  // Building from a record with a key checks the key the same way, so a carriage return is
  // refused.
  auto keyed = OpenAICompatibleProvider::from_info_with_key(*compatible_preset("xai"), "k\rx");
  ASSERT_FALSE(keyed);
  EXPECT_EQ(keyed.error().to_string(), "Provider configuration error: Invalid API key format");
}

TEST(CompatibleProvider, KeyAndStreamingGates) {
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));

  // A preset without its key: built, but every call fails before sending anything.
  auto keyless = preset_at(server, "novita", std::nullopt);
  // A keyless preset builds, but every call fails before sending anything.
  auto r = complete(*keyless, CompletionRequest("m", {Message::user("Hi")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Provider configuration error: API key is required");
  auto s = io::block_on(keyless->complete_stream(CompletionRequest("m", {})));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), "Provider configuration error: API key is required");
  // Neither the plain nor the streaming call reached the server.
  EXPECT_TRUE(server.requests().empty());

  // A record without streaming refuses first, whatever the key.
  ProviderInfo info = *compatible_preset("novita");
  // With streaming turned off in the record, complete_stream is refused.
  info.supports_streaming = false;
  auto no_stream = test::built(OpenAICompatibleProvider::create({}, info));
  // The provider has no key, yet the error is InvalidRequest rather than a missing key, so the
  // streaming check runs first.
  auto refused = io::block_on(no_stream->complete_stream(CompletionRequest("m", {})));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::InvalidRequest);
  EXPECT_EQ(refused.error().to_string(), "Invalid request: Provider novita does not support streaming");

  // A caller-given endpoint needs no key and sends none.
  auto custom = test::built(OpenAICompatibleProvider::custom("local", server.url("/v1/"), std::nullopt));
  // A custom endpoint keeps the name it was given and has no default model.
  EXPECT_EQ(custom->name(), "local");
  EXPECT_EQ(custom->default_model(), std::nullopt);
  // A custom endpoint claims tools, vision and streaming, since nothing is known to filter.
  EXPECT_TRUE(custom->supports_tools() && custom->supports_vision() && custom->supports_streaming());
  ASSERT_TRUE(complete(*custom, CompletionRequest("m", {})));
  // A custom endpoint built with nullopt sends no Authorization header and is not refused for
  // lacking a key.
  EXPECT_FALSE(server.requests().back().has_header("Authorization"));

  // An empty key is a key.
  ProviderInfo local_xai = *compatible_preset("xai");
  // The preset's base URL is replaced so that its requests reach the fake server.
  local_xai.base_url = server.url("/v1");
  // An empty string counts as a key that is present, so the key gate lets the call through.
  auto empty_key = test::built(OpenAICompatibleProvider::from_info_with_key(local_xai, ""));
  ASSERT_TRUE(complete(*empty_key, CompletionRequest("m", {})));
  // An Authorization header is sent for the empty key, and only its "Bearer" prefix is checked.
  EXPECT_TRUE(server.requests().back().header("Authorization").starts_with("Bearer"));
}

TEST(CompatibleProvider, ConvertsReplies) {
  FakeServer server;
  // The custom base URL "/v1" resolves to kPath, and the key "k" matches kEndpoint's header check.
  auto provider = test::built(OpenAICompatibleProvider::custom("c", server.url("/v1"), "k"));
  // Arguments that are not JSON, such as "{", become an empty object here rather than the null the
  // Groq adapter gives. No choices gives empty content, EndTurn and the usage given. A missing id
  // or a call without "type" is refused, and a non-JSON body is reported as a JSON error.
  test::expect_replies(server, *provider, kEndpoint, {
      {"text, reasoning skipped", kReply, {ContentBlock::text("Hello")}, StopReason::MaxTokens, {5, 1, 0, 0}, "cmpl-7",
       "grok-2-1212"},
      {"tool calls, arguments that are no JSON",
       R"({"id":"a","model":"m","choices":[{"message":{"content":null,"tool_calls":[)"
       R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{\"x\":1}"}},)"
       R"({"id":"c2","type":"function","function":{"name":"g","arguments":"{"}}]},"finish_reason":"tool_calls"}]})",
       {ContentBlock::tool_use("c1", "f", {{"x", 1}}), ContentBlock::tool_use("c2", "g", nlohmann::json::object())},
       StopReason::ToolUse,
       {}},
      {"no choices", R"({"id":"a","model":"m","choices":[],"usage":{"prompt_tokens":2,"completion_tokens":0}})", {},
       StopReason::EndTurn, {2, 0, 0, 0}, "a", "m"},
      // A 2xx body that is no reply is a JSON error, not retried as a network one.
      {.name = "no id", .body = R"({"model":"m","choices":[]})", .error = "missing field `id`"},
      {.name = "call without type",
       .body = R"({"id":"a","model":"m","choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"f","arguments":"{}"}}]}}]})",
       .error = "missing field `type`"},
      {.name = "HTML", .body = "<html>oops</html>", .error = "JSON error: "},
  });
}

// Unlike the Groq adapter, this one maps the error type in the body. rate_limit_exceeded,
// model_not_found and context_length_exceeded each get their own message. server_error is reported
// as 500 even with status 400. A body that is not JSON keeps its status with "Unknown error".
TEST(CompatibleProvider, ErrorReplies) {
  FakeServer server;
  auto provider = test::built(OpenAICompatibleProvider::custom("c", server.url("/v1"), "k"));
  test::expect_errors(server, *provider, kEndpoint, {
      {429, R"({"error":{"message":"slow down","type":"rate_limit_exceeded"}})",
       "Rate limit exceeded: slow down. Retry after: None"},
      {404, R"({"error":{"message":"no such model","type":"model_not_found"}})", "Model not found: no such model"},
      {400, R"({"error":{"message":"too long","type":"context_length_exceeded"}})", "Context length exceeded: too long"},
      {400, R"({"error":{"message":"boom","type":"server_error"}})", "Server error (500): boom"},
      {503, "<html>Service Unavailable</html>", "Server error (503): Unknown error"},
  });

  // Perplexity's recorded refusal of a bad key.
  if (auto path = test::recorded_traffic(
          "perplexity/ruby_llm/chat_error_handling_with_perplexity_sonar_raises_appropriate_auth_error.yml")) {
    // The first recorded exchange is the refused request.
    auto exchange = test::read_cassette(*test::read_file(*path)).at(0);
    // The recorded status and body are replayed as they are.
    server.reply("POST", kPath, FakeServer::Reply::json(exchange.status, exchange.response_body));
    auto r = complete(*provider, CompletionRequest("sonar", {}));
    ASSERT_FALSE(r);
    // The recorded refusal maps to an Authentication error. The message is printed on failure
    // because its text is not fixed.
    EXPECT_EQ(r.error().kind(), Error::Authentication) << r.error().to_string();
  }
}

TEST(CompatibleProvider, StreamsOverTheNetwork) {
  FakeServer server;
  auto provider = test::built(OpenAICompatibleProvider::custom("c", server.url("/v1"), "k"));
  // Blocks delimited by CRLF are accepted and comment lines are ignored. A final "[DONE]" with no
  // line feed still gives MessageStop. A stream with no stop reason, usage or done marker ends
  // after its last delta with no MessageStop. An error event ends the stream, and later deltas are
  // dropped.
  test::expect_streamed_replies(server, *provider, kEndpoint, {
      {"text, a tool call, stop reason, usage, the end marker without its line feed",
      "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"Gr\xC3\xBC\xC3\x9F\"}}]}\r\n\r\n"
      ": keep-alive\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"f\",\"arguments\":\"\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{}\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":3}}\n\n"
      "data: [DONE]",
       {"MessageStart", "ContentBlockDelta 0 text:", "ContentBlockDelta 0 text:Gr\xC3\xBC\xC3\x9F",
        "ContentBlockDelta 1 tool:c1|f|", "ContentBlockDelta 1 tool:~|~|{}", "MessageDelta stop:ToolUse",
        "MessageDelta usage:7,3,0,0", "MessageStop"}},
      {"a stream that carries no stop reason and no usage simply ends",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n", {"MessageStart", "ContentBlockDelta 0 text:a"}},
      {"the service's error event ends the stream with an error item",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
       "data: {\"error\":{\"message\":\"upstream failed\",\"code\":502}}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:a", "error:Stream error: upstream failed"}},
  }, {1, 5, 64, 4096});

  // A connection cut mid-body ends with one network item naming the address without its query.
  FakeServer::Reply cut = FakeServer::Reply::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"});
  // The connection closes after one chunk, so the stream breaks off mid-body.
  cut.ending = FakeServer::Ending::Close;
  server.reply("POST", kPath, cut);
  // The base already ends in the chat path and carries a secret query.
  auto queried = test::built(OpenAICompatibleProvider::custom("c", server.url("/v1/chat/completions?token=secret"), "k"));
  auto items = test::stream_items(*queried, CompletionRequest("m", {}));
  ASSERT_TRUE(items);
  // The reported address is the request path without the query and its token.
  EXPECT_EQ(items->back(), "error:Network error: request or response body error for url (" + server.url(kPath) + ")");
}

// Recorded streams of the preset services, replayed in small pieces: the adapter gives what the
// parser gives for the whole body, and ends with the done marker.
TEST(CompatibleProvider, ReplaysRecordedStreams) {
  // One recorded stream file, with how it is framed.
  struct Recording {
    const char* file;
    bool payload_lines;  // one JSON payload per line, the "data: " framing removed
  };
  const std::vector<Recording> recordings = {
      {"openai-compatible/vercel-ai/anthropic-fallback-tool-call.sse", false},
      {"xai/vercel-ai/xai-tool-call.chunks__94aacb.txt", true},
      {"xai/vercel-ai/xai-text.chunks.txt", true},
      {"perplexity/vercel-ai/perplexity-citations.chunks.txt", true},
  };
  // One server and one provider serve every recording, with each reply replacing the last.
  FakeServer server;
  auto provider = test::built(OpenAICompatibleProvider::custom("c", server.url("/v1"), "k"));
  // Counts the recordings actually replayed, so a run with none skips instead of passing silently.
  std::size_t replayed = 0;
  for (const Recording& recording : recordings) {
    SCOPED_TRACE(recording.file);
    auto path = test::recorded_traffic(recording.file);
    // A recording absent from the recorded traffic is skipped.
    if (!path) continue;
    std::string body = *test::read_file(*path);
    // Same framing as the Groq test: each non-empty line becomes a "data:" block, and "[DONE]" is
    // appended.
    if (recording.payload_lines) {
      std::string framed;
      std::size_t at = 0;
      while (at < body.size()) {
        std::size_t end = std::min(body.find('\n', at), body.size());
        if (end > at) framed += "data: " + body.substr(at, end - at) + "\n\n";
        at = end + 1;
      }
      body = framed + "data: [DONE]\n\n";
    }
    // The body is served in 61-byte pieces, which tests how events split across reads are
    // reassembled.
    server.reply("POST", kPath, FakeServer::Reply::streamed(test::pieces_of(body, 61)));
    auto items = test::stream_items(*provider, CompletionRequest("m", {}));
    ASSERT_TRUE(items) << items.error().to_string();
    // Piecewise delivery over the network must yield exactly what one whole-body parse yields.
    EXPECT_EQ(*items, parse_whole(body));
    EXPECT_EQ(items->front(), "MessageStart");
    EXPECT_EQ(items->back(), "MessageStop");
    ++replayed;
  }
  // Reached only when every recording was absent.
  if (replayed == 0) GTEST_SKIP() << "recorded traffic absent";
}

TEST(CompatibleRegistration, PresetsAndCustomEndpointsOnTheBuilder) {
  // with_xai returns a Result, so each later registration moves the builder out of it.
  auto built = ClientBuilder().with_xai("k");
  ASSERT_TRUE(built);
  built = std::move(*built).with_nvidia_nim("k");
  ASSERT_TRUE(built);
  built = std::move(*built).with_openai_compatible("mine", "http://127.0.0.1:1/v1", std::nullopt);
  ASSERT_TRUE(built);
  const ProviderMaps& maps = built->maps();
  // The first registration, xai, stays the default when more providers are added.
  EXPECT_EQ(built->default_provider(), "xai");
  ASSERT_EQ(maps.chat.size(), 3u);
  EXPECT_EQ(maps.chat.at("xai")->name(), "xai");
  // Entries are keyed by registration key, while the provider reports its own name.
  EXPECT_EQ(maps.chat.at("nvidia_nim")->name(), "nvidia");
  EXPECT_EQ(maps.chat.at("mine")->name(), "mine");
  EXPECT_TRUE(maps.embedding.empty());
  // The cast shows the entry is the compatible adapter, which gives access to its settings.
  auto* nvidia = dynamic_cast<OpenAICompatibleProvider*>(maps.chat.at("nvidia_nim").get());
  ASSERT_NE(nvidia, nullptr);
  EXPECT_EQ(nvidia->config().api_key, "k");
  // No host setting is in effect here, so the preset's own host is used.
  EXPECT_EQ(nvidia->api_url(), "https://integrate.api.nvidia.com/v1/chat/completions");

  // A custom endpoint under "openai" takes the chat entry; the embedding entry stays OpenAI's.
  auto replaced = ClientBuilder().with_openai("k");
  ASSERT_TRUE(replaced);
  // Registering under "openai" replaces the chat entry while leaving the embedding entry from
  // with_openai.
  replaced = std::move(*replaced).with_openai_compatible("openai", "http://127.0.0.1:1/v1", "k2");
  ASSERT_TRUE(replaced);
  EXPECT_NE(dynamic_cast<OpenAICompatibleProvider*>(replaced->maps().chat.at("openai").get()), nullptr);
  EXPECT_EQ(replaced->maps().embedding.at("openai")->name(), "openai");

  // Captureless lambdas convert to plain function pointers, and each one starts a fresh builder
  // with one preset.
  auto methods = std::vector<std::pair<const char*, Result<ClientBuilder> (*)(std::string)>>{
      {"xai", [](std::string k) { return ClientBuilder().with_xai(std::move(k)); }},
      {"lambda", [](std::string k) { return ClientBuilder().with_lambda(std::move(k)); }},
      {"novita", [](std::string k) { return ClientBuilder().with_novita(std::move(k)); }},
      {"anyscale", [](std::string k) { return ClientBuilder().with_anyscale(std::move(k)); }},
      {"friendli", [](std::string k) { return ClientBuilder().with_friendli(std::move(k)); }},
      {"nvidia_nim", [](std::string k) { return ClientBuilder().with_nvidia_nim(std::move(k)); }},
      {"together", [](std::string k) { return ClientBuilder().with_together(std::move(k)); }},
      {"deepinfra", [](std::string k) { return ClientBuilder().with_deepinfra(std::move(k)); }},
      {"hyperbolic", [](std::string k) { return ClientBuilder().with_hyperbolic(std::move(k)); }},
      {"perplexity", [](std::string k) { return ClientBuilder().with_perplexity(std::move(k)); }},
      {"volcengine", [](std::string k) { return ClientBuilder().with_volcengine(std::move(k)); }},
  };
  for (const auto& [key, method] : methods) {
    SCOPED_TRACE(key);
    auto one = method("k");
    ASSERT_TRUE(one);
    auto* provider = dynamic_cast<OpenAICompatibleProvider*>(one->maps().chat.at(key).get());
    ASSERT_NE(provider, nullptr);
    // Each builder method installs exactly the preset record stored under its key.
    EXPECT_EQ(provider->info(), *compatible_preset(key));
    // Every method refuses a key with a line feed through the adapter's validation.
    auto bad = method("k\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");
  }
}

TEST(CompatibleRegistration, FromTheEnvironment) {
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));
  // Points together's host at the fake server, so a call that did go out would be recorded.
  ASSERT_TRUE(io::env_set("OMBRIX_TOGETHER_BASE_URL", server.base_url()));
  // Ensures together has no key, whatever the surrounding environment holds.
  io::env_unset("TOGETHER_API_KEY");
  ASSERT_TRUE(io::env_set("XAI_API_KEY", "from-env"));
  // A key containing a control byte, which the adapter refuses.
  ASSERT_TRUE(io::env_set("NOVITA_API_KEY", "bad\x01"));
  // The variables are read during these calls, so they can be unset right after without changing
  // the registered providers.
  ClientBuilder builder = ClientBuilder().with_together_from_env().with_xai_from_env().with_novita_from_env();
  io::env_unset("OMBRIX_TOGETHER_BASE_URL");
  io::env_unset("XAI_API_KEY");
  io::env_unset("NOVITA_API_KEY");

  const ProviderMaps& maps = builder.maps();
  EXPECT_EQ(builder.default_provider(), "together");  // registered without its key
  EXPECT_FALSE(maps.chat.contains("novita"));          // a key the adapter refuses: skipped
  auto* xai = dynamic_cast<OpenAICompatibleProvider*>(maps.chat.at("xai").get());
  ASSERT_NE(xai, nullptr);
  // The xai key comes from its environment variable.
  EXPECT_EQ(xai->config().api_key, "from-env");
  // The xai provider was read with no host setting, so its base URL is the default.
  EXPECT_EQ(xai->config().base_url, "https://api.x.ai/v1");

  // Registered without a key, together fails at call time with the configuration error.
  auto r = complete(*maps.chat.at("together"), CompletionRequest("m", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Provider configuration error: API key is required");
  // The key check fails before sending, so the server records nothing.
  EXPECT_TRUE(server.requests().empty());

  ClientBuilder all = ClientBuilder()
                          .with_lambda_from_env()
                          .with_anyscale_from_env()
                          .with_friendli_from_env()
                          .with_nvidia_nim_from_env()
                          .with_deepinfra_from_env()
                          .with_hyperbolic_from_env()
                          .with_perplexity_from_env()
                          .with_volcengine_from_env();
  // Eight presets are chained here and eight entries are expected. That holds only because a
  // preset without its key still registers, as together did above.
  EXPECT_EQ(all.maps().chat.size(), 8u);
  EXPECT_EQ(all.maps().chat.at("nvidia_nim")->name(), "nvidia");
}

}  // namespace
}  // namespace ombrix
