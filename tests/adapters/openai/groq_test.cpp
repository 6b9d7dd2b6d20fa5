// The Groq adapter: exact requests and headers against a loopback server, reply conversion,
// errors, the event stream cut at every byte, recorded traffic, identity and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/openai/groq.hpp"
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

constexpr const char* kPath = "/openai/v1/chat/completions";
const test::Endpoint kEndpoint{kPath};
constexpr const char* kReply =
    R"({"id":"chatcmpl-1","object":"chat.completion","model":"llama-3.3-70b-versatile","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"Hi!"},"logprobs":null,"finish_reason":"stop"}],)"
    R"("usage":{"queue_time":0.1,"prompt_tokens":12,"completion_tokens":3,"total_tokens":15},"x_groq":{"id":"req_1"}})";

// The service host of every provider made while it lives points at `server`.
class HostSetting : test::ScopedEnv {
 public:
  explicit HostSetting(const FakeServer& server) : ScopedEnv("OMBRIX_GROQ_BASE_URL", server.base_url() + "/") {}
};

std::shared_ptr<GroqProvider> make(ProviderConfig config) {
  return test::built(GroqProvider::create(std::move(config)));
}

// Each case's request is serialized and compared with the literal JSON body, and every request
// must carry the three listed headers. The first case shows several rules. An empty system prompt
// is still sent with "content":"". Text blocks in one message are joined with "\n", so "a" and "b"
// become "a\nb". Thinking and prediction settings are left out. with_json_output becomes a
// json_object response_format. with_streaming on the request does not change "stream", which stays
// false for a plain call.
TEST(GroqProvider, SendsTheExactRequest) {
  FakeServer server;
  HostSetting host(server);
  // The custom header travels with the fixed Authorization and Content-Type headers, and the
  // header list below requires X-Trace on every case.
  ProviderConfig config = ProviderConfig::with_key("gsk-1");
  config.custom_headers = {{"X-Trace", "t1"}};
  auto provider = make(config);
  // With HostSetting pointing at the server, the address is the server's base URL plus kPath with
  // no doubled slash, although the host setting ends in "/".
  ASSERT_EQ(provider->api_url(), server.base_url() + kPath);

  // The description and the parameters object are copied under "function" in the tools array, and
  // any tool list adds "tool_choice":"auto".
  ToolDefinition lookup{"lookup", "Find a word", {{"type", "object"}}};
  // The trailing false is sent as "strict":false inside json_schema. A JsonSchema format without a
  // definition is sent as a plain json_object instead.
  JsonSchemaDefinition answer{"answer", "The answer", {{"type", "string"}}, false};
  // Rules shown by the cases. Tool uses become tool_calls with their arguments serialized to a
  // string. Each tool result is its own "tool" message, and its error flag and any stray text
  // block are dropped. Images and cached text are not sent, yet their message stays as a bare
  // {"role":"user"}. A Message::system("") gives {"role":"system"} with no content. A tool use in
  // a user message is sent as tool_calls on that user message. An empty tool list is still sent.
  // The final true streams the call and sets "stream":true.
  test::expect_requests(server, *provider,
                        {kPath, {{"Authorization", "Bearer gsk-1"}, {"Content-Type", "application/json"}, {"X-Trace", "t1"}}},
                        kReply, {
      {"texts joined by a line feed; settings copied; thinking and prediction not sent",
       CompletionRequest("llama-3.3-70b-versatile",
                         {Message::user_with_content({ContentBlock::text("a"), ContentBlock::text("b")}),
                          Message::user("c")})
           .with_system("")
           .with_max_tokens(50)
           .with_temperature(0.7f)
           .with_top_p(1.0f)
           .with_stop_sequences({"END"})
           .with_thinking(4000)
           .with_prediction("p")
           .with_json_output()
           .with_streaming(),
       R"({"model":"llama-3.3-70b-versatile","messages":[{"role":"system","content":""},)"
       R"({"role":"user","content":"a\nb"},{"role":"user","content":"c"}],"max_tokens":50,"temperature":0.7,)"
       R"("top_p":1.0,"stop":["END"],"stream":false,"response_format":{"type":"json_object"}})"},
      {"a tool round: calls with the text, every result its own message",
       CompletionRequest("m", {Message::assistant_with_content({ContentBlock::text("checking"),
                                                                ContentBlock::tool_use("t1", "lookup", {{"w", "cat"}}),
                                                                ContentBlock::tool_use("t2", "lookup", {{"w", "dog"}})}),
                               Message::tool_results({ContentBlock::tool_result("t1", "feline", true),
                                                      ContentBlock::text("dropped"),
                                                      ContentBlock::tool_result("t2", "canine")})})
           .with_tools({lookup})
           .with_response_format({OutputFormatType::JsonSchema, answer}),
       R"({"model":"m","messages":[{"role":"assistant","content":"checking","tool_calls":[)"
       R"({"id":"t1","type":"function","function":{"name":"lookup","arguments":"{\"w\":\"cat\"}"}},)"
       R"({"id":"t2","type":"function","function":{"name":"lookup","arguments":"{\"w\":\"dog\"}"}}]},)"
       R"({"role":"tool","content":"feline","tool_call_id":"t1"},{"role":"tool","content":"canine","tool_call_id":"t2"}],)"
       R"("tools":[{"type":"function","function":{"name":"lookup","description":"Find a word","parameters":{"type":"object"}}}],)"
       R"("tool_choice":"auto","stream":false,"response_format":{"type":"json_schema","json_schema":{"name":"answer",)"
       R"("description":"The answer","schema":{"type":"string"},"strict":false}}})"},
      {"blocks that are not sent still leave their message; an empty tool list is sent",
       CompletionRequest("m", {Message::user_with_content({ContentBlock::image("image/png", "AAAA"),
                                                           ContentBlock::image_url("https://x/cat.png"),
                                                           ContentBlock::text_cached("cached", CacheControl::Ephemeral)}),
                               Message::system(""),
                               Message::user_with_content({ContentBlock::tool_use("u1", "f", nlohmann::json::object())})})
           .with_tools({})
           .with_response_format({OutputFormatType::JsonSchema, std::nullopt}),
       R"({"model":"m","messages":[{"role":"user"},{"role":"system"},{"role":"user","tool_calls":[{"id":"u1",)"
       R"("type":"function","function":{"name":"f","arguments":"{}"}}]}],"tools":[],"tool_choice":"auto",)"
       R"("stream":false,"response_format":{"type":"json_object"}})"},
      {"plain text format", CompletionRequest("m", {}).with_response_format({OutputFormatType::Text, std::nullopt}),
       R"({"model":"m","messages":[],"stream":false,"response_format":{"type":"text"}})"},
      {"streamed: the stream flag is the call's, whatever the request says", CompletionRequest("m", {Message::user("Hi")}),
       R"({"model":"m","messages":[{"role":"user","content":"Hi"}],"stream":true})", true},
  });

  // Without a key nothing carries credentials; a base URL is the whole address.
  ProviderConfig keyless;
  // A base URL in the settings is used as the whole address, and kPath is not appended to it.
  keyless.base_url = server.url("/proxy/groq");
  auto bare = make(keyless);
  // The address matches the base URL exactly, which shows that no chat path was added.
  EXPECT_EQ(bare->api_url(), server.url("/proxy/groq"));
  // The reply is registered at the proxy path, because the request goes there rather than to
  // kPath.
  server.reply("POST", "/proxy/groq", FakeServer::Reply::json(200, kReply));
  ASSERT_TRUE(complete(*bare, CompletionRequest("m", {})));
  EXPECT_EQ(server.requests().back().path, "/proxy/groq");
  // The settings carry no api_key, so the request goes out with no Authorization header at all.
  EXPECT_FALSE(server.requests().back().has_header("Authorization"));
}

// Validation happens in create, before anything is sent. A key is refused if it holds a line feed,
// a NUL or a DEL byte, but a tab followed by bytes above 0x7F is accepted. A header name with a
// space is refused, and so is a value with CR LF. The same tab and high bytes in a value are
// accepted.
TEST(GroqProvider, RefusesHeadersThatCannotBeSent) {
  struct Case {
    std::optional<std::string> key;
    std::map<std::string, std::string> headers;
    std::string error;  // empty: built
  };
  // Entries whose error is empty are the configurations expected to build.
  const std::vector<Case> cases = {
      {"k\ny", {}, "Invalid API key format"},
      {std::string("k\0", 2), {}, "Invalid API key format"},
      {"k\x7f", {}, "Invalid API key format"},
      {"k\t\xC3\xA9", {}, ""},
      {std::nullopt, {{"Bad Name", "v"}}, "Invalid header name: Bad Name"},
      {std::nullopt, {{"X-Ok", "v\r\nInjected: 1"}}, "Invalid header value for X-Ok"},
      {std::nullopt, {{"X-Ok", "v\t\xC3\xA9"}}, ""},
  };
  for (const Case& c : cases) {
    // The expected error labels each case, so the cases that should build show up with an empty
    // trace.
    SCOPED_TRACE(c.error);
    ProviderConfig config;
    // A nullopt key means no key is set, so only the custom headers can make those cases fail.
    config.api_key = c.key;
    config.custom_headers = c.headers;
    auto built = GroqProvider::create(config);
    if (c.error.empty()) {
      // If a case expected to build is refused, the refusal text is printed with the failure.
      EXPECT_TRUE(built) << built.error().to_string();
    } else {
      ASSERT_FALSE(built);
      // Every refusal carries the "Provider configuration error: " prefix in front of the specific
      // reason.
      EXPECT_EQ(built.error().to_string(), "Provider configuration error: " + c.error);
    }
  }
}

TEST(GroqProvider, ConvertsReplies) {
  FakeServer server;
  HostSetting host(server);
  auto provider = make({});
  // Builds a reply with id "r" and model "m", with the given choices placed inside the array. A
  // usage member is added only when usage is non-empty. For example, reply("", "null") yields
  // {"id":"r","model":"m","choices":[],"usage":null}.
  auto reply = [](std::string choices, std::string usage = "") {
    return R"({"id":"r","model":"m","choices":[)" + choices + "]" + (usage.empty() ? "" : R"(,"usage":)" + usage) + "}";
  };
  // This is a call prefix left open after "arguments":. Each use appends an arguments string and
  // the closing braces, so both calls share id "c1".
  const std::string call = R"({"id":"c1","type":"function","function":{"name":"f","arguments":)";
  // The arguments string here is empty, but the missing id alone is what gets this reply refused.
  const std::string call_without_id =
      R"({"message":{"tool_calls":[{"type":"function","function":{"name":"f","arguments":""}}]}})";
  // On success a case gives content, stop reason, usage, and optionally id and model. On failure
  // it gives an error substring. Empty text is kept as a block. "usage":null gives the default
  // Usage. Tool calls with no finish_reason stop as ToolUse, even with an empty list. Arguments
  // that are not JSON become null. An unknown reason becomes EndTurn, and only the first choice is
  // read. Counts must be whole, non-negative and fit in 32 bits: 4294967295 passes but 4294967296
  // fails. Duplicate keys are refused.
  test::expect_replies(server, *provider, kEndpoint, {
      {"text and usage", kReply, {ContentBlock::text("Hi!")}, StopReason::EndTurn, {12, 3, 0, 0}, "chatcmpl-1",
       "llama-3.3-70b-versatile"},
      {"text kept when empty, length",
       reply(R"({"message":{"content":""},"finish_reason":"length"})", "null"),
       {ContentBlock::text("")},
       StopReason::MaxTokens,
       {}},
      {"calls without a finish reason stop for ToolUse; arguments that are no JSON give null",
       reply(R"({"message":{"content":null,"tool_calls":[)" + call + R"("{\"w\":1}"}},)" + call +
             R"("{oops"}}]}})"),
       {ContentBlock::tool_use("c1", "f", {{"w", 1}}), ContentBlock::tool_use("c1", "f", nullptr)},
       StopReason::ToolUse,
       {}},
      {"an empty call list too", reply(R"({"message":{"tool_calls":[]}})"), {}, StopReason::ToolUse, {}},
      {"the content filter is reported as such",
       reply(R"({"message":{"content":"x"},"finish_reason":"content_filter"})"),
       {ContentBlock::text("x")},
       StopReason::ContentFilter,
       {}},
      {"an unknown reason ends the turn; only the first choice counts",
       reply(R"({"message":{"content":"1"},"finish_reason":"eos"},{"message":{"content":"2"},"finish_reason":"length"})"),
       {ContentBlock::text("1")},
       StopReason::EndTurn,
       {}},
      {"no choice", reply("", R"({"prompt_tokens":4294967295,"completion_tokens":0})"), {}, StopReason::EndTurn,
       {4294967295u, 0, 0, 0}, "r", "m"},
      // A 2xx body that is no reply is a JSON error, not a network one.
      {.name = "no model", .body = R"({"id":"a","choices":[]})", .error = "missing field `model`"},
      {.name = "content parts", .body = reply(R"({"message":{"content":[{"type":"text","text":"x"}]}})"),
       .error = "invalid type"},
      {.name = "arguments as an object",
       .body = reply(R"({"message":{"tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":{}}}]}})"),
       .error = "invalid type"},
      {.name = "call without id", .body = reply(call_without_id), .error = "missing field `id`"},
      {.name = "negative count", .body = reply("", R"({"prompt_tokens":-1,"completion_tokens":0})"), .error = "prompt_tokens"},
      {.name = "fractional count", .body = reply("", R"({"prompt_tokens":2.5,"completion_tokens":0})"),
       .error = "prompt_tokens"},
      {.name = "count over 32 bits", .body = reply("", R"({"prompt_tokens":4294967296,"completion_tokens":0})"),
       .error = "prompt_tokens"},
      {.name = "usage without completion tokens", .body = reply("", R"({"prompt_tokens":1})"),
       .error = "missing field `completion_tokens`"},
      {.name = "two ids", .body = R"({"id":"a","id":"b","model":"m","choices":[]})", .error = "duplicate field `id`"},
      {.name = "not JSON", .body = "Service starting", .error = "JSON error: expected value"},
  });

  // Recorded replies.
  struct Recorded {
    // A path under the recorded-traffic directory. When that file is absent, the loop skips the
    // recording.
    const char* file;
    std::vector<ContentBlock> content;  // empty: only the text's start is checked
    std::string text_start;
    // The stop reason is checked for every recording, whatever the other fields hold.
    StopReason stop;
    // Compared only when content is given. Otherwise the only check is that input tokens are
    // positive.
    Usage usage;
  };
  for (const Recorded& rec :
       {Recorded{"groq/vercel-ai/groq-tool-call.json",
                 {ContentBlock::tool_use("ax9fskhev", "weather", nlohmann::json::object())},
                 "",
                 StopReason::ToolUse,
                 {218, 15, 0, 0}},
        Recorded{"groq/vercel-ai/groq-text.json", {}, "", StopReason::EndTurn, {}},
        Recorded{"groq/openllmetry/test_chat_legacy.0.body.json", {}, "", StopReason::EndTurn, {}}}) {
    // An empty result means the recording is absent, and the next line skips it without failing.
    auto path = test::recorded_traffic(rec.file);
    if (!path) continue;
    SCOPED_TRACE(rec.file);
    // The recorded body is served as a 200 JSON reply, so the conversion alone decides the
    // outcome.
    server.reply("POST", kPath, FakeServer::Reply::json(200, *test::read_file(*path)));
    // The request is minimal because only the reply matters here, and nothing checks what was
    // sent.
    auto recorded = complete(*provider, CompletionRequest("m", {}));
    ASSERT_TRUE(recorded) << recorded.error().to_string();
    EXPECT_EQ(recorded->stop_reason, rec.stop);
    // For the tool-call recording the whole content and usage are compared, for example {218, 15,
    // 0, 0}.
    if (!rec.content.empty()) {
      EXPECT_EQ(recorded->content, rec.content);
      EXPECT_EQ(recorded->usage, rec.usage);
    } else {
      // Text recordings have no fixed wording, so only non-empty text and a positive prompt count
      // are required.
      EXPECT_FALSE(recorded->text_content().empty());
      EXPECT_GT(recorded->usage.input_tokens, 0u);
    }
  }
}

// Every non-2xx status gives "Server error (status): body" with the body copied verbatim. That
// includes 401, 429 and 404, whose JSON error types are not mapped to other kinds. An empty body
// leaves a trailing ": ", as in "Server error (400): ".
TEST(GroqProvider, EveryErrorReplyIsAServerErrorWithTheBody) {
  FakeServer server;
  HostSetting host(server);
  auto provider = make(ProviderConfig::with_key("k"));
  const std::string not_found =
      R"({"error":{"message":"The model `non-existent` does not exist","type":"invalid_request_error","code":"model_not_found"}})";
  std::vector<test::ErrorCase> cases;
  // Each (status, body) pair yields one expected message, built on the next line.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {401, R"({"error":{"message":"Invalid API Key","type":"invalid_request_error","code":"invalid_api_key"}})"},
           {429, R"({"error":{"message":"Rate limit reached","type":"tokens","code":"rate_limit_exceeded"}})"},
           {404, not_found},
           {400, ""},
           {503, "<html>Service Unavailable</html>"}}) {
    // For example, 503 with an HTML body is expected as "Server error (503): <html>Service
    // Unavailable</html>".
    cases.push_back({status, body, "Server error (" + std::to_string(status) + "): " + body});
  }
  test::expect_errors(server, *provider, kEndpoint, cases);

  // A service that cannot be reached: a network error naming the address without its secrets.
  const std::string dead = test::unreachable_base_url();
  ProviderConfig config;
  config.base_url = "http://user:pw@" + dead.substr(7) + "/v1/chat?token=secret";
  auto unreachable = make(config);
  auto r = complete(*unreachable, CompletionRequest("m", {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Network);
  // The reported address keeps the path /v1/chat but drops both the user info and the query.
  EXPECT_EQ(r.error().to_string(), "Network error: error sending request for url (" + dead + "/v1/chat)");
  // A streaming call to the same address fails as a whole before any item is produced, with the
  // same error as the plain call.
  auto s = io::block_on(unreachable->complete_stream(CompletionRequest("m", {})));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), r.error());
}

// ---- The event stream.

TEST(GroqStream, ItemsWhateverTheCuts) {
  // A stream as the service sends it, with what it may hold: an undecodable line, choices
  // without `delta`, parallel tool calls with and without `index`, usage under `x_groq` (not
  // read) and at the top, events after "[DONE]", a last line without its line feed.
  test::expect_stream_items([] { return OpenAIStreamParser(kGroqStreamDialect); }, {
      {"text, parallel tool calls, stop reasons, usage",
       ": keep-alive\n\n"
       "data: {not json\n\n"
       "data: {\"id\":\"c\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"\xE2\x82\xAC 5 \xF0\x9F\x98\x80\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"a\",\"type\":\"function\","
       "\"function\":{\"name\":\"f\",\"arguments\":\"{\\\"x\\\"\"}},{\"index\":1,\"id\":\"b\",\"function\":"
       "{\"name\":\"g\",\"arguments\":\"\"}}]}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\":1}\"}},"
       "{\"index\":1,\"function\":{\"arguments\":\"{}\"}}]}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"c\",\"function\":{\"name\":\"h\"}}]}}]}\n\n"
       "data: {\"choices\":[{\"finish_reason\":\"tool_calls\"},{\"delta\":null,\"finish_reason\":\"length\"}],"
       "\"x_groq\":{\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":8}}}\n\n"
       "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":18,\"completion_tokens\":73}}\n\n"
       "data: [DONE]\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}",
       {"MessageStart", "ContentBlockDelta 0 text:", "ContentBlockDelta 0 text:\xE2\x82\xAC 5 \xF0\x9F\x98\x80",
        "ContentBlockDelta 1 tool:a|f|{\"x\"", "ContentBlockDelta 2 tool:b|g|", "ContentBlockDelta 1 tool:~|~|:1}",
        "ContentBlockDelta 2 tool:~|~|{}", "ContentBlockDelta 1 tool:c|h|~", "MessageDelta stop:ToolUse",
        "MessageDelta stop:MaxTokens", "MessageDelta usage:18,73,0,0", "MessageStop", "ContentBlockDelta 0 text:late"}},
  });
}

// Runs streams through the real HTTP path rather than feeding the parser directly.
TEST(GroqStream, ThroughTheProvider) {
  FakeServer server;
  HostSetting host(server);
  auto provider = make(ProviderConfig::with_key("k"));
  // Case one shows that "stop" maps to EndTurn and that "[DONE]" ends the stream with MessageStop.
  // Case two shows an error payload ending the stream with one error item, so the later "b" delta
  // yields nothing.
  test::expect_streamed_replies(server, *provider, kEndpoint, {
      {"text and stop", "data: {\"choices\":[{\"delta\":{\"content\":\"\xC3\xA9t\xC3\xA9\"}}]}\n\n"
                        "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
                        "data: [DONE]\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:\xC3\xA9t\xC3\xA9", "MessageDelta stop:EndTurn", "MessageStop"}},
      {"an error payload inside the stream ends it with an error item",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
       "data: {\"error\":{\"message\":\"Tool call validation failed\",\"type\":\"invalid_request_error\"}}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:a", "error:Stream error: Tool call validation failed"}},
  });

  // A connection that breaks off mid-stream: one network error item.
  FakeServer::Reply broken = FakeServer::Reply::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"});
  // The server closes the connection after the one chunk, without a "[DONE]" line.
  broken.ending = FakeServer::Ending::Close;
  server.reply("POST", kPath, broken);
  // The stream opens, so the failure arrives as an item instead of failing the call.
  auto items = test::stream_items(*provider, CompletionRequest("m", {}));
  ASSERT_TRUE(items);
  // The three items are MessageStart, the "a" delta and the network error item.
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[1], "ContentBlockDelta 0 text:a");
  // The network error names the full request address, which is the server base plus kPath.
  EXPECT_EQ((*items)[2], "error:Network error: request or response body error for url (" + server.base_url() + kPath + ")");
}

// The time limit is what ends a stream whose server never finishes or closes. It produces an error
// item instead of waiting forever.
TEST(GroqStream, TheTimeLimitEndsAStreamThatNeverFinishes) {
  FakeServer server;
  HostSetting host(server);
  ProviderConfig config;
  // This limit is short, so the hanging stream below fails within the test's run.
  config.timeout = std::chrono::milliseconds(300);
  auto provider = make(config);
  FakeServer::Reply hanging = FakeServer::Reply::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"});
  // The server keeps the connection open after the chunk and sends nothing more.
  hanging.ending = FakeServer::Ending::Hang;
  server.reply("POST", kPath, hanging);
  auto items = test::stream_items(*provider, CompletionRequest("m", {}));
  ASSERT_TRUE(items) << items.error().to_string();
  // Three items again: MessageStart, the "a" delta and the time-limit error.
  ASSERT_EQ(items->size(), 3u);
  // Only the prefix is checked, because the text of the time-out error is not fixed here.
  EXPECT_TRUE(items->back().starts_with("error:Network error: ")) << items->back();
}

// Recorded streams of the service, in small pieces.
std::string frame_payload_lines(std::string_view payloads) {
  // Turns a text of bare JSON payloads, one per line, into event-stream framing. For example
  // "a\n\nb" becomes "data: a\n\ndata: b\n\ndata: [DONE]\n\n".
  std::string body;
  for (std::size_t at = 0; at < payloads.size();) {
    // find gives npos when no line feed remains, and min clamps that to the size, so a last line
    // without a line feed is still taken.
    std::size_t end = std::min(payloads.find('\n', at), payloads.size());
    // Empty lines, where end equals at, are skipped, so blank lines and a trailing line feed add
    // no empty "data:" event.
    if (end > at) body += "data: " + std::string(payloads.substr(at, end - at)) + "\n\n";
    // Steps past the line feed. On the last line, at goes past the size and the loop ends.
    at = end + 1;
  }
  // The done marker is always appended, so the replay ends with MessageStop.
  return body + "data: [DONE]\n\n";
}

TEST(GroqStream, RecordedStreams) {
  FakeServer server;
  HostSetting host(server);
  auto provider = make(ProviderConfig::with_key("k"));
  // Serves a body in 29-byte pieces and returns its items. On failure it records a test failure
  // and returns no items, so the comparisons that follow fail instead of reading an empty Result.
  auto replay = [&](const std::string& body) {
    server.reply("POST", kPath, FakeServer::Reply::streamed(test::pieces_of(body, 29)));
    auto items = test::stream_items(*provider, CompletionRequest("m", {}));
    EXPECT_TRUE(items) << items.error().to_string();
    return items ? *items : Items{};
  };

  // The tool call gets block index 1 because call index 0 maps to block 0 + 1, as in the stream
  // test where text holds block 0.
  if (auto path = test::recorded_traffic("groq/vercel-ai/groq-tool-call.chunks.txt")) {
    EXPECT_EQ(replay(frame_payload_lines(*test::read_file(*path))),
              (Items{"MessageStart", "ContentBlockDelta 1 tool:tk85n1k4m|weather|{}", "MessageDelta stop:ToolUse",
                     "MessageDelta usage:210,15,0,0", "MessageStop"}));
  }
  // The first exchange of the cassette is replayed. Its response body is already framed as an
  // event stream.
  if (auto path = test::recorded_traffic("groq/openllmetry/test_chat_streaming_legacy.yaml")) {
    Items items = replay(test::read_cassette(*test::read_file(*path)).at(0).response_body);
    // At least four items guarantee that items.size() - 2 is a valid index and that the first and
    // last items differ.
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(items.front(), "MessageStart");
    EXPECT_EQ(items[items.size() - 2], "MessageDelta stop:EndTurn");  // its usage sits under x_groq only
    EXPECT_EQ(items.back(), "MessageStop");
  }
  // A recorded service-side validation failure must end the stream with an error item.
  if (auto path = test::recorded_traffic("groq/pydantic-ai/test_tool_use_failed_error_streaming.yaml")) {
    Items items = replay(test::read_cassette(*test::read_file(*path)).at(0).response_body);
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(items.back().starts_with("error:Stream error: Tool call validation failed")) << items.back();
  }
}

// ---- Identity and registration.

TEST(GroqProvider, IdentityAndRegistration) {
  // No HostSetting is alive here, so the provider keeps the default service host checked below.
  auto provider = make({});
  EXPECT_EQ(provider->name(), "groq");
  EXPECT_EQ(provider->default_model(), std::nullopt);
  EXPECT_EQ(provider->supported_models(), std::nullopt);
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
  EXPECT_FALSE(provider->supports_batch());
  // Token counting is refused with an error naming the provider, and no request is made.
  auto count = io::block_on(provider->count_tokens(TokenCountRequest("m", {})));
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().to_string(), "Token counting not supported by groq provider");
  EXPECT_EQ(provider->api_url(), "https://api.groq.com/openai/v1/chat/completions");

  // The first provider registered on a builder becomes its default, and this adapter adds no
  // embedding entry.
  auto built = ClientBuilder().with_groq("gsk");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->maps().chat.at("groq")->name(), "groq");
  EXPECT_EQ(built->default_provider(), "groq");
  EXPECT_TRUE(built->maps().embedding.empty());
  // The builder passes on the adapter's key validation as an error Result.
  auto bad = ClientBuilder().with_groq("k\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");

  // From the environment: registered with or without the key; a key that cannot be sent skips it.
  FakeServer server;
  // The providers built from the environment below send to the fake server.
  HostSetting host(server);
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));
  struct Case {
    std::optional<std::string> key;
    bool registered;
    std::string authorization;  // "-": no header
  };
  // Three cases: no key registers the provider with no Authorization header, a valid key sends it
  // as a bearer token, and a key with a line feed leaves the provider out silently.
  for (const Case& c : {Case{std::nullopt, true, "-"}, Case{"gsk-env", true, "Bearer gsk-env"}, Case{"k\n", false, ""}}) {
    SCOPED_TRACE(c.authorization);
    if (c.key) {
      ASSERT_TRUE(io::env_set("GROQ_API_KEY", *c.key));
    } else {
      io::env_unset("GROQ_API_KEY");
    }
    // The key is read during this call, so unsetting it right after does not affect the provider,
    // which still sends "Bearer gsk-env".
    ClientBuilder from_env = ClientBuilder().with_groq_from_env();
    io::env_unset("GROQ_API_KEY");
    // with_groq_from_env returns the builder itself rather than a Result, so an unusable key shows
    // only as a missing entry.
    ASSERT_EQ(from_env.maps().chat.contains("groq"), c.registered);
    if (!c.registered) continue;
    ASSERT_TRUE(complete(*from_env.maps().chat.at("groq"), CompletionRequest("m", {})));
    const FakeServer::Request sent = server.requests().back();
    // "-" stands for the header being absent, so all three cases compare as strings.
    EXPECT_EQ(sent.has_header("Authorization") ? sent.header("Authorization") : "-", c.authorization);
  }
}

}  // namespace
}  // namespace ombrix
