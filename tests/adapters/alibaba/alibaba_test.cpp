// The Alibaba DashScope adapter: the exact request, answers with token counts and their
// failures, the status table, the per-request key, the replayed stream with its usage, recorded
// traffic, and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/alibaba/alibaba.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/cassette.hpp"
#include "support/adapter_harness.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;

// A reply for this path sets the service's answer for every call in these tests.
constexpr const char* kPath = "/api/v1/services/aigc/text-generation/generation";
// The reply has no choices array. The text comes from output.text, and usage {12, 30, 0, 0} comes
// from input_tokens and output_tokens.
constexpr const char* kReply =
    R"({"output":{"text":"Hello","finish_reason":"stop"},"usage":{"input_tokens":12,"output_tokens":30},)"
    R"("request_id":"r"})";

// The headers are the Bearer key and a JSON content type. The last field is the probe request,
// which the id check below sends again.
const test::Endpoint kEndpoint{kPath,
                               {{"Authorization", "Bearer ali-key"}, {"Content-Type", "application/json"}},
                               std::nullopt,
                               CompletionRequest("qwen-plus", {Message::user("Hi")})};

// create reads the base URL from OMBRIX_ALIBABA_BASE_URL. ScopedEnv sets the variable only while
// create runs, so the URL must be taken at construction.
std::shared_ptr<AlibabaProvider> make(const std::string& base, std::string key = "ali-key") {
  test::ScopedEnv moved("OMBRIX_ALIBABA_BASE_URL", base);
  return test::built(AlibabaProvider::create(std::move(key)));
}

using test::complete;

// Port 1 is never contacted, because this test makes no calls.
TEST(AlibabaProvider, IdentityAndCapabilities) {
  auto provider = make("http://127.0.0.1:1");
  EXPECT_EQ(provider->name(), "alibaba");
  EXPECT_EQ(provider->default_model(), "qwen-max-longcontext");
  EXPECT_EQ(provider->supported_models(),
            (std::vector<std::string>{"qwen-turbo", "qwen-plus", "qwen-max", "qwen-max-longcontext", "qwen-vl-plus",
                                      "qwen-vl-max", "qwen-coder-turbo", "qwen-coder-max", "llama-2-7b-chat",
                                      "llama-2-13b-chat", "llama-2-70b-chat", "mistral-7b-instruct",
                                      "baichuan-2-7b-chat", "baichuan-2-13b-chat"}));
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_TRUE(provider->supports_vision());
  EXPECT_FALSE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
  // Without the environment override, create falls back to the DashScope URL.
  auto defaults = AlibabaProvider::create("key");
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->api_url(), "https://dashscope.aliyuncs.com/api/v1/services/aigc/text-generation/generation");
}

TEST(AlibabaProvider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make(server.base_url());
  // An empty model sends the default model. with_system is never sent. "parameters" is always
  // present, even when empty, and keeps the order temperature, top_p, max_tokens. Each text block
  // becomes its own message. Image and tool_use blocks are dropped, so the tool-only assistant
  // turn sends nothing.
  test::expect_requests(server, *provider, kEndpoint, kReply, {
      {"no model: the default is sent; parameters an empty object",
       CompletionRequest("", {Message::user("Hi")}).with_system("not sent"),
       R"({"model":"qwen-max-longcontext","input":{"messages":[{"role":"user","content":"Hi"}]},"parameters":{}})"},
      {"only a temperature", CompletionRequest("qwen-plus", {Message::user("Hi")}).with_temperature(0.5f),
       R"({"model":"qwen-plus","input":{"messages":[{"role":"user","content":"Hi"}]},"parameters":{"temperature":0.5}})"},
      {"one message per text block, images dropped, every parameter",
       CompletionRequest("qwen-vl-max",
                         {Message{Role::System, {ContentBlock::text("s")}},
                          Message::user_with_content({ContentBlock::image("image/png", "AA"), ContentBlock::text("a"),
                                                      ContentBlock::text("b")}),
                          Message::assistant_with_content({ContentBlock::tool_use("t", "f", {})})})
           .with_temperature(0.7f)
           .with_top_p(0.9f)
           .with_max_tokens(64),
       R"({"model":"qwen-vl-max","input":{"messages":[{"role":"system","content":"s"},{"role":"user","content":"a"},)"
       R"({"role":"user","content":"b"}]},"parameters":{"temperature":0.7,"top_p":0.9,"max_tokens":64}})"},
  });
  // The answer names the model sent: the default one when none was asked for.
  for (const auto& [asked, answered] : std::vector<std::pair<std::string, std::string>>{
           {"", "qwen-max-longcontext"}, {"qwen-plus", "qwen-plus"}, {"qwen-vl-max", "qwen-vl-max"}}) {
    // The answer's model is the model that was sent, not one read from the reply, because kReply
    // names no model.
    auto r = complete(*provider, CompletionRequest(asked, {Message::user("Hi")}));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->model, answered);
  }

  // A key that cannot be a header value fails every call the same way: a configuration error,
  // sent nowhere and never retried.
  std::size_t sent = server.requests().size();
  // The provider builds with a key containing a newline. Every call with it fails as a
  // configuration error, and the unchanged request count shows that nothing went out.
  auto bad_key = make(server.base_url(), "k\ny");
  auto r = complete(*bad_key, CompletionRequest("qwen-plus", {Message::user("Hi")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::configuration("Invalid API key format"));
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(AlibabaProvider, AnswersAndFailures) {
  FakeServer server;
  auto provider = make(server.base_url());
  auto text = [](std::string t) { return std::vector<ContentBlock>{ContentBlock::text(std::move(t))}; };
  // A code of "200" still counts as success. Missing output_tokens count as 0. An output that is
  // not an object, a negative count or a non-JSON body all fail with the same JSON-error prefix.
  test::expect_replies(server, *provider, kEndpoint, {
      {"text and token counts", kReply, text("Hello"), StopReason::EndTurn, {12, 30, 0, 0}},
      {"code 200, no usage", R"({"code":"200","output":{"text":"Hi"}})", text("Hi"), StopReason::EndTurn, {}},
      {"usage without output tokens", R"({"output":{"text":"Hi"},"usage":{"input_tokens":3}})", text("Hi"),
       StopReason::EndTurn, {3, 0, 0, 0}},
      {.name = "output that is no record", .body = R"({"output":"Hello"})", .error = "JSON error: Failed to parse response: "},
      {.name = "a negative count", .body = R"({"usage":{"input_tokens":-1}})", .error = "JSON error: Failed to parse response: "},
      {.name = "not JSON", .body = "<html>", .error = "JSON error: Failed to parse response: "},
  });
  // The service's failures, the refused statuses among them; the replayed stream fails alike.
  test::expect_errors(server, *provider, kEndpoint, {
      {200, R"({"code":"Throttling"})", "Alibaba API error Throttling: Unknown error"},  // a code without a message
      {200, R"({"code":"","message":"m","output":{"text":"x"}})", "Alibaba API error : m"},  // an empty code is no success
      // Not an answer of made-up text: the caller learns that nothing came back.
      {200, R"({"usage":{"input_tokens":1}})", "No response from Alibaba"},
      {200, R"({"output":null})", "No response from Alibaba"},
      {200, R"({"output":{"text":""}})", "No response from Alibaba"},
      {401, "denied", "Authentication error: Alibaba authentication failed: denied"},
      {429, "slow", "Rate limit exceeded: Alibaba rate limited. Retry after: None"},  // the body dropped, no retry hint
      {400, R"({"code":"InvalidParameter"})", R"(Alibaba error (400 Bad Request): {"code":"InvalidParameter"})"},
      {500, "boom", "Server error (500): boom"},
  });
  // The answer's id is 36 characters long, the length of the 8-4-4-4-12 form that uuid_v4 gives.
  // So it is not the reply's request_id "r".
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));
  auto r = complete(*provider, kEndpoint.probe);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id.size(), 36u);
}

// Even though supports_streaming is false, a streamed call replays the one answer. It gives a
// start, a single text delta, and a stop that carries the stop reason and usage. With no usage the
// stop carries zeros, and an error status fails the whole call before any item.
TEST(AlibabaProvider, ReplaysTheAnswerWithItsUsage) {
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));
  auto provider = make(server.base_url());
  auto items = test::stream_items(*provider, CompletionRequest("qwen-plus", {Message::user("Hi")}));
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(*items, (std::vector<std::string>{"MessageStart", "ContentBlockDelta 0 text:Hello",
                                              "MessageStop stop:EndTurn usage:12,30,0,0"}));
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"output":{"text":"Hi"}})"));
  items = test::stream_items(*provider, CompletionRequest("qwen-plus", {Message::user("Hi")}));
  ASSERT_TRUE(items);
  EXPECT_EQ(items->back(), "MessageStop stop:EndTurn usage:0,0,0,0");
  server.reply("POST", kPath, FakeServer::Reply::json(429, ""));
  items = test::stream_items(*provider, CompletionRequest("qwen-plus", {Message::user("Hi")}));
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error(), Error::rate_limited("Alibaba rate limited"));
}

// The recorded Alibaba traffic is the service's OpenAI-compatible mode, whose replies carry
// "choices" rather than "output": read here, such a reply is a failure, never a made-up answer.
TEST(AlibabaProvider, RecordedCompatibleModeRepliesAreNoAnswer) {
  // The test is skipped when the recording is absent.
  auto recorded = test::recorded_traffic("alibaba/vercel-ai/alibaba-text.json");
  if (!recorded) GTEST_SKIP() << "recorded traffic not available";
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, *test::read_file(*recorded)));
  auto provider = make(server.base_url());
  // The recorded body has a 200 status but no "output" field, so the call fails with the same "No
  // response" error as an empty output.
  auto r = complete(*provider, CompletionRequest("qwen3-max", {Message::user("Hi")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::other("No response from Alibaba"));
}

TEST(AlibabaRegistration, WithKeyAndFromTheEnvironment) {
  // with_alibaba does not check the key at registration; no embedding provider is registered
  // either.
  auto built = ClientBuilder().with_alibaba("k\n");  // checked only when a request is made
  ASSERT_TRUE(built);
  EXPECT_NE(dynamic_cast<AlibabaProvider*>(built->maps().chat.at("alibaba").get()), nullptr);
  EXPECT_TRUE(built->maps().embedding.empty());

  // With the variable unset, from_env fails, and with_alibaba_from_env simply registers nothing.
  // An empty value counts as set.
  io::env_unset("ALIBABA_API_KEY");
  auto missing = AlibabaProvider::from_env();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::configuration("ALIBABA_API_KEY environment variable not set"));
  EXPECT_FALSE(ClientBuilder().with_alibaba_from_env().maps().chat.contains("alibaba"));
  ASSERT_TRUE(io::env_set("ALIBABA_API_KEY", ""));
  ClientBuilder from_env = ClientBuilder().with_alibaba_from_env();
  io::env_unset("ALIBABA_API_KEY");
  EXPECT_TRUE(from_env.maps().chat.contains("alibaba"));
}

}  // namespace
}  // namespace ombrix
