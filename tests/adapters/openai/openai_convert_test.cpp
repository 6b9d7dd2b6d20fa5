// Request records, reply conversion, error mapping and embedding replies of the OpenAI adapter.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/openai/openai.hpp"
#include "json/reader.hpp"
#include "support/cassette.hpp"

namespace ombrix {
namespace {

// Converts the request through the provider and writes it as JSON text. The tests can then compare
// whole strings, which fixes the key order, the number formatting and which fields are left out.
std::string wire(const CompletionRequest& request) { return json::write(OpenAIProvider::convert_request(request)); }

// Builds a minimal request around the given messages and system prompt, then serialises only the
// converted message list. The message cases therefore stay free of the request's other fields.
std::string wire_messages(std::vector<Message> messages, std::optional<std::string> system = std::nullopt) {
  CompletionRequest request("gpt-4o", std::move(messages));
  request.system = std::move(system);
  // The whole request is passed rather than just its messages, because the system prompt lives on
  // the request and must come out as the first message.
  return json::write(convert_messages(request));
}

// Each builder call is made once, so the expected string also shows which settings leave no trace
// on the wire.
TEST(OpenAIRequest, FieldsInOrderAbsentOnesLeftOut) {
  auto request = CompletionRequest("gpt-4o", {Message::user("Hello")})
                     .with_system("Be brief")
                     .with_max_tokens(100)
                     .with_temperature(0.7f)
                     .with_top_p(0.9f)
                     .with_stop_sequences({"END"})
                     .with_prediction("draft")
                     .with_extra({{"ignored", true}})
                     .with_system_caching()
                     .with_streaming();
  // The extra map, the system caching flag and the streaming flag add no keys of their own.
  // Streaming only shows up as stream_options, while "stream" stays false. The float 0.7f is
  // written as 0.7, not as the longer digits of its widening to double.
  EXPECT_EQ(wire(request),
            R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief"},{"role":"user","content":"Hello"}],)"
            R"("max_tokens":100,"temperature":0.7,"top_p":0.9,"stop":["END"],"stream":false,)"
            R"("stream_options":{"include_usage":true},"prediction":{"type":"content","content":"draft"}})");
  // The service refuses an empty stop list; an empty tool list goes out as it is.
  EXPECT_EQ(wire(CompletionRequest("gpt-4o", {}).with_stop_sequences({}).with_tools({})),
            R"({"model":"gpt-4o","messages":[],"stream":false,"tools":[]})");
}

TEST(OpenAIRequest, ToolsAndStructuredOutput) {
  // The parameter schema is written with its keys sorted, so "properties" comes before "type". The
  // tool wrapper keeps its fixed order, and an empty description is still sent as "".
  ToolDefinition weather{"get_weather", "", {{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}}};
  auto request = CompletionRequest("gpt-4o", {Message::user("Hi")})
                     .with_tools({weather})
                     .with_json_schema("answer", {{"type", "object"}});
  // Calling with_json_schema without a description yields a json_schema record with no
  // "description" key and "strict" set to true.
  EXPECT_EQ(wire(request),
            R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":false,)"
            R"("tools":[{"type":"function","function":{"name":"get_weather","description":"",)"
            R"("parameters":{"properties":{"city":{"type":"string"}},"type":"object"}}}],)"
            R"("response_format":{"type":"json_schema","json_schema":{"name":"answer","schema":{"type":"object"},"strict":true}}})");

  // Pairs an output format with the exact JSON that convert_response_format must produce for it.
  struct FormatCase {
    StructuredOutput format;
    const char* json;
  };
  // Carries both a description and strict false, to show that both reach the wire unchanged.
  JsonSchemaDefinition described{"n", "d", nlohmann::json::object(), false};
  // A JsonSchema format without a schema definition falls back to plain json_object rather than
  // failing.
  for (const FormatCase& c : std::vector<FormatCase>{
           {StructuredOutput::text(), R"({"type":"text"})"},
           {StructuredOutput::json_object(), R"({"type":"json_object"})"},
           {{OutputFormatType::JsonSchema, std::nullopt}, R"({"type":"json_object"})"},
           {{OutputFormatType::JsonSchema, described},
            R"({"type":"json_schema","json_schema":{"name":"n","description":"d","schema":{},"strict":false}})"}}) {
    EXPECT_EQ(json::write(convert_response_format(c.format)), c.json);
  }
}

TEST(OpenAIRequest, ReasoningModelsSwitchFields) {
  // The upper-case model name is still recognised as a reasoning model, so the model check ignores
  // case.
  auto request = CompletionRequest("O3-MINI", {Message::user("Hi")})
                     .with_max_tokens(1000)
                     .with_temperature(0.5f)
                     .with_top_p(0.5f)
                     .with_tools({ToolDefinition{"t", "d", nlohmann::json::object()}})
                     .with_json_output()
                     .with_thinking(4096);
  // For this model max_tokens is renamed max_completion_tokens. Temperature, top_p, the tools and
  // the response format are all dropped, and the 4096 thinking budget becomes "medium".
  EXPECT_EQ(wire(request), R"({"model":"O3-MINI","messages":[{"role":"user","content":"Hi"}],)"
                           R"("max_completion_tokens":1000,"stream":false,"reasoning_effort":"medium"})");
  // Effort is never sent to other models.
  EXPECT_EQ(wire(CompletionRequest("gpt-4.1", {}).with_thinking(9000)),
            R"({"model":"gpt-4.1","messages":[],"stream":false})");

  struct ModelCase {
    const char* model;
    bool reasoning;
  };
  // These cases pin the model check. A bare "o" and "omni-moderation" do not count, and neither do
  // older gpt models. The o-series names and gpt-5 names count, including "gpt-50" and dotted
  // versions. The image and sora variants of gpt-5 are excluded.
  for (const ModelCase& c : std::vector<ModelCase>{{"o1", true},
                                                   {"o3-mini", true},
                                                   {"O4-MINI", true},
                                                   {"o", false},
                                                   {"omni-moderation", false},
                                                   {"gpt-5", true},
                                                   {"gpt-5.2-pro", true},
                                                   {"gpt-50", true},
                                                   {"GPT-5-Image-1", false},
                                                   {"gpt-5-sora", false},
                                                   {"gpt-4.1", false},
                                                   {"gpt-4o", false},
                                                   {"", false}}) {
    // Streaming the model name makes a failing case name itself.
    EXPECT_EQ(is_openai_reasoning_model(c.model), c.reasoning) << c.model;
  }

  struct EffortCase {
    std::optional<ThinkingConfig> thinking;
    std::optional<std::string> effort;
  };
  // Every case built here asks for Max effort, so only the budget decides the result; the effort
  // level is overridden once a budget is set.
  auto budget = [](std::uint32_t b) { return ThinkingConfig::with_effort_and_budget(ThinkingEffort::Max, b); };
  // The budget is set after disabling, to show that a disabled config maps to "none" even when it
  // holds a budget.
  ThinkingConfig disabled_with_budget = ThinkingConfig::disabled();
  disabled_with_budget.budget_tokens = 10000;
  // The cases fix the budget thresholds: below 2048 is low, 2048 through 6144 is medium, above
  // 6144 is high. For example, 2047 gives low and 6145 gives high. A High effort with no budget
  // gives medium, and no config sends no effort at all.
  for (const EffortCase& c : std::vector<EffortCase>{{std::nullopt, std::nullopt},
                                                     {disabled_with_budget, "none"},
                                                     {ThinkingConfig::with_effort(ThinkingEffort::High), "medium"},
                                                     {budget(100), "low"},
                                                     {budget(2047), "low"},
                                                     {budget(2048), "medium"},
                                                     {budget(6144), "medium"},
                                                     {budget(6145), "high"}}) {
    EXPECT_EQ(openai_reasoning_effort(c.thinking), c.effort);
  }
}

TEST(OpenAIRequest, MessageConversion) {
  // One message-conversion case: a name for the failure output, the input messages, an optional
  // system prompt and the exact JSON expected.
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::optional<std::string> system;
    const char* json;
  };
  // The cases cover, in turn: an empty system prompt that is still sent; system messages whose
  // texts are joined; one text block written as a plain string; one image written as a list of one
  // part; cached text and documents that are dropped; a documents-only user message that vanishes;
  // tool results that become tool messages; assistant tool calls; empty assistant messages; and
  // text mixed with a tool call.
  std::vector<Case> cases = {
      {"empty system prompt still first", {}, "", R"([{"role":"system","content":""}])"},
      {"system messages join their texts; non-text ones vanish",
       {Message{Role::System, {ContentBlock::text("a"), ContentBlock::thinking("t"),
                               ContentBlock::text_cached("b", CacheControl::Ephemeral)}},
        Message{Role::System, {ContentBlock::image("image/png", "AA==")}}},
       std::nullopt,
       R"([{"role":"system","content":"ab"}])"},
      {"one text block is a plain string",
       {Message::user("hi")}, std::nullopt, R"([{"role":"user","content":"hi"}])"},
      {"one image is a list of one part",
       {Message::user_with_content({ContentBlock::image("image/png", "iVBOR")})},
       std::nullopt,
       R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,iVBOR"}}]}])"},
      {"text and image URL; cached text and documents dropped",
       {Message::user_with_content({ContentBlock::text("look"), ContentBlock::text_cached("x", CacheControl::Extended),
                                    ContentBlock::image_url("https://e.com/a.png"),
                                    ContentBlock::document(DocumentSource::pdf("JVBER"))})},
       std::nullopt,
       R"([{"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"https://e.com/a.png"}}]}])"},
      {"a user message of documents only is not sent",
       {Message::user_with_content({ContentBlock::document(DocumentSource::url("https://e.com/d.pdf"))})},
       std::nullopt,
       "[]"},
      {"tool results become tool messages; the rest of that message is lost",
       {Message::tool_results({ContentBlock::tool_result("call_1", "sunny"), ContentBlock::text("lost"),
                               ContentBlock::tool_result("call_2", "boom", true)})},
       std::nullopt,
       R"([{"role":"tool","content":"sunny","tool_call_id":"call_1"},{"role":"tool","content":"boom","tool_call_id":"call_2"}])"},
      {"assistant tool uses with sorted compact arguments",
       {Message::assistant_with_content(
           {ContentBlock::tool_use("call_1", "get", {{"z", 1}, {"a", {{"y", 0.5}, {"b", "x"}}}})})},
       std::nullopt,
       R"([{"role":"assistant","tool_calls":[{"id":"call_1","type":"function","function":{"name":"get","arguments":"{\"a\":{\"b\":\"x\",\"y\":0.5},\"z\":1}"}}]}])"},
      {"an empty assistant message is still sent",
       {Message::assistant(""), Message::assistant_with_content({ContentBlock::thinking("hm")})},
       std::nullopt,
       R"([{"role":"assistant"},{"role":"assistant"}])"},
      {"assistant text and tool call",
       {Message::assistant_with_content({ContentBlock::text("Let me "), ContentBlock::text("check."),
                                         ContentBlock::tool_use("c", "f", nlohmann::json::object())})},
       std::nullopt,
       R"([{"role":"assistant","content":"Let me check.","tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}]}])"},
  };
  // The case name is printed on failure, since the cases share one loop.
  for (const Case& c : cases) {
    EXPECT_EQ(wire_messages(c.messages, c.system), c.json) << c.name;
  }

  // The second message holds only an inline image, so with vision off it has nothing left to send.
  CompletionRequest images("m", {Message::user_with_content({ContentBlock::text("t"),
                                                             ContentBlock::image_url("https://e.com/a.png")}),
                                 Message::user_with_content({ContentBlock::image("image/png", "AA==")})});
  // With vision off, image parts are dropped. The one remaining text then collapses to a plain
  // string, and the image-only message is omitted entirely.
  EXPECT_EQ(json::write(convert_messages(images, {.vision = false})), R"([{"role":"user","content":"t"}])");
}

// ---------------------------------------------------------------------------------------------

Result<CompletionResponse> reply(std::string_view body) {
  // Parsing and conversion are separate steps. A parse failure is returned unchanged, so its error
  // kind stays Json.
  auto parsed = json::read<OpenAIResponse>(body);
  if (!parsed) return std::unexpected(parsed.error());
  return convert_response(std::move(*parsed));
}

TEST(OpenAIReply, Conversion) {
  // The tool call named "bad" carries arguments that are not valid JSON.
  auto r = reply(R"({"id":"chatcmpl-1","object":"chat.completion","model":"gpt-4o-2024","choices":[
      {"index":0,"message":{"role":"assistant","content":null,"refusal":null,"tool_calls":[
        {"id":"call_1","type":"function","function":{"name":"get","arguments":"{\"city\":\"Paris\"}"}},
        {"id":"call_2","type":"function","function":{"name":"bad","arguments":"{"}}]},
       "finish_reason":"tool_calls"},
      {"index":1,"message":{"content":"ignored"},"finish_reason":"stop"}],
     "usage":{"prompt_tokens":19,"completion_tokens":4,"total_tokens":23,"prompt_tokens_details":{"cached_tokens":0}}})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "chatcmpl-1");
  EXPECT_EQ(r->model, "gpt-4o-2024");
  ASSERT_EQ(r->content.size(), 2u);
  // Only the first choice is used. Its null content adds no text block, and the second choice's
  // text never appears.
  EXPECT_EQ(r->content[0], ContentBlock::tool_use("call_1", "get", {{"city", "Paris"}}));
  // Arguments that fail to parse become an empty object rather than an error.
  EXPECT_EQ(r->content[1], ContentBlock::tool_use("call_2", "bad", nlohmann::json::object()));
  EXPECT_EQ(r->stop_reason, StopReason::ToolUse);
  // A cached token count of zero leaves the last two usage fields at zero.
  EXPECT_EQ(r->usage, (Usage{19, 4, 0, 0}));

  // A reply with no choices is not an error: it gives no content, an EndTurn stop reason, and
  // usage taken from the counts that are present.
  r = reply(R"({"id":"a","model":"m","choices":[],"usage":{"prompt_tokens":3,"completion_tokens":0}})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->content.empty());
  EXPECT_EQ(r->stop_reason, StopReason::EndTurn);
  EXPECT_EQ(r->usage, (Usage{3, 0, 0, 0}));

  // An empty content string still yields one empty text block, "length" maps to MaxTokens, and a
  // null usage gives default counts.
  r = reply(R"({"id":"a","model":"m","choices":[{"message":{"content":""},"finish_reason":"length"}],"usage":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content, std::vector<ContentBlock>{ContentBlock::text("")});
  EXPECT_EQ(r->stop_reason, StopReason::MaxTokens);
  EXPECT_EQ(r->usage, Usage{});
}

TEST(OpenAIReply, UnreadableRepliesAreJsonErrors) {
  // In turn, these bodies have: a missing id; content as a list of parts; a tool call lacking its
  // type; a negative token count; usage without prompt_tokens; trailing data after the object; and
  // a body that is not JSON.
  for (const char* body : {R"({"model":"m","choices":[]})",
                           R"({"id":"a","model":"m","choices":[{"message":{"content":[{"type":"text"}]}}]})",
                           R"({"id":"a","model":"m","choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"f","arguments":"{}"}}]}}]})",
                           R"({"id":"a","model":"m","choices":[],"usage":{"prompt_tokens":-1,"completion_tokens":0}})",
                           R"({"id":"a","model":"m","choices":[],"usage":{"total_tokens":3}})",
                           R"({"id":"a","model":"m","choices":[]} {})",
                           "<html>502</html>"}) {
    auto r = reply(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().kind(), Error::Json) << body;
  }
  // The error message names the first missing field, which is id.
  auto missing = reply("{}");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("missing field `id`")) << missing.error().message();
}

TEST(OpenAIReply, RecordedReplies) {
  for (const char* file : {"openai/openllmetry/TestFinishReasonMapping.test_finish_reason_tool_calls_mapped_correctly.0.body.json",
                           "openai/vercel-ai/openai-text.json",
                           "openai/openllmetry/test_chat_reasoning.0.body.json"}) {
    auto path = test::recorded_traffic(file);
    // GTEST_SKIP leaves the whole test at the first absent file, so later files go unchecked in
    // that run.
    if (!path) GTEST_SKIP() << "recorded traffic absent";
    auto r = reply(*test::read_file(*path));
    ASSERT_TRUE(r) << file << ": " << r.error().to_string();
    EXPECT_FALSE(r->id.empty());
    EXPECT_FALSE(r->content.empty()) << file;
    // The recorded replies must carry a nonzero input count, unlike the synthetic bodies above.
    EXPECT_GT(r->usage.input_tokens, 0u);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(OpenAIErrors, Mapping) {
  // An HTTP status and reply body, paired with the Error that openai_error_from_reply must return
  // for them.
  struct Case {
    int status;
    const char* body;
    Error expected;
  };
  // The lookup goes by type, then code, then status. Status 429 gives rate_limited, 401 and 403
  // give authentication, and any other status gives a server error with that status. The
  // "server_error" type overrides status 400 with 500. Type matching is case-sensitive, a numeric
  // code is ignored, and a body lacking a string message or a string type gives "Unknown error".
  std::vector<Case> cases = {
      {400, R"({"error":{"message":"m","type":"invalid_request_error","param":null,"code":null}})",
       Error::invalid_request("m")},
      {400, R"({"error":{"message":"m","type":"server_error"}})", Error::server(500, "m")},
      {401, R"({"error":{"message":"m","type":"invalid_api_key"}})", Error::authentication("m")},
      {401, R"({"error":{"message":"m","type":"authentication_error"}})", Error::authentication("m")},
      {404, R"({"error":{"message":"m","type":"model_not_found"}})", Error::model_not_found("m")},
      {429, R"({"error":{"message":"m","type":"rate_limit_exceeded"}})", Error::rate_limited("m")},
      {400, R"({"error":{"message":"m","type":"context_length_exceeded"}})", Error::context_length_exceeded("m")},
      // The table is matched on `type` first, then on `code`.
      {400, R"({"error":{"message":"m","type":"invalid_request_error","code":"context_length_exceeded"}})",
       Error::invalid_request("m")},
      {429, R"({"error":{"message":"m","type":"requests","code":"rate_limit_exceeded"}})", Error::rate_limited("m")},
      {404, R"({"error":{"message":"m","type":null,"code":"model_not_found"}})", Error::model_not_found("m")},
      {401, R"({"error":{"message":"m","code":"invalid_api_key"}})", Error::authentication("m")},
      // Then the status.
      {429, R"({"error":{"message":"m","type":"insufficient_quota","code":"insufficient_quota"}})",
       Error::rate_limited("m")},
      {401, R"({"error":{"code":"401","message":"Access denied"}})", Error::authentication("Access denied")},
      {403, R"({"error":{"message":"m","type":"permission_error"}})", Error::authentication("m")},
      {400, R"({"error":{"message":"m","code":400}})", Error::server(400, "m")},
      {500, R"({"error":{"message":"m"}})", Error::server(500, "m")},
      {418, R"({"error":{"message":"m","type":"SERVER_ERROR"}})", Error::server(418, "m")},
      // Bodies that are no error record.
      {503, "<html>Service Unavailable</html>", Error::server(503, "Unknown error")},
      {429, "", Error::server(429, "Unknown error")},
      {400, R"({"error":{"type":"invalid_request_error"}})", Error::server(400, "Unknown error")},
      {400, R"({"error":{"message":"m","type":5}})", Error::server(400, "Unknown error")},
  };
  for (const Case& c : cases) {
    // Status and body are printed on failure because the cases share one loop.
    EXPECT_EQ(openai_error_from_reply(c.status, c.body), c.expected) << c.status << " " << c.body;
  }
}

TEST(OpenAIErrors, RecordedErrorBodies) {
  auto path = test::recorded_traffic("openai/vercel-ai/reasoning-model-legacy-parameter-error.json");
  if (!path) GTEST_SKIP() << "recorded traffic absent";
  // A legacy parameter sent to a reasoning model is rejected as an invalid request, and the
  // service's message is kept verbatim.
  Error e = openai_error_from_reply(400, *test::read_file(*path));
  EXPECT_EQ(e.kind(), Error::InvalidRequest);
  EXPECT_TRUE(e.message().starts_with("Unsupported parameter: 'max_tokens'"));

  auto azure = test::recorded_traffic("azure/openllmetry/test_azure_openai_embeddings.yaml");
  if (!azure) GTEST_SKIP() << "recorded traffic absent";
  // Only the 401 exchanges in the cassette are checked; the exchanges with other statuses are
  // skipped.
  for (const auto& exchange : test::read_cassette(*test::read_file(*azure))) {
    if (exchange.status != 401) continue;
    EXPECT_EQ(openai_error_from_reply(exchange.status, exchange.response_body).kind(), Error::Authentication);
  }
}

// ---------------------------------------------------------------------------------------------

Result<EmbeddingResponse> embedding_reply(std::string_view body) {
  // As with chat replies, a parse failure passes through unchanged before conversion runs.
  auto parsed = json::read<OpenAIEmbeddingResponse>(body);
  if (!parsed) return std::unexpected(parsed.error());
  return convert_embedding_response(std::move(*parsed));
}

TEST(OpenAIEmbeddingReply, NumbersAndBase64) {
  // Entries keep their reply order rather than being sorted by index. Numeric lists and Base64
  // strings may be mixed in one reply.
  auto r = embedding_reply(R"({"object":"list","data":[
      {"object":"embedding","index":1,"embedding":[0, 1, -2, 0.5]},
      {"object":"embedding","index":0,"embedding":"AACAPwAAIMA="},
      {"index":2,"embedding":[]}],
    "model":"text-embedding-3-small","usage":{"prompt_tokens":12,"total_tokens":12}})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->model, "text-embedding-3-small");
  ASSERT_EQ(r->embeddings.size(), 3u);
  EXPECT_EQ(r->embeddings[0], (Embedding{1, {0.0f, 1.0f, -2.0f, 0.5f}}));
  // Twelve Base64 characters with one pad give 8 bytes, hence two 32-bit floats.
  EXPECT_EQ(r->embeddings[1], (Embedding{0, {1.0f, -2.5f}}));
  EXPECT_EQ(r->embeddings[2], (Embedding{2, {}}));
  EXPECT_EQ(r->usage, (EmbeddingUsage{12, 12}));
}

TEST(OpenAIEmbeddingReply, BadRepliesAreJsonErrors) {
  // In turn, these bodies have: no usage; null usage; no total_tokens; no index; a negative index;
  // a null value; Base64 whose byte count is not a multiple of four; and a string that is not
  // Base64.
  for (const char* body : {
           R"({"model":"m","data":[]})",                                                      // no usage
           R"({"model":"m","data":[],"usage":null})",
           R"({"model":"m","data":[],"usage":{"prompt_tokens":1}})",
           R"({"model":"m","data":[{"embedding":[1]}],"usage":{"prompt_tokens":1,"total_tokens":1}})",
           R"({"model":"m","data":[{"index":-1,"embedding":[1]}],"usage":{"prompt_tokens":1,"total_tokens":1}})",
           R"({"model":"m","data":[{"index":0,"embedding":[null]}],"usage":{"prompt_tokens":1,"total_tokens":1}})",
           R"({"model":"m","data":[{"index":0,"embedding":"AACAPwA="}],"usage":{"prompt_tokens":1,"total_tokens":1}})",
           R"({"model":"m","data":[{"index":0,"embedding":"not base64!"}],"usage":{"prompt_tokens":1,"total_tokens":1}})",
       }) {
    auto r = embedding_reply(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().kind(), Error::Json) << body;
  }
  // "AACAPwA=" is eight characters with one pad, so it decodes to 5 bytes, which the message
  // reports together with the path of the failing field.
  auto odd = embedding_reply(R"({"model":"m","data":[{"index":0,"embedding":"AACAPwA="}],"usage":{"prompt_tokens":1,"total_tokens":1}})");
  EXPECT_EQ(odd.error().to_string(),
            "JSON error: Base64 embedding of 5 bytes is no whole number of 32-bit floats in `data[0].embedding`");
}

TEST(OpenAIEmbeddingReply, RecordedReplies) {
  auto path = test::recorded_traffic("openai/vercel-ai/openai-embedding.json");
  if (!path) GTEST_SKIP() << "recorded traffic absent";
  auto r = embedding_reply(*test::read_file(*path));
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->embeddings.size(), 2u);
  // The exact float equality checks that numeric values are read without any rounding step.
  EXPECT_EQ(r->embeddings[1].values.front(), -0.037104916f);

  // A Base64 reply as the service sends it: 3072 little-endian floats of unit length.
  auto azure = test::recorded_traffic("azure/openllmetry/test_azure_openai_embeddings.yaml");
  if (!azure) GTEST_SKIP() << "recorded traffic absent";
  auto exchanges = test::read_cassette(*test::read_file(*azure));
  ASSERT_FALSE(exchanges.empty());
  r = embedding_reply(exchanges.front().response_body);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->embeddings.size(), 1u);
  const auto& values = r->embeddings.front().values;
  EXPECT_EQ(values.size(), 3072u);
  // The squares are summed in double, so rounding over 3072 terms stays far below the 1e-3
  // tolerance.
  double norm = 0;
  for (float v : values) norm += double(v) * v;
  EXPECT_NEAR(norm, 1.0, 1e-3);
}

}  // namespace
}  // namespace ombrix
