// The DeepSeek adapter: exact requests against a loopback server (model choice, thinking switch,
// text-only messages), replies with reasoning and cache counts, the status error table, the plain
// event stream cut at every position, recorded traffic and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/plain/deepseek.hpp"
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

// Each request must reach this path, because `make` hands the provider the fake server's URL for
// it as the whole base URL, and the adapter appends nothing to it.
constexpr const char* kPath = "/chat/completions";
// The path plus the two headers every non-streamed request is checked against; "ds-key" is the
// default key of `make`, so a provider built with another key fails these checks.
const test::Endpoint kEndpoint{kPath, {{"Authorization", "Bearer ds-key"}, {"Content-Type", "application/json"}}};
// A whole reply carrying reasoning and both cache counts. `ConvertsReplies` expects it as a
// thinking block "r" before the text "c", with usage {10, 5, 7, 3}: 10 prompt and 5 completion
// tokens, then the miss count 7 and the hit count 3, which add up to the 10 prompt tokens.
constexpr const char* kReply =
    R"({"id":"r-1","object":"chat.completion","model":"deepseek-reasoner","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"c","reasoning_content":"r"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":15,"prompt_cache_hit_tokens":3,)"
    R"("prompt_cache_miss_tokens":7}})";

// Builds the adapter aimed at the fake server. Passing `std::nullopt` for the key leaves `api_key`
// unset, which is the keyless case, and the result of `create` goes through `test::built`.
std::shared_ptr<DeepSeekProvider> make(const FakeServer& server, std::optional<std::string> key = "ds-key") {
  ProviderConfig config;
  config.api_key = std::move(key);
  config.base_url = server.url(kPath);
  return test::built(DeepSeekProvider::create(std::move(config)));
}

// A parser like the adapter's, reading each payload as a `DSStreamChunk`; the byte cap is a
// parameter so tests can lower it to 64 and reach the overlong-line error with short input.
PlainStreamParser parser(std::size_t max_line_bytes = io::LineReader::default_max_line_bytes) {
  return PlainStreamParser(read_plain_delta<DSStreamChunk>, max_line_bytes);
}

// `supported_models` being `nullopt` goes with the request tests below: any model id is sent
// rather than checked against a list.
TEST(DeepSeekProvider, IdentityAndCapabilities) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "deepseek");
  EXPECT_EQ(provider->default_model(), "deepseek-chat");
  EXPECT_EQ(provider->supported_models(), std::nullopt);
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
  EXPECT_FALSE(provider->supports_batch());
}

// Each case gives a request and the exact JSON body; key order is part of the check. `max_tokens`,
// `temperature`, `top_p` and `response_format` are sent, while empty stop sequences, the
// prediction and the request's own streaming flag are not.
TEST(DeepSeekProvider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make(server);
  ToolDefinition lookup{"lookup", "Find a word", {{"type", "object"}}};
  // Wraps one text into a one-message user list, the common shape of these cases.
  auto user = [](std::string text) { return std::vector<Message>{Message::user(std::move(text))}; };
  // Sets thinking explicitly off, which differs from leaving it unset: only the explicit setting
  // writes `"enable_thinking":false` into the body.
  auto thinking_off = [](CompletionRequest request) {
    request.thinking = ThinkingConfig::disabled();
    return request;
  };
  // Model rule, traced: `with_thinking(4000)` turns any id into "deepseek-reasoner" plus
  // `enable_thinking:true` and never sends the budget, while without thinking settings only the
  // exact lower-case "deepseek-reasoner" becomes "deepseek-chat". Messages are text only: text
  // blocks are concatenated with no separator ("a","b" gives "ab"), a message without text keeps
  // an empty content, and a late System message stays in place. A schema format sends
  // `strict:true`, and a schema format without a schema falls back to `json_object`; the last
  // case's trailing `true` marks a streamed call.
  test::expect_requests(server, *provider, kEndpoint, kReply, {
      {"thinking on asks for the reasoner",
       CompletionRequest("deepseek-chat", user("Hi")).with_thinking(4000),
       R"({"model":"deepseek-reasoner","messages":[{"role":"user","content":"Hi"}],"stream":false,"enable_thinking":true})"},
      {"thinking on, any id",
       CompletionRequest("my-model", user("Hi")).with_thinking(4000),
       R"({"model":"deepseek-reasoner","messages":[{"role":"user","content":"Hi"}],"stream":false,"enable_thinking":true})"},
      {"no thinking settings: the reasoner id becomes the chat id",
       CompletionRequest("deepseek-reasoner", user("Hi")),
       R"({"model":"deepseek-chat","messages":[{"role":"user","content":"Hi"}],"stream":false})"},
      {"thinking off",
       thinking_off(CompletionRequest("deepseek-reasoner", user("Hi"))),
       R"({"model":"deepseek-chat","messages":[{"role":"user","content":"Hi"}],"stream":false,"enable_thinking":false})"},
      {"another id, or another letter case, passes unchanged",
       CompletionRequest("DeepSeek-Reasoner", user("Hi")),
       R"({"model":"DeepSeek-Reasoner","messages":[{"role":"user","content":"Hi"}],"stream":false})"},
      {"every option, the stream flag of the request ignored",
       CompletionRequest("deepseek-chat", user("Hi"))
           .with_system("Be brief")
           .with_max_tokens(50)
           .with_temperature(0.7f)
           .with_top_p(0.9f)
           .with_stop_sequences({})
           .with_json_output()
           .with_prediction("p")
           .with_streaming(),
       R"({"model":"deepseek-chat","messages":[{"role":"system","content":"Be brief"},{"role":"user","content":"Hi"}],)"
       R"("max_tokens":50,"temperature":0.7,"top_p":0.9,"stream":false,"response_format":{"type":"json_object"}})"},
      {"text only: blocks joined, every other block dropped, tools not sent",
       CompletionRequest("deepseek-chat",
                         {Message::user_with_content({ContentBlock::text("a"), ContentBlock::image_url("https://x/c.png"),
                                                      ContentBlock::text("b")}),
                          Message::user_with_content({ContentBlock::image("image/png", "AAAA")}),
                          Message::assistant_with_content({ContentBlock::tool_use("t1", "lookup", {{"w", "cat"}})}),
                          Message::tool_results({ContentBlock::tool_result("t1", "feline", false)}),
                          Message{Role::System, {ContentBlock::text("late")}}})
           .with_tools({lookup})
           .with_json_schema("answer", {{"type", "string"}}),
       R"({"model":"deepseek-chat","messages":[{"role":"user","content":"ab"},{"role":"user","content":""},)"
       R"({"role":"assistant","content":""},{"role":"user","content":""},{"role":"system","content":"late"}],)"
       R"("stream":false,"response_format":{"type":"json_schema","json_schema":{"name":"answer","schema":{"type":"string"},)"
       R"("strict":true}}})"},
      {"a schema format without its schema",
       CompletionRequest("deepseek-chat", {}).with_response_format({OutputFormatType::JsonSchema, std::nullopt}),
       R"({"model":"deepseek-chat","messages":[],"stream":false,"response_format":{"type":"json_object"}})"},
      {"streamed: the stream flag is the call's", CompletionRequest("deepseek-chat", user("Hi")),
       R"({"model":"deepseek-chat","messages":[{"role":"user","content":"Hi"}],"stream":true})", true},
  });
}

// Checks what the settings put on the wire and which keys `create` refuses.
TEST(DeepSeekProvider, HeadersOfTheSettings) {
  FakeServer server;
  // The one registered reply answers the keyless call below.
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));

  // No key: the request goes out without credentials. Organization and custom headers are not sent.
  ProviderConfig config;
  // The base URL is the only setting here that reaches the request; organization and custom
  // headers are set only to show they are not sent.
  config.base_url = server.url(kPath);
  config.organization = "org";
  config.custom_headers = {{"X-Extra", "1"}};
  auto keyless = DeepSeekProvider::create(config);
  ASSERT_TRUE(keyless);
  // An empty message list is still a request the adapter sends.
  ASSERT_TRUE(complete(**keyless, CompletionRequest("deepseek-chat", {})));
  // `back()` is the request just sent, since earlier ones stay in the list.
  const FakeServer::Request request = server.requests().back();
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_FALSE(request.has_header("X-Extra"));
  EXPECT_FALSE(request.has_header("OpenAI-Organization"));

  // Each refused key holds one control byte: a line feed, a NUL or a DEL. The two-argument
  // `std::string` keeps the NUL, which a plain literal would end at.
  for (const std::string& key : std::vector<std::string>{"k\ny", std::string("k\0", 2), "k\x7f"}) {
    config.api_key = key;
    auto bad = DeepSeekProvider::create(config);
    ASSERT_FALSE(bad);
    // Refusal happens in `create`, before any request, with this exact message.
    EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");
  }
  // A tab and a two-byte UTF-8 sequence pass, so not every byte outside printable ASCII is
  // refused.
  config.api_key = "k\t\xC3\xA9";
  EXPECT_TRUE(DeepSeekProvider::create(config));

  // The address: the settings' base URL whole, else the service host (a setting) and the path.
  auto defaults = DeepSeekProvider::create(ProviderConfig{});
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->api_url(), "https://api.deepseek.com/chat/completions");
  // The host variable's trailing slash does not double the slash before the path. Port 9 is never
  // contacted, since only `api_url` is read.
  ASSERT_TRUE(io::env_set("OMBRIX_DEEPSEEK_BASE_URL", "http://127.0.0.1:9/"));
  auto moved = DeepSeekProvider::create(ProviderConfig{});
  // Unset at once so later tests see the default; the URL was read during `create`, as the next
  // check shows.
  io::env_unset("OMBRIX_DEEPSEEK_BASE_URL");
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)->api_url(), "http://127.0.0.1:9/chat/completions");
  // An explicit base URL is taken whole, with no path added.
  EXPECT_EQ(make(server)->api_url(), server.url(kPath));
}

TEST(DeepSeekProvider, ConvertsReplies) {
  FakeServer server;
  auto provider = make(server);
  // The `message` argument holds the message object plus the rest of the choice (such as
  // `finish_reason`), and `rest` goes after the choices array, where `usage` lives.
  auto reply = [](std::string message, std::string rest = "") {
    return R"({"id":"i","model":"m","choices":[{"message":)" + message + "}]" + rest + "}";
  };
  // Finish reasons map "stop" and "content_filter" to `EndTurn`, "length" to `MaxTokens` and
  // "tool_calls" to `ToolUse`, but tool calls themselves give no block. Reasoning comes before
  // text, and an empty text is dropped. A null or absent usage gives zeros, and a null hit count
  // gives 0. The array form reads id, model, choices and usage by position.
  test::expect_replies(server, *provider, kEndpoint, {
      {"reasoning ahead of the answer, cache counts", kReply,
       {ContentBlock::thinking("r"), ContentBlock::text("c")}, StopReason::EndTurn, {10, 5, 7, 3}, "r-1",
       "deepseek-reasoner"},
      {"an empty answer is left out",
       reply(R"({"content":"","reasoning_content":"r"},"finish_reason":"length")",
             R"(,"usage":{"prompt_tokens":1,"completion_tokens":2})"),
       {ContentBlock::thinking("r")}, StopReason::MaxTokens, {1, 2, 0, 0}},
      {"no text at all; tool calls stop for tools",
       reply(R"({"content":null,"tool_calls":[{"id":"t"}]},"finish_reason":"tool_calls")", R"(,"usage":null)"), {},
       StopReason::ToolUse, {}},
      {"a null cache count", reply(R"({"content":"c"},"finish_reason":"content_filter")",
                                   R"(,"usage":{"prompt_tokens":4,"completion_tokens":1,"prompt_cache_hit_tokens":null,)"
                                   R"("prompt_cache_miss_tokens":4})"),
       {ContentBlock::text("c")}, StopReason::EndTurn, {4, 1, 4, 0}},
      {"no choice", R"({"id":"i","model":"m","choices":[]})", {}, StopReason::EndTurn, {}, "i", "m"},
      {"the array form", R"(["i","m",[],null])", {}, StopReason::EndTurn, {}, "i", "m"},
  });

  // A 2xx body that is no DeepSeek reply: a JSON error naming the problem, then the body.
  const std::vector<test::ReplyCase> unreadable = {
      {.name = "not JSON", .body = "Service starting",
       .error = "JSON error: Failed to parse response: expected value at line 1 column 1 - Service starting"},
      {.name = "null message", .body = reply("null"), .error = "message"},
      {.name = "numeric finish reason", .body = reply(R"({"content":"c"},"finish_reason":1)"), .error = "finish_reason"},
      {.name = "no id", .body = R"({"model":"m","choices":[]})", .error = "`id`"},
      {.name = "no model", .body = R"({"id":"i","choices":[]})", .error = "`model`"},
      {.name = "two ids", .body = R"({"id":"i","id":"j","model":"m","choices":[]})", .error = "duplicate field `id`"},
      {.name = "usage without completion tokens",
       .body = R"({"id":"i","model":"m","choices":[],"usage":{"prompt_tokens":1}})", .error = "completion_tokens"},
      {.name = "negative count",
       .body = R"({"id":"i","model":"m","choices":[],"usage":{"prompt_tokens":-1,"completion_tokens":1}})",
       .error = "prompt_tokens"},
      {.name = "fractional count",
       .body = R"({"id":"i","model":"m","choices":[],"usage":{"prompt_tokens":1.5,"completion_tokens":1}})",
       .error = "prompt_tokens"},
      {.name = "count over 32 bits",
       .body = R"({"id":"i","model":"m","choices":[],"usage":{"prompt_tokens":4294967296,"completion_tokens":1}})",
       .error = "prompt_tokens"},
      {.name = "an array form too short", .body = R"(["i","m",[]])", .error = "DSResponse"},
  };
  // Each error column names the field or text the failure must mention. Duplicate keys are
  // refused, and counts must be non-negative whole numbers that fit 32 bits, so 4294967296 fails;
  // a three-element array form is too short.
  test::expect_replies(server, *provider, kEndpoint, unreadable);
  // The same bodies again, checking the framing of the message: the fixed prefix, then " - " and
  // the whole body.
  for (const test::ReplyCase& c : unreadable) {
    server.reply("POST", kPath, FakeServer::Reply::json(200, c.body));
    auto bad = complete(*provider, CompletionRequest("deepseek-chat", {}));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("Failed to parse response: ")) << bad.error().message();
    EXPECT_TRUE(bad.error().message().ends_with(" - " + c.body)) << bad.error().message();
  }
  // The upper bound: 4294967295 reads, one more does not.
  EXPECT_TRUE(json::read<DSResponse>(
      R"({"id":"i","model":"m","choices":[],"usage":{"prompt_tokens":4294967295,"completion_tokens":0}})"));

  // Recorded replies of the service.
  struct Recorded {
    // Recorded file under the traffic directory; a `.json` name means a bare reply body, and any
    // other name means a cassette.
    const char* file;
    // Whether the reply's first block must be reasoning.
    bool thinking;
  };
  // Counts recordings found; with none, the test is skipped instead of passing without checks.
  std::size_t replayed = 0;
  for (const Recorded& rec : {Recorded{"deepseek/vercel-ai/deepseek-reasoning.json", true},
                              Recorded{"deepseek/vercel-ai/deepseek-text.json", false},
                              Recorded{"deepseek/ruby_llm/chat_basic_chat_functionality_deepseek_deepseek-chat_can_have_a_basic_conversation.yml",
                                       false}}) {
    // Absent recordings are passed over one by one.
    auto path = test::recorded_traffic(rec.file);
    if (!path) continue;
    SCOPED_TRACE(rec.file);
    std::string body = *test::read_file(*path);
    // Cassettes hold whole exchanges; the first exchange's response body is the reply served.
    if (!std::string_view(rec.file).ends_with(".json")) body = test::read_cassette(body).at(0).response_body;
    server.reply("POST", kPath, FakeServer::Reply::json(200, body));
    auto r = complete(*provider, CompletionRequest("deepseek-chat", {}));
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_FALSE(r->content.empty());
    EXPECT_EQ(r->content.front().is<ContentBlock::Thinking>(), rec.thinking);
    EXPECT_TRUE(r->content.back().is<ContentBlock::Text>());
    EXPECT_GT(r->usage.input_tokens, 0u);
    // In these recordings the hit and miss counts together cover every prompt token, so the two
    // cache fields add up to the input count.
    EXPECT_EQ(r->usage.input_tokens, r->usage.cache_read_input_tokens + r->usage.cache_creation_input_tokens);
    ++replayed;
  }
  if (replayed == 0) GTEST_SKIP() << "recorded traffic absent";
}

TEST(DeepSeekProvider, ErrorTable) {
  FakeServer server;
  auto provider = make(server);
  // A full error record; message "m" is what every mapped status shows.
  const std::string named = R"({"error":{"message":"m","type":"t","code":"c"}})";
  // 401 and 403 mean authentication; 404 means model not found; 429 is a rate limit with no retry
  // time; 5xx is a server error with its status. Other statuses become `Error::Other` showing the
  // message alone. A body without an error object, or with a null one, gives "Unknown error" under
  // the status's kind. A body that is not JSON, or whose error object lacks a message, is no
  // record: a server error carrying the status line and the raw body, even for 429.
  test::expect_errors(server, *provider, kEndpoint, {
      {401, named, "Authentication error: m"},
      {403, R"({"error":{"message":"m"}})", "Authentication error: m"},
      {404, named, "Model not found: m"},
      {429, named, "Rate limit exceeded: m. Retry after: None"},
      {503, named, "Server error (503): m"},
      {500, named, "Server error (500): m"},
      {400, named, "m"},  // Error::Other shows its message alone
      {402, named, "m"},
      {422, named, "m"},
      {401, "{}", "Authentication error: Unknown error"},
      {401, R"({"error":null})", "Authentication error: Unknown error"},
      {400, R"({"detail":"x"})", "Unknown error"},
      // Bodies that are no error record: the status line and the body.
      {502, "<html>Bad Gateway</html>", "Server error (502): HTTP 502 Bad Gateway: <html>Bad Gateway</html>"},
      {429, "", "Server error (429): HTTP 429 Too Many Requests: "},
      {404, R"({"error":{"type":"t"}})", R"(Server error (404): HTTP 404 Not Found: {"error":{"type":"t"}})"},
      {599, "x", "Server error (599): HTTP 599 <unknown status code>: x"},
  });

  // A recorded refusal from the service, replayed with status 401, must come out as an
  // authentication error whatever its body holds.
  if (auto path = test::recorded_traffic(
          "deepseek/ruby_llm/chat_error_handling_with_deepseek_deepseek-chat_raises_appropriate_auth_error.yml")) {
    // The first exchange of the cassette is the one replayed.
    auto exchange = test::read_cassette(*test::read_file(*path)).at(0);
    server.reply("POST", kPath, FakeServer::Reply::json(401, exchange.response_body));
    auto r = complete(*provider, CompletionRequest("deepseek-chat", {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Authentication) << r.error().to_string();
  }
}

// The plain stream, cut at every position: whole lines, whole characters, the same items.
TEST(DeepSeekStream, EveryCutGivesTheSameItems) {
  // One text delta, placed around each capped case below. An error payload becomes one error item
  // carrying its message, and the trailing `a` never appears. After `event: error` the next data
  // line's raw text is the error. An event name is dropped at the blank line. A line over 64 bytes
  // ends the stream with an error naming the cap, and an invalid byte becomes the replacement
  // sequence.
  const std::string a = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n";
  // A factory, because each cut needs a fresh parser. Keep-alive, blank, `id:` and unreadable
  // lines give nothing. A null content and an empty reasoning give nothing. CRLF endings, `data:`
  // without a space and spaces around a line are accepted. Only the first choice is read. A finish
  // reason alone gives nothing. `[DONE]` gives `MessageStop` but reading continues, so "after" and
  // the final line, which has no line feed, still appear. Indexes count every delta, whichever
  // kind.
  test::expect_stream_items([] { return parser(); }, {
      {"reasoning and answer, lines of every kind",
       ": keep-alive\n\n"
       "data: {\"id\":\"x\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":null,"
       "\"reasoning_content\":\"\"},\"finish_reason\":null}],\"usage\":null}\n\n"
       "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"r\xC3\xA9\",\"content\":\"\xE2\x82\xAC\"}}]}\r\n\r\n"
       "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":1}}\n\n"
       "data: {\"choices\":[{}]}\n"
       "data: {\"choices\":[]}\n"
       "data: {}\n"
       "data: not json\n"
       "data:{\"choices\":[{\"delta\":{\"content\":\"tight\"}}]}\n"
       "  data: {\"choices\":[{\"delta\":{\"content\":\"b\"}},{\"delta\":{\"content\":\"second choice\"}}]}  \n"
       "id: 7\n"
       "data: [DONE]\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"last\"}}]}",
       {"ContentBlockDelta 0 thinking:r\xC3\xA9", "ContentBlockDelta 1 text:\xE2\x82\xAC", "ContentBlockDelta 2 text:tight",
        "ContentBlockDelta 3 text:b", "MessageStop", "ContentBlockDelta 4 text:after", "ContentBlockDelta 5 text:last"}}});
  // Lines of at most 64 bytes.
  test::expect_stream_items([] { return parser(64); }, {
      {"an error payload", a + "data: {\"error\":{\"message\":\"overloaded\",\"type\":\"server_error\"}}\n" + a,
       {"ContentBlockDelta 0 text:a", "error:Stream error: overloaded"}},
      {"an error event", a + "event: error\ndata: {\"choices\":[]}\n" + a,
       {"ContentBlockDelta 0 text:a", "error:Stream error: {\"choices\":[]}"}},
      {"an event name lasts until the blank line", "event: error\n\n" + a, {"ContentBlockDelta 0 text:a"}},
      {"a line over the cap", a + "data: " + std::string(80, 'x') + "\n" + a,
       {"ContentBlockDelta 0 text:a", "error:Stream error: line exceeds 64 bytes"}},
      {"invalid UTF-8 is replaced", "data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\"}}]}\n",
       {"ContentBlockDelta 0 text:a\xEF\xBF\xBD"}},
  });
}

TEST(DeepSeekStream, OverTheNetwork) {
  FakeServer server;
  auto provider = make(server);
  // The body goes out in pieces of 1, 7 and 4096 bytes. One-byte pieces split the four-byte
  // character across reads, yet it must come out whole, and a null content next to reasoning gives
  // only the thinking delta.
  test::expect_streamed_replies(
      server, *provider, kEndpoint,
      {{"reasoning, then a character cut anywhere",
        "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"think\",\"content\":null}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"\xF0\x9F\x90\x8B whale\"}}]}\n\n"
        "data: [DONE]\n\n",
        {"ContentBlockDelta 0 thinking:think", "ContentBlockDelta 1 text:\xF0\x9F\x90\x8B whale", "MessageStop"}}},
      {1, 7, 4096});

  // A connection cut mid-body ends with one stream item naming the address without its query.
  FakeServer::Reply cut = FakeServer::Reply::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"});
  cut.ending = FakeServer::Ending::Close;
  server.reply("POST", kPath, cut);
  ProviderConfig config;
  // The query is part of the base URL, but the expected error below names only
  // `server.url(kPath)`, so the query is left out of the message.
  config.base_url = server.url(std::string(kPath) + "?token=secret");
  auto queried = DeepSeekProvider::create(std::move(config));
  ASSERT_TRUE(queried);
  // The call itself succeeds; the broken connection shows up only as the last item.
  auto items = test::stream_items(**queried, CompletionRequest("deepseek-chat", {}));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (Items{"ContentBlockDelta 0 text:a", "error:Stream error: request or response body error for url (" +
                                                            server.url(kPath) + ")"}));
}

// Recorded DeepSeek streams, replayed in pieces: the reasoning and the answer come out whole.
TEST(DeepSeekStream, ReplaysRecordedStreams) {
  FakeServer server;
  auto provider = make(server);
  struct Recording {
    const char* file;
    // For these recordings the expected reasoning and text are rebuilt from the payloads, and for
    // cassettes only a non-empty answer is checked.
    bool payload_lines;  // one JSON payload per line, the "data: " framing removed
  };
  // Counts recordings found, so the test skips when none exist.
  std::size_t replayed = 0;
  for (const Recording& rec : {Recording{"deepseek/vercel-ai/deepseek-reasoning.chunks.txt", true},
                               Recording{"deepseek/vercel-ai/deepseek-text.chunks.txt", true},
                               Recording{"deepseek/pydantic-ai/test_deepseek_model_thinking_stream.yaml", false},
                               Recording{"deepseek/openllmetry/test_streaming_with_api_usage_capture.yaml", false}}) {
    auto path = test::recorded_traffic(rec.file);
    if (!path) continue;
    SCOPED_TRACE(rec.file);
    std::string recorded = *test::read_file(*path);
    std::string body;
    std::string thinking;
    std::string text;
    // Turns bare payload lines into an event-stream body. It also sums reasoning and content of
    // the first choice only, matching the parser's rule, as the expected result.
    if (rec.payload_lines) {
      for (std::size_t at = 0; at < recorded.size();) {
        // `find` gives `npos` when no line feed is left, and `min` clamps it to the size, so a
        // last line without a feed is still taken.
        std::size_t end = std::min(recorded.find('\n', at), recorded.size());
        std::string line = recorded.substr(at, end - at);
        // Steps past the line feed, and past the end for the last line, which ends the loop.
        at = end + 1;
        // Blank lines between payloads would otherwise become empty events.
        if (line.empty()) continue;
        body += "data: " + line + "\n\n";
        // Every payload line must read as a chunk; a failure here means the recording, not the
        // adapter, is unexpected.
        auto chunk = json::read<DSStreamChunk>(line);
        ASSERT_TRUE(chunk) << chunk.error().to_string();
        if (!chunk->choices.empty() && chunk->choices[0].delta) {
          thinking += chunk->choices[0].delta->reasoning_content.value_or("");
          text += chunk->choices[0].delta->content.value_or("");
        }
      }
      // The closing marker is added so a `MessageStop` is expected.
      body += "data: [DONE]\n\n";
    } else {
      // Cassettes already carry the framed stream, marker included.
      body = test::read_cassette(recorded).at(0).response_body;
    }
    // 53-byte pieces, so events and multi-byte characters fall across reads.
    server.reply("POST", kPath, FakeServer::Reply::streamed(test::pieces_of(body, 53)));
    auto items = test::stream_items(*provider, CompletionRequest("deepseek-chat", {}));
    ASSERT_TRUE(items) << items.error().to_string();
    std::string got_thinking;
    std::string got_text;
    // The expected index rises by one for every delta item, thinking or text.
    std::size_t index = 0;
    bool stopped = false;
    for (const std::string& item : *items) {
      if (item == "MessageStop") {
        stopped = true;
        continue;
      }
      const std::string prefix = "ContentBlockDelta " + std::to_string(index++) + " ";
      ASSERT_TRUE(item.starts_with(prefix)) << item;
      std::string_view rest = std::string_view(item).substr(prefix.size());
      // 9 and 5 are the lengths of "thinking:" and "text:", leaving only the delta's text.
      if (rest.starts_with("thinking:")) got_thinking += rest.substr(9);
      else if (rest.starts_with("text:")) got_text += rest.substr(5);
      else ADD_FAILURE() << item;
    }
    // Every recording must end with `MessageStop`.
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(got_text.empty());
    // Only the rebuilt recordings have a known expected text.
    if (rec.payload_lines) {
      EXPECT_EQ(got_thinking, thinking);
      EXPECT_EQ(got_text, text);
    }
    ++replayed;
  }
  if (replayed == 0) GTEST_SKIP() << "recorded traffic absent";
}

TEST(DeepSeekRegistration, WithKeyAndFromTheEnvironment) {
  // Registering with a key makes "deepseek" the default provider and adds no embedding provider.
  auto built = ClientBuilder().with_deepseek("k");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->default_provider(), "deepseek");
  EXPECT_TRUE(built->maps().embedding.empty());
  auto* provider = dynamic_cast<DeepSeekProvider*>(built->maps().chat.at("deepseek").get());
  ASSERT_NE(provider, nullptr);
  // The config is exactly the key, with every other setting at its default.
  EXPECT_EQ(provider->config(), ProviderConfig::with_key("k"));
  // The builder passes on the adapter's key refusal unchanged.
  auto bad = ClientBuilder().with_deepseek("k\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");

  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool registered;
    std::optional<std::string> key;
  };
  // An empty value counts as set and gives an empty key. A value that is not UTF-8 counts as unset
  // and still registers without a key. A refused value registers nothing, and `from_env` fails
  // too.
  const std::vector<Case> cases = {
      {"set", "from-env", true, "from-env"},
      {"empty", "", true, ""},
      {"unset: registered without a key", std::nullopt, true, std::nullopt},
      {"not UTF-8 counts as unset", "\xff", true, std::nullopt},
      {"a key the adapter refuses: skipped", "bad\x01", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared first so no earlier case's value leaks in.
    io::env_unset("DEEPSEEK_API_KEY");
    if (c.value) {
      ASSERT_TRUE(io::env_set("DEEPSEEK_API_KEY", *c.value));
    }
    // Both paths read the environment now; the variable is unset right after, so later tests do
    // not see it.
    ClientBuilder builder = ClientBuilder().with_deepseek_from_env();
    auto direct = DeepSeekProvider::from_env();
    io::env_unset("DEEPSEEK_API_KEY");
    // Registration and direct creation must agree case by case.
    ASSERT_EQ(builder.maps().chat.contains("deepseek"), c.registered);
    ASSERT_EQ(direct.has_value(), c.registered);
    if (!c.registered) continue;
    EXPECT_EQ((*direct)->config().api_key, c.key);
    auto* from_env = dynamic_cast<DeepSeekProvider*>(builder.maps().chat.at("deepseek").get());
    ASSERT_NE(from_env, nullptr);
    EXPECT_EQ(from_env->config().api_key, c.key);
  }
}

}  // namespace
}  // namespace ombrix
