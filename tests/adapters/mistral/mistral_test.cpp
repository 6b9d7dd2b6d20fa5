// The Mistral adapter: exact requests against a loopback server (messages, tool results one by
// one, tools, formats, the stream flag), replies in both content forms, errors, the "data:" line
// stream cut at every position, recorded traffic and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/mistral/mistral.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "json/reader.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::complete;
using test::FakeServer;
using test::Items;

constexpr const char* kPath = "/v1/chat/completions";
const test::Endpoint kEndpoint{kPath, {{"Authorization", "Bearer m-key"}, {"Content-Type", "application/json"}}};
constexpr const char* kReply =
    R"({"id":"r-1","object":"chat.completion","model":"mistral-small-latest","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"Hi"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":15}})";

std::shared_ptr<MistralProvider> make(const FakeServer& server, std::optional<std::string> key = "m-key",
                                      std::map<std::string, std::string> headers = {}) {
  ProviderConfig config;
  config.api_key = std::move(key);
  config.base_url = server.url(kPath);
  config.custom_headers = std::move(headers);
  return test::built(MistralProvider::with_config({std::move(config)}));
}

TEST(MistralProvider, IdentityAndCapabilities) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "mistral");
  EXPECT_EQ(provider->default_model(), "mistral-large-3");
  auto models = provider->supported_models();
  ASSERT_TRUE(models);
  EXPECT_EQ(models->size(), 15u);
  EXPECT_EQ(models->front(), "mistral-large-3");
  EXPECT_EQ(models->back(), "open-mixtral-8x22b");
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
  EXPECT_FALSE(provider->supports_batch());
}

TEST(MistralProvider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make(server);
  ToolDefinition weather{"weather", "Weather of a city", {{"type", "object"}}};
  test::expect_requests(server, *provider, kEndpoint, kReply, {
      {"system prompt first",
       CompletionRequest("mistral-small-latest", {Message::user("Hi")}).with_system("Be brief"),
       R"({"model":"mistral-small-latest","messages":[{"role":"system","content":"Be brief"},)"
       R"({"role":"user","content":"Hi"}],"stream":false})"},
      {"every option; stop sequences, thinking and the request's stream flag are not sent",
       CompletionRequest("m", {Message::user("Hi")})
           .with_max_tokens(50)
           .with_temperature(0.7f)
           .with_top_p(0.9f)
           .with_stop_sequences({"x"})
           .with_thinking(2000)
           .with_tools({})
           .with_json_output()
           .with_streaming(),
       R"({"model":"m","messages":[{"role":"user","content":"Hi"}],"tools":[],"tool_choice":"auto",)"
       R"("max_tokens":50,"temperature":0.7,"top_p":0.9,"stream":false,"response_format":{"type":"json_object"}})"},
      {"texts joined with a line feed, images dropped; a user message without text still has a content",
       CompletionRequest("m", {Message::user_with_content({ContentBlock::text("a"), ContentBlock::image_url("https://x/c.png"),
                                                           ContentBlock::text("b")}),
                               Message::user_with_content({ContentBlock::image("image/png", "AAAA")})}),
       R"({"model":"m","messages":[{"role":"user","content":"a\nb"},{"role":"user","content":""}],"stream":false})"},
      {"tool calls with their input as JSON text; one tool message per result, in order",
       CompletionRequest("m", {Message::assistant_with_content({ContentBlock::tool_use("c1", "weather", {{"city", "Paris"}}),
                                                                ContentBlock::tool_use("c2", "weather", {{"city", "Rome"}})}),
                               Message::tool_results({ContentBlock::tool_result("c1", "sunny", true),
                                                      ContentBlock::text("dropped"),
                                                      ContentBlock::tool_result("c2", "")})})
           .with_tools({weather}),
       R"({"model":"m","messages":[{"role":"assistant","tool_calls":[)"
       R"({"id":"c1","type":"function","function":{"name":"weather","arguments":"{\"city\":\"Paris\"}"}},)"
       R"({"id":"c2","type":"function","function":{"name":"weather","arguments":"{\"city\":\"Rome\"}"}}]},)"
       R"({"role":"tool","content":"sunny","tool_call_id":"c1"},{"role":"tool","content":"","tool_call_id":"c2"}],)"
       R"("tools":[{"type":"function","function":{"name":"weather","description":"Weather of a city",)"
       R"("parameters":{"type":"object"}}}],"tool_choice":"auto","stream":false})"},
      {"a schema format",
       CompletionRequest("m", {}).with_json_schema("answer", {{"type", "string"}}),
       R"({"model":"m","messages":[],"stream":false,"response_format":{"type":"json_schema",)"
       R"("json_schema":{"name":"answer","schema":{"type":"string"},"strict":true}}})"},
      {"a schema format without its schema",
       CompletionRequest("m", {}).with_response_format({OutputFormatType::JsonSchema, std::nullopt}),
       R"({"model":"m","messages":[],"stream":false,"response_format":{"type":"json_object"}})"},
      {"streamed: the stream flag is the call's", CompletionRequest("m", {Message::user("Hi")}),
       R"({"model":"m","messages":[{"role":"user","content":"Hi"}],"stream":true})", true},
  });
}

TEST(MistralProvider, HeadersAndAddress) {
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));

  // Custom headers are installed; an "authorization" one replaces the key, a content type does not
  // change the JSON body's.
  auto custom = make(server, "m-key", {{"X-Trace", "t"}, {"authorization", "Token other"}, {"content-type", "text/plain"}});
  ASSERT_TRUE(complete(*custom, CompletionRequest("m", {})));
  FakeServer::Request request = server.requests().back();
  EXPECT_EQ(request.header("X-Trace"), "t");
  EXPECT_EQ(request.header("Authorization"), "Token other");
  EXPECT_EQ(request.header("Content-Type"), "application/json");

  auto keyless = make(server, std::nullopt);
  ASSERT_TRUE(complete(*keyless, CompletionRequest("m", {})));
  EXPECT_FALSE(server.requests().back().has_header("Authorization"));

  struct Bad {
    std::optional<std::string> key;
    std::map<std::string, std::string> headers;
    std::string error;
  };
  const std::vector<Bad> bad = {
      {"k\n", {{"bad name", "v"}}, "Provider configuration error: Invalid API key format"},
      {"k", {{"bad name", "v"}}, "Provider configuration error: Invalid header name: bad name"},
      {"k", {{"X-A", "v\r"}}, "Provider configuration error: Invalid header value for X-A"},
  };
  for (const Bad& b : bad) {
    ProviderConfig config;
    config.api_key = b.key;
    config.custom_headers = b.headers;
    auto built = MistralProvider::with_config({config});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().to_string(), b.error);
  }

  struct Address {
    bool eu;
    const char* variable;
    std::string url;
  };
  for (const Address& a : {Address{false, nullptr, "https://api.mistral.ai/v1/chat/completions"},
                           Address{true, nullptr, "https://api.eu.mistral.ai/v1/chat/completions"},
                           Address{false, "OMBRIX_MISTRAL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"},
                           Address{true, "OMBRIX_MISTRAL_EU_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}}) {
    if (a.variable) {
      ASSERT_TRUE(io::env_set(a.variable, "http://127.0.0.1:9/"));
    }
    auto built = MistralProvider::with_config({ProviderConfig{}, a.eu});
    if (a.variable) io::env_unset(a.variable);
    ASSERT_TRUE(built);
    EXPECT_EQ((*built)->api_url(), a.url);
  }
  EXPECT_EQ(make(server)->api_url(), server.url(kPath));
}

TEST(MistralProvider, ConvertsReplies) {
  FakeServer server;
  auto provider = make(server);
  auto reply = [](std::string choice, std::string rest = "") {
    return R"({"id":"i","model":"m","choices":[)" + choice + "]" + rest + "}";
  };
  const std::string usage = R"(,"usage":{"prompt_tokens":4,"completion_tokens":1})";
  test::expect_replies(server, *provider, kEndpoint, {
      {"text", kReply, {ContentBlock::text("Hi")}, StopReason::EndTurn, {10, 5, 0, 0}},
      {"first choice only; an empty text is kept",
       reply(R"({"message":{"content":""},"finish_reason":"length"},{"message":{"content":"2nd"}})", usage),
       {ContentBlock::text("")}, StopReason::MaxTokens, {4, 1, 0, 0}},
      {"tool calls without type; arguments that are no JSON give null; no finish reason means tools",
       reply(R"({"message":{"content":null,"tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{\"a\":1}"}},)"
             R"({"id":"c2","type":"function","function":{"name":"g","arguments":"not json"}}]}})"),
       {ContentBlock::tool_use("c1", "f", {{"a", 1}}), ContentBlock::tool_use("c2", "g", nullptr)}, StopReason::ToolUse,
       {}},
      {"an empty tool-call list and no finish reason", reply(R"({"message":{"tool_calls":[]}})"), {},
       StopReason::ToolUse, {}},
      {"stop wins over tool calls",
       reply(R"({"message":{"content":"x","tool_calls":[{"id":"c","function":{"name":"f","arguments":"{}"}}]},)"
             R"("finish_reason":"stop"})"),
       {ContentBlock::text("x"), ContentBlock::tool_use("c", "f", nlohmann::json::object())}, StopReason::EndTurn, {}},
      {"content as chunks: thinking, then the text chunks joined",
       reply(R"({"message":{"content":[{"type":"thinking","thinking":[{"type":"text","text":"Let me "},)"
             R"({"type":"reference","reference_ids":[1]},{"type":"text","text":"see"}]},{"type":"text","text":"4"},)"
             R"({"type":"image_url","image_url":"https://x"},{"type":"text","text":"!"}]},"finish_reason":"stop"})"),
       {ContentBlock::thinking("Let me see"), ContentBlock::text("4!")}, StopReason::EndTurn, {}},
      {"chunks without text", reply(R"({"message":{"content":[{"type":"thinking","thinking":[]}]}})"),
       {ContentBlock::thinking("")}, StopReason::EndTurn, {}},
      {"no choice", reply("", usage), {}, StopReason::EndTurn, {4, 1, 0, 0}},
      // A 2xx body that is no Mistral reply (a stream included) is a JSON error, not retried.
      {.name = "a stream", .body = "data: {}\n\n", .error = "expected value"},
      {.name = "a number as content", .body = reply(R"({"message":{"content":5}})"), .error = "content"},
      {.name = "no model", .body = R"({"id":"i","choices":[]})", .error = "missing field `model`"},
      {.name = "a tool call without id",
       .body = reply(R"({"message":{"tool_calls":[{"function":{"name":"f","arguments":"{}"}}]}})"),
       .error = "missing field `id`"},
      {.name = "a fraction of a token", .body = reply("", R"(,"usage":{"prompt_tokens":1.5,"completion_tokens":1})"),
       .error = "prompt_tokens"},
  });
}

TEST(MistralProvider, ErrorsAreServerErrorsWithTheBody) {
  FakeServer server;
  auto provider = make(server);
  const std::string body = R"({"detail":"Invalid API Key"})";
  std::vector<test::ErrorCase> cases;
  for (int status : {400, 401, 404, 422, 429, 503}) {
    cases.push_back({status, body, "Server error (" + std::to_string(status) + "): " + body});
  }
  cases.push_back({500, "", "Server error (500): "});
  test::expect_errors(server, *provider, kEndpoint, cases);
}

const std::string kA = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n";

// Mistral's stream cut at every position: whole lines, whole characters, the same items.
const std::vector<test::StreamCase> kStreams = {
    {"text, thinking chunks, tool pieces at index 1, stop then usage, lines after [DONE], a last line without end",
      ": keep-alive\n\n"
      "data: {\"id\":\"x\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"},"
      "\"finish_reason\":null}]}\n\n"
      "data: not json\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":[{\"type\":\"thinking\",\"thinking\":[{\"type\":\"text\","
      "\"text\":\"hm\"}]}]}}]}\r\n\r\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"\xE2\x82\xAC\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"c1\",\"index\":0,\"function\":{\"name\":\"f\","
      "\"arguments\":\"{\\\"a\\\"\"}},{\"id\":\"c2\",\"function\":{\"name\":\"g\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"arguments\":\":1}\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"tool_calls\"}],"
      "\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2}}\n\n"
      "data: [DONE]\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"last, no line end\"}}]}",
     {"MessageStart",
                          "ContentBlockDelta 0 text:",
                          "ContentBlockDelta 0 thinking:hm",
                          "ContentBlockDelta 0 text:\xE2\x82\xAC",
                          "ContentBlockDelta 1 tool:c1|f|{\"a\"",
                          "ContentBlockDelta 1 tool:c2|g|~",
                          "ContentBlockDelta 1 tool:~|~|:1}",
                          "ContentBlockDelta 0 text:",
                          "MessageDelta stop:ToolUse",
                          "MessageDelta usage:3,2,0,0",
                          "MessageStop",
                          "ContentBlockDelta 0 text:after",
                          "ContentBlockDelta 0 text:last, no line end"}},
      {"only [DONE]: no start", "data: [DONE]\n", {"MessageStop"}},
      {"an error report ends the stream",
       kA + "data: {\"object\":\"error\",\"message\":\"Service unavailable\",\"type\":\"internal\"}\n" + kA,
       {"MessageStart", "ContentBlockDelta 0 text:a", "error:Stream error: Service unavailable"}},
      {"a finish reason and usage together: stop first", "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}],"
       "\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2}}\n",
       {"MessageStart", "MessageDelta stop:MaxTokens", "MessageDelta usage:1,2,0,0"}},
      {"an event without choices is unreadable", "data: {\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2}}\n" + kA,
       {"MessageStart", "ContentBlockDelta 0 text:a"}},
};

TEST(MistralStream, EveryCutGivesTheSameItems) {
  test::expect_stream_items([] { return MistralStreamParser(); }, kStreams);
}

TEST(MistralStream, OverTheNetwork) {
  FakeServer server;
  auto provider = make(server);
  test::expect_streamed_replies(server, *provider, kEndpoint, kStreams);

  // A connection cut mid-body: one Network item naming the address without its query.
  FakeServer::Reply cut = FakeServer::Reply::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"});
  cut.ending = FakeServer::Ending::Close;
  server.reply("POST", kPath, cut);
  ProviderConfig config;
  config.base_url = server.url(std::string(kPath) + "?key=secret");
  auto queried = MistralProvider::with_config({std::move(config)});
  ASSERT_TRUE(queried);
  auto items = test::stream_items(**queried, CompletionRequest("m", {}));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (Items{"MessageStart", "ContentBlockDelta 0 text:a",
                           "error:Network error: request or response body error for url (" + server.url(kPath) + ")"}));
}

// Recorded Mistral replies and streams: the text, the tool calls and the usage come out whole.
TEST(MistralRecorded, RepliesAndStreams) {
  FakeServer server;
  auto provider = make(server);
  std::size_t replayed = 0;
  struct Whole {
    const char* file;
    std::string text;
    std::size_t tools;
    bool thinking;
  };
  for (const Whole& rec : {Whole{"mistral/vercel-ai/mistral-text.json", "", 0, false},
                           Whole{"mistral/vercel-ai/mistral-tool-call.json", "", 1, false},
                           Whole{"mistral/vercel-ai/mistral-reasoning.json", "2 + 2 = 4", 0, true}}) {
    auto path = test::recorded_traffic(rec.file);
    if (!path) continue;
    SCOPED_TRACE(rec.file);
    server.reply("POST", kPath, FakeServer::Reply::json(200, *test::read_file(*path)));
    auto r = complete(*provider, CompletionRequest("m", {}));
    ASSERT_TRUE(r) << r.error().to_string();
    if (!rec.text.empty()) {
      EXPECT_EQ(r->text_content(), rec.text);
    }
    EXPECT_EQ(r->tool_uses().size(), rec.tools);
    EXPECT_EQ(!r->content.empty() && r->content.front().is<ContentBlock::Thinking>(), rec.thinking);
    EXPECT_GT(r->usage.input_tokens, 0u);
    EXPECT_GT(r->usage.output_tokens, 0u);
    ++replayed;
  }

  // Streams: one JSON payload per line, sent as "data:" lines in pieces of 53 bytes.
  for (const char* file : {"mistral/vercel-ai/mistral-text.chunks.txt", "mistral/vercel-ai/mistral-tool-call.chunks.txt",
                           "mistral/vercel-ai/mistral-reasoning.chunks.txt",
                           "mistral/vercel-ai/mistral-incremental-tool-call.chunks.txt"}) {
    auto path = test::recorded_traffic(file);
    if (!path) continue;
    SCOPED_TRACE(file);
    std::string recorded = *test::read_file(*path);
    std::string body;
    std::string text, arguments;
    for (std::size_t at = 0; at < recorded.size();) {
      std::size_t end = std::min(recorded.find('\n', at), recorded.size());
      std::string line = recorded.substr(at, end - at);
      at = end + 1;
      if (line.empty()) continue;
      body += "data: " + line + "\n\n";
      auto event = json::read<MistralStreamEvent>(line);
      ASSERT_TRUE(event) << event.error().to_string();
      for (auto& choice : event->choices) {
        if (!choice.delta) continue;
        if (auto* content = choice.delta->content ? &*choice.delta->content : nullptr) {
          if (auto* whole = std::get_if<std::string>(content)) text += *whole;
          if (auto* chunks = std::get_if<1>(content)) {
            for (auto& chunk : *chunks) {
              if (auto* part = std::get_if<MistralTextChunk>(&chunk.value)) text += part->text;
            }
          }
        }
        for (auto& call : choice.delta->tool_calls.value_or(std::vector<MistralStreamToolCall>{})) {
          if (call.function && call.function->arguments) arguments += *call.function->arguments;
        }
      }
    }
    body += "data: [DONE]\n\n";
    server.reply("POST", kPath, FakeServer::Reply::streamed(test::pieces_of(body, 53)));
    auto items = test::stream_items(*provider, CompletionRequest("m", {}));
    ASSERT_TRUE(items) << items.error().to_string();
    std::string got_text, got_arguments;
    bool usage = false;
    for (const std::string& item : *items) {
      if (item.starts_with("ContentBlockDelta 0 text:")) got_text += item.substr(25);
      if (item.starts_with("ContentBlockDelta 1 tool:")) got_arguments += item.substr(item.rfind('|') + 1);
      if (item.starts_with("MessageDelta usage:")) usage = true;
      EXPECT_FALSE(item.starts_with("error:")) << item;
    }
    EXPECT_EQ(items->front(), "MessageStart");
    EXPECT_EQ(items->back(), "MessageStop");
    EXPECT_EQ(got_text, text);
    if (!arguments.empty()) {
      EXPECT_EQ(got_arguments, arguments);
    }
    EXPECT_TRUE(usage);
    ++replayed;
  }
  if (replayed == 0) GTEST_SKIP() << "recorded traffic absent";
}

TEST(MistralRegistration, WithKeyAndFromTheEnvironment) {
  auto built = ClientBuilder().with_mistral("k");
  ASSERT_TRUE(built);
  auto* provider = dynamic_cast<MistralProvider*>(built->maps().chat.at("mistral").get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->config().config, ProviderConfig::with_key("k"));
  EXPECT_FALSE(provider->config().use_eu_endpoint);
  EXPECT_TRUE(built->maps().embedding.empty());
  ASSERT_FALSE(ClientBuilder().with_mistral("k\n"));

  ASSERT_TRUE(io::env_set("MISTRAL_API_KEY", "from-env"));
  ClientBuilder builder = ClientBuilder().with_mistral_from_env();
  io::env_unset("MISTRAL_API_KEY");
  auto* from_env = dynamic_cast<MistralProvider*>(builder.maps().chat.at("mistral").get());
  ASSERT_NE(from_env, nullptr);
  EXPECT_EQ(from_env->config().config.api_key, "from-env");

  ASSERT_TRUE(io::env_set("MISTRAL_API_KEY", "bad\x01"));
  EXPECT_FALSE(ClientBuilder().with_mistral_from_env().maps().chat.contains("mistral"));
  io::env_unset("MISTRAL_API_KEY");
}

}  // namespace
}  // namespace ombrix
