// The OpenAI adapter against a scripted loopback server: the exact requests it sends and what it
// makes of the replies.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/openai/openai.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::complete;
using test::FakeServer;
using test::Items;

// config_for uses this path as the whole service address, so chat requests land here on the fake
// server, and the provider derives its embeddings address from it.
constexpr const char* kChatPath = "/v1/chat/completions";
// A complete non-streaming reply: the request tests use it as the canned answer, and
// ConvertsTheReply checks how each of its fields maps across.
constexpr const char* kReply =
    R"({"id":"chatcmpl-1","object":"chat.completion","model":"gpt-4o-2024-08-06","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"Hi there"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":9,"completion_tokens":3,"total_tokens":12}})";

// create returns a Result. The harness unwraps it so tests get the provider itself. Tests that
// expect construction to fail call create directly instead.
std::shared_ptr<OpenAIProvider> make_provider(ProviderConfig config) {
  return test::built(OpenAIProvider::create(std::move(config)));
}

// The key defaults to "sk-test". Passing std::nullopt builds a provider with no key at all, which
// differs from the empty string (see NoKeyFailsEveryCallWithoutTraffic).
ProviderConfig config_for(const FakeServer& server, std::optional<std::string> key = "sk-test") {
  ProviderConfig config;
  config.api_key = std::move(key);
  config.base_url = server.url(kChatPath);
  return config;
}

// Yields each stream item as a text line in the harness format, such as "ContentBlockDelta 0
// text:Hi" or "error:...", so whole streams compare as string vectors.
Result<Items> stream(OpenAIProvider& provider, CompletionRequest request) {
  return test::stream_items(provider, std::move(request));
}

// Waits on the asynchronous embed call so the test can inspect its Result directly.
Result<EmbeddingResponse> embed(OpenAIProvider& provider, EmbeddingRequest request) {
  return io::block_on(provider.embed(std::move(request)));
}

// Each case pairs a request with the exact body the provider must send. Every request must carry
// the bearer key and the JSON content type, and must have no organization header, since config_for
// sets none. The trailing true on the two stream cases marks them as sent through the streaming
// call.
TEST(OpenAIProvider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make_provider(config_for(server));

  // The schema is built in the order type, properties, required, yet the expected body lists
  // properties, required, type, so nested objects come out in sorted key order.
  ToolDefinition weather{"get_weather", "Current weather",
                         {{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}, {"required", {"city"}}}};
  // Tool case: a tool_use block becomes tool_calls, with its input as a JSON string, and a tool
  // result becomes a role "tool" message. Thinking case: a thinking budget becomes
  // reasoning_effort "high", max_tokens is sent as max_completion_tokens, and top_p is dropped.
  // The streaming call always sends stream true, but stream_options with include_usage appears
  // only when the request itself asks for streaming.
  test::expect_requests(server, *provider,
                        {kChatPath, {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"},
                                     {"OpenAI-Organization", std::nullopt}}},
                        kReply, {
      {"plain", CompletionRequest("gpt-4o", {Message::user("Hello")}).with_system("Be brief").with_temperature(0.7f),
       R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief"},{"role":"user","content":"Hello"}],)"
       R"("temperature":0.7,"stream":false})"},
      {"tool",
       CompletionRequest("gpt-4o",
                         {Message::user("Weather in Paris?"),
                          Message::assistant_with_content({ContentBlock::tool_use("call_1", "get_weather", {{"city", "Paris"}})}),
                          Message::tool_results({ContentBlock::tool_result("call_1", "18C, sunny")})})
           .with_tools({weather}),
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"Weather in Paris?"},)"
       R"({"role":"assistant","tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]},)"
       R"({"role":"tool","content":"18C, sunny","tool_call_id":"call_1"}],"stream":false,)"
       R"("tools":[{"type":"function","function":{"name":"get_weather","description":"Current weather",)"
       R"("parameters":{"properties":{"city":{"type":"string"}},"required":["city"],"type":"object"}}}]})"},
      {"image",
       CompletionRequest("gpt-4o", {Message::user_with_content({ContentBlock::text("What is this?"),
                                                                ContentBlock::image("image/jpeg", "/9j/4AAQ")})})
           .with_max_tokens(300),
       R"({"model":"gpt-4o","messages":[{"role":"user","content":[{"type":"text","text":"What is this?"},)"
       R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/4AAQ"}}]}],"max_tokens":300,"stream":false})"},
      {"json schema",
       CompletionRequest("gpt-4o-mini", {Message::user("List colours")})
           .with_json_schema("colours", {{"type", "array"}, {"items", {{"type", "string"}}}}),
       R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"List colours"}],"stream":false,)"
       R"("response_format":{"type":"json_schema","json_schema":{"name":"colours",)"
       R"("schema":{"items":{"type":"string"},"type":"array"},"strict":true}}})"},
      {"thinking",
       CompletionRequest("o3-mini", {Message::user("Prove it")}).with_thinking(8000).with_max_tokens(5000).with_top_p(0.1f),
       R"({"model":"o3-mini","messages":[{"role":"user","content":"Prove it"}],"max_completion_tokens":5000,)"
       R"("stream":false,"reasoning_effort":"high"})"},
      {"stream", CompletionRequest("gpt-4o", {Message::user("Hi")}).with_streaming(),
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":true,"stream_options":{"include_usage":true}})",
       true},
      {"stream without the request's flag", CompletionRequest("gpt-4o", {Message::user("Hi")}),
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":true})", true},
  });
}

// The reply's dated model name, not the requested "gpt-4o", ends up in the response.
TEST(OpenAIProvider, ConvertsTheReply) {
  FakeServer server;
  server.reply("POST", kChatPath, FakeServer::Reply::json(200, kReply));
  auto provider = make_provider(config_for(server));
  auto r = complete(*provider, CompletionRequest("gpt-4o", {Message::user("Hi")}));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "chatcmpl-1");
  EXPECT_EQ(r->model, "gpt-4o-2024-08-06");
  EXPECT_EQ(r->text_content(), "Hi there");
  // The finish reason "stop" maps to EndTurn.
  EXPECT_EQ(r->stop_reason, StopReason::EndTurn);
  // Prompt and completion tokens (9 and 3) fill the first two usage fields. total_tokens 12 is not
  // carried over, and the last two fields stay 0.
  EXPECT_EQ(r->usage, (Usage{9, 3, 0, 0}));
}

// Without a base_url in the config, the address comes from OMBRIX_OPENAI_BASE_URL. A trailing
// slash on it still yields the same chat and embeddings URLs as config_for does.
TEST(OpenAIProvider, DefaultHeadersAndTheServiceAddress) {
  FakeServer server;
  server.reply("POST", kChatPath, FakeServer::Reply::json(200, kReply));
  server.reply("POST", "/v1/embeddings",
               FakeServer::Reply::json(200, R"({"model":"m","data":[],"usage":{"prompt_tokens":0,"total_tokens":0}})"));
  // The variable is unset straight after construction, and the URLs below still point at the
  // server. So the address is read during create, not on each request.
  ASSERT_TRUE(io::env_set("OMBRIX_OPENAI_BASE_URL", server.base_url() + "/"));
  ProviderConfig config;
  config.api_key = "sk-\tweird-\xC3\xA9";  // tab and non-ASCII bytes pass the key check
  config.organization = "org-123";
  // A custom Content-Type replaces the provider's own one instead of adding a second header, as
  // the loop checks on both requests.
  config.custom_headers = {{"X-Trace", "t1"}, {"Content-Type", "application/json; charset=utf-8"}};
  auto provider = make_provider(config);
  io::env_unset("OMBRIX_OPENAI_BASE_URL");
  EXPECT_EQ(provider->chat_url(), server.url(kChatPath));
  EXPECT_EQ(provider->embeddings_url(), server.url("/v1/embeddings"));

  ASSERT_TRUE(complete(*provider, CompletionRequest("gpt-4o", {Message::user("Hi")})));
  ASSERT_TRUE(embed(*provider, EmbeddingRequest("text-embedding-3-small", "x")));
  // One chat request and one embeddings request. Both must carry the organization, the custom
  // headers and the key byte for byte.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-\tweird-\xC3\xA9");
    EXPECT_EQ(request.header("OpenAI-Organization"), "org-123");
    EXPECT_EQ(request.header("X-Trace"), "t1");
    EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
  }
  // Requests are recorded in send order, so the second one is the embedding call.
  EXPECT_EQ(requests[1].path, "/v1/embeddings");
}

// Each case breaks exactly one field, and create must fail with the exact message. Together with
// the tab and non-ASCII key accepted above, this draws the line: control characters such as LF,
// CR, NUL and DEL are rejected, and so is a space in a header name.
TEST(OpenAIProvider, ConstructionChecksHeaders) {
  struct Case {
    ProviderConfig config;
    std::string error;
  };
  auto with = [](auto change) {
    ProviderConfig config;
    config.api_key = "sk";
    change(config);
    return config;
  };
  // std::string("sk\0x", 4) keeps the NUL byte, which a plain literal would end at.
  std::vector<Case> cases = {
      {with([](ProviderConfig& c) { c.api_key = "sk\nx"; }), "Provider configuration error: Invalid API key format"},
      {with([](ProviderConfig& c) { c.api_key = std::string("sk\0x", 4); }), "Provider configuration error: Invalid API key format"},
      {with([](ProviderConfig& c) { c.organization = "org\x7f"; }), "Provider configuration error: Invalid organization ID"},
      {with([](ProviderConfig& c) { c.custom_headers = {{"Bad Name", "v"}}; }),
       "Provider configuration error: Invalid header name: Bad Name"},
      {with([](ProviderConfig& c) { c.custom_headers = {{"X-A", "a\rb"}}; }),
       "Provider configuration error: Invalid header value for X-A"},
  };
  for (const Case& c : cases) {
    auto provider = OpenAIProvider::create(c.config);
    // The message carries the case's expected error, which names the input that unexpectedly
    // built.
    ASSERT_FALSE(provider) << c.error;
    EXPECT_EQ(provider.error().to_string(), c.error);
  }
}

// The key is checked before any request is built. All three operations fail with the same
// configuration error, and the server must have seen nothing.
TEST(OpenAIProvider, NoKeyFailsEveryCallWithoutTraffic) {
  FakeServer server;
  auto provider = make_provider(config_for(server, std::nullopt));
  auto r = complete(*provider, CompletionRequest("gpt-4o", {Message::user("Hi")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Provider configuration error: API key is required");
  // The streaming call fails outright instead of yielding a stream that carries an error item.
  auto s = io::block_on(provider->complete_stream(CompletionRequest("gpt-4o", {})));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), "Provider configuration error: API key is required");
  auto e = embed(*provider, EmbeddingRequest("text-embedding-3-small", "x"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "Provider configuration error: API key is required");
  // No reply was registered yet, so any request sent would be seen here as traffic.
  EXPECT_TRUE(server.requests().empty());

  // An empty key is a key.
  auto empty_key = make_provider(config_for(server, ""));
  // Only whether a key is present is checked, not its content, so the empty key lets the call
  // through to the server.
  server.reply("POST", kChatPath, FakeServer::Reply::json(200, kReply));
  EXPECT_TRUE(complete(*empty_key, CompletionRequest("gpt-4o", {})));
}

TEST(OpenAIProvider, ErrorRepliesOfEveryOperation) {
  FakeServer server;
  auto provider = make_provider(config_for(server));
  // 429 becomes a rate-limit error, with "Retry after: None" when there is no retry hint. 401
  // becomes an invalid request. A non-JSON 503 keeps its status with "Unknown error". A 400 whose
  // error type is server_error is reported as "Server error (500)", so the error type outweighs
  // the HTTP status.
  const std::vector<test::ErrorCase> cases = {
      {429, R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded"}})",
       "Rate limit exceeded: Rate limit reached. Retry after: None"},
      {401, R"({"error":{"message":"Incorrect API key","type":"invalid_request_error","code":"invalid_api_key"}})",
       "Invalid request: Incorrect API key"},
      {503, "<html>Service Unavailable</html>", "Server error (503): Unknown error"},
      {400, R"({"error":{"message":"boom","type":"server_error"}})", "Server error (500): boom"},
  };
  test::expect_errors(server, *provider, {kChatPath}, cases);
  // The same cases are replayed against embeddings to show that both operations share one mapping
  // of error replies.
  for (const test::ErrorCase& c : cases) {
    SCOPED_TRACE(c.error);
    server.reply("POST", "/v1/embeddings", FakeServer::Reply::json(c.status, c.body));
    auto e = embed(*provider, EmbeddingRequest("text-embedding-3-small", "x"));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(), c.error);
  }
}

// A 200 reply that cannot be decoded counts as a Json error, not a network or server error.
TEST(OpenAIProvider, UndecodableSuccessIsAJsonError) {
  FakeServer server;
  // The body has no model field. The expected message shows that decoding stops at that field, and
  // the empty choices are not reported.
  server.reply("POST", kChatPath, FakeServer::Reply::json(200, R"({"id":"x","choices":[]})"));
  // A text body on the embeddings path checks that a non-JSON success is also a Json error.
  server.reply("POST", "/v1/embeddings", FakeServer::Reply::text(200, "<html>hello</html>"));
  auto provider = make_provider(config_for(server));
  auto r = complete(*provider, CompletionRequest("gpt-4o", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Json);
  EXPECT_TRUE(r.error().message().starts_with("missing field `model`")) << r.error().message();
  auto e = embed(*provider, EmbeddingRequest("text-embedding-3-small", "x"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), Error::Json);
}

// unreachable_base_url gives a loopback address with nothing listening. The appended query stands
// for credentials in a URL, and the error must drop it while keeping scheme, host and port.
TEST(OpenAIProvider, ConnectionFailureIsANetworkErrorWithoutTheQuery) {
  const std::string dead_url = test::unreachable_base_url() + "/v1/chat/completions?key=secret";
  ProviderConfig config;
  config.api_key = "sk";
  config.base_url = dead_url;
  auto provider = make_provider(config);
  auto r = complete(*provider, CompletionRequest("gpt-4o", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Network);
  EXPECT_EQ(r.error().message().find("secret"), std::string::npos) << r.error().message();
  EXPECT_TRUE(r.error().message().starts_with("error sending request for url (http://127.0.0.1:"))
      << r.error().message();

  // An unparsable base_url is still accepted by create. It only fails per call, and as a Network
  // error, not a configuration error.
  config.base_url = "not a url";
  auto bad = make_provider(config);
  auto b = complete(*bad, CompletionRequest("gpt-4o", {}));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind(), Error::Network);
}

TEST(OpenAIProvider, StreamsOverTheNetwork) {
  FakeServer server;
  // Pieces split inside a line, inside an escape and inside a multi-byte character.
  server.reply("POST", kChatPath,
               FakeServer::Reply::streamed({"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\nda",
                                          "ta: {\"choices\":[{\"delta\":{\"content\":\"caf\xC3",
                                          "\xA9 \\u00e9\"}}]}\n", "\ndata: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n",
                                          "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":2}}\n\n",
                                          "data: [DONE]\n\n"}));
  // Reassembly must cope with events split mid-line and mid-character.
  auto provider = make_provider(config_for(server));
  auto items = stream(*provider, CompletionRequest("gpt-4o", {Message::user("Hi")}).with_streaming());
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(*items, (Items{"MessageStart", "ContentBlockDelta 0 text:", "ContentBlockDelta 0 text:caf\xC3\xA9 \xC3\xA9",
                           "MessageDelta stop:EndTurn", "MessageDelta usage:4,2,0,0", "MessageStop"}));
}

TEST(OpenAIProvider, StreamCutOffEndsWithANetworkItem) {
  FakeServer server;
  // One event and no [DONE] line, then the server closes the connection.
  FakeServer::Reply reply = FakeServer::Reply::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n\n"});
  reply.ending = FakeServer::Ending::Close;
  server.reply("POST", kChatPath, reply);
  auto provider = make_provider(config_for(server));
  auto items = stream(*provider, CompletionRequest("gpt-4o", {}));
  // A body cut off mid-stream does not fail the call. It surfaces as the stream's last item.
  ASSERT_TRUE(items) << items.error().to_string();
  // MessageStart, the text delta, then the error item, with no MessageStop. The error names the
  // URL the request went to.
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[1], "ContentBlockDelta 0 text:par");
  EXPECT_EQ((*items)[2], "error:Network error: request or response body error for url (" + server.url(kChatPath) + ")");
}

TEST(OpenAIProvider, StreamOutlivingTheTimeLimitEndsWithANetworkItem) {
  FakeServer server;
  FakeServer::Reply reply = FakeServer::Reply::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"});
  // Hang keeps the connection open without sending more, so only the 500 ms limit can end the
  // stream. The limit therefore covers reading the body, not just connecting.
  reply.ending = FakeServer::Ending::Hang;
  server.reply("POST", kChatPath, reply);
  ProviderConfig config = config_for(server);
  config.timeout = std::chrono::milliseconds(500);
  auto provider = make_provider(config);
  auto items = stream(*provider, CompletionRequest("gpt-4o", {}));
  // On a loaded machine the limit may already strike before the reply's head arrives.
  if (!items) {
    EXPECT_EQ(items.error().kind(), Error::Network);
    return;
  }
  ASSERT_FALSE(items->empty());
  EXPECT_TRUE(items->back().starts_with("error:Network error: ")) << items->back();
  // A stream ended by the time limit must not look complete.
  EXPECT_EQ(std::count(items->begin(), items->end(), "MessageStop"), 0);
}

// An error object sent mid-stream ends the stream as an error item after the text already
// received.
TEST(OpenAIProvider, StreamErrorPayloadIsAnErrorItem) {
  FakeServer server;
  server.reply("POST", kChatPath,
               FakeServer::Reply::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n",
                                          "data: {\"error\":{\"message\":\"The model is overloaded\",\"type\":\"server_error\"}}\n\n"}));
  auto provider = make_provider(config_for(server));
  auto items = stream(*provider, CompletionRequest("gpt-4o", {}));
  ASSERT_TRUE(items);
  EXPECT_EQ(items->back(), "error:Stream error: The model is overloaded");
}

// The recorded body goes over the network in arbitrary pieces. The items must equal those from a
// parser fed the whole body, so the network path adds or drops nothing.
TEST(OpenAIProvider, ReplaysRecordedStreams) {
  auto path = test::recorded_traffic("openai/openllmetry/test_chat_tools_streaming.yaml");
  if (!path) GTEST_SKIP() << "recorded traffic absent";
  std::string body = test::read_cassette(*test::read_file(*path)).at(0).response_body;
  std::vector<std::string> pieces;
  // Fixed 97-byte slices cut across lines and events, and the last slice is shorter.
  for (std::size_t at = 0; at < body.size(); at += 97) pieces.push_back(body.substr(at, 97));
  FakeServer server;
  server.reply("POST", kChatPath, FakeServer::Reply::streamed(pieces));
  auto provider = make_provider(config_for(server));
  auto items = stream(*provider, CompletionRequest("gpt-3.5-turbo", {}));
  ASSERT_TRUE(items);
  OpenAIStreamParser parser;
  parser.feed(body);
  parser.finish();
  Items whole;
  while (auto item = parser.pop()) whole.push_back(test::item_text(*item));
  EXPECT_EQ(*items, whole);
  EXPECT_EQ(items->back(), "MessageStop");
}

// Every case gets the same reply. The test expects its base64 embedding decoded into three floats,
// whatever encoding format the request asked for.
TEST(OpenAIProvider, Embeddings) {
  FakeServer server;
  server.reply("POST", "/v1/embeddings",
               FakeServer::Reply::json(200, R"({"object":"list","data":[{"object":"embedding","index":0,"embedding":"AAAAPwAAAAAAAFBA"}],)"
                                            R"("model":"text-embedding-3-small","usage":{"prompt_tokens":2,"total_tokens":2}})"));
  auto provider = make_provider(config_for(server));
  EXPECT_EQ(provider->embeddings_url(), server.url("/v1/embeddings"));

  struct Case {
    EmbeddingRequest request;
    std::string body;
  };
  // A single string is sent as "input":"x" and a batch as an array, even with one element. The
  // input type is not sent, and dimensions and encoding_format appear only when set.
  std::vector<Case> cases = {
      {EmbeddingRequest("text-embedding-3-small", "hello").with_input_type(EmbeddingInputType::Query),
       R"({"model":"text-embedding-3-small","input":"hello"})"},
      {EmbeddingRequest::batch("text-embedding-3-small", {"hello"}),
       R"({"model":"text-embedding-3-small","input":["hello"]})"},
      {EmbeddingRequest::batch("text-embedding-ada-002", {"a", "b"})
           .with_dimensions(256)
           .with_encoding_format(EncodingFormat::Base64),
       R"({"model":"text-embedding-ada-002","input":["a","b"],"dimensions":256,"encoding_format":"base64"})"},
      {EmbeddingRequest("m", "x").with_encoding_format(EncodingFormat::Float),
       R"({"model":"m","input":"x","encoding_format":"float"})"},
  };
  // server.requests() keeps growing across the loop, so the count after each call must rise by
  // exactly one and the newest request is the last.
  std::size_t sent = 0;
  for (Case& c : cases) {
    auto r = embed(*provider, std::move(c.request));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->embeddings, (std::vector<Embedding>{{0, {0.5f, 0.0f, 3.25f}}}));
    EXPECT_EQ(r->usage, (EmbeddingUsage{2, 2}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), ++sent);
    EXPECT_EQ(requests.back().path, "/v1/embeddings");
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(requests.back().body, c.body);
  }

  // A base_url that does not end in the chat path is used unchanged as the embeddings address.
  ProviderConfig other;
  other.api_key = "k";
  other.base_url = "https://proxy.example/openai/v1";
  EXPECT_EQ(make_provider(other)->embeddings_url(), "https://proxy.example/openai/v1");
}

TEST(OpenAIProvider, IdentityAndCapabilities) {
  // An empty config builds without a key. The identity and capability queries below need neither a
  // key nor the network.
  auto provider = make_provider({});
  const Provider& chat = *provider;
  const EmbeddingProvider& embedding = *provider;
  EXPECT_EQ(chat.name(), "openai");
  EXPECT_EQ(embedding.name(), "openai");
  EXPECT_EQ(chat.default_model(), "gpt-5.2");
  auto models = chat.supported_models();
  ASSERT_TRUE(models);
  // The first listed model is also the default.
  EXPECT_EQ(models->size(), 21u);
  EXPECT_EQ(models->front(), "gpt-5.2");
  EXPECT_EQ(models->back(), "gpt-3.5-turbo");
  EXPECT_TRUE(chat.supports_tools() && chat.supports_vision() && chat.supports_streaming());
  EXPECT_FALSE(chat.supports_token_counting());
  EXPECT_FALSE(chat.supports_batch());
  // Token counting is reported as unsupported through an error, not an empty result.
  auto tokens = io::block_on(provider->count_tokens(TokenCountRequest("gpt-4o", {})));
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().to_string(), "Token counting not supported by openai provider");

  EXPECT_EQ(embedding.default_embedding_model(), "text-embedding-3-small");
  EXPECT_EQ(embedding.max_batch_size(), 2048u);
  EXPECT_EQ(embedding.supported_embedding_models(),
            (std::vector<std::string>{"text-embedding-3-small", "text-embedding-3-large", "text-embedding-ada-002"}));
  EXPECT_EQ(embedding.embedding_dimensions("text-embedding-3-small"), 1536u);
  EXPECT_EQ(embedding.embedding_dimensions("text-embedding-3-large"), 3072u);
  EXPECT_EQ(embedding.embedding_dimensions("text-embedding-ada-002"), 1536u);
  // Model lookup is exact, so a case change or a trailing space finds nothing.
  EXPECT_EQ(embedding.embedding_dimensions("TEXT-EMBEDDING-3-SMALL"), std::nullopt);
  EXPECT_EQ(embedding.embedding_dimensions("text-embedding-3-small "), std::nullopt);
  EXPECT_TRUE(embedding.supports_dimensions("text-embedding-3-large"));
  // text-embedding-3-large accepts a dimensions setting, but ada-002 does not.
  EXPECT_FALSE(embedding.supports_dimensions("text-embedding-ada-002"));
}

}  // namespace
}  // namespace ombrix
