// The Baidu adapter: the exact request (one message per text block, the key percent-encoded in
// the query), answers and their failures, the status table, the key kept out of error texts, the
// replayed stream, and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/baidu/baidu.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/chunk_text.hpp"
#include "support/fake_server.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;

constexpr const char* kPath = "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat";
// A key with characters that would change the query if they were not encoded.
constexpr const char* kKey = "k&y=1 /\xC3\xA9";
constexpr const char* kEncodedKey = "access_token=k%26y%3D1%20%2F%C3%A9";

std::shared_ptr<BaiduProvider> make(const std::string& base, std::string key = kKey) {
  EXPECT_TRUE(io::env_set("OMBRIX_BAIDU_BASE_URL", base));
  auto built = BaiduProvider::create(std::move(key), "secret");
  io::env_unset("OMBRIX_BAIDU_BASE_URL");
  EXPECT_TRUE(built) << built.error().to_string();
  return built ? *built : nullptr;
}

Result<CompletionResponse> complete(Provider& provider, CompletionRequest request) {
  return io::block_on(provider.complete(std::move(request)));
}

TEST(BaiduProvider, IdentityAndCapabilities) {
  auto provider = make("http://127.0.0.1:1");
  EXPECT_EQ(provider->name(), "baidu");
  EXPECT_EQ(provider->default_model(), "ERNIE-Bot-Ultra");
  EXPECT_EQ(provider->supported_models(),
            (std::vector<std::string>{"ERNIE-Bot", "ERNIE-Bot-Plus", "ERNIE-Bot-Pro", "ERNIE-Bot-Ultra"}));
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_FALSE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
  EXPECT_FALSE(provider->supports_batch());
  auto defaults = BaiduProvider::create("key", "secret");
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->chat_url(), "https://aip.baidubce.com/rpc/2.0/ai_custom/v1/wenxinworkshop/chat?access_token=key");
}

TEST(BaiduProvider, SendsTheExactRequest) {
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"result":{"response":"Hello"}})"));
  auto provider = make(server.base_url());
  struct Case {
    const char* name;
    CompletionRequest request;
    std::string body;
    std::string model;
  };
  std::vector<Case> cases = {
      {"no model: the default answers; only set options are sent", CompletionRequest("", {Message::user("Hi")}),
       R"({"messages":[{"role":"user","content":"Hi"}]})", "ERNIE-Bot-Ultra"},
      {"one message per text block; the system prompt, images and cached text are not sent",
       CompletionRequest("ERNIE-Bot",
                         {Message{Role::System, {ContentBlock::text("be kind")}},
                          Message::user_with_content({ContentBlock::image("image/png", "AA"), ContentBlock::text("a"),
                                                      ContentBlock::text_cached("c", CacheControl::Ephemeral),
                                                      ContentBlock::text("b")}),
                          Message::assistant("ok")})
           .with_system("prompt")
           .with_temperature(0.5f)
           .with_top_p(0.25f)
           .with_max_tokens(100)
           .with_stop_sequences({"x"}),
       R"({"messages":[{"role":"system","content":"be kind"},{"role":"user","content":"a"},)"
       R"({"role":"user","content":"b"},{"role":"assistant","content":"ok"}],"top_p":0.25,"temperature":0.5,)"
       R"("max_output_tokens":100})",
       "ERNIE-Bot"},
      {"no text at all", CompletionRequest("ERNIE-Bot", {Message::user_with_content({ContentBlock::image("image/png", "AA")})}),
       R"({"messages":[]})", "ERNIE-Bot"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = complete(*provider, std::move(c.request));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->model, c.model);
    const FakeServer::Request request = server.requests().back();
    EXPECT_EQ(request.path, kPath);
    EXPECT_EQ(request.query, kEncodedKey);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.has_header("Authorization"));
  }
}

TEST(BaiduProvider, AnswersAndFailures) {
  FakeServer server;
  auto provider = make(server.base_url());
  struct Case {
    const char* name;
    int status;
    std::string body;
    Result<std::string> answer;  // the text, or the error
  };
  auto failed = [](Error e) -> Result<std::string> { return std::unexpected(std::move(e)); };
  const std::vector<Case> cases = {
      {"an answer", 200, R"({"result":{"response":"Hello"},"id":"x"})", "Hello"},
      {"error code 0 is a success", 200, R"({"result":{"response":"Hi"},"error_code":0,"error_msg":null})", "Hi"},
      {"an error code without a message", 200, R"({"error_code":17})", failed(Error::other("Baidu API error 17: Unknown error"))},
      {"a negative error code", 200, R"({"error_code":-3,"error_msg":"bad","result":{"response":"x"}})",
       failed(Error::other("Baidu API error -3: bad"))},
      // Not an answer of made-up text: the caller learns that nothing came back.
      {"no result", 200, R"({})", failed(Error::other("No response from Baidu"))},
      {"a null result", 200, R"({"result":null})", failed(Error::other("No response from Baidu"))},
      {"a result without a response", 200, R"({"result":{}})", failed(Error::other("No response from Baidu"))},
      {"an empty response", 200, R"({"result":{"response":""}})", failed(Error::other("No response from Baidu"))},
      {"401", 401, "denied", failed(Error::authentication("Baidu authentication failed: denied"))},
      {"403", 403, "{}", failed(Error::authentication("Baidu authentication failed: {}"))},
      {"429: the body is dropped, no retry hint", 429, "slow", failed(Error::rate_limited("Baidu rate limited"))},
      {"404", 404, "gone", failed(Error::other("Baidu error (404 Not Found): gone"))},
      {"400 is no invalid-request error", 400, "bad", failed(Error::other("Baidu error (400 Bad Request): bad"))},
      {"503", 503, "down", failed(Error::server(503, "down"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("POST", kPath, FakeServer::Reply::json(c.status, c.body));
    auto r = complete(*provider, CompletionRequest("ERNIE-Bot", {Message::user("Hi")}));
    if (!c.answer) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.answer.error());
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->content, std::vector<ContentBlock>{ContentBlock::text(*c.answer)});
    EXPECT_EQ(r->id.size(), 36u);
    EXPECT_EQ(r->stop_reason, StopReason::EndTurn);
    EXPECT_EQ(r->usage, Usage{});
  }

  // A 2xx body that is no Baidu reply: a JSON error with the reader's text, not a network failure.
  for (const char* body : {R"({"result":"text"})", "busy", R"({"error_code":"17"})"}) {
    SCOPED_TRACE(body);
    server.reply("POST", kPath, FakeServer::Reply::json(200, body));
    auto r = complete(*provider, CompletionRequest("ERNIE-Bot", {Message::user("Hi")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Json);
    EXPECT_TRUE(r.error().message().starts_with("Failed to parse response: ")) << r.error().message();
    EXPECT_EQ(r.error().message().find(body), std::string::npos);
  }
}

TEST(BaiduProvider, TheKeyStaysOutOfErrorTexts) {
  auto unreachable = make("http://127.0.0.1:1");
  auto r = complete(*unreachable, CompletionRequest("ERNIE-Bot", {Message::user("Hi")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Network);
  EXPECT_EQ(r.error().message(), "error sending request for url (http://127.0.0.1:1" + std::string(kPath) + ")");
  auto malformed = make("http://bad host", "secret-key");
  r = complete(*malformed, CompletionRequest("ERNIE-Bot", {Message::user("Hi")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Configuration);
  EXPECT_EQ(r.error().to_string().find("secret-key"), std::string::npos) << r.error().to_string();
}

TEST(BaiduProvider, ReplaysTheAnswerAsAStream) {
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"result":{"response":"Hello"}})"));
  auto provider = make(server.base_url());
  auto items = test::stream_items(*provider, CompletionRequest("ERNIE-Bot", {Message::user("Hi")}));
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(*items, (std::vector<std::string>{"MessageStart", "ContentBlockDelta 0 text:Hello", "MessageStop stop:EndTurn"}));

  server.reply("POST", kPath, FakeServer::Reply::json(401, "denied"));
  items = test::stream_items(*provider, CompletionRequest("ERNIE-Bot", {Message::user("Hi")}));
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error(), Error::authentication("Baidu authentication failed: denied"));
}

TEST(BaiduRegistration, WithKeysAndFromTheEnvironment) {
  auto built = ClientBuilder().with_baidu("k\n", "s");  // not checked: it only goes into the URL
  ASSERT_TRUE(built);
  EXPECT_NE(dynamic_cast<BaiduProvider*>(built->maps().chat.at("baidu").get()), nullptr);

  struct Case {
    std::optional<std::string> api_key, secret_key;
    std::optional<std::string> error;  // from_env's, none when it registers
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "BAIDU_API_KEY environment variable not set"},
      {std::nullopt, "s", "BAIDU_API_KEY environment variable not set"},
      {"k", std::nullopt, "BAIDU_SECRET_KEY environment variable not set"},
      {"k", "s", std::nullopt},
  };
  for (const Case& c : cases) {
    c.api_key ? io::env_set("BAIDU_API_KEY", *c.api_key) : io::env_unset("BAIDU_API_KEY");
    c.secret_key ? io::env_set("BAIDU_SECRET_KEY", *c.secret_key) : io::env_unset("BAIDU_SECRET_KEY");
    auto direct = BaiduProvider::from_env();
    ClientBuilder builder = ClientBuilder().with_baidu_from_env();
    io::env_unset("BAIDU_API_KEY");
    io::env_unset("BAIDU_SECRET_KEY");
    EXPECT_EQ(builder.maps().chat.contains("baidu"), !c.error);
    if (c.error) {
      ASSERT_FALSE(direct);
      EXPECT_EQ(direct.error(), Error::configuration(*c.error));
    } else {
      EXPECT_TRUE(direct);
    }
  }
}

}  // namespace
}  // namespace ombrix
