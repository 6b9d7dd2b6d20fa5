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
#include "support/chunk_text.hpp"
#include "support/fake_server.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;

constexpr const char* kPath = "/api/v1/services/aigc/text-generation/generation";
constexpr const char* kReply =
    R"({"output":{"text":"Hello","finish_reason":"stop"},"usage":{"input_tokens":12,"output_tokens":30},)"
    R"("request_id":"r"})";

std::shared_ptr<AlibabaProvider> make(const std::string& base, std::string key = "ali-key") {
  EXPECT_TRUE(io::env_set("OMBRIX_ALIBABA_BASE_URL", base));
  auto built = AlibabaProvider::create(std::move(key));
  io::env_unset("OMBRIX_ALIBABA_BASE_URL");
  EXPECT_TRUE(built) << built.error().to_string();
  return built ? *built : nullptr;
}

Result<CompletionResponse> complete(Provider& provider, CompletionRequest request) {
  return io::block_on(provider.complete(std::move(request)));
}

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
  auto defaults = AlibabaProvider::create("key");
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->api_url(), "https://dashscope.aliyuncs.com/api/v1/services/aigc/text-generation/generation");
}

TEST(AlibabaProvider, SendsTheExactRequest) {
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, kReply));
  auto provider = make(server.base_url());
  struct Case {
    const char* name;
    CompletionRequest request;
    std::string body;
    std::string model;
  };
  std::vector<Case> cases = {
      {"no model: the default is sent and answers; parameters an empty object",
       CompletionRequest("", {Message::user("Hi")}).with_system("not sent"),
       R"({"model":"qwen-max-longcontext","input":{"messages":[{"role":"user","content":"Hi"}]},"parameters":{}})",
       "qwen-max-longcontext"},
      {"only a temperature", CompletionRequest("qwen-plus", {Message::user("Hi")}).with_temperature(0.5f),
       R"({"model":"qwen-plus","input":{"messages":[{"role":"user","content":"Hi"}]},"parameters":{"temperature":0.5}})",
       "qwen-plus"},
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
       R"({"role":"user","content":"b"}]},"parameters":{"temperature":0.7,"top_p":0.9,"max_tokens":64}})",
       "qwen-vl-max"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = complete(*provider, std::move(c.request));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->model, c.model);
    const FakeServer::Request request = server.requests().back();
    EXPECT_EQ(request.path, kPath);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Authorization"), "Bearer ali-key");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }

  // A key that cannot be a header value fails every call the same way: a configuration error,
  // sent nowhere and never retried.
  std::size_t sent = server.requests().size();
  auto bad_key = make(server.base_url(), "k\ny");
  auto r = complete(*bad_key, CompletionRequest("qwen-plus", {Message::user("Hi")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::configuration("Invalid API key format"));
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(AlibabaProvider, AnswersAndFailures) {
  FakeServer server;
  auto provider = make(server.base_url());
  struct Case {
    const char* name;
    int status;
    std::string body;
    Result<std::pair<std::string, Usage>> answer;  // the text and the usage, or the error
  };
  auto failed = [](Error e) -> Result<std::pair<std::string, Usage>> { return std::unexpected(std::move(e)); };
  const std::vector<Case> cases = {
      {"text and token counts", 200, kReply, std::pair{std::string("Hello"), Usage{12, 30, 0, 0}}},
      {"code 200, no usage", 200, R"({"code":"200","output":{"text":"Hi"}})", std::pair{std::string("Hi"), Usage{}}},
      {"usage without output tokens", 200, R"({"output":{"text":"Hi"},"usage":{"input_tokens":3}})",
       std::pair{std::string("Hi"), Usage{3, 0, 0, 0}}},
      {"a service error code without a message", 200, R"({"code":"Throttling"})",
       failed(Error::other("Alibaba API error Throttling: Unknown error"))},
      {"an empty code is no success", 200, R"({"code":"","message":"m","output":{"text":"x"}})",
       failed(Error::other("Alibaba API error : m"))},
      // Not an answer of made-up text: the caller learns that nothing came back.
      {"no output", 200, R"({"usage":{"input_tokens":1}})", failed(Error::other("No response from Alibaba"))},
      {"a null output", 200, R"({"output":null})", failed(Error::other("No response from Alibaba"))},
      {"an empty text", 200, R"({"output":{"text":""}})", failed(Error::other("No response from Alibaba"))},
      {"401", 401, "denied", failed(Error::authentication("Alibaba authentication failed: denied"))},
      {"429: the body is dropped, no retry hint", 429, "slow", failed(Error::rate_limited("Alibaba rate limited"))},
      {"400 is no invalid-request error", 400, R"({"code":"InvalidParameter"})",
       failed(Error::other(R"(Alibaba error (400 Bad Request): {"code":"InvalidParameter"})"))},
      {"500", 500, "boom", failed(Error::server(500, "boom"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("POST", kPath, FakeServer::Reply::json(c.status, c.body));
    auto r = complete(*provider, CompletionRequest("qwen-plus", {Message::user("Hi")}));
    if (!c.answer) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.answer.error());
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->content, std::vector<ContentBlock>{ContentBlock::text(c.answer->first)});
    EXPECT_EQ(r->usage, c.answer->second);
    EXPECT_EQ(r->id.size(), 36u);
    EXPECT_EQ(r->stop_reason, StopReason::EndTurn);
  }

  for (const char* body : {R"({"output":"Hello"})", R"({"usage":{"input_tokens":-1}})", "<html>"}) {
    SCOPED_TRACE(body);
    server.reply("POST", kPath, FakeServer::Reply::json(200, body));
    auto r = complete(*provider, CompletionRequest("qwen-plus", {Message::user("Hi")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Json);
    EXPECT_TRUE(r.error().message().starts_with("Failed to parse response: ")) << r.error().message();
  }
}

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
  auto recorded = test::recorded_traffic("alibaba/vercel-ai/alibaba-text.json");
  if (!recorded) GTEST_SKIP() << "recorded traffic not available";
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, *test::read_file(*recorded)));
  auto provider = make(server.base_url());
  auto r = complete(*provider, CompletionRequest("qwen3-max", {Message::user("Hi")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::other("No response from Alibaba"));
}

TEST(AlibabaRegistration, WithKeyAndFromTheEnvironment) {
  auto built = ClientBuilder().with_alibaba("k\n");  // checked only when a request is made
  ASSERT_TRUE(built);
  EXPECT_NE(dynamic_cast<AlibabaProvider*>(built->maps().chat.at("alibaba").get()), nullptr);
  EXPECT_TRUE(built->maps().embedding.empty());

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
