// The Baidu adapter: the exact request (one message per text block, the key percent-encoded in
// the query), answers and their failures, the status table, the key kept out of error texts, the
// replayed stream, and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/baidu/baidu.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;

// The chat path the fake server answers on; every request below is matched against it, with the
// key carried only in the query.
constexpr const char* kPath = "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat";
// A key with characters that would change the query if they were not encoded.
constexpr const char* kKey = "k&y=1 /\xC3\xA9";
// The exact query expected from kKey: "&", "=", space and "/" become %26, %3D, %20 and %2F, and
// each byte outside ASCII is written as its own %XX escape, so the key cannot add or end a query
// parameter.
constexpr const char* kEncodedKey = "access_token=k%26y%3D1%20%2F%C3%A9";

// The key goes in the query, never in a header.
const test::Endpoint kEndpoint{kPath,
                               {{"Content-Type", "application/json"}, {"Authorization", std::nullopt}},
                               kEncodedKey,
                               CompletionRequest("ERNIE-Bot", {Message::user("Hi")})};

// The base URL variable is set only while create runs and is restored when make returns, so the
// fake server is reached only if the provider takes its base URL at creation.
std::shared_ptr<BaiduProvider> make(const std::string& base, std::string key = kKey) {
  test::ScopedEnv moved("OMBRIX_BAIDU_BASE_URL", base);
  return test::built(BaiduProvider::create(std::move(key), "secret"));
}

using test::complete;

// Pins the name, the model list and default, the capability flags, and the URL built when no base
// URL override is set.
TEST(BaiduProvider, IdentityAndCapabilities) {
  auto provider = make("http://127.0.0.1:1");
  EXPECT_EQ(provider->name(), "baidu");
  EXPECT_EQ(provider->default_model(), "ERNIE-Bot-Ultra");
  EXPECT_EQ(provider->supported_models(),
            (std::vector<std::string>{"ERNIE-Bot", "ERNIE-Bot-Plus", "ERNIE-Bot-Pro", "ERNIE-Bot-Ultra"}));
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  // Streaming is reported as unsupported; ReplaysTheAnswerAsAStream below still gets a stream,
  // built from one ordinary answer.
  EXPECT_FALSE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
  EXPECT_FALSE(provider->supports_batch());
  // Created outside make, so chat_url shows the public service host with the plain key in the
  // query.
  auto defaults = BaiduProvider::create("key", "secret");
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->chat_url(), "https://aip.baidubce.com/rpc/2.0/ai_custom/v1/wenxinworkshop/chat?access_token=key");
}

// For each case, expect_requests sends the request, compares the received body byte for byte with
// the JSON given, and checks kEndpoint's path, headers and query. The cases show that an empty
// model adds no field, that the system prompt, images, cached text and stop sequences are dropped,
// that a system message keeps its role, and that top_p is written before temperature.
TEST(BaiduProvider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make(server.base_url());
  // One reply serves every case, since only the outgoing request is checked.
  const std::string reply = R"({"result":{"response":"Hello"}})";
  test::expect_requests(server, *provider, kEndpoint, reply, {
      {"no model; only set options are sent", CompletionRequest("", {Message::user("Hi")}),
       R"({"messages":[{"role":"user","content":"Hi"}]})"},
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
       R"("max_output_tokens":100})"},
      {"no text at all", CompletionRequest("ERNIE-Bot", {Message::user_with_content({ContentBlock::image("image/png", "AA")})}),
       R"({"messages":[]})"},
  });
  // The answer names the model: the default one when none was asked for.
  server.reply("POST", kPath, FakeServer::Reply::json(200, reply));
  // An empty model yields the default "ERNIE-Bot-Ultra" in the answer; a named model is echoed
  // back unchanged.
  for (const auto& [asked, answered] :
       std::vector<std::pair<std::string, std::string>>{{"", "ERNIE-Bot-Ultra"}, {"ERNIE-Bot", "ERNIE-Bot"}}) {
    auto r = complete(*provider, CompletionRequest(asked, {Message::user("Hi")}));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->model, answered);
  }
}

TEST(BaiduProvider, AnswersAndFailures) {
  FakeServer server;
  auto provider = make(server.base_url());
  // Builds the expected content: a single text block holding the given text.
  auto text = [](std::string t) { return std::vector<ContentBlock>{ContentBlock::text(std::move(t))}; };
  // A 2xx body is read as a Baidu reply; an error_code of 0 with a null error_msg still counts as
  // success, while a result that is not an object, a body that is not JSON, or a string error code
  // gives a JSON error.
  test::expect_replies(server, *provider, kEndpoint, {
      {"an answer", R"({"result":{"response":"Hello"},"id":"x"})", text("Hello")},
      {"error code 0 is a success", R"({"result":{"response":"Hi"},"error_code":0,"error_msg":null})", text("Hi")},
      // A 2xx body that is no Baidu reply: a JSON error with the reader's text, not a network failure.
      {.name = "a result that is no record", .body = R"({"result":"text"})", .error = "JSON error: Failed to parse response: "},
      {.name = "not JSON", .body = "busy", .error = "JSON error: Failed to parse response: "},
      {.name = "a code that is no number", .body = R"({"error_code":"17"})", .error = "JSON error: Failed to parse response: "},
  });
  // The unreadable body is not repeated in the error.
  for (const char* body : {R"({"result":"text"})", "busy", R"({"error_code":"17"})"}) {
    // Each of these bodies fails to parse; the message may carry the reader's text, but never the
    // body itself.
    SCOPED_TRACE(body);
    server.reply("POST", kPath, FakeServer::Reply::json(200, body));
    auto r = complete(*provider, kEndpoint.probe);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().find(body), std::string::npos);
  }
  // The service's failures, the refused statuses among them; the replayed stream fails alike.
  test::expect_errors(server, *provider, kEndpoint, {
      {200, R"({"error_code":17})", "Baidu API error 17: Unknown error"},  // an error code without a message
      {200, R"({"error_code":-3,"error_msg":"bad","result":{"response":"x"}})", "Baidu API error -3: bad"},
      // Not an answer of made-up text: the caller learns that nothing came back.
      {200, R"({})", "No response from Baidu"},
      {200, R"({"result":null})", "No response from Baidu"},
      {200, R"({"result":{}})", "No response from Baidu"},
      {200, R"({"result":{"response":""}})", "No response from Baidu"},
      {401, "denied", "Authentication error: Baidu authentication failed: denied"},
      {403, "{}", "Authentication error: Baidu authentication failed: {}"},
      {429, "slow", "Rate limit exceeded: Baidu rate limited. Retry after: None"},  // the body dropped, no retry hint
      {404, "gone", "Baidu error (404 Not Found): gone"},
      {400, "bad", "Baidu error (400 Bad Request): bad"},  // no invalid-request error
      {503, "down", "Server error (503): down"},
  });
  // A reply without an "id" field still gets an id of 36 characters, the length of a hyphenated
  // UUID.
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"result":{"response":"Hello"}})"));
  auto r = complete(*provider, kEndpoint.probe);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id.size(), 36u);
}

TEST(BaiduProvider, TheKeyStaysOutOfErrorTexts) {
  // Port 1 on loopback has no listener, so the call fails at the transport.
  auto unreachable = make("http://127.0.0.1:1");
  auto r = complete(*unreachable, CompletionRequest("ERNIE-Bot", {Message::user("Hi")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Network);
  // The URL in the message stops at the path; the query holding the access token is left out.
  EXPECT_EQ(r.error().message(), "error sending request for url (http://127.0.0.1:1" + std::string(kPath) + ")");
  // The space in the host makes the URL unusable, which is reported as a configuration error; the
  // check is that the key does not appear in its text.
  auto malformed = make("http://bad host", "secret-key");
  r = complete(*malformed, CompletionRequest("ERNIE-Bot", {Message::user("Hi")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Configuration);
  EXPECT_EQ(r.error().to_string().find("secret-key"), std::string::npos) << r.error().to_string();
}

// The stream is one full answer replayed as a start, a single text delta at index 0, and a stop
// with EndTurn.
TEST(BaiduProvider, ReplaysTheAnswerAsAStream) {
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"result":{"response":"Hello"}})"));
  auto provider = make(server.base_url());
  auto items = test::stream_items(*provider, CompletionRequest("ERNIE-Bot", {Message::user("Hi")}));
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(*items, (std::vector<std::string>{"MessageStart", "ContentBlockDelta 0 text:Hello", "MessageStop stop:EndTurn"}));

  // A refused status fails the stream call itself with the same authentication error that complete
  // gives, rather than delivering an error item.
  server.reply("POST", kPath, FakeServer::Reply::json(401, "denied"));
  items = test::stream_items(*provider, CompletionRequest("ERNIE-Bot", {Message::user("Hi")}));
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error(), Error::authentication("Baidu authentication failed: denied"));
}

TEST(BaiduRegistration, WithKeysAndFromTheEnvironment) {
  // The key is accepted even with a newline in it.
  auto built = ClientBuilder().with_baidu("k\n", "s");  // not checked: it only goes into the URL
  ASSERT_TRUE(built);
  // Registration puts the provider in the chat map under "baidu".
  EXPECT_NE(dynamic_cast<BaiduProvider*>(built->maps().chat.at("baidu").get()), nullptr);

  struct Case {
    std::optional<std::string> api_key, secret_key;
    std::optional<std::string> error;  // from_env's, none when it registers
  };
  // The API key is checked first, so when both are missing only its message appears.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "BAIDU_API_KEY environment variable not set"},
      {std::nullopt, "s", "BAIDU_API_KEY environment variable not set"},
      {"k", std::nullopt, "BAIDU_SECRET_KEY environment variable not set"},
      {"k", "s", std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case sets or clears both variables, so no value carries over from the case before.
    c.api_key ? io::env_set("BAIDU_API_KEY", *c.api_key) : io::env_unset("BAIDU_API_KEY");
    c.secret_key ? io::env_set("BAIDU_SECRET_KEY", *c.secret_key) : io::env_unset("BAIDU_SECRET_KEY");
    auto direct = BaiduProvider::from_env();
    ClientBuilder builder = ClientBuilder().with_baidu_from_env();
    // Both variables are cleared before the map is checked, which shows that with_baidu_from_env
    // reads them at the call and not later.
    io::env_unset("BAIDU_API_KEY");
    io::env_unset("BAIDU_SECRET_KEY");
    // The provider is registered exactly when from_env succeeds.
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
