// The Gemini API adapter: exact request bodies and URLs against a loopback server, replies and
// their stop reasons, the error table, the streamed JSON array cut at every position, recorded
// traffic and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/google/gemini.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;
using Items = std::vector<std::string>;

// Model name and action follow "models/", joined by a colon, under the /v1beta base the helper
// sets.
constexpr const char* kGenerate = "/v1beta/models/gemini-1.5-pro:generateContent";
constexpr const char* kStream = "/v1beta/models/gemini-1.5-pro:streamGenerateContent";
// A single candidate that stops normally, with prompt and output counts; used wherever a case only
// needs a valid reply.
constexpr const char* kReply =
    R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Hi"}]},"finishReason":"STOP"}],)"
    R"("usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":2}})";

// The key travels as a query parameter, so the default key appears as key=g-key on every request.
std::shared_ptr<GoogleProvider> make(const FakeServer& server, std::optional<std::string> key = "g-key") {
  ProviderConfig config;
  config.api_key = std::move(key);
  config.base_url = server.url("/v1beta");
  auto built = GoogleProvider::create(std::move(config));
  EXPECT_TRUE(built) << built.error().to_string();
  return built ? *built : nullptr;
}

CompletionRequest ask(std::string text) { return CompletionRequest("gemini-1.5-pro", {Message::user(std::move(text))}); }

// Feeds the pieces to a stream parser whose hooks point at a service named "gemini"; the service
// is static, so that pointer outlives the parser.
Items parse(const std::vector<std::string_view>& pieces) {
  static constexpr GeminiService kService{"gemini"};
  GeminiStreamParser parser{GeminiStreamHooks(&kService)};
  return test::parsed_items(parser, pieces);
}

// The items with each tool block's fresh id (36 characters) shown as "<id>".
Items parse_without_ids(const std::vector<std::string_view>& pieces) {
  Items items = parse(pieces);
  for (std::string& item : items) {
    // Start items print the id right after " tool:", six characters past the match; delta items
    // print "~" there for no id and are left alone.
    if (auto at = item.find(" tool:"); at != std::string::npos && item[at + 6] != '~') {
      // Checks that 36 characters follow the marker before they are replaced.
      EXPECT_EQ(item.substr(at + 6, 36).size(), 36u);
      item.replace(at + 6, 36, "<id>");
    }
  }
  return items;
}

TEST(GeminiProvider, IdentityAndCapabilities) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "google");
  EXPECT_EQ(provider->default_model(), "gemini-1.5-flash");
  // Eight known models, with gemini-1.5-flash as the default.
  EXPECT_EQ(provider->supported_models()->size(), 8u);
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_TRUE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
}

// In the mixed case, inline images become inlineData and image URLs fileData, an assistant turn
// holding only thinking vanishes, tool calls become functionCall parts with their arguments as
// given, even a bare string, and tool results return as a user turn of functionResponse parts
// named after the call with the same id; a result whose id matches no call uses the id as its
// name.
TEST(GeminiProvider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make(server);
  // Its parameters schema goes out unchanged as "parameters".
  ToolDefinition lookup{"lookup", "Find a word", {{"type", "object"}}};
  // Requests carry the JSON content type, no Authorization header, and the key as the only query.
  const test::Endpoint endpoint{kGenerate, {{"content-type", "application/json"}, {"authorization", std::nullopt}}, "key=g-key"};
  // generationConfig is always sent, empty when no option is set. A system message keeps its place
  // as a user turn, whereas with_system goes to systemInstruction. Empty stop sequences and an
  // empty tool list are still sent, a JSON schema sets both the MIME type and the schema, a schema
  // format without a schema sets only the MIME type, and thinking settings are left out.
  test::expect_requests(server, *provider, endpoint, kReply, {
      {"one user turn, no options", ask("Hi"), R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],"generationConfig":{}})"},
      {"a system message stays a user turn in its place",
       CompletionRequest("gemini-1.5-pro", {Message::system("Be brief"), Message::user("Hi")}),
       R"({"contents":[{"role":"user","parts":[{"text":"Be brief"}]},{"role":"user","parts":[{"text":"Hi"}]}],"generationConfig":{}})"},
      {"every option; thinking settings not sent",
       ask("Hi").with_system("Sys")
           .with_temperature(0.7f)
           .with_top_p(0.9f)
           .with_max_tokens(50)
           .with_stop_sequences({})
           .with_json_schema("answer", {{"type", "string"}})
           .with_tools({})
           .with_thinking(2048),
       R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],"generationConfig":{"temperature":0.7,"topP":0.9,)"
       R"("maxOutputTokens":50,"stopSequences":[],"responseMimeType":"application/json","responseSchema":{"type":"string"}},)"
       R"("systemInstruction":{"parts":[{"text":"Sys"}]},"tools":[{"functionDeclarations":[]}]})"},
      {"a schema format without its schema, a tool list",
       ask("Hi").with_response_format({OutputFormatType::JsonSchema, std::nullopt}).with_tools({lookup}),
       R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],"generationConfig":{"responseMimeType":"application/json"},)"
       R"("tools":[{"functionDeclarations":[{"name":"lookup","description":"Find a word","parameters":{"type":"object"}}]}]})"},
      {"images, a tool round named after its call, dropped blocks",
       CompletionRequest("gemini-1.5-pro",
                         {Message::user_with_content({ContentBlock::image("image/png", "AAAA"),
                                                      ContentBlock::image_url("gs://b/c.png")}),
                          Message::assistant_with_content({ContentBlock::thinking("hmm")}),
                          Message::assistant_with_content({ContentBlock::text("Looking"),
                                                           ContentBlock::tool_use("call_1", "lookup", {{"w", "cat"}}),
                                                           ContentBlock::tool_use("call_2", "lookup", "raw")}),
                          Message::tool_results({ContentBlock::tool_result("call_1", "42"),
                                                 ContentBlock::tool_result("call_9", "lost", true)})}),
       R"({"contents":[{"role":"user","parts":[{"inlineData":{"mimeType":"image/png","data":"AAAA"}},)"
       R"({"fileData":{"fileUri":"gs://b/c.png"}}]},{"role":"model","parts":[{"text":"Looking"},)"
       R"({"functionCall":{"name":"lookup","args":{"w":"cat"}}},{"functionCall":{"name":"lookup","args":"raw"}}]},)"
       R"({"role":"user","parts":[{"functionResponse":{"name":"lookup","response":{"is_error":false,"result":"42"}}},)"
       R"({"functionResponse":{"name":"call_9","response":{"is_error":true,"result":"lost"}}}]}],"generationConfig":{}})"},
  });
}

// The model's slash and question mark are percent-encoded so they stay inside the path segment,
// and the key's ampersand and equals sign so they cannot add query parameters.
TEST(GeminiProvider, ModelAndKeyArePercentEncoded) {
  FakeServer server;
  server.reply("POST", "/v1beta/models/tuned%2Fx%3Fy:generateContent", FakeServer::Reply::json(200, kReply));
  auto provider = make(server, "k&alt=sse");
  auto r = io::block_on(provider->complete(CompletionRequest("tuned/x?y", {Message::user("Hi")})));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(server.requests().at(0).query, "key=k%26alt%3Dsse");
  // url_for builds the same address the request used.
  EXPECT_EQ(provider->url_for("m", "generateContent"), server.url("/v1beta/models/m:generateContent?key=k%26alt%3Dsse"));
}

TEST(GeminiProvider, TheDefaultAddressIsAHostSetting) {
  // Cleared first so the default host is what this test sees.
  io::env_unset("OMBRIX_GOOGLE_BASE_URL");
  auto provider = GoogleProvider::create(ProviderConfig::with_key("k"));
  ASSERT_TRUE(provider);
  EXPECT_EQ((*provider)->url_for("gemini-pro", "streamGenerateContent"),
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:streamGenerateContent?key=k");
  // With the variable set, the host is replaced and its trailing slash dropped before the path is
  // appended.
  io::env_set("OMBRIX_GOOGLE_BASE_URL", "http://127.0.0.1:9/");
  auto local = GoogleProvider::create(ProviderConfig::with_key(""));
  // Unset before the check so no later test inherits the variable.
  io::env_unset("OMBRIX_GOOGLE_BASE_URL");
  EXPECT_EQ((*local)->url_for("m", "generateContent"), "http://127.0.0.1:9/v1beta/models/m:generateContent?key=");
}

TEST(GeminiProvider, ReadsReplies) {
  FakeServer server;
  auto provider = make(server);
  struct Case {
    const char* name;
    std::string body;
    std::string blocks;  // kind:content, ...
    StopReason stop;
    Usage usage;
  };
  // Builds the expected usage from prompt and output counts; every other field stays at its
  // default.
  auto usage = [](std::uint32_t in, std::uint32_t out) {
    Usage u;
    u.input_tokens = in;
    u.output_tokens = out;
    return u;
  };
  // Parts come out in order: a thought part becomes thinking with its signature, text stays text,
  // a call without args gets {}, and executable code is dropped. Only the first candidate counts.
  // MAX_TOKENS maps to MaxTokens, RECITATION and SAFETY to ContentFilter, a blocked prompt to
  // ContentFilter with its prompt count kept, and an empty candidate list to EndTurn.
  std::vector<Case> cases = {
      {"text, thinking, a call; two candidates, the first counts",
       R"({"candidates":[{"content":{"parts":[{"text":"plan","thought":true,"thoughtSignature":"sig"},{"text":"A"},)"
       R"({"functionCall":{"name":"get","args":{"c":"SJ"}}},{"functionCall":{"name":"now"}},{"executableCode":{"code":"1"}}]},)"
       R"("finishReason":"STOP"},{"content":{"parts":[{"text":"B"}]},"finishReason":"SAFETY"}],)"
       R"("usageMetadata":{"promptTokenCount":7,"candidatesTokenCount":3,"totalTokenCount":10}})",
       "thinking:plan/sig,text:A,tool:get{\"c\":\"SJ\"},tool:now{}", StopReason::EndTurn, usage(7, 3)},
      {"a count left out reads as 0, the text is kept",
       R"({"candidates":[{"content":{"parts":[{"text":"A"}]},"finishReason":"MAX_TOKENS"}],"usageMetadata":{"promptTokenCount":4}})",
       "text:A", StopReason::MaxTokens, usage(4, 0)},
      {"RECITATION", R"({"candidates":[{"finishReason":"RECITATION"}]})", "", StopReason::ContentFilter, usage(0, 0)},
      {"SAFETY", R"({"candidates":[{"content":{"parts":[]},"finishReason":"SAFETY"}]})", "", StopReason::ContentFilter,
       usage(0, 0)},
      {"a blocked prompt",
       R"({"promptFeedback":{"blockReason":"SAFETY"},"usageMetadata":{"promptTokenCount":8,"totalTokenCount":8}})", "",
       StopReason::ContentFilter, usage(8, 0)},
      {"no candidate", R"({"candidates":[]})", "", StopReason::EndTurn, usage(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("POST", kGenerate, FakeServer::Reply::json(200, c.body));
    auto r = io::block_on(provider->complete(ask("Hi")));
    ASSERT_TRUE(r) << r.error().to_string();
    // The reply's model is the service name, not the requested model.
    EXPECT_EQ(r->model, "gemini");
    EXPECT_EQ(r->id.size(), 36u);
    std::string blocks;
    for (const ContentBlock& b : r->content) {
      if (!blocks.empty()) blocks += ",";
      if (auto* t = b.get_if<ContentBlock::Text>()) blocks += "text:" + t->text;
      // "~" stands for a thinking block without a signature.
      if (auto* t = b.get_if<ContentBlock::Thinking>()) blocks += "thinking:" + t->thinking + "/" + t->signature.value_or("~");
      if (auto* t = b.get_if<ContentBlock::ToolUse>()) {
        // Tool calls get fresh 36-character ids, since the reply carries none.
        EXPECT_EQ(t->id.size(), 36u);
        blocks += "tool:" + t->name + t->input.dump();
      }
    }
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(r->stop_reason, c.stop);
    EXPECT_EQ(r->usage, c.usage);
  }
}

TEST(GeminiProvider, Errors) {
  FakeServer server;
  auto provider = make(server, "secret-key");
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // The JSON error body decides before the HTTP status: status NOT_FOUND gives model not found,
  // code 429 a rate limit even under HTTP 500, 400 an invalid request and 403 an authentication
  // error; other codes are Server errors, a body that is not JSON gives "Unknown error", and a 200
  // reply without candidates is a JSON error.
  std::vector<Case> cases = {
      {400, R"({"error":{"code":400,"message":"models/x is not found for API version v1beta","status":"NOT_FOUND"}})",
       "Model not found: models/x is not found for API version v1beta"},
      {400, R"({"error":{"code":400,"message":"Bad field"}})", "Invalid request: Bad field"},
      {403, R"({"error":{"code":403,"message":"API key not valid"}})", "Authentication error: API key not valid"},
      {500, R"({"error":{"code":429,"message":"Quota"}})", "Rate limit exceeded: Quota. Retry after: None"},
      {404, R"({"error":{"code":404,"message":"Gone"}})", "Server error (404): Gone"},
      {500, "<html>oops</html>", "Server error (500): Unknown error"},
      {200, R"({"usageMetadata":{}})", "JSON error: missing field `candidates`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.reply("POST", kGenerate, FakeServer::Reply::json(c.status, c.body));
    auto r = io::block_on(provider->complete(ask("Hi")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    server.reply("POST", kStream, FakeServer::Reply::json(c.status, c.body));
    // Only refusals are compared on the stream route, where the call itself must fail with the
    // same text.
    if (c.status != 200) {
      auto s = io::block_on(provider->complete_stream(ask("Hi")));
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().to_string(), c.error);
    }
  }
  // A 2xx body that is not JSON at all fails with the Json kind.
  server.reply("POST", kGenerate, FakeServer::Reply::json(200, "{not json"));
  auto undecodable = io::block_on(provider->complete(ask("Hi")));
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().kind(), Error::Json);

  // Without a key the call is refused as a configuration error.
  auto keyless = make(server, std::nullopt);
  auto refused = io::block_on(keyless->complete(ask("Hi")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Provider configuration error: API key is required");

  std::string gone_url;
  {
    // The server is destroyed at the end of this block, leaving an address on which nothing
    // answers.
    FakeServer gone;
    gone_url = gone.url("/v1beta");
  }
  ProviderConfig config = ProviderConfig::with_key("secret-key");
  config.base_url = gone_url;
  auto offline = io::block_on((*GoogleProvider::create(config))->complete(ask("Hi")));
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind(), Error::Network);
  // The key travels in the URL's query, yet the network error text must not contain it.
  EXPECT_EQ(offline.error().to_string().find("secret-key"), std::string::npos) << offline.error().to_string();
}

// ---------------------------------------------------------------------------------------------
// The streamed array.

TEST(GeminiStream, TheArrayCutAnywhere) {
  // Two elements separated by CRLF, a comma and CRLF; the first text holds brackets, braces and
  // escaped quotes inside a string, which must not be taken as element boundaries, and non-ASCII
  // bytes, which must come out whole wherever the body is cut.
  const std::string body =
      "[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"H\xC3\xA9l {[\\\"x\\\"]}\"}]}}]}\r\n,\r\n"
      "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"lo\"}]},\"finishReason\":\"STOP\"}],"
      "\"usageMetadata\":{\"promptTokenCount\":5,\"candidatesTokenCount\":2}}\r\n]";
  // Text deltas get no start or stop items; the stop reason and the usage arrive as separate
  // MessageDelta items, usage printed as four counts.
  test::expect_stream_items(test::Parse(parse), {{"two elements, lines between", body,
                                     {"MessageStart", "ContentBlockDelta 0 text:H\xC3\xA9l {[\"x\"]}", "ContentBlockDelta 0 text:lo",
                          "MessageDelta stop:EndTurn", "MessageDelta usage:5,2,0,0", "MessageStop"}}});
}

TEST(GeminiStream, Elements) {
  // Thinking is a delta on block 0 like text, while each function call opens its own block with a
  // start, one delta of arguments and a stop. An empty array gives only MessageStop; a bare
  // object, or a body missing its closing bracket, ends without MessageStop and without an error,
  // while one cut inside an element fails. An error element is reported and nothing after it is
  // read.
  test::expect_stream_items(test::Parse(parse_without_ids), {
      {"a function call is a tool block of its own; thinking is no answer text",
       R"([{"candidates":[{"content":{"parts":[{"text":"why","thought":true},{"functionCall":{"name":"get","args":{"c":1}}},)"
       R"({"functionCall":{"name":"now"}}]},"finishReason":"STOP"}]}])",
       {"MessageStart", "ContentBlockDelta 0 thinking:why", "ContentBlockStart 1 tool:<id>|get|~",
        "ContentBlockDelta 1 tool:~|~|{\"c\":1}", "ContentBlockStop 1", "ContentBlockStart 2 tool:<id>|now|~",
        "ContentBlockDelta 2 tool:~|~|{}", "ContentBlockStop 2", "MessageDelta stop:EndTurn", "MessageStop"}},
      {"usage without the output count reads as 0, the text is kept",
       R"([{"candidates":[{"content":{"parts":[{"text":"a"}]}}],"usageMetadata":{"promptTokenCount":3}}])",
       {"MessageStart", "ContentBlockDelta 0 text:a", "MessageDelta usage:3,0,0,0", "MessageStop"}},
      {"RECITATION and SAFETY filter, as in whole replies",
       R"([{"candidates":[{"finishReason":"RECITATION"}]},{"candidates":[{"finishReason":"SAFETY"}]},{"candidates":[{"finishReason":"MAX_TOKENS"}]}])",
       {"MessageStart", "MessageDelta stop:ContentFilter", "MessageDelta stop:ContentFilter", "MessageDelta stop:MaxTokens",
        "MessageStop"}},
      {"a blocked prompt", R"([{"promptFeedback":{"blockReason":"SAFETY"},"usageMetadata":{"promptTokenCount":4}}])",
       {"MessageStart", "MessageDelta stop:ContentFilter", "MessageDelta usage:4,0,0,0", "MessageStop"}},
      {"an empty array", "[]", {"MessageStop"}},
      {"a bare object", R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}]})",
       {"MessageStart", "ContentBlockDelta 0 text:a"}},
      {"an element of an unknown shape is skipped", R"([{"candidates":7},{"candidates":[]}])", {"MessageStart", "MessageStop"}},
      {"an error element ends the stream",
       R"([{"candidates":[{"content":{"parts":[{"text":"a"}]}}]},{"error":{"code":429,"message":"Slow down"}},{"candidates":[]}])",
       {"MessageStart", "ContentBlockDelta 0 text:a", "error:Rate limit exceeded: Slow down. Retry after: None"}},
      {"a body that ends before its bracket", R"([{"candidates":[]})", {"MessageStart"}},
      {"a body that ends inside an element", R"([{"candidates":[]},{"cand)",
       {"MessageStart", "error:Stream error: the streamed array ended inside an element"}},
      {"an empty body", "", {"error:Stream error: the stream body is neither a JSON array nor an object"}},
      {"neither array nor object", "<html>busy</html>",
       {"error:Stream error: the stream body is neither a JSON array nor an object"}},
      {"no object inside the array", "[1]", {"error:Stream error: unexpected '1' in the streamed array"}},
  });
}

TEST(GeminiStream, AnElementOverTheCapFails) {
  static constexpr GeminiService kService{"gemini"};
  // The second argument caps one element at 64 bytes.
  GeminiStreamParser parser{GeminiStreamHooks(&kService), 64};
  std::string body = "[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"" + std::string(100, 'a') + "\"}]}}]}]";
  // The cut at byte 20 shows the cap counts an element across pieces; the failure comes before
  // even MessageStart.
  std::vector<std::string_view> pieces{std::string_view(body).substr(0, 20), std::string_view(body).substr(20)};
  EXPECT_EQ(test::parsed_items(parser, pieces), (Items{"error:Stream error: element exceeds 64 bytes"}));
}

TEST(GeminiStream, OverTheLoopback) {
  FakeServer server;
  // The bytes \xE2 and \x82\xAC arrive in separate pieces 5 ms apart and come out joined in one
  // delta.
  server.reply("POST", kStream,
               FakeServer::Reply::streamed({"[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"\xE2", "\x82\xAC\"}]}}]}",
                                            ",\n{\"candidates\":[{\"finishReason\":\"STOP\"}]}]"},
                                           std::chrono::milliseconds(5), "application/json"));
  auto provider = make(server);
  auto items = test::stream_items(*provider, ask("Hi"));
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(*items, (Items{"MessageStart", "ContentBlockDelta 0 text:\xE2\x82\xAC", "MessageDelta stop:EndTurn", "MessageStop"}));
  // The streaming call sends the key the same way as the plain one.
  EXPECT_EQ(server.requests().at(0).query, "key=g-key");
}

// ---------------------------------------------------------------------------------------------
// Recorded traffic: whole replies, and streamed elements put back into one array.

std::string joined_text(const Items& items) {
  std::string text;
  for (const std::string& item : items)
    if (auto at = item.find(" text:"); at != std::string::npos && item.starts_with("ContentBlockDelta")) text += item.substr(at + 6);
  return text;
}

// The data lines of a server-sent-event capture (or the lines of a chunk log) as one array.
std::string as_array(std::string_view recorded) {
  // Each kept line becomes one array element, giving the same shape as a live streamed body.
  std::string array = "[";
  while (!recorded.empty()) {
    auto end = recorded.find('\n');
    std::string_view line = recorded.substr(0, end);
    recorded = end == std::string_view::npos ? std::string_view() : recorded.substr(end + 1);
    // Server-sent-event lines lose their data: prefix; chunk-log lines have none and pass as they
    // are.
    if (line.starts_with("data:")) line.remove_prefix(5);
    while (!line.empty() && (line.front() == ' ' || line.back() == '\r')) line.front() == ' ' ? line.remove_prefix(1) : line.remove_suffix(1);
    // Only lines opening an object are kept, which drops blank lines, event names and other
    // markers.
    if (line.empty() || line.front() != '{') continue;
    // Elements are joined by a comma between CRLFs, the separator used in TheArrayCutAnywhere.
    if (array.size() > 1) array += ",\r\n";
    array += line;
  }
  return array + "]";
}

TEST(GeminiReplay, RecordedReplies) {
  static constexpr GeminiService kService{"gemini"};
  struct Case {
    const char* file;
    std::string text_start;
    StopReason stop;
    std::uint32_t input_tokens;
  };
  // Files missing from the recorded traffic are skipped one by one; the test is skipped only when
  // none could be read.
  std::vector<Case> cases = {
      {"gemini/vercel-ai/google-text.json", "", StopReason::EndTurn, 0},
      {"gemini/firebase-vertexai-sdk-test-data/unary-success-basic-reply-short.json", "Google's headquarters",
       StopReason::EndTurn, 7},
      {"gemini/firebase-vertexai-sdk-test-data/unary-failure-finish-reason-safety.json", "", StopReason::ContentFilter, 0},
      {"gemini/firebase-vertexai-sdk-test-data/unary-success-code-execution.json", "", StopReason::EndTurn, 0},
  };
  int read = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto path = test::recorded_traffic(c.file);
    if (!path) continue;
    auto r = read_gemini_reply(*test::read_file(*path), kService);
    ASSERT_TRUE(r) << r.error().to_string();
    ++read;
    EXPECT_TRUE(r->text_content().starts_with(c.text_start)) << r->text_content();
    EXPECT_EQ(r->stop_reason, c.stop);
    // Zero means the prompt count is not checked for that file.
    if (c.input_tokens) {
      EXPECT_EQ(r->usage.input_tokens, c.input_tokens);
    }
  }
  if (!read) GTEST_SKIP() << "no recorded traffic";
}

TEST(GeminiReplay, RecordedStreams) {
  struct Case {
    const char* file;
    std::string text_part;    // found in the joined text
    std::string last_items;   // the closing items, joined by ";"
    bool tool_call = false;
  };
  std::vector<Case> cases = {
      {"gemini/vercel-ai/google-text.chunks.txt", "strawberry", "MessageStop"},
      {"gemini/firebase-vertexai-sdk-test-data/streaming-success-basic-reply-short.txt", "Cheyenne", "MessageStop"},
      {"gemini/firebase-vertexai-sdk-test-data/streaming-failure-prompt-blocked-safety.txt", "", "MessageStop"},
      {"gemini/vercel-ai/google-stream-tool-call-arguments.chunks.txt", "", "MessageStop", true},
      {"gemini/firebase-vertexai-sdk-test-data/streaming-success-thinking-function-call-thought-summary-signature.txt", "",
       "MessageStop", true},
  };
  int read = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto path = test::recorded_traffic(c.file);
    if (!path) continue;
    ++read;
    std::string array = as_array(*test::read_file(*path));
    Items whole = parse({array});
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.front(), "MessageStart");
    // Every recorded stream, the blocked prompt included, ends with MessageStop and holds no error
    // item.
    EXPECT_EQ(whole.back(), c.last_items);
    for (const std::string& item : whole) EXPECT_FALSE(item.starts_with("error:")) << item;
    EXPECT_NE(joined_text(whole).find(c.text_part), std::string::npos) << joined_text(whole);
    bool has_call = false;
    // Only tool calls open blocks with a start item in this parser, so any ContentBlockStart marks
    // a call.
    for (const std::string& item : whole) has_call |= item.starts_with("ContentBlockStart");
    EXPECT_EQ(has_call, c.tool_call);
    // The same array cut at random points must give as many items as the whole body.
    auto random = test::random_cut(array, 7);
    Items pieces = parse(random.pieces);
    ASSERT_EQ(pieces.size(), whole.size());
  }
  if (!read) GTEST_SKIP() << "no recorded traffic";
}

// ---------------------------------------------------------------------------------------------
// Registration.

TEST(GeminiRegistration, WithKeyAndFromTheEnvironment) {
  // A key with a line feed is accepted here, unlike Jina's; per the message, it is percent-encoded
  // into the query.
  auto keyed = ClientBuilder().with_google("k\nwith a line feed");
  ASSERT_TRUE(keyed) << "the key is not checked: it travels percent-encoded in the query";
  EXPECT_EQ(keyed->default_provider(), "google");
  EXPECT_EQ(keyed->maps().chat.at("google")->name(), "google");

  // The key variable is saved and put back right after the builder reads the environment, so the
  // test leaves it as it found it.
  std::optional<std::string> saved = io::env_get("GOOGLE_API_KEY");
  io::env_unset("GOOGLE_API_KEY");
  auto from_env = ClientBuilder().with_google_from_env();
  saved ? io::env_set("GOOGLE_API_KEY", *saved) : io::env_unset("GOOGLE_API_KEY");
  // Without the variable the adapter is still registered; the missing key only surfaces on the
  // first call.
  ASSERT_EQ(from_env.maps().chat.count("google"), 1u);
  auto refused = io::block_on(from_env.maps().chat.at("google")->complete(ask("Hi")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Provider configuration error: API key is required");
}

}  // namespace
}  // namespace ombrix
