// The Hugging Face adapter: the per-model URL (segments percent-encoded, path tricks refused),
// exact requests (a whole reply asked for by `complete` whatever the request's stream flag),
// replies with tool calls, the status error table, the event stream cut at every position,
// recorded traffic and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/plain/huggingface.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/cassette.hpp"
#include "support/chunk_text.hpp"
#include "support/fake_server.hpp"
#include "support/pieces.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;
using Items = std::vector<std::string>;

// The default model, whose slash splits it into two path segments.
constexpr const char* kModel = "meta-llama/Llama-3.2-3B-Instruct";
// The request path for `kModel`: its segments between `/models/` and the chat suffix.
constexpr const char* kPath = "/models/meta-llama/Llama-3.2-3B-Instruct/v1/chat/completions";
// A plain whole reply; `ConvertsReplies` expects text "hi" and usage {3, 2, 0, 0}.
constexpr const char* kReply =
    R"({"id":"hf-1","model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"hi"},)"
    R"("finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})";

// The adapter aimed at the fake through the service-host setting.
std::shared_ptr<HuggingFaceProvider> make(const FakeServer& server, std::optional<std::string> key = "hf-key") {
  // The service host comes only from this variable, read during `create`, so it is set just around
  // creation and unset at once. `EXPECT` is used instead of `ASSERT` because gtest's `ASSERT`
  // macros need a void function; on failure the result is null.
  EXPECT_TRUE(io::env_set("OMBRIX_HUGGINGFACE_BASE_URL", server.base_url()));
  ProviderConfig config;
  config.api_key = std::move(key);
  auto built = HuggingFaceProvider::create(std::move(config));
  io::env_unset("OMBRIX_HUGGINGFACE_BASE_URL");
  EXPECT_TRUE(built) << built.error().to_string();
  return built ? *built : nullptr;
}

// Runs the adapter's asynchronous `complete` to its end on the calling thread.
Result<CompletionResponse> complete(Provider& provider, CompletionRequest request) {
  return io::block_on(provider.complete(std::move(request)));
}

// Feeds all pieces to a fresh parser with the given line cap and collects the items it gives.
Items parse(const std::vector<std::string_view>& pieces, std::size_t cap = io::LineReader::default_max_line_bytes) {
  HuggingFaceStreamParser parser({}, cap);
  Items items = test::parsed_items(parser, pieces);
  // After the last piece the parser must report the stream ended, with or without `[DONE]`.
  EXPECT_TRUE(parser.ended());
  return items;
}

TEST(HuggingFaceProvider, IdentityAndAddress) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "huggingface");
  EXPECT_EQ(provider->default_model(), kModel);
  EXPECT_EQ(provider->supported_models(), std::nullopt);
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
  EXPECT_FALSE(provider->supports_batch());

  // The base URL setting is ignored here; the model base stays the default host's.
  ProviderConfig moved;
  moved.base_url = "http://elsewhere.example";  // not used by this service
  auto defaults = HuggingFaceProvider::create(moved);
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->model_base(), "https://router.huggingface.co/hf-inference/models");

  // The model's "/" separate path segments; everything else is encoded; tricks are refused.
  struct Case {
    std::string model;
    std::string url;  // "" when refused
  };
  // "/" keeps segments apart, and every other reserved character is percent-encoded: space, "?",
  // "=" and "#". A dot inside a segment is kept. A segment that is ".", "..", empty (leading,
  // trailing or double slash) or a wholly empty model is refused.
  const std::vector<Case> cases = {
      {kModel, server.base_url() + kPath},
      {"org/a b?x=1#f", server.base_url() + "/models/org/a%20b%3Fx%3D1%23f/v1/chat/completions"},
      {"tgi", server.base_url() + "/models/tgi/v1/chat/completions"},
      {"org/v1.0", server.base_url() + "/models/org/v1.0/v1/chat/completions"},
      {"../../admin", ""},
      {"org/./m", ""},
      {"org//m", ""},
      {"/m", ""},
      {"m/", ""},
      {"", ""},
      {"org/..", ""},
  };
  // A refused model fails with `InvalidRequest` on both `complete` and `complete_stream`.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    auto url = provider->chat_url(c.model);
    if (c.url.empty()) {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error().to_string(), "Invalid request: Invalid model for a URL path: '" + c.model + "'");
      auto r = complete(*provider, CompletionRequest(c.model, {}));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), Error::InvalidRequest);
      auto s = io::block_on(provider->complete_stream(CompletionRequest(c.model, {})));
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().kind(), Error::InvalidRequest);
    } else {
      ASSERT_TRUE(url);
      EXPECT_EQ(*url, c.url);
    }
  }
  // Refusal happens before sending: no request reached the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HuggingFaceProvider, SendsTheExactRequest) {
  FakeServer server;
  // This one registered reply answers every case below.
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));
  auto provider = make(server);
  ToolDefinition lookup{"lookup", "Find a word", {{"type", "object"}}};
  auto user = [](std::string text) { return std::vector<Message>{Message::user(std::move(text))}; };
  struct Case {
    const char* name;
    CompletionRequest request;
    std::string body;
  };
  // Unlike the DeepSeek adapter, an empty system prompt is still sent first, and empty tool and
  // stop lists are sent as `[]`. Texts are joined with a line feed, and tools become function
  // definitions. Thinking, JSON output and the prediction are not sent, and `complete` always asks
  // for a whole reply.
  std::vector<Case> cases = {
      {"the least request", CompletionRequest(kModel, user("Hi")),
       R"({"model":"meta-llama/Llama-3.2-3B-Instruct","messages":[{"role":"user","content":"Hi"}],"stream":false})"},
      {"a streaming request still asks complete for a whole reply",
       CompletionRequest(kModel, user("Hi")).with_streaming().with_max_tokens(7).with_temperature(0.7f).with_top_p(0.9f),
       R"({"model":"meta-llama/Llama-3.2-3B-Instruct","messages":[{"role":"user","content":"Hi"}],"max_tokens":7,)"
       R"("temperature":0.7,"top_p":0.9,"stream":false})"},
      {"system prompt first, then a System message; empty lists are sent",
       CompletionRequest(kModel, {Message{Role::System, {ContentBlock::text("late")}}, Message::user("Hi")})
           .with_system("")
           .with_tools({})
           .with_stop_sequences({}),
       R"({"model":"meta-llama/Llama-3.2-3B-Instruct","messages":[{"role":"system","content":""},)"
       R"({"role":"system","content":"late"},{"role":"user","content":"Hi"}],"stream":false,"tools":[],"stop":[]})"},
      {"texts joined with a line feed, other blocks dropped; tools and stops; other settings not sent",
       CompletionRequest(kModel,
                         {Message::user_with_content({ContentBlock::text("a"), ContentBlock::image_url("https://x/c.png"),
                                                      ContentBlock::text("b")}),
                          Message::assistant_with_content({ContentBlock::tool_use("t1", "lookup", {{"w", "cat"}})}),
                          Message::tool_results({ContentBlock::tool_result("t1", "feline", false)})})
           .with_tools({lookup})
           .with_stop_sequences({"END"})
           .with_thinking(2000)
           .with_json_output()
           .with_prediction("p"),
       R"({"model":"meta-llama/Llama-3.2-3B-Instruct","messages":[{"role":"user","content":"a\nb"},)"
       R"({"role":"assistant","content":""},{"role":"user","content":""}],"stream":false,"tools":[{"type":"function",)"
       R"("function":{"name":"lookup","description":"Find a word","parameters":{"type":"object"}}}],"stop":["END"]})"},
  };
  std::size_t sent = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = complete(*provider, std::move(c.request));
    ASSERT_TRUE(r) << r.error().to_string();
    auto requests = server.requests();
    // Exactly one new request per case.
    ASSERT_EQ(requests.size(), ++sent);
    const FakeServer::Request& request = requests.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kPath);
    EXPECT_EQ(request.header("Authorization"), "Bearer hf-key");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // A whole-reply call must not ask for an event stream.
    EXPECT_FALSE(request.has_header("Accept") && request.header("Accept") == "text/event-stream");
    EXPECT_EQ(request.body, c.body);
  }

  // The streamed call is what sets `stream` to true, with the same message shape.
  server.reply("POST", kPath, FakeServer::Reply::streamed({"data: [DONE]\n\n"}));
  ASSERT_TRUE(test::stream_items(*provider, CompletionRequest(kModel, user("Hi"))));
  EXPECT_EQ(server.requests().back().body,
            R"({"model":"meta-llama/Llama-3.2-3B-Instruct","messages":[{"role":"user","content":"Hi"}],"stream":true})");

  // Keys: none, empty, refused bytes.
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));
  // No key: no `Authorization` header at all.
  ASSERT_TRUE(complete(*make(server, std::nullopt), CompletionRequest(kModel, {})));
  EXPECT_FALSE(server.requests().back().has_header("Authorization"));
  // An empty key still sends a bearer header; only its prefix is checked.
  ASSERT_TRUE(complete(*make(server, ""), CompletionRequest(kModel, {})));
  EXPECT_TRUE(server.requests().back().header("Authorization").starts_with("Bearer"));
  ProviderConfig bad;
  // A line feed in the key is refused during `create`.
  bad.api_key = "k\ny";
  auto refused = HuggingFaceProvider::create(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Provider configuration error: Invalid API key format");
  // A tab is accepted.
  bad.api_key = "k\tz";
  bad.custom_headers = {{"bad name", "x"}};  // extra headers are not used, not even checked
  EXPECT_TRUE(HuggingFaceProvider::create(bad));
}

TEST(HuggingFaceProvider, ConvertsReplies) {
  FakeServer server;
  auto provider = make(server);
  auto reply = [](std::string message, std::string rest = "") {
    return R"({"id":"i","model":"m","choices":[{"message":)" + message + "}]" + rest + "}";
  };
  struct Case {
    const char* name;
    std::string body;
    std::vector<ContentBlock> content;
    StopReason stop;
    Usage usage;
  };
  // Tool calls become `tool_use` blocks with parsed arguments; arguments that do not parse become
  // an empty object, while "[1]" stays an array. A tool call without `type` still counts. An empty
  // text is dropped. "tool_calls" maps to `ToolUse` and "length" to `MaxTokens`, and any other or
  // missing reason ends the turn, even with tool calls present. No usage gives zeros.
  const std::vector<Case> cases = {
      {"text and usage", kReply, {ContentBlock::text("hi")}, StopReason::EndTurn, {3, 2, 0, 0}},
      {"an empty text is left out; tool calls with their arguments",
       reply(R"({"content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}},)"
             R"({"id":"c2","function":{"name":"g","arguments":"not json"}}]},"finish_reason":"tool_calls")"),
       {ContentBlock::tool_use("c1", "f", {{"a", 1}}), ContentBlock::tool_use("c2", "g", nlohmann::json::object())},
       StopReason::ToolUse, {}},
      {"length", reply(R"({"content":"x"},"finish_reason":"length")"), {ContentBlock::text("x")}, StopReason::MaxTokens, {}},
      {"content filter and other reasons end the turn",
       reply(R"({"content":"x"},"finish_reason":"content_filter")"), {ContentBlock::text("x")}, StopReason::EndTurn, {}},
      {"tool calls without their reason", reply(R"({"tool_calls":[{"id":"c","function":{"name":"f","arguments":"[1]"}}]})"),
       {ContentBlock::tool_use("c", "f", nlohmann::json::array({1}))}, StopReason::EndTurn, {}},
      {"no choice", R"({"id":"i","model":"m","choices":[]})", {}, StopReason::EndTurn, {}},
      {"the array form", R"(["i","m",[],null])", {}, StopReason::EndTurn, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("POST", kPath, FakeServer::Reply::json(200, c.body));
    auto r = complete(*provider, CompletionRequest(kModel, {}));
    ASSERT_TRUE(r) << r.error().to_string();
    // Only `kReply` has its own id; the helper's bodies use "i".
    EXPECT_EQ(r->id, c.body == kReply ? "hf-1" : "i");
    EXPECT_EQ(r->model, "m");
    EXPECT_EQ(r->content, c.content);
    EXPECT_EQ(r->stop_reason, c.stop);
    EXPECT_EQ(r->usage, c.usage);
  }

  // A missing id is a fresh UUID; a missing model is "".
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"choices":[]})"));
  auto bare = complete(*provider, CompletionRequest(kModel, {}));
  ASSERT_TRUE(bare);
  // 36 characters is the hyphenated UUID text: 32 hex digits and 4 hyphens.
  EXPECT_EQ(bare->id.size(), 36u);
  EXPECT_EQ(bare->model, "");

  // A 2xx body that is no reply: a JSON error naming the problem, then the body.
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {"Model is loading", "expected value"},
      {R"({"id":"i"})", "choices"},
      {R"({"choices":[],"usage":{"prompt_tokens":1}})", "completion_tokens"},
      {R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"f"}}]}}]})", "arguments"},
      {R"({"id":1,"choices":[]})", "`id`"},
  };
  // Each body is served as plain text with status 200 and still read as JSON, so each fails with
  // `Error::Json`. The message names the problem, such as a missing `arguments` or a numeric `id`,
  // and ends with " - " and the body.
  for (const auto& [body, named] : unreadable) {
    SCOPED_TRACE(body);
    server.reply("POST", kPath, FakeServer::Reply::text(200, body));
    auto bad = complete(*provider, CompletionRequest(kModel, {}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), Error::Json);
    EXPECT_TRUE(bad.error().message().starts_with("Failed to parse response: ")) << bad.error().message();
    EXPECT_TRUE(bad.error().message().ends_with(" - " + body)) << bad.error().message();
    EXPECT_NE(bad.error().message().find(named), std::string::npos) << bad.error().message();
  }
}

TEST(HuggingFaceProvider, ErrorTable) {
  FakeServer server;
  auto provider = make(server);
  // This service's error record: `error` is a string, with `error_type` beside it.
  const std::string named = R"({"error":"m","error_type":"t"})";
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // The status mapping matches DeepSeek's. An `error` object instead of a string is no record, so
  // even a 401 becomes a server error with the status line and the raw body.
  const std::vector<Case> cases = {
      {401, named, "Authentication error: m"},
      {403, named, "Authentication error: m"},
      {404, named, "Model not found: m"},
      {429, named, "Rate limit exceeded: m. Retry after: None"},
      {503, named, "Server error (503): m"},
      {400, named, "m"},
      {402, named, "m"},
      {422, named, "m"},
      {502, "<html>Bad Gateway</html>", "Server error (502): HTTP 502 Bad Gateway: <html>Bad Gateway</html>"},
      {401, R"({"error":{"message":"m"}})", R"(Server error (401): HTTP 401 Unauthorized: {"error":{"message":"m"}})"},
      {599, "x", "Server error (599): HTTP 599 <unknown status code>: x"},
  };
  // Every reply carries `Retry-After: 7`, yet `retry_after` stays empty and the 429 text says
  // "None".
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    FakeServer::Reply reply = FakeServer::Reply::json(c.status, c.body);
    reply.headers.emplace_back("Retry-After", "7");
    server.reply("POST", kPath, reply);
    auto r = complete(*provider, CompletionRequest(kModel, {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(r.error().retry_after(), std::nullopt);
    // The streamed call fails with the same error before giving any item.
    auto s = io::block_on(provider->complete_stream(CompletionRequest(kModel, {})));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(), c.error);
  }
}

// The event stream, cut at every position: the same items.
TEST(HuggingFaceStream, EveryCutGivesTheSameItems) {
  // Keep-alive lines, an empty content and a lone finish reason give nothing; lower-case `[done]`
  // and `[DONE]` after two spaces are not the end marker and are skipped. The `other` event name
  // changes nothing. One chunk gives its text, then one item per tool call: a call with an id but
  // no `function` gives none, and an empty `function` shows `~` for each field. Partial arguments
  // are kept raw, the second choice is ignored, and the real `[DONE]` ends the stream, so "after"
  // never appears.
  const std::string body =
      ": keep-alive\n\n"
      "data:{\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\xE2\x82\xAC\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\r\n\r\n"
      "data: {\"choices\":[{\"finish_reason\":\"stop\"}]}\n\n"
      "data: {\"choices\":[]}\n\n"
      "data: {}\n\n"
      "data: not json\n\n"
      "data: [done]\n\n"
      "data:  [DONE]\n\n"
      "event: other\ndata: {\"choices\":[{\"delta\":{\"content\":\"a\",\"tool_calls\":[{\"id\":\"c1\",\"function\":"
      "{\"name\":\"f\",\"arguments\":\"{\\\"x\\\"\"}},{\"id\":\"no-function\"},{\"function\":{}}]}},"
      "{\"delta\":{\"content\":\"second choice\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n"
      "data: [DONE]\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n\n";
  const Items expected = {"ContentBlockDelta 0 text:\xE2\x82\xAC", "ContentBlockDelta 1 text:a",
                          "ContentBlockDelta 2 tool:c1|f|{\"x\"",  "ContentBlockDelta 3 tool:~|~|~",
                          "ContentBlockDelta 4 text:b",            "MessageStop"};
  // Every cut position must give the same items.
  for (const test::Cut& cut : test::every_cut(body)) {
    SCOPED_TRACE(cut.name);
    ASSERT_EQ(parse(cut.pieces), expected);
  }
  // Twenty seeded random cuts into several pieces, each repeatable by its seed.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    test::Cut cut = test::random_cut(body, seed);
    SCOPED_TRACE(cut.name);
    ASSERT_EQ(parse(cut.pieces), expected);
  }
}

TEST(HuggingFaceStream, EndsAndFailures) {
  const std::string a = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n";
  struct Case {
    const char* name;
    std::string body;
    Items items;
  };
  // Without `[DONE]` no `MessageStop` comes. A last event lacking its blank line is still read.
  // With a 64-byte cap, an 86-byte line ends the stream with an error, and the trailing `a` never
  // appears.
  const std::vector<Case> cases = {
      {"no [DONE]: no closing chunk", a, {"ContentBlockDelta 0 text:a"}},
      {"a last event without its blank line is still read", "data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}",
       {"ContentBlockDelta 0 text:z"}},
      {"a line over the cap", a + "data: " + std::string(80, 'x') + "\n\n" + a,
       {"ContentBlockDelta 0 text:a", "error:Stream error: line exceeds 64 bytes"}},
      {"invalid UTF-8 is replaced", "data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\"}}]}\n\n",
       {"ContentBlockDelta 0 text:a\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse({c.body}, 64), c.items);
  }
  // `fail` after a complete event: the event's item comes first, then one error item, in which the
  // URL loses its query "?key=s". The parser ends after that.
  HuggingFaceStreamParser parser;
  parser.feed(a);
  parser.fail(Error::network("request or response body error", "http://h/p?key=s"));
  Items items;
  while (auto item = parser.pop()) items.push_back(test::item_text(*item));
  EXPECT_EQ(items, (Items{"ContentBlockDelta 0 text:a",
                          "error:Stream error: Stream error: Transport error: request or response body error for url (http://h/p)"}));
  EXPECT_TRUE(parser.ended());
}

TEST(HuggingFaceStream, OverTheNetwork) {
  FakeServer server;
  auto provider = make(server);
  const std::string body =
      "data: {\"choices\":[{\"delta\":{\"content\":\"\xF0\x9F\x90\x8B whale\"}}]}\n\n"
      "data: [DONE]\n\n";
  // Piece sizes of 1, 7 and the whole body; one-byte pieces split the four-byte character across
  // reads.
  for (std::size_t size : {std::size_t{1}, std::size_t{7}, body.size()}) {
    SCOPED_TRACE(size);
    server.reply("POST", kPath, FakeServer::Reply::streamed(test::pieces_of(body, size)));
    auto items = test::stream_items(*provider, CompletionRequest(kModel, {}));
    ASSERT_TRUE(items) << items.error().to_string();
    EXPECT_EQ(*items, (Items{"ContentBlockDelta 0 text:\xF0\x9F\x90\x8B whale", "MessageStop"}));
  }

  // "[DONE]" ends the stream even when the connection stays open.
  FakeServer::Reply open = FakeServer::Reply::streamed({"data: [DONE]\n\n"});
  // `Hang` keeps the connection open after the body, so `stream_items` returns only because
  // `[DONE]` ends the stream.
  open.ending = FakeServer::Ending::Hang;
  server.reply("POST", kPath, open);
  auto items = test::stream_items(*provider, CompletionRequest(kModel, {}));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, Items{"MessageStop"});

  // A connection cut mid-body ends with one stream item naming the address.
  FakeServer::Reply cut = FakeServer::Reply::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"});
  // The connection closes after one event; the text item arrives, then the error naming the
  // model's URL.
  cut.ending = FakeServer::Ending::Close;
  server.reply("POST", kPath, cut);
  items = test::stream_items(*provider, CompletionRequest(kModel, {}));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (Items{"ContentBlockDelta 0 text:a",
                           "error:Stream error: Stream error: Transport error: request or response body error for url (" +
                               server.url(kPath) + ")"}));
}

// The service's recorded exchanges, replayed: whole replies, streams and refusals.
TEST(HuggingFaceProvider, ReplaysRecordedTraffic) {
  // One tape file holding many recorded exchanges; the test skips when it is absent.
  auto path = test::recorded_traffic("huggingface/huggingface.js/tapes.huggingface.json");
  if (!path) GTEST_SKIP() << "recorded traffic absent";
  FakeServer server;
  auto provider = make(server);
  const auto tapes = nlohmann::json::parse(*test::read_file(*path));
  std::size_t replies = 0, streams = 0, refusals = 0;
  // Tapes are keyed by a hash, used here only to name a failing case.
  for (const auto& [hash, tape] : tapes.items()) {
    const std::string url = tape["url"];
    const std::string marker = "/models/";
    // Only chat-completion exchanges are replayed.
    if (!url.ends_with("/v1/chat/completions")) continue;
    SCOPED_TRACE(hash);
    // The model is the text between "/models/" and the suffix: a URL ending in
    // "/models/org/m/v1/chat/completions" gives "org/m".
    const std::string model = url.substr(url.find(marker) + marker.size(),
                                         url.size() - url.find(marker) - marker.size() - std::string("/v1/chat/completions").size());
    const std::string path_of_model = "/models/" + model + "/v1/chat/completions";
    const int status = tape["response"]["status"];
    const std::string body = tape["response"]["body"];
    // Refusals are served as plain text; a JSON body must map to `Other`, and any other body to
    // `Server`.
    if (status != 200) {
      server.reply("POST", path_of_model, FakeServer::Reply::text(status, body));
      auto r = complete(*provider, CompletionRequest(model, {}));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), body.starts_with("{") ? Error::Other : Error::Server) << r.error().to_string();
      ++refusals;
    } else if (body.starts_with("data:")) {
      std::string text;
      for (std::size_t at = 0; (at = body.find("data:", at)) != std::string::npos;) {
        std::size_t end = body.find('\n', at);
        auto event = nlohmann::json::parse(body.substr(at + 5, end - at - 5), nullptr, false);
        // When no line feed is left, `end` is `npos`; the substring then takes the rest, and
        // searching from `npos` ends the loop.
        at = end;
        if (!event.is_discarded() && event["choices"][0]["delta"]["content"].is_string()) {
          text += event["choices"][0]["delta"]["content"].get<std::string>();
        }
      }
      // 61-byte pieces, so events fall across reads.
      server.reply("POST", path_of_model, FakeServer::Reply::streamed(test::pieces_of(body, 61)));
      auto items = test::stream_items(*provider, CompletionRequest(model, {}));
      ASSERT_TRUE(items) << items.error().to_string();
      std::string got;
      // Items must be text deltas numbered from 0 in order, with `MessageStop` allowed only as the
      // last item.
      for (std::size_t i = 0; i < items->size(); ++i) {
        const std::string& item = (*items)[i];
        if (item == "MessageStop") {
          EXPECT_EQ(i + 1, items->size());
          continue;
        }
        const std::string prefix = "ContentBlockDelta " + std::to_string(i) + " text:";
        ASSERT_TRUE(item.starts_with(prefix)) << item;
        got += item.substr(prefix.size());
      }
      EXPECT_FALSE(got.empty());
      EXPECT_EQ(got, text);
      ++streams;
    } else {
      server.reply("POST", path_of_model, FakeServer::Reply::json(200, body));
      auto r = complete(*provider, CompletionRequest(model, {}));
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_FALSE(r->text_content().empty());
      EXPECT_GT(r->usage.input_tokens, 0u);
      EXPECT_EQ(r->id, "");  // the service sends an empty id, kept as it is
      ++replies;
    }
  }
  // Each kind of exchange must occur at least once, or the tape file is not what this test
  // expects.
  EXPECT_GT(replies, 0u);
  EXPECT_GT(streams, 0u);
  EXPECT_GT(refusals, 0u);
}

TEST(HuggingFaceRegistration, WithKeyAndFromTheEnvironment) {
  // Registering with a key makes "huggingface" the default provider, with a config of exactly that
  // key.
  auto built = ClientBuilder().with_huggingface("k");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->default_provider(), "huggingface");
  auto* provider = dynamic_cast<HuggingFaceProvider*>(built->maps().chat.at("huggingface").get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->config(), ProviderConfig::with_key("k"));
  // The builder passes on the adapter's key refusal unchanged.
  auto bad = ClientBuilder().with_huggingface("k\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");

  struct Case {
    const char* name;
    std::optional<std::string> primary;
    std::optional<std::string> token;
    bool registered;
    std::optional<std::string> key;
  };
  // `HUGGINGFACE_API_KEY` wins whenever it is set, even when empty. `HF_TOKEN` is read only when
  // the first is unset or not UTF-8. A refused first key registers nothing, even with a usable
  // `HF_TOKEN`, and `from_env` fails too.
  const std::vector<Case> cases = {
      {"HUGGINGFACE_API_KEY first", "a", "b", true, "a"},
      {"an empty HUGGINGFACE_API_KEY still wins", "", "b", true, ""},
      {"HF_TOKEN when the first is unset", std::nullopt, "b", true, "b"},
      {"not UTF-8 counts as unset", "\xff", "b", true, "b"},
      {"neither: registered without a key", std::nullopt, std::nullopt, true, std::nullopt},
      {"a key the adapter refuses: skipped", "bad\x01", "b", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are cleared first so no earlier case's values leak in.
    io::env_unset("HUGGINGFACE_API_KEY");
    io::env_unset("HF_TOKEN");
    if (c.primary) {
      ASSERT_TRUE(io::env_set("HUGGINGFACE_API_KEY", *c.primary));
    }
    if (c.token) {
      ASSERT_TRUE(io::env_set("HF_TOKEN", *c.token));
    }
    // Both paths read the environment now; the variables are unset right after, so later tests do
    // not see them.
    ClientBuilder builder = ClientBuilder().with_huggingface_from_env();
    auto direct = HuggingFaceProvider::from_env();
    io::env_unset("HUGGINGFACE_API_KEY");
    io::env_unset("HF_TOKEN");
    // Registration and direct creation must agree case by case.
    ASSERT_EQ(builder.maps().chat.contains("huggingface"), c.registered);
    ASSERT_EQ(direct.has_value(), c.registered);
    if (!c.registered) continue;
    EXPECT_EQ((*direct)->config().api_key, c.key);
    auto* from_env = dynamic_cast<HuggingFaceProvider*>(builder.maps().chat.at("huggingface").get());
    ASSERT_NE(from_env, nullptr);
    EXPECT_EQ(from_env->config().api_key, c.key);
  }
}

}  // namespace
}  // namespace ombrix
