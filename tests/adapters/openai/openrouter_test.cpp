// The OpenRouter adapter: its reply records, the exact requests against a loopback server, the
// error table, streams (split anywhere, with errors inside chunks) and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/openai/openrouter.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::complete;
using test::FakeServer;
using test::Items;

// Tests for the OpenRouter adapter, arranged around a few shared pieces. config_for and make build
// a provider aimed at a loopback FakeServer, and body_of inspects a converted request without any
// traffic. Several tests share one server and swap its reply between calls. Each request is then
// checked through server.requests(). Environment variables are set just before construction and
// cleared afterwards. Recorded traffic is replayed only when its file is found.
constexpr const char* kPath = "/api/v1/chat/completions";
// Path and Authorization header the harness expects on every request; the bearer value matches the
// default key that config_for supplies.
const test::Endpoint kEndpoint{kPath, {{"Authorization", "Bearer or-key"}}};
// A complete non-streamed reply reporting 8 prompt and 2 completion tokens, which ConvertsReplies
// expects as usage {8, 2, 0, 0}; members such as cost do not stop it from being read.
constexpr const char* kReply =
    R"({"id":"gen-1","provider":"Amazon Bedrock","model":"anthropic/claude-4.5-haiku","object":"chat.completion",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"Hi!","reasoning":null},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":8,"completion_tokens":2,"total_tokens":10,"cost":0.0001}})";

// Aims a config at the fake server's full endpoint; std::nullopt builds a keyless config, while an
// empty string still counts as a key.
ProviderConfig config_for(const FakeServer& server, std::optional<std::string> key = "or-key") {
  ProviderConfig config;
  config.api_key = std::move(key);
  config.base_url = server.url(kPath);
  return config;
}

// Unwraps the Result of create through test::built, for configs the test expects create to accept.
std::shared_ptr<OpenRouterProvider> make(ProviderConfig config) {
  return test::built(OpenRouterProvider::create(std::move(config)));
}

// Serialises the converted request without sending it, so expected bodies compare as exact
// strings, key order included.
std::string body_of(const CompletionRequest& request) { return json::write(OpenRouterProvider::convert_request(request)); }

// Replaces the request's thinking config outright, for settings the builder methods do not offer,
// such as disabled thinking or a hand-built ThinkingConfig.
CompletionRequest with_thinking(CompletionRequest request, ThinkingConfig thinking) {
  request.thinking = thinking;
  return request;
}

// The three record readers reject missing required fields, duplicate keys, wrong types and
// out-of-range counts, reporting the fault at the start of the message, yet accept unknown keys at
// any depth.
TEST(OpenRouterRecords, ReadStrictly) {
  // Each body read as the record named; "" expects success, otherwise the start of the error.
  struct Case {
    const char* name;
    // Reader under test: returns whether parsing succeeded and, on failure, leaves the reader's
    // message in the string.
    bool (*read)(std::string_view, std::string&);
    std::string body;
    std::string error;
  };
  // The three lambdas differ only in the record type, so one table drives every reader; none
  // captures anything, which lets each convert to the plain function pointer in Case.
  auto response = [](std::string_view body, std::string& error) {
    auto r = json::read<OpenRouterResponse>(body);
    if (!r) error = r.error().message();
    return r.has_value();
  };
  auto error_body = [](std::string_view body, std::string& error) {
    auto r = json::read<OpenRouterErrorResponse>(body);
    if (!r) error = r.error().message();
    return r.has_value();
  };
  auto event = [](std::string_view body, std::string& error) {
    auto r = json::read<OpenRouterStreamResponse>(body);
    if (!r) error = r.error().message();
    return r.has_value();
  };
  const std::string call = R"({"id":"c","type":"function","function":{"name":"f","arguments":"{}"}})";
  // Wraps one tool-call object in a minimal reply, so each case varies only the call.
  auto with_call = [](std::string c) { return R"({"id":"a","choices":[{"message":{"tool_calls":[)" + c + "]}}]}"; };
  // When both id and choices are missing the message names id, so faults are reported in a fixed
  // order. Counts must be whole, non-negative and fit in 32 bits, so 4294967296 (2^32) fails. An
  // error code given as a string is a type error, not a number.
  const std::vector<Case> cases = {
      {"no model", response, R"({"id":"a","choices":[]})", ""},
      {"no id", response, R"({"model":"m","choices":[]})", "missing field `id`"},
      {"no choices", response, R"({"id":"a"})", "missing field `choices`"},
      {"neither names id first", response, R"({"usage":null})", "missing field `id`"},
      {"content parts", response, R"({"id":"a","choices":[{"message":{"content":[]}}]})", "invalid type"},
      {"call without id", response, with_call(R"({"type":"function","function":{"name":"f","arguments":"{}"}})"),
       "missing field `id`"},
      {"call without type", response, with_call(R"({"id":"c","function":{"name":"f","arguments":"{}"}})"),
       "missing field `type`"},
      {"call without function", response, with_call(R"({"id":"c","type":"function"})"), "missing field `function`"},
      {"function without arguments", response, with_call(R"({"id":"c","type":"function","function":{"name":"f"}})"),
       "missing field `arguments`"},
      {"arguments as an object", response,
       with_call(R"({"id":"c","type":"function","function":{"name":"f","arguments":{}}})"), "invalid type"},
      {"duplicate listed key", response, R"({"id":"a","id":"b","choices":[]})", "duplicate field `id`"},
      {"unknown keys anywhere", response,
       with_call(R"({"id":"c","type":"function","x":[1,{"y":null}],"function":{"name":"f","arguments":"{}","z":1}})"), ""},
      {"usage without completion tokens", response, R"({"id":"a","choices":[],"usage":{"prompt_tokens":1}})",
       "missing field `completion_tokens`"},
      {"negative count", response, R"({"id":"a","choices":[],"usage":{"prompt_tokens":-1,"completion_tokens":1}})",
       "invalid value"},
      {"fractional count", response, R"({"id":"a","choices":[],"usage":{"prompt_tokens":2.5,"completion_tokens":1}})",
       "invalid"},
      {"count over 32 bits", response,
       R"({"id":"a","choices":[],"usage":{"prompt_tokens":4294967296,"completion_tokens":1}})", "invalid value"},
      {"error code as digits in a string", error_body, R"({"error":{"code":"429","message":"m"}})", "invalid type"},
      {"error code beyond 32 bits", error_body, R"({"error":{"code":2147483648,"message":"m"}})", "invalid value"},
      {"error code as a fraction", error_body, R"({"error":{"code":429.0,"message":"m"}})", "invalid"},
      {"error without message", error_body, R"({"error":{"code":400}})", "missing field `message`"},
      {"event without choices", event, R"({"usage":{"prompt_tokens":1,"completion_tokens":2}})",
       "missing field `choices`"},
      {"negative tool index", event, R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})", "invalid value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    bool ok = c.read(c.body, error);
    // ok must be true exactly when no error is expected; the reader's message is printed if the
    // outcome differs.
    EXPECT_EQ(ok, c.error.empty()) << error;
    if (!ok) {
      // Only the prefix is compared, so the reader may append further detail after the expected
      // text.
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
  }

  // Nullable members read as absent: a null usage and a null content become nullopt, and an
  // omitted model is nullopt rather than an error.
  auto reply = json::read<OpenRouterResponse>(
      R"({"id":"a","usage":null,"choices":[{"message":{"content":null,"tool_calls":[)" + call + "]}}]}");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->model, std::nullopt);
  EXPECT_EQ(reply->usage, std::nullopt);
  EXPECT_EQ(reply->choices.at(0).message.content, std::nullopt);
  EXPECT_EQ(reply->choices.at(0).message.tool_calls->at(0).function.name, "f");

  // The error code is optional and signed 32-bit: absent gives nullopt, while -1 and INT32_MIN are
  // accepted and 2147483648 was rejected above; extra metadata is tolerated.
  for (auto [body, code] : std::vector<std::pair<std::string, std::optional<std::int32_t>>>{
           {R"({"error":{"message":"m"}})", std::nullopt},
           {R"({"error":{"code":429,"message":"m","metadata":{"raw":"x"}}})", 429},
           {R"({"error":{"code":-1,"message":"m"}})", -1},
           {R"({"error":{"code":-2147483648,"message":"m"}})", INT32_MIN}}) {
    auto e = json::read<OpenRouterErrorResponse>(body);
    ASSERT_TRUE(e) << body;
    EXPECT_EQ(e->error.code, code) << body;
  }

  // A stream tool-call piece carries only what changed: id and function name may be absent, and
  // arguments may be a fragment that is not JSON on its own.
  auto piece = json::read<OpenRouterStreamResponse>(
      R"({"choices":[{"delta":{"reasoning":"hm","tool_calls":[{"index":0,"function":{"arguments":"{\""}}]}}]})");
  ASSERT_TRUE(piece);
  const OpenRouterStreamToolCall& tool = piece->choices.at(0).delta->tool_calls->at(0);
  EXPECT_EQ(tool.id, std::nullopt);
  EXPECT_EQ(tool.function->name, std::nullopt);
  EXPECT_EQ(tool.function->arguments, "{\"");
}

// Each case states the whole expected body, so the order of keys and the omission of unset fields
// are part of what is checked.
TEST(OpenRouterProvider, ConvertsRequests) {
  ToolDefinition lookup{"lookup", "Find a word", {{"type", "object"}}};
  struct Case {
    const char* name;
    CompletionRequest request;
    std::string body;
  };
  // With thinking disabled, a model whose name contains the family the first cases name (matched
  // without regard to case) gets the directive prepended to the system text, separated by a blank
  // line. If there is no system prompt, the directive becomes a new system message. Other models
  // keep their prompt. Disabled thinking always sends effort none, even over effort High. A budget
  // adds max_tokens, and enabled thinking with neither effort nor budget gives an empty reasoning
  // object.
  const std::vector<Case> cases = {
      {"qwen3 in capitals, thinking off, no system prompt",
       with_thinking(CompletionRequest("Qwen/QWEN3-32B", {Message::user("Hi")}), ThinkingConfig::disabled()),
       R"({"model":"Qwen/QWEN3-32B","messages":[{"role":"system","content":"/no_think"},{"role":"user","content":"Hi"}],)"
       R"("stream":false,"reasoning":{"effort":"none"}})"},
      {"qwen3, thinking off, a system prompt",
       with_thinking(CompletionRequest("qwen/qwen3-8b", {}).with_system("Be brief."), ThinkingConfig::disabled()),
       R"({"model":"qwen/qwen3-8b","messages":[{"role":"system","content":"/no_think\n\nBe brief."}],)"
       R"("stream":false,"reasoning":{"effort":"none"}})"},
      {"qwen3, thinking on, no system prompt",
       CompletionRequest("qwen/qwen3-8b", {Message::user("Hi")}).with_thinking(2000),
       R"({"model":"qwen/qwen3-8b","messages":[{"role":"user","content":"Hi"}],"stream":false,)"
       R"("reasoning":{"max_tokens":2000}})"},
      {"not qwen3, thinking off with a budget: prompt unchanged",
       with_thinking(CompletionRequest("qwen/qwen2.5-72b", {}).with_system("S"),
                     ThinkingConfig{.budget_tokens = 1500, .thinking_type = ThinkingType::Disabled,
                                    .exclude_from_response = false, .effort = ThinkingEffort::High}),
       R"({"model":"qwen/qwen2.5-72b","messages":[{"role":"system","content":"S"}],"stream":false,)"
       R"("reasoning":{"effort":"none","max_tokens":1500}})"},
      {"effort max with a budget and exclusion",
       with_thinking(CompletionRequest("openai/o3", {}),
                     [] {
                       // Invoked on the spot so the case can set exclude_from_response on a config
                       // built by with_effort_and_budget; the body then carries effort max,
                       // max_tokens 4096 and exclude true.
                       ThinkingConfig t = ThinkingConfig::with_effort_and_budget(ThinkingEffort::Max, 4096);
                       t.exclude_from_response = true;
                       return t;
                     }()),
       R"({"model":"openai/o3","messages":[],"stream":false,"reasoning":{"effort":"max","max_tokens":4096,"exclude":true}})"},
      {"enabled without effort or budget: an empty object",
       with_thinking(CompletionRequest("m", {}), ThinkingConfig{}),
       R"({"model":"m","messages":[],"stream":false,"reasoning":{}})"},
      {"every field, nothing dropped for a reasoning model; stream options from the request's flag",
       CompletionRequest("openai/o3", {Message::user("Hi")})
           .with_max_tokens(50)
           .with_temperature(0.7f)
           .with_top_p(0.9f)
           .with_stop_sequences({})
           .with_tools({lookup})
           .with_json_schema("answer", {{"type", "string"}})
           .with_prediction("p")
           .with_extra({{"x", 1}})
           .with_system_caching()
           .with_streaming(),
       R"({"model":"openai/o3","messages":[{"role":"user","content":"Hi"}],"max_tokens":50,"temperature":0.7,)"
       R"("top_p":0.9,"stream":false,"tools":[{"type":"function","function":{"name":"lookup",)"
       R"("description":"Find a word","parameters":{"type":"object"}}}],"stream_options":{"include_usage":true},)"
       R"("response_format":{"type":"json_schema","json_schema":{"name":"answer","schema":{"type":"string"},"strict":true}}})"},
      {"message shapes",
       CompletionRequest(
           "m",
           {Message::system(""),
            Message::user_with_content({ContentBlock::text_cached("cached", CacheControl::Ephemeral)}),
            Message::user_with_content({ContentBlock::text("look"), ContentBlock::image("image/png", "AAAA")}),
            Message::user_with_content({ContentBlock::text("dropped"), ContentBlock::tool_result("t1", "42", true)}),
            Message::assistant_with_content({ContentBlock::thinking("hm")}),
            Message::assistant_with_content({ContentBlock::text("a"), ContentBlock::text_cached("b", CacheControl::Ephemeral),
                                             ContentBlock::tool_use("t2", "lookup", {{"w", "x"}})})})
           .with_response_format(StructuredOutput::text()),
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"look"},)"
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]},)"
       R"({"role":"tool","content":"42","tool_call_id":"t1"},{"role":"assistant"},)"
       R"({"role":"assistant","content":"ab","tool_calls":[{"id":"t2","type":"function","function":{"name":"lookup",)"
       R"("arguments":"{\"w\":\"x\"}"}}]}],"stream":false,"response_format":{"type":"text"}})"},
  };
  // In the later cases, stream stays false despite the streaming flag, which only adds
  // stream_options. Empty stop sequences, the prediction, extra fields and system caching leave no
  // trace. Among the message shapes, an empty system message is omitted and an image becomes a
  // base64 data URL. A tool result becomes a tool-role message without its sibling text.
  // Thinking-only assistant content leaves just the role, and assistant texts are concatenated
  // beside their tool calls.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body_of(c.request), c.body);
  }
}

// The environment base URL is read during construction: it is set before make and cleared right
// after, yet api_url keeps the address. A trailing slash on that base still yields exactly the
// endpoint URL.
TEST(OpenRouterProvider, SendsTheRequestWithItsHeaders) {
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));
  ASSERT_TRUE(io::env_set("OMBRIX_OPENROUTER_BASE_URL", server.base_url() + "/"));
  ProviderConfig config;
  // The key holds a tab and bytes above 0x7F, yet create accepts it and it is sent verbatim in the
  // bearer header, unlike the control characters rejected in ConstructionAndTheKey.
  config.api_key = "sk-or-\t\xC3\xA9";
  config.custom_headers = {{"HTTP-Referer", "https://app.example"}, {"X-Title", "Ombrix"}};
  auto provider = make(config);
  io::env_unset("OMBRIX_OPENROUTER_BASE_URL");
  EXPECT_EQ(provider->api_url(), server.url(kPath));

  // The first call is a plain completion even though the request is flagged for streaming. The
  // reply is then replaced by a stream holding only the end marker, so the stream call succeeds.
  ASSERT_TRUE(complete(*provider, CompletionRequest("openai/gpt-4o", {Message::user("Hi")}).with_streaming()));
  server.reply("POST", kPath, FakeServer::Reply::streamed({"data: [DONE]\n\n"}));
  ASSERT_TRUE(test::stream_items(*provider, CompletionRequest("openai/gpt-4o", {Message::user("Hi")})));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both operations send the same method, path and headers, custom ones included.
  for (const FakeServer::Request& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, kPath);
    EXPECT_EQ(r.header("Authorization"), "Bearer sk-or-\t\xC3\xA9");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("HTTP-Referer"), "https://app.example");
    EXPECT_EQ(r.header("X-Title"), "Ombrix");
  }
  // The operation decides `stream`; the request's own flag decides `stream_options`.
  EXPECT_EQ(requests[0].body,
            R"({"model":"openai/gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":false,)"
            R"("stream_options":{"include_usage":true}})");
  // Without the streaming flag no stream_options appear, even on the streaming operation.
  EXPECT_EQ(requests[1].body, R"({"model":"openai/gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":true})");

  // A base URL is the whole address; a custom content type replaces the default one.
  ProviderConfig custom;
  custom.api_key = "k";
  custom.base_url = server.url("/proxy");
  custom.custom_headers = {{"Content-Type", "application/json; charset=utf-8"}};
  server.reply("POST", "/proxy", FakeServer::Reply::json(200, kReply));
  ASSERT_TRUE(complete(*make(custom), CompletionRequest("m", {})));
  EXPECT_EQ(server.requests().back().path, "/proxy");
  EXPECT_EQ(server.requests().back().header("Content-Type"), "application/json; charset=utf-8");
}

// create checks the key and custom header names and values up front, failing with a configuration
// error; a missing key is accepted and only fails once a call is made.
TEST(OpenRouterProvider, ConstructionAndTheKey) {
  struct Case {
    std::optional<std::string> key;
    std::map<std::string, std::string> headers;
    std::string error;
  };
  // Newline, NUL and DEL in the key are rejected, as are a header name containing a space and a
  // header value containing a carriage return, the latter checked even without a key. The length
  // argument keeps the NUL, which a bare literal would cut off.
  const std::vector<Case> cases = {
      {"k\ny", {}, "Provider configuration error: Invalid API key format"},
      {std::string("k\0", 2), {}, "Provider configuration error: Invalid API key format"},
      {"k\x7f", {}, "Provider configuration error: Invalid API key format"},
      {"k", {{"Bad Name", "v"}}, "Provider configuration error: Invalid header name: Bad Name"},
      {std::nullopt, {{"X-A", "a\rb"}}, "Provider configuration error: Invalid header value for X-A"},
  };
  for (const Case& c : cases) {
    ProviderConfig config;
    config.api_key = c.key;
    config.custom_headers = c.headers;
    auto provider = OpenRouterProvider::create(config);
    ASSERT_FALSE(provider) << c.error;
    EXPECT_EQ(provider.error().to_string(), c.error);
  }

  // Without a key every call fails before any traffic; an empty key is a key.
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));
  auto keyless = make(config_for(server, std::nullopt));
  // Construction succeeded for the keyless provider; the missing key surfaces only here, when a
  // call is made.
  auto r = complete(*keyless, CompletionRequest("m", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Provider configuration error: API key is required");
  // complete_stream is awaited directly, so the missing key fails the call itself instead of
  // arriving as a stream item.
  auto s = io::block_on(keyless->complete_stream(CompletionRequest("m", {})));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), "Provider configuration error: API key is required");
  EXPECT_TRUE(server.requests().empty());
  ASSERT_TRUE(complete(*make(config_for(server, "")), CompletionRequest("m", {})));
  // The empty key still produces an Authorization header; its exact value is not compared.
  EXPECT_TRUE(server.requests().back().has_header("Authorization"));
}

// Leading whitespace before the JSON is skipped and only the first choice is read. Finish reason
// stop maps to EndTurn and tool_calls to ToolUse. Tool arguments that do not parse become an empty
// object rather than an error.
TEST(OpenRouterProvider, ConvertsReplies) {
  FakeServer server;
  auto provider = make(config_for(server));
  // Each entry gives the body, expected content, stop reason, usage, id and model. An absent model
  // yields an empty string, and an absent usage compares equal to a default-constructed one.
  test::expect_replies(server, *provider, kEndpoint, {
      {"leading blank lines", std::string("\n   \n\n") + kReply, {ContentBlock::text("Hi!")}, StopReason::EndTurn,
       {8, 2, 0, 0}, "gen-1", "anthropic/claude-4.5-haiku"},
      {"no model, text and calls, arguments that are no JSON, only the first choice",
       R"({"id":"b","choices":[{"message":{"content":"","tool_calls":[)"
       R"({"id":"t","type":"function","function":{"name":"f","arguments":"not json"}},)"
       R"({"id":"u","type":"function","function":{"name":"g","arguments":"{\"a\":1}"}}]},)"
       R"("finish_reason":"tool_calls"},{"message":{"content":"other"}}]})",
       {ContentBlock::text(""), ContentBlock::tool_use("t", "f", nlohmann::json::object()),
        ContentBlock::tool_use("u", "g", {{"a", 1}})},
       StopReason::ToolUse, {}, "b", ""},
      // A 2xx body that is no reply is a JSON error naming the fault, not a network one.
      {.name = "no id", .body = R"({"model":"m","choices":[]})", .error = "JSON error: missing field `id`", .status = 201},
      {.name = "content parts", .body = R"({"id":"a","choices":[{"message":{"content":[]}}]})",
       .error = "JSON error: invalid type", .status = 201},
      {.name = "not JSON", .body = "Service starting", .error = "JSON error: expected value", .status = 201},
  });
  // Shared by both recorded replays, each of which runs only when its file is found.
  Result<CompletionResponse> r;

  // Recorded replies: plain text, and a tool call.
  if (auto path = test::recorded_traffic(
          "openrouter/ruby_llm/chat_basic_chat_functionality_openrouter_claude-haiku-4-5_can_have_a_basic_conversation.yml")) {
    // Only the first exchange's response body is served; the request is not compared, so an empty
    // request suffices.
    auto exchange = test::read_cassette(*test::read_file(*path)).at(0);
    server.reply("POST", kPath, FakeServer::Reply::json(200, exchange.response_body));
    r = complete(*provider, CompletionRequest("anthropic/claude-haiku-4.5", {}));
    ASSERT_TRUE(r) << r.error().to_string();
    // Only the shape is checked, since the recorded text and counts are not pinned here.
    EXPECT_TRUE(r->id.starts_with("gen-"));
    EXPECT_FALSE(r->text_content().empty());
    EXPECT_GT(r->usage.input_tokens, 0u);
  }
  if (auto path = test::recorded_traffic(
          "openrouter/ruby_llm/chat_function_calling_openrouter_claude-haiku-4-5_can_use_tools.yml")) {
    auto exchange = test::read_cassette(*test::read_file(*path)).at(0);
    server.reply("POST", kPath, FakeServer::Reply::json(200, exchange.response_body));
    r = complete(*provider, CompletionRequest("anthropic/claude-haiku-4.5", {}));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->stop_reason, StopReason::ToolUse);
    ASSERT_EQ(r->tool_uses().size(), 1u);
    EXPECT_EQ(r->tool_uses()[0]->name, "weather");
    EXPECT_TRUE(r->tool_uses()[0]->input.contains("latitude")) << r->tool_uses()[0]->input.dump();
  }
}

// A code of 400, 401, 404 or 429 in the body decides the kind, whatever the status. Without a
// code, the status is looked up instead, as shown for 404 and 429. A code outside those four, or
// with no code a status outside them, gives Server for 5xx statuses and Other below that. A body
// that is no error document becomes a Server error with the status and Unknown error.
TEST(OpenRouterProvider, ErrorTable) {
  FakeServer server;
  auto provider = make(config_for(server));
  // Builds an error document with the given code, or with no code member when the argument is
  // empty; metadata and the top-level user_id are extra members the reader must tolerate.
  auto body = [](std::string code) {
    return R"({"error":{)" + (code.empty() ? std::string() : R"("code":)" + code + ",") +
           R"("message":"m","metadata":{"provider_name":"X"}},"user_id":"u"})";
  };
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {400, body("400"), "Invalid request: m"},
      {401, body("401"), "Authentication error: m"},
      {404, body("404"), "Model not found: m"},
      {429, body("429"), "Rate limit exceeded: m. Retry after: None"},
      // The code decides before the status...
      {400, body("401"), "Authentication error: m"},
      {500, body("429"), "Rate limit exceeded: m. Retry after: None"},
      // ...and the status when there is none.
      {404, body(""), "Model not found: m"},
      {429, body(""), "Rate limit exceeded: m. Retry after: None"},
      {403, body(""), "m"},
      // Codes outside the table: the HTTP status chooses between Other and Server.
      {402, body("402"), "m"},
      {502, body("402"), "Server error (502): m"},
      {400, body("503"), "m"},
      {500, body("-1"), "Server error (500): m"},
      // Bodies that are no error document.
      {503, "<html>Bad gateway</html>", "Server error (503): Unknown error"},
      {429, R"({"error":{"code":"429","message":"m"}})", "Server error (429): Unknown error"},
      {400, "", "Server error (400): Unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(openrouter_error_from_reply(c.status, c.body).to_string(), c.error);
    // Other renders as the bare message, so in this table a message without a colon marks exactly
    // the Other kind.
    EXPECT_EQ(openrouter_error_from_reply(c.status, c.body).kind() == Error::Other, !c.error.contains(":"));
  }
  // Both operations use the table.
  server.reply("POST", kPath, FakeServer::Reply::json(402, body("402")));
  auto r = complete(*provider, CompletionRequest("m", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Other);
  server.reply("POST", kPath, FakeServer::Reply::json(502, body("")));
  auto s = io::block_on(provider->complete_stream(CompletionRequest("m", {})));
  ASSERT_FALSE(s);
  // An error status fails the streaming call before any stream is returned, with the same table
  // applied.
  EXPECT_EQ(s.error().to_string(), "Server error (502): m");

  // Recorded refusals.
  struct Recorded {
    const char* file;
    std::size_t exchange;
    std::string error;
  };
  for (const Recorded& rec : std::vector<Recorded>{
           {"openrouter/ruby_llm/chat_error_handling_with_openrouter_claude-haiku-4-5_raises_appropriate_auth_error.yml", 0,
            "Authentication error: Missing Authentication header"}}) {
    // Only the named exchange of each file is checked; a missing file is skipped rather than
    // failing the test.
    auto path = test::recorded_traffic(rec.file);
    if (!path) continue;
    auto exchange = test::read_cassette(*test::read_file(*path)).at(rec.exchange);
    EXPECT_EQ(openrouter_error_from_reply(exchange.status, exchange.response_body).to_string(), rec.error);
  }
}

// A network failure message repeats the request URL without its query string, so query parameters
// stay out of the error text. A malformed base URL is accepted by create and only fails, as a
// network error, on the first call.
TEST(OpenRouterProvider, NetworkFailuresHideTheQuery) {
  const std::string dead = test::unreachable_base_url() + kPath;
  ProviderConfig config;
  config.api_key = "k";
  config.base_url = dead + "?key=secret";
  auto provider = make(config);
  auto r = complete(*provider, CompletionRequest("m", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Network error: error sending request for url (" + dead + ")");
  auto s = io::block_on(provider->complete_stream(CompletionRequest("m", {})));
  ASSERT_FALSE(s);
  // For the stream only the kind is compared, not the message.
  EXPECT_EQ(s.error().kind(), Error::Network);

  config.base_url = "not a url";
  auto bad = complete(*make(config), CompletionRequest("m", {}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Network);
}

TEST(OpenRouterProvider, StreamsSplitAnywhere) {
  FakeServer server;
  auto provider = make(config_for(server));
  // The comment line and the reasoning text yield no items, and content deltas go to block 0 even
  // when empty. Tool index 0 lands in block 1, with ~ standing for an absent id or name, and a
  // piece without an index joins the same call. A choice lacking delta is skipped, and
  // finish_reason becomes a stop MessageDelta. A usage-only chunk becomes a usage MessageDelta,
  // and every end marker emits MessageStop without ending the parse.
  test::expect_streamed_replies(server, *provider, kEndpoint, {
      {"comments, reasoning, tool pieces, records after the end marker",
      ": OPENROUTER PROCESSING\n\n"
      "data: {\"id\":\"g\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\",\"reasoning\":\"r\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"\xE2\x82\xAC 5\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":\"function\","
      "\"function\":{\"name\":\"get\",\"arguments\":\"\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{\\\"a\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"arguments\":\"\\\":1}\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"finish_reason\":\"tool_calls\"}]}\n\n"  // no delta: skipped
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":9}}\n\n"
      "data: [DONE]\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n\n"
      "data: [DONE]",  // the last line without its line feed still counts
       {"MessageStart", "ContentBlockDelta 0 text:", "ContentBlockDelta 0 text:\xE2\x82\xAC 5",
        "ContentBlockDelta 1 tool:call_1|get|", "ContentBlockDelta 1 tool:~|~|{\"a", "ContentBlockDelta 1 tool:~|~|\":1}",
        "MessageDelta stop:ToolUse", "MessageDelta usage:3,9,0,0", "MessageStop", "ContentBlockDelta 0 text:after",
        "MessageStop"}},
  }, {1, 2, 7, 64, 4096});
}

// An error member in a chunk, with or without choices beside it, ends the items with one Stream
// error carrying its message, after any content already delivered. The failing chunk's own choices
// and usage produce no items.
TEST(OpenRouterProvider, ErrorsInsideStreams) {
  FakeServer server;
  auto provider = make(config_for(server));
  // One content chunk placed before each error, so the items show the output that was delivered
  // before the failure.
  const std::string text = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n";
  test::expect_streamed_replies(server, *provider, kEndpoint, {
      {"an error member beside choices",
       text + "data: {\"error\":{\"code\":400,\"message\":\"Token limit reached\"},\"choices\":[{\"delta\":"
              "{\"content\":\"\"}}],\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2}}\n\n"
              "data: [DONE]\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:a", "error:Stream error: Token limit reached"}},
      {"an error payload alone", text + "data: {\"error\":{\"message\":\"overloaded\",\"code\":502}}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:a", "error:Stream error: overloaded"}},
      {"a null error is no error", "data: {\"error\":null,\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:b"}},
      {"an error only named in the text", "data: {\"choices\":[{\"delta\":{\"content\":\"\\\"error\\\"\"}}]}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:\"error\""}},
  }, {1, 4096});

  // A body cut off mid-stream ends with one network item.
  FakeServer::Reply cut = FakeServer::Reply::streamed({text});
  // The connection closes after this piece with no end marker. The stream call itself still
  // succeeds, and the failure arrives as a final network item naming the URL.
  cut.ending = FakeServer::Ending::Close;
  server.reply("POST", kPath, cut);
  auto items = test::stream_items(*provider, CompletionRequest("m", {}));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (Items{"MessageStart", "ContentBlockDelta 0 text:a",
                           "error:Network error: request or response body error for url (" + server.url(kPath) + ")"}));

  // The recorded failure after a partial answer.
  if (auto path = test::recorded_traffic("openrouter/pydantic-ai/test_openrouter_stream_error.yaml")) {
    std::string recorded = test::read_cassette(*test::read_file(*path)).at(0).response_body;
    ASSERT_FALSE(recorded.empty());
    // Served in pieces from pieces_of with 41; only the first and last items are pinned, not the
    // recording's middle.
    server.reply("POST", kPath, FakeServer::Reply::streamed(test::pieces_of(recorded, 41)));
    items = test::stream_items(*provider, CompletionRequest("m", {}));
    ASSERT_TRUE(items) << items.error().to_string();
    EXPECT_EQ(items->front(), "MessageStart");
    EXPECT_EQ(items->back(), "error:Stream error: Token limit reached");
  }
}

// Replays a recorded tool-call stream under three random cuts and checks invariants rather than
// exact items. These are MessageStart first, then a tool block 1 opened with id and name. Its
// argument fragments must join into valid JSON, a ToolUse stop must appear, and MessageStop comes
// last.
TEST(OpenRouterProvider, ReplaysRecordedStreams) {
  auto path = test::recorded_traffic(
      "openrouter/ruby_llm/"
      "chat_function_calling_openrouter_claude-haiku-4-5_can_use_tools_with_multi-turn_streaming_conversations.yml");
  if (!path) GTEST_SKIP() << "recorded traffic absent";
  std::string recorded = test::read_cassette(*test::read_file(*path)).at(0).response_body;
  ASSERT_FALSE(recorded.empty());
  FakeServer server;
  auto provider = make(config_for(server));
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::vector<std::string> pieces;
    // The cut yields string_views into recorded, which are copied into owned strings for
    // Reply::streamed.
    for (std::string_view piece : test::random_cut(recorded, seed, 97).pieces) pieces.emplace_back(piece);
    server.reply("POST", kPath, FakeServer::Reply::streamed(pieces));
    auto items = test::stream_items(*provider, CompletionRequest("m", {}));
    ASSERT_TRUE(items) << items.error().to_string();
    ASSERT_GE(items->size(), 4u);
    EXPECT_EQ(items->front(), "MessageStart");
    EXPECT_EQ((*items)[1], "ContentBlockDelta 1 tool:toolu_bdrk_01FnJwNhnbF7UbXLQGHJ5dda|weather|");
    std::string arguments;
    for (const std::string& item : *items) {
      // 29 is the length of the prefix "ContentBlockDelta 1 tool:~|~|", so substr keeps only the
      // argument fragment.
      if (item.starts_with("ContentBlockDelta 1 tool:~|~|")) arguments += item.substr(29);
    }
    EXPECT_TRUE(nlohmann::json::accept(arguments)) << arguments;
    EXPECT_NE(std::find(items->begin(), items->end(), "MessageDelta stop:ToolUse"), items->end());
    EXPECT_EQ(items->back(), "MessageStop");
  }
}

// with_openrouter checks the key just as create does. with_openrouter_from_env registers the
// provider even without a key, leaving the failure to call time.
TEST(OpenRouterProvider, IdentityAndRegistration) {
  auto provider = make(ProviderConfig::with_key("k"));
  EXPECT_EQ(provider->name(), "openrouter");
  EXPECT_EQ(provider->default_model(), "anthropic/claude-3.5-sonnet");
  EXPECT_EQ(provider->supported_models(), std::nullopt);
  EXPECT_TRUE(provider->supports_tools() && provider->supports_vision() && provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
  EXPECT_FALSE(provider->supports_batch());
  // With no base_url in the config and the environment variable unset, the public endpoint is
  // used.
  EXPECT_EQ(provider->api_url(), "https://openrouter.ai/api/v1/chat/completions");

  auto built = ClientBuilder().with_openrouter("k");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->maps().chat.at("openrouter")->name(), "openrouter");
  EXPECT_TRUE(built->maps().embedding.empty());
  // A builder holding only this provider makes it the default, and no embedding provider is
  // registered.
  EXPECT_EQ(built->default_provider(), "openrouter");
  auto bad = ClientBuilder().with_openrouter("k\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");

  // From the environment: registered with or without the key; a key that cannot be sent skips it.
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));
  // This base has no trailing slash, unlike the one in SendsTheRequestWithItsHeaders; both reach
  // the same endpoint.
  ASSERT_TRUE(io::env_set("OMBRIX_OPENROUTER_BASE_URL", server.base_url()));
  // Cleared first so the builder sees no key even if the process inherited one.
  io::env_unset("OPENROUTER_API_KEY");
  ClientBuilder keyless = ClientBuilder().with_openrouter_from_env();
  ASSERT_TRUE(keyless.maps().chat.contains("openrouter"));
  auto r = complete(*keyless.maps().chat.at("openrouter"), CompletionRequest("m", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Provider configuration error: API key is required");
  ASSERT_TRUE(io::env_set("OPENROUTER_API_KEY", "env-key"));
  ClientBuilder keyed = ClientBuilder().with_openrouter_from_env();
  ASSERT_TRUE(complete(*keyed.maps().chat.at("openrouter"), CompletionRequest("m", {})));
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer env-key");
  ASSERT_TRUE(io::env_set("OPENROUTER_API_KEY", "k\x01"));
  // The builder still comes back as a value here; only the empty chat map shows the skip.
  EXPECT_TRUE(ClientBuilder().with_openrouter_from_env().maps().chat.empty());
  // Both variables are cleared so later tests see the default endpoint and no key.
  io::env_unset("OPENROUTER_API_KEY");
  io::env_unset("OMBRIX_OPENROUTER_BASE_URL");
}

}  // namespace
}  // namespace ombrix
