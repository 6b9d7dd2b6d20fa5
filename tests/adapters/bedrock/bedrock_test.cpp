// The Bedrock adapter against a loopback server: signed Converse and InvokeModel requests (the
// signature checked against what was received), the request conversion, replies, the error table,
// time-outs, region and model-id safety, event streams built as real binary frames and cut at every
// position, the recorded Bedrock streams, and registration through the client builder.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/bedrock/bedrock.hpp"
#include "adapters/bedrock/bedrock_converse.hpp"
#include "adapters/bedrock/bedrock_stream.hpp"
#include "client/builder.hpp"
#include "client/cloud_entries.hpp"
#include "cloud/aws/event_stream.hpp"
#include "cloud/aws/sigv4.hpp"
#include "io/runtime.hpp"
#include "json/writer.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"
#include "support/chunk_text.hpp"
#include "support/fake_server.hpp"
#include "support/pieces.hpp"
#include "util/base64.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;
using Items = std::vector<std::string>;

// A model id with a ":" in it, which has to be escaped in the path.
constexpr const char* kModel = "anthropic.claude-3-haiku-20240307-v1:0";
// The Converse path for kModel: the ":" becomes %3A so the whole id stays in one path segment.
constexpr const char* kConversePath = "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse";
constexpr const char* kQwen = "qwen.qwen2-5-72b-instruct-v1:0";
// Qwen 2.5 models go through InvokeModel, so their path ends in /invoke and not /converse.
constexpr const char* kQwenPath = "/model/qwen.qwen2-5-72b-instruct-v1%3A0/invoke";
// A Converse reply with a reasoning block, text, and a tool use whose input has unsorted keys and
// a null, plus cacheReadInputTokens. It is used to check that reasoning is dropped, that input
// keys come out sorted, and that cache reads are not carried into the usage.
constexpr const char* kReply =
    R"({"metrics":{"latencyMs":5},"output":{"message":{"role":"assistant","content":[)"
    R"({"reasoningContent":{"reasoningText":{"text":"hmm"}}},{"text":"Hi"},)"
    R"({"toolUse":{"toolUseId":"tu-1","name":"get","input":{"b":1,"a":[2.5,null]}}}]}},)"
    R"("stopReason":"tool_use","usage":{"inputTokens":12,"outputTokens":7,"totalTokens":19,"cacheReadInputTokens":3}})";

// Every variable SetUp saves and clears and TearDown restores, so endpoints, profiles, credential
// sources and regions on the machine running the tests cannot reach these tests.
const std::vector<std::string> kVariables{
    "HOME", "OMBRIX_BEDROCK_BASE_URL", "AWS_ENDPOINT_URL_BEDROCK_RUNTIME", "AWS_ENDPOINT_URL", "AWS_ACCESS_KEY_ID",
    "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE",
    "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_EC2_METADATA_DISABLED",
    "AWS_EC2_METADATA_SERVICE_ENDPOINT", "AWS_REGION", "AWS_DEFAULT_REGION"};

// A clean AWS environment with test credentials, the service host on the fake.
class Bedrock : public ::testing::Test {
 protected:
  // Saves and clears each variable first, then installs a known setup: an empty home, no instance
  // metadata, static credentials with a session token, and the service host on the fake server.
  void SetUp() override {
    for (const auto& name : kVariables) {
      saved_.emplace_back(name, io::env_get(name));
      io::env_unset(name);
    }
    // An empty temporary home means no shared credentials or config files are found there.
    io::env_set("HOME", home_.path());
    // Instance metadata is turned off, so the credential chain never looks up the metadata
    // service.
    io::env_set("AWS_EC2_METADATA_DISABLED", "true");
    io::env_set("AWS_ACCESS_KEY_ID", "AKIDTEST");
    io::env_set("AWS_SECRET_ACCESS_KEY", "secret-key-test");
    io::env_set("AWS_SESSION_TOKEN", "session-token-test");
    io::env_set("OMBRIX_BEDROCK_BASE_URL", server_.base_url());
  }
  // Puts each variable back as it was, unsetting those that were absent.
  void TearDown() override {
    for (const auto& [name, value] : saved_) value ? io::env_set(name, *value) : io::env_unset(name);
  }
  // The build's failure is reported through EXPECT_TRUE so that its message shows up in the test
  // output.
  std::shared_ptr<BedrockProvider> make(std::string region = "us-east-1",
                                        std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    auto built = BedrockProvider::builder().region(std::move(region)).timeout(timeout).build();
    EXPECT_TRUE(built) << built.error().to_string();
    return *built;
  }
  static Result<CompletionResponse> complete(Provider& provider, CompletionRequest request) {
    return io::block_on(provider.complete(std::move(request)));
  }

  FakeServer server_;
  // Temporary directory used as HOME; it stays for the whole test.
  test::TempDir home_;
  // Original value of each variable in kVariables, with nullopt for those that were unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A one-message user request for the given model.
CompletionRequest ask(std::string model, std::string text = "Hello") {
  return CompletionRequest(std::move(model), {Message::user(std::move(text))});
}

// ---- identity and routing ------------------------------------------------------------------

TEST_F(Bedrock, IdentityModelsAndRouting) {
  auto provider = make();
  EXPECT_EQ(provider->name(), "bedrock");
  auto models = provider->supported_models();
  ASSERT_TRUE(models);
  // The full list has 45 entries; the first and the last are pinned.
  ASSERT_EQ(models->size(), 45u);
  EXPECT_EQ(models->front(), "anthropic.claude-opus-4-5-20251101-v1:0");
  EXPECT_EQ(models->back(), "qwen.qwen2-5-7b-instruct-v1:0");
  EXPECT_EQ(provider->default_model(), "anthropic.claude-sonnet-4-5-20250929-v1:0");
  EXPECT_TRUE(provider->supports_tools() && provider->supports_vision() && provider->supports_streaming());
  // Token counting fails with a fixed message rather than giving a count.
  auto tokens = io::block_on(provider->count_tokens(TokenCountRequest(kModel, {})));
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().to_string(), "Token counting not supported by bedrock provider");

  // These ids use InvokeModel; from these cases, matching ignores case and does not depend on the
  // id's prefix.
  for (const char* invoke : {"qwen.qwen2-5-7b-instruct-v1:0", "QWEN.QWEN2-5-7B-INSTRUCT-V1:0", "x.qwen2.5-coder",
                             "my-qwen2-vl", "amazon.titan-embed-text-v2:0"})
    EXPECT_TRUE(provider->requires_invoke_model(invoke)) << invoke;
  // Text Titan, Claude, an empty id and Qwen 3 stay on Converse.
  for (const char* converse : {"amazon.titan-text-express-v1", kModel, "", "qwen.qwen3-32b-v1:0"})
    EXPECT_FALSE(provider->requires_invoke_model(converse)) << converse;
  // An override sends this exact id back to Converse.
  auto overridden = *BedrockProvider::builder().invoke_model_override(kQwen, false).build();
  EXPECT_FALSE(overridden->requires_invoke_model(kQwen));
  // The override is keyed on the exact id, so the same id in upper case still goes to InvokeModel.
  EXPECT_TRUE(overridden->requires_invoke_model("QWEN.QWEN2-5-72B-INSTRUCT-V1:0")) << "overrides match exactly";
}

TEST_F(Bedrock, EndpointSettings) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::string endpoint;
  };
  // Precedence, as these cases show: OMBRIX_BEDROCK_BASE_URL over AWS_ENDPOINT_URL_BEDROCK_RUNTIME
  // over AWS_ENDPOINT_URL over the regional host; a trailing slash is trimmed.
  const std::vector<Case> cases{
      {{}, "https://bedrock-runtime.eu-west-3.amazonaws.com"},
      {{{"AWS_ENDPOINT_URL", "http://127.0.0.1:1/a/"}}, "http://127.0.0.1:1/a"},
      {{{"AWS_ENDPOINT_URL", "http://127.0.0.1:1"}, {"AWS_ENDPOINT_URL_BEDROCK_RUNTIME", "https://vpce.example"}},
       "https://vpce.example"},
      {{{"AWS_ENDPOINT_URL", "http://127.0.0.1:1"}, {"OMBRIX_BEDROCK_BASE_URL", "http://[::1]:2"}}, "http://[::1]:2"},
  };
  for (const auto& c : cases) {
    // SetUp pointed this variable at the fake, so it is cleared to let each case's own settings
    // decide.
    io::env_unset("OMBRIX_BEDROCK_BASE_URL");
    for (auto [name, value] : c.env) io::env_set(name, value);
    auto provider = *BedrockProvider::from_env("eu-west-3");
    ASSERT_TRUE(provider->endpoint()) << c.endpoint;
    EXPECT_EQ(*provider->endpoint(), c.endpoint);
    // Removes this case's variables so the next case starts without them.
    for (auto [name, value] : c.env) io::env_unset(name);
  }
  // A scheme other than http or https, user info, an underscore in the host, a query, or a port
  // that is not a number each leave no endpoint, while from_env itself still succeeds.
  for (const char* bad : {"ftp://x", "http://user:pw@host", "http://bad_host", "https://h.example/?q=1", "http://h:x"}) {
    io::env_set("OMBRIX_BEDROCK_BASE_URL", bad);
    EXPECT_FALSE((*BedrockProvider::from_env("us-east-1"))->endpoint()) << bad;
  }
}

// ---- Converse requests ---------------------------------------------------------------------

TEST_F(Bedrock, ConverseRequestIsExactAndSignedAsSent) {
  server_.reply("POST", kConversePath, FakeServer::Reply::json(200, kReply));
  auto provider = make();
  // The request holds a system message, a thinking block, a tool use carrying the largest 64-bit
  // unsigned value, two tool results of which one is an error, and a user message with only an
  // image URL.
  CompletionRequest request(kModel, {Message::system("sys one"), Message::user("Hi"),
                                     Message::assistant_with_content({ContentBlock::thinking("because"),
                                                                      ContentBlock::tool_use("tu-1", "get", {{"n", 18446744073709551615u}})}),
                                     Message::tool_results({ContentBlock::tool_result("tu-1", "boom", true),
                                                            ContentBlock::tool_result("tu-2", "ok")}),
                                     Message::user_with_content({ContentBlock::image_url("https://x/y.png")})});
  // 0xFFFFFFFF max tokens, an empty list of stop sequences and a tool with an empty description
  // are all set, to test clamping and empty values.
  request = std::move(request).with_temperature(0.7f).with_max_tokens(0xFFFFFFFFu).with_stop_sequences({}).with_tools(
      {ToolDefinition{"get", "", {{"type", "object"}}}});
  auto reply = complete(*provider, std::move(request));
  ASSERT_TRUE(reply) << reply.error().to_string();

  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, kConversePath);
  // System text moves to "system", thinking is sent as plain text, the 64-bit value becomes a
  // double, an error result gets status "error" and the rest "success", maxTokens is clamped to
  // 2147483647, and the message with only an image URL is left out.
  EXPECT_EQ(sent[0].body,
            R"({"messages":[{"role":"user","content":[{"text":"Hi"}]},)"
            R"({"role":"assistant","content":[{"text":"because"},{"toolUse":{"toolUseId":"tu-1","name":"get","input":{"n":1.8446744073709552e+19}}}]},)"
            R"({"role":"user","content":[{"toolResult":{"toolUseId":"tu-1","content":[{"text":"boom"}],"status":"error"}},)"
            R"({"toolResult":{"toolUseId":"tu-2","content":[{"text":"ok"}],"status":"success"}}]}],)"
            R"("system":[{"text":"sys one"}],)"
            R"("inferenceConfig":{"maxTokens":2147483647,"temperature":0.7,"stopSequences":[]},)"
            R"("toolConfig":{"tools":[{"toolSpec":{"name":"get","description":"","inputSchema":{"json":{"type":"object"}}}}]}})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  // The host header includes the fake server's port, which the signature also covers.
  EXPECT_EQ(sent[0].header("host"), "127.0.0.1:" + std::to_string(server_.port()));
  EXPECT_EQ(sent[0].header("x-amz-security-token"), "session-token-test");

  // The signature covers exactly the headers received: recompute it from them.
  const std::string authorization = sent[0].header("authorization");
  // The credential scope date is the first 8 characters of x-amz-date, and only host, x-amz-date
  // and the session token are signed, so content-type is not.
  const std::string prefix = "AWS4-HMAC-SHA256 Credential=AKIDTEST/" + sent[0].header("x-amz-date").substr(0, 8) +
                             "/us-east-1/bedrock/aws4_request, SignedHeaders=host;x-amz-date;x-amz-security-token, "
                             "Signature=";
  ASSERT_TRUE(authorization.starts_with(prefix)) << authorization;
  // Rebuilds the request from what the server received, with an empty query, to recompute the
  // signature independently.
  aws::SignableRequest received{"POST", sent[0].path, "",
                                {{"host", sent[0].header("host")},
                                 {"x-amz-date", sent[0].header("x-amz-date")},
                                 {"x-amz-security-token", sent[0].header("x-amz-security-token")}},
                                sent[0].body};
  const std::string date = sent[0].header("x-amz-date");
  const aws::SigningScope scope{"us-east-1", "bedrock"};
  // A match proves the signature was computed over the exact path, headers and body that arrived.
  EXPECT_EQ(authorization.substr(prefix.size()),
            aws::signature("secret-key-test", scope, date, aws::string_to_sign(aws::canonical_request(received), scope, date)));
}

TEST(BedrockConversion, SystemContent) {
  // Returns the text of the first system block, or nullopt when there is no system content.
  auto system_of = [](CompletionRequest r) {
    auto blocks = build_system_content(r);
    return blocks ? std::optional<std::string>(blocks->at(0).text) : std::nullopt;
  };
  // System messages are joined with a blank line, wherever they appear among the messages.
  EXPECT_EQ(system_of(CompletionRequest("m", {Message::system("a"), Message::user("u"), Message::system("b")})), "a\n\nb");
  EXPECT_EQ(system_of(CompletionRequest("m", {Message::system("a")}).with_system("")), "") << "the prompt wins, even empty";
  // A lone empty system message gives no block, but an empty one next to another is kept, giving
  // "\n\nx".
  EXPECT_EQ(system_of(CompletionRequest("m", {Message::system("")})), std::nullopt);
  EXPECT_EQ(system_of(CompletionRequest("m", {Message::system(""), Message::system("x")})), "\n\nx");
  EXPECT_EQ(system_of(CompletionRequest("m", {Message::user("u")})), std::nullopt);
}

TEST(BedrockConversion, ImagesAndDocuments) {
  auto body_of = [](std::vector<ContentBlock> blocks) -> std::string {
    auto messages = build_converse_messages({Message::user_with_content(std::move(blocks))});
    if (!messages) return "error:" + messages.error().to_string();
    return json::write(*messages);
  };
  // "image/jpg" is sent as jpeg.
  EXPECT_EQ(body_of({ContentBlock::image("image/jpg", "aGk=")}),
            R"([{"role":"user","content":[{"image":{"format":"jpeg","source":{"bytes":"aGk="}}}]}])");
  // An unrecognised type, and by this case an upper-case one too, falls back to png.
  EXPECT_EQ(body_of({ContentBlock::image("image/svg+xml", "aGk="), ContentBlock::image("IMAGE/GIF", "aGk=")}),
            R"([{"role":"user","content":[{"image":{"format":"png","source":{"bytes":"aGk="}}},{"image":{"format":"png","source":{"bytes":"aGk="}}}]}])");
  // Base64 documents are all named "document"; a URL document is dropped.
  EXPECT_EQ(body_of({ContentBlock::document(DocumentSource::base64("text/markdown", "aGk=")),
                     ContentBlock::document(DocumentSource::base64("text/plain", "aGk=")),
                     ContentBlock::document(DocumentSource::url("https://x/doc.pdf"))}),
            R"([{"role":"user","content":[{"document":{"format":"pdf","name":"document","source":{"bytes":"aGk="}}},)"
            R"({"document":{"format":"txt","name":"document","source":{"bytes":"aGk="}}}]}])");
  // A message whose only block is an image URL disappears entirely, so no message is sent.
  EXPECT_EQ(body_of({ContentBlock::image_url("https://x")}), "[]");
  struct Bad {
    std::string data;
    std::string error;
  };
  // Missing padding, a newline, a last symbol with stray bits, data after padding, and a length of
  // 1 are each rejected, with the symbol's code and its offset.
  for (const auto& bad : std::vector<Bad>{{"aGk", "Invalid padding"},
                                          {"aG\nk=", "Invalid symbol 10, offset 2."},
                                          {"aGl=", "Invalid last symbol 108, offset 2."},
                                          {"aGk=a", "Invalid symbol 97, offset 4."},
                                          {"a", "Invalid input length: 1"}}) {
    EXPECT_EQ(body_of({ContentBlock::image("image/png", bad.data)}), "error:Invalid request: Invalid base64 image: " + bad.error);
  }
  // A document with bad base64 fails the same way, using its own prefix.
  EXPECT_EQ(body_of({ContentBlock::document(DocumentSource::pdf("a b="))}),
            "error:Invalid request: Invalid base64 document: Invalid symbol 32, offset 1.");
}

TEST(BedrockConversion, InferenceToolsAndDocuments) {
  // With no option set there is no inference config at all.
  EXPECT_FALSE(build_inference_config(CompletionRequest("m", {})));
  EXPECT_EQ(json::write(*build_inference_config(CompletionRequest("m", {}).with_top_p(0.9f))), R"({"topP":0.9})");
  // 2147483648 is clamped to 2147483647, the largest value maxTokens can hold.
  EXPECT_EQ(build_inference_config(CompletionRequest("m", {}).with_max_tokens(2147483648u))->maxTokens, 2147483647);
  // An empty tool list gives no tool config.
  EXPECT_FALSE(build_tool_config(CompletionRequest("m", {}).with_tools({})));
  EXPECT_EQ(json_value_to_document(-5), nlohmann::json(-5));
  // A uint64 value is turned into a float, while signed integers and doubles keep their type.
  EXPECT_TRUE(json_value_to_document(nlohmann::json(std::uint64_t{18446744073709551615u})).is_number_float());
  EXPECT_EQ(json_value_to_document(1.5), nlohmann::json(1.5));
  // Converting back to JSON sorts object keys, and a NaN becomes null.
  EXPECT_EQ(json::dump(document_to_json_value(nlohmann::json::parse(R"({"b":1,"a":2})"))), R"({"a":2,"b":1})");
  EXPECT_TRUE(document_to_json_value(std::nan("")).is_null());
}

// ---- Converse replies ----------------------------------------------------------------------

TEST_F(Bedrock, ConverseReplies) {
  auto provider = make();
  // The prefix of a reply with empty content; each case appends its stop reason and usage.
  const std::string no_content = R"({"output":{"message":{"content":[]}},)";
  // The guardrail stop and an unknown stop both map to EndTurn, a missing usage counts as zero,
  // and a reply that cannot be read reports the reader's error with its JSON path.
  test::expect_replies(server_, *provider, test::Endpoint{"/model/m/converse"}, {
      {"the reasoning block left out, tool input with sorted keys", kReply,
       {ContentBlock::text("Hi"), ContentBlock::tool_use("tu-1", "get", nlohmann::json::parse(R"({"a":[2.5,null],"b":1})"))},
       StopReason::ToolUse, {12, 7, 0, 0}, std::nullopt, "m"},
      {"guardrail, no usage", no_content + R"("stopReason":"guardrail_intervened"})", {}, StopReason::EndTurn},
      {"content filtered", no_content + R"("stopReason":"content_filtered","usage":{"inputTokens":1,"outputTokens":2}})",
       {}, StopReason::ContentFilter, {1, 2, 0, 0}},
      {"max tokens", no_content + R"("stopReason":"max_tokens"})", {}, StopReason::MaxTokens},
      {"stop sequence", no_content + R"("stopReason":"stop_sequence"})", {}, StopReason::StopSequence},
      {"a stop reason of the future", no_content + R"("stopReason":"something_new"})", {}, StopReason::EndTurn},
      {.name = "unreadable", .body = R"({"output":)", .error = "EOF while parsing a value in `output` at line 1 column 11"},
  });

  // Converse replies carry no id, so each call gets a fresh one starting with "bedrock-".
  server_.reply("POST", kConversePath, FakeServer::Reply::json(200, kReply));
  auto first = complete(*provider, ask(kModel));
  auto second = complete(*provider, ask(kModel));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->id.starts_with("bedrock-")) << first->id;
  EXPECT_NE(first->id, second->id);

  // A 200 reply without output, or with output that holds no message, is reported as a server
  // error with status 500.
  for (auto [body, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"stopReason":"end_turn"})", "Server error (500): No output in Bedrock response"},
           {R"({"output":{"somethingElse":{}},"stopReason":"end_turn"})", "Server error (500): Unexpected output type from Bedrock"}}) {
    server_.reply("POST", kConversePath, FakeServer::Reply::json(200, body));
    auto got = complete(*provider, ask(kModel));
    ASSERT_FALSE(got) << body;
    EXPECT_EQ(got.error().to_string(), error);
  }
}

// ---- errors --------------------------------------------------------------------------------

TEST_F(Bedrock, ServiceRefusalsAreClassified) {
  auto provider = make();
  struct Case {
    int status;
    std::string type_header;
    std::string body;
    std::string error;  // kind name and display text
  };
  // The error name comes from x-amzn-ErrorType, with everything after ":" dropped, or from
  // "__type" in the body, with everything up to "#" dropped. Throttling maps to rate limited,
  // access, client and signature failures to authentication, validation to invalid request, and a
  // missing resource to model not found. Without a name the status decides, and a body that is not
  // JSON adds nothing.
  const std::vector<Case> cases{
      {429, "ThrottlingException:http://internal.amazon.com/coral/com.amazon.bedrock/", R"({"message":"Too many requests"})",
       "RateLimited: Rate limit exceeded: Bedrock Converse error: service error: ThrottlingException: Too many requests. Retry after: None"},
      {403, "AccessDeniedException", R"({"message":"no access"})",
       "Authentication: Authentication error: Bedrock Converse error: service error: AccessDeniedException: no access"},
      {403, "", R"({"__type":"com.amazon.coral.service#UnrecognizedClientException","message":"bad token"})",
       "Authentication: Authentication error: Bedrock Converse error: service error: UnrecognizedClientException: bad token"},
      {403, "InvalidSignatureException",
       R"({"message":"The request signature we calculated does not match.\n\nThe Canonical String for this request should have been\nsession-token-test"})",
       "Authentication: Authentication error: Bedrock Converse error: service error: InvalidSignatureException: The request signature we calculated does not match."},
      {400, "ValidationException", R"({"message":"The provided model identifier is invalid."})",
       "InvalidRequest: Invalid request: Bedrock Converse error: service error: ValidationException: The provided model identifier is invalid."},
      {404, "ResourceNotFoundException", R"({"message":"gone"})",
       "ModelNotFound: Model not found: Bedrock Converse error: service error: ResourceNotFoundException: gone"},
      {503, "ServiceUnavailableException", R"({"message":"later"})",
       "Server: Server error (503): Bedrock Converse error: service error: ServiceUnavailableException: later"},
      {500, "InternalServerException", "", "Server: Server error (500): Bedrock Converse error: service error: InternalServerException"},
      {424, "ModelErrorException", R"({"message":"model failed"})",
       "Server: Server error (424): Bedrock Converse error: service error: ModelErrorException: model failed"},
      // Without an error name: the status decides.
      {400, "", R"({"message":"The provided model identifier is invalid."})",
       "InvalidRequest: Invalid request: Bedrock Converse error: service error: The provided model identifier is invalid."},
      {429, "", "", "RateLimited: Rate limit exceeded: Bedrock Converse error: service error. Retry after: None"},
      {502, "", "<html>bad gateway</html>", "Server: Server error (502): Bedrock Converse error: service error"},
  };
  for (const auto& c : cases) {
    FakeServer::Reply reply = FakeServer::Reply::json(c.status, c.body);
    // The type header is added only when the case has one, so the fallbacks from the body and from
    // the status get tested.
    if (!c.type_header.empty()) reply.headers.emplace_back("x-amzn-ErrorType", c.type_header);
    server_.reply("POST", kConversePath, reply);
    auto got = complete(*provider, ask(kModel));
    ASSERT_FALSE(got);
    // Streaming the error writes its kind name, then its display text.
    std::ostringstream text;
    text << got.error();
    EXPECT_EQ(text.str(), c.error);
    // Server errors keep the HTTP status, including 424.
    if (got.error().kind() == Error::Server) EXPECT_EQ(got.error().status(), static_cast<std::uint16_t>(c.status));
  }
}

TEST_F(Bedrock, CallsThatCannotBeMade) {
  // A region that is not a DNS label, an endpoint that cannot be used, missing credentials: each
  // call fails without sending anything, and the build itself never fails.
  auto bad_region = make("us-east-1.evil.example/x");
  auto got = complete(*bad_region, ask(kModel));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "Provider configuration error: Bedrock Converse error: failed to construct request: invalid AWS region "
            "'us-east-1.evil.example/x'");
  // An empty region also fails at the call.
  EXPECT_FALSE(complete(*make(""), ask(kModel)));

  // With no access key, and with the empty home and metadata turned off from SetUp, the chain has
  // no credentials left; the Qwen model shows the InvokeModel label in the error.
  io::env_unset("AWS_ACCESS_KEY_ID");
  got = complete(*make(), ask(kQwen));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "Provider configuration error: Bedrock InvokeModel error: failed to construct request: no AWS credentials "
            "found (environment variables, shared credentials and config files, container and instance metadata)");
  // None of the calls above reached the server.
  EXPECT_TRUE(server_.requests().empty());

  // Transport failures: nothing listening, and a server that never answers within the time-out.
  io::env_set("AWS_ACCESS_KEY_ID", "AKIDTEST");
  // The fake never answers, so the 300 ms time-out fires and the failure is a network error.
  server_.reply("POST", kConversePath, FakeServer::Reply::silent_reply());
  got = complete(*make("us-east-1", std::chrono::milliseconds(300)), ask(kModel));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), Error::Network);
  EXPECT_EQ(got.error().message(), "Bedrock Converse error: request has timed out (error sending request for url (" +
                                       server_.url(kConversePath) + "))");
  // Nothing listens on port 1, which gives a dispatch failure instead of a time-out.
  io::env_set("OMBRIX_BEDROCK_BASE_URL", "http://127.0.0.1:1");
  got = complete(*make(), ask(kModel));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("Bedrock Converse error: dispatch failure (")) << got.error().message();
}

TEST_F(Bedrock, ModelIdIsOnePathSegment) {
  // ".." is fully escaped, so it cannot step out of /model/.
  server_.reply("POST", "/model/%2E%2E/converse", FakeServer::Reply::json(200, kReply));
  server_.reply("POST", "/model/a%2Fb%3Fc/converse", FakeServer::Reply::json(200, kReply));
  auto provider = make();
  EXPECT_TRUE(complete(*provider, ask("..")));
  EXPECT_TRUE(complete(*provider, ask("a/b?c")));
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The escaped "?" does not start a query.
  EXPECT_EQ(sent[1].query, "");
}

// ---- InvokeModel ---------------------------------------------------------------------------

TEST_F(Bedrock, InvokeModelRequestAndReplies) {
  // An InvokeModel reply uses OpenAI-style choices; its id is kept, and finish_reason "length"
  // maps to MaxTokens.
  server_.reply("POST", kQwenPath,
                FakeServer::Reply::json(200, R"({"id":"q-1","choices":[{"message":{"role":"assistant","content":"Hey"},)"
                                             R"("finish_reason":"length"}],"usage":{"prompt_tokens":3,"completion_tokens":4}})"));
  auto provider = make();
  // The image's data "!!" is not valid base64, yet the call succeeds, because this path drops
  // images; a tool use becomes an empty assistant content string.
  CompletionRequest request(kQwen, {Message::system("s2"), Message::user_with_content({ContentBlock::image("image/png", "!!"),
                                                                                         ContentBlock::text("hi")}),
                                    Message::assistant_with_content({ContentBlock::tool_use("t", "n", {})})});
  // The request's system prompt comes before the system messages, and max_tokens defaults to 4096
  // when not set.
  auto reply = complete(*provider, std::move(request).with_system("s1").with_top_p(0.5f));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->id, "q-1");
  EXPECT_EQ(reply->content, std::vector<ContentBlock>{ContentBlock::text("Hey")});
  EXPECT_EQ(reply->stop_reason, StopReason::MaxTokens);
  EXPECT_EQ(reply->usage, (Usage{3, 4, 0, 0}));
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            R"({"messages":[{"role":"system","content":"s1"},{"role":"system","content":"s2"},{"role":"user","content":"hi"},)"
            R"({"role":"assistant","content":""}],"max_tokens":4096,"top_p":0.5})");
  EXPECT_EQ(sent[0].header("accept"), "application/json");

  struct Case {
    std::string body;
    std::string expected;
  };
  // An empty choice list gives empty text, "tool_calls" gives the same stop reason as that empty
  // list, and a reply without an id gets a generated 36-character one. A missing usage or a null
  // content fails as a JSON error.
  const std::vector<Case> cases{
      {R"({"choices":[],"usage":{"prompt_tokens":0,"completion_tokens":0}})", "text: stop:0 uuid"},
      {R"({"choices":[{"message":{"content":"a"},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":0,"completion_tokens":0}})",
       "text:a stop:0 uuid"},
      {R"({"choices":[]})", "error:JSON error: Failed to parse Qwen response: missing field `usage` at line 1 column 14"},
      {R"({"choices":[{"message":{"content":null}}],"usage":{"prompt_tokens":0,"completion_tokens":0}})",
       "error:JSON error: Failed to parse Qwen response: invalid type: null, expected a string in `choices[0].message.content` at line 1 column 35"},
  };
  for (const auto& c : cases) {
    server_.reply("POST", kQwenPath, FakeServer::Reply::json(200, c.body));
    auto r = complete(*provider, ask(kQwen));
    // Reduces each outcome to one comparable string, marking a 36-character id as "uuid".
    std::string got = r ? "text:" + r->text_content() + " stop:" + std::to_string(static_cast<int>(r->stop_reason)) +
                              (r->id.size() == 36 ? " uuid" : " id:" + r->id)
                        : "error:" + r.error().to_string();
    EXPECT_EQ(got, c.expected) << c.body;
  }
  // An InvokeModel refusal uses the body's message under its own label.
  server_.reply("POST", kQwenPath, FakeServer::Reply::json(400, R"({"message":"bad"})"));
  EXPECT_EQ(complete(*provider, ask(kQwen)).error().to_string(),
            "Invalid request: Bedrock InvokeModel error: service error: bad");
}

// ---- streams -------------------------------------------------------------------------------

std::string frame(std::string type, std::string payload) {
  // Encodes one binary event frame with a message type, an event type and a JSON content type
  // around the payload.
  return aws::encode_event_message({{{":message-type", {std::string("event")}},
                                     {":event-type", {std::move(type)}},
                                     {":content-type", {std::string("application/json")}}},
                                    std::move(payload)});
}

std::string exception_frame(std::string type, std::string payload) {
  // Same as frame, but marked as an exception, with an exception type the parsers classify.
  return aws::encode_event_message({{{":message-type", {std::string("exception")}},
                                     {":exception-type", {std::move(type)}},
                                     {":content-type", {std::string("application/json")}}},
                                    std::move(payload)});
}

std::string chunk_frame(std::string json) {
  // InvokeModel streams carry each JSON payload base64-encoded under "bytes" inside a chunk event.
  return frame("chunk", R"({"bytes":")" + io::base64_encode(json) + R"("})");
}

TEST(BedrockStream, ConverseEvents) {
  const std::string start = frame("messageStart", R"({"role":"assistant"})");
  // A second messageStart is ignored, reasoning deltas and deltas without a body are skipped, and
  // cache reads are dropped from usage. A stop is held back until metadata so usage comes first,
  // or is delivered at the end when there is none. An exception or an unreadable event ends the
  // stream, and later frames are not read.
  test::expect_stream_items([] { return ConverseStreamParser(); }, {
      {"text, tool use, usage delivered before the stop",
       start + start + frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"Hé"}})") +
           frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"text":"skip"}}})") +
           frame("contentBlockDelta", R"({"contentBlockIndex":0})") +
           frame("contentBlockStop", R"({"contentBlockIndex":0})") +
           frame("contentBlockStart", R"({"contentBlockIndex":1,"start":{"toolUse":{"toolUseId":"tu-9","name":"get"}}})") +
           frame("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"toolUse":{"input":"{\"a\":"}}})") +
           frame("contentBlockStop", R"({"contentBlockIndex":1})") +
           frame("messageStop", R"({"stopReason":"tool_use"})") +
           frame("metadata", R"({"usage":{"inputTokens":10,"outputTokens":5,"totalTokens":15,"cacheReadInputTokens":3},"metrics":{}})"),
       {"MessageStart", "ContentBlockDelta 0 text:Hé", "ContentBlockStop", "ContentBlockStart 1 tool:tu-9|get|~",
        "ContentBlockDelta 1 tool:~|~|{\"a\":", "ContentBlockStop", "MessageDelta usage:10,5,0,0", "MessageStop stop:ToolUse"}},
      {"a stop without metadata is delivered at the end",
       start + frame("messageStop", R"({"stopReason":"guardrail_intervened"})"), {"MessageStart", "MessageStop stop:EndTurn"}},
      {"no message stop", start + frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":""}})"),
       {"MessageStart", "ContentBlockDelta 0 text:"}},
      {"an exception frame ends the stream",
       start + frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"a"}})") +
           exception_frame("throttlingException", R"({"message":"Too many tokens"})") + frame("messageStop", "{}"),
       {"MessageStart", "ContentBlockDelta 0 text:a",
        "error:Rate limit exceeded: Stream error: service error: throttlingException: Too many tokens. Retry after: None"}},
      {"an unreadable event ends the stream", start + frame("contentBlockStart", "[1]"),
       {"MessageStart", "error:Stream error: response error: unreadable contentBlockStart event: invalid length 1, "
                        "expected struct BRBlockStartEvent with 2 elements at line 1 column 3"}},
  });
}

TEST(BedrockStream, CorruptFramesEndTheStream) {
  const std::string good = frame("messageStart", R"({"role":"assistant"})");
  std::string bad = frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"a"}})");
  // Flips one bit eight bytes from the end, before the trailing checksum, so the frame fails its
  // check.
  bad[bad.size() - 8] ^= 0x20;
  ConverseStreamParser corrupt;
  // The good frame after the corrupt one is never delivered.
  EXPECT_EQ(test::parsed_items(corrupt, std::vector<std::string>{good + bad + good}),
            (Items{"MessageStart", "error:Stream error: event stream message checksum mismatch"}));
  ConverseStreamParser cut;
  // The stream ends 20 bytes into a frame, and the error reports those leftover bytes.
  EXPECT_EQ(test::parsed_items(cut, std::vector<std::string>{good + good.substr(0, 20)}),
            (Items{"MessageStart", "error:Stream error: event stream ended inside a message (20 bytes left over)"}));
}

TEST(BedrockStream, InvokeModelEvents) {
  // The first chunk starts the message, and every choice's text goes to block 0 in order; a null
  // finish reason adds nothing. A payload that cannot be read, or that has no choices, is skipped,
  // and a model stream exception is a server error with status 424.
  test::expect_stream_items([] { return QwenStreamParser(); }, {
      {"text and a length stop",
       chunk_frame(R"({"choices":[{"delta":{"content":"Hi"},"finish_reason":"length"}]})"),
       {"MessageStart", "ContentBlockDelta 0 text:Hi", "MessageDelta stop:MaxTokens"}},
      {"two choices in order, null finish reason, empty content",
       chunk_frame(R"({"choices":[{"delta":{"content":""},"finish_reason":null},{"delta":{"content":"b"},"finish_reason":"stop"}]})"),
       {"MessageStart", "ContentBlockDelta 0 text:", "ContentBlockDelta 0 text:b", "MessageDelta stop:EndTurn"}},
      {"an unreadable payload is skipped",
       chunk_frame("not json") + chunk_frame(R"({"choices":[{"delta":{"content":"x"}}]})") + chunk_frame(R"({"id":1})"),
       {"MessageStart", "ContentBlockDelta 0 text:x"}},
      {"an exception", chunk_frame(R"({"choices":[]})") + exception_frame("modelStreamErrorException", R"({"message":"m"})"),
       {"MessageStart", "error:Server error (424): Stream error: service error: modelStreamErrorException: m"}},
  });
}

TEST_F(Bedrock, StreamsThroughTheService) {
  const std::string body = frame("messageStart", R"({"role":"assistant"})") +
                           frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"Hi"}})") +
                           frame("messageStop", R"({"stopReason":"end_turn"})") +
                           frame("metadata", R"({"usage":{"inputTokens":2,"outputTokens":1}})");
  auto provider = make();
  test::expect_streamed_replies(server_, *provider, test::Endpoint{"/model/m/converse-stream"},
                                {{"text, then the usage before the stop", body,
                                  {"MessageStart", "ContentBlockDelta 0 text:Hi", "MessageDelta usage:2,1,0,0",
                                   "MessageStop stop:EndTurn"}}});
  // The InvokeModel stream path with the event-stream content type.
  server_.reply("POST", "/model/qwen.qwen2-5-72b-instruct-v1%3A0/invoke-with-response-stream",
                FakeServer::Reply::streamed({chunk_frame(R"({"choices":[{"delta":{"content":"Q"}}]})")}, {},
                                            "application/vnd.amazon.eventstream"));
  auto items = test::stream_items(*provider, ask(kQwen));
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(*items, (Items{"MessageStart", "ContentBlockDelta 0 text:Q"}));
  auto sent = server_.requests();
  // The harness's requests come first, so the Qwen stream call is the last, at index 3.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].header("accept"), "application/vnd.amazon.eventstream");
  EXPECT_EQ(sent[3].header("accept"), "application/vnd.amazon.eventstream");
  // The outer response is an event stream, while this header asks for JSON inside each frame.
  EXPECT_EQ(sent[3].header("x-amzn-bedrock-accept"), "application/json");

  // A refused stream fails complete_stream itself instead of delivering an error item.
  server_.reply("POST", "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse-stream",
                FakeServer::Reply::json(400, R"({"message":"The provided model identifier is invalid."})"));
  auto refused = io::block_on(provider->complete_stream(ask(kModel)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Invalid request: Bedrock ConverseStream error: service error: The provided model identifier is invalid.");
}

TEST(BedrockStream, RecordedConverseStreams) {
  struct Case {
    std::string file;
    std::vector<std::string> expected;  // items that must be there, in this order
  };
  const std::vector<Case> cases{
      {"openinference/TestConverseStream.test_invoke_tool_message.0.eventstream.bin",
       {"MessageStart", "ContentBlockStart 0 tool:tooluse_p0X002uYQ9y_0fFkBsyYRg|top_song|~",
        "ContentBlockDelta 0 tool:~|~|{\"", "ContentBlockStop", "MessageDelta usage:353,38,0,0", "MessageStop stop:ToolUse"}},
      {"openllmetry/test_titan_converse_stream.0.eventstream.bin", {"MessageStart"}},
      {"pydantic-ai/test_bedrock_model_thinking_part_stream.0.eventstream.bin", {"MessageStart"}},
      {"openllmetry/test_meta_converse_stream.0.eventstream.bin", {"MessageStart"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // When the recordings are absent the test is skipped; GTEST_SKIP leaves the whole test, so
    // later files are not checked either.
    auto path = test::recorded_traffic("bedrock/" + c.file);
    if (!path) GTEST_SKIP() << "no recorded traffic";
    const std::string bytes = *test::read_file(*path);
    ConverseStreamParser whole;
    Items items = test::parsed_items(whole, std::vector<std::string>{bytes});
    ConverseStreamParser split;
    // Random cuts must give the same items as the whole buffer, so frames split across reads are
    // rebuilt.
    EXPECT_EQ(test::parsed_items(split, test::random_cut(bytes, 3).pieces), items);
    auto at = items.begin();
    for (const auto& want : c.expected) {
      // Each search starts from the last match, so the expected items have to appear in this
      // order.
      at = std::find(at, items.end(), want);
      EXPECT_NE(at, items.end()) << want;
    }
    // Every recorded stream ends with its usage, then the stop; no item is an error.
    ASSERT_GE(items.size(), 2u);
    EXPECT_TRUE(items.back().starts_with("MessageStop stop:")) << items.back();
    EXPECT_TRUE(items[items.size() - 2].starts_with("MessageDelta usage:")) << items[items.size() - 2];
    for (const auto& item : items) EXPECT_FALSE(item.starts_with("error:")) << item;
    // Text deltas of the reasoning model are left out; the answer's text is kept.
    if (c.file.find("thinking") != std::string::npos)
      EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](auto& i) { return i.starts_with("ContentBlockDelta 1 text:"); }));
  }
}

TEST(BedrockStream, RecordedInvokeModelStream) {
  // Skipped when the recording is absent.
  auto path = test::recorded_traffic("bedrock/openllmetry/test_titan_invoke_stream.0.eventstream.bin");
  if (!path) GTEST_SKIP() << "no recorded traffic";
  // Titan's payloads have no "choices": the stream starts and carries nothing else.
  QwenStreamParser parser;
  // The whole recording gives exactly one item.
  EXPECT_EQ(test::parsed_items(parser, std::vector<std::string>{*test::read_file(*path)}), Items{"MessageStart"});
}

// ---- registration --------------------------------------------------------------------------

TEST_F(Bedrock, RegisteredByTheBuilder) {
  // The region is taken from AWS_DEFAULT_REGION.
  io::env_set("AWS_DEFAULT_REGION", "eu-north-1");
  auto client = io::block_on(ClientBuilder().with_bedrock_from_env().build());
  ASSERT_TRUE(client) << client.error().to_string();
  EXPECT_EQ(client->providers(), std::vector<std::string_view>{"bedrock"});
  // Registering Bedrock alone does not make it the default provider.
  EXPECT_EQ(client->default_provider(), nullptr);
  // An empty region argument resolves to the one in the environment.
  auto provider = *io::block_on(cloud_entries::create_bedrock(cloud_entries::bedrock_region({})));
  EXPECT_EQ(static_cast<BedrockProvider&>(*provider).config().region, "eu-north-1");

  server_.reply("POST", kConversePath, FakeServer::Reply::json(200, kReply));
  // The "bedrock/" prefix routes the call to this provider, with the rest used as the model id.
  auto routed = io::block_on(client->complete(ask(std::string("bedrock/") + kModel)));
  ASSERT_TRUE(routed) << routed.error().to_string();
  EXPECT_EQ(routed->text_content(), "Hi");
  // The signing scope in the authorization header names the region from the environment.
  EXPECT_NE(server_.requests().at(0).header("authorization").find("/eu-north-1/bedrock/"), std::string::npos);
}

}  // namespace
}  // namespace ombrix
