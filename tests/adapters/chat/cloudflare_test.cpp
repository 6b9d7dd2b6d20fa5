// The Cloudflare Workers AI adapter: the account run path (account id and model percent-encoded,
// the model's own "/" kept), the chat body, replies ("success": false a failure), the error
// table, the "data:" line stream cut at every position, and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/chat/cloudflare.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "support/chunk_text.hpp"
#include "support/fake_server.hpp"
#include "support/pieces.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::complete;
using test::FakeServer;
using test::Items;

// The run path for the default model: the account "acc-1" set in make(), then the model with its
// "@" encoded as %40 and its own slashes left as path separators.
constexpr const char* kPath = "/client/v4/accounts/acc-1/ai/run/%40cf/meta/llama-3-8b-instruct";
// The harness asks for the model "m".
const test::Endpoint kEndpoint{"/client/v4/accounts/acc-1/ai/run/m",
                               {{"Authorization", "Bearer cf-token"}, {"Content-Type", "application/json"}}};
constexpr const char* kModel = "@cf/meta/llama-3-8b-instruct";
// A successful reply: the text sits under result.response, "success" is true, and both arrays are
// empty. It has no "id", so every completion built from it gets a generated one.
constexpr const char* kReply = R"({"result":{"response":"Hello"},"success":true,"errors":[],"messages":[]})";

// The adapter, its service host moved to the loopback server.
std::shared_ptr<CloudflareProvider> make(const FakeServer& server) {
  // The base-URL variable is set only while this function runs. create() must therefore take the
  // host at once, and the requests made later still go to the loopback server.
  test::ScopedEnv host("OMBRIX_CLOUDFLARE_BASE_URL", server.base_url());
  // The token "cf-token" is what kEndpoint expects in the Bearer Authorization header.
  return test::built(CloudflareProvider::create("acc-1", "cf-token"));
}

TEST(CloudflareProvider, IdentityAndUrls) {
  auto provider = CloudflareProvider::create("acc", "t");
  ASSERT_TRUE(provider);
  EXPECT_EQ((*provider)->name(), "cloudflare");
  EXPECT_EQ((*provider)->default_model(), "@cf/meta/llama-3-8b-instruct");
  EXPECT_FALSE((*provider)->supports_tools());
  EXPECT_FALSE((*provider)->supports_vision());
  EXPECT_TRUE((*provider)->supports_streaming());
  // The account id is percent-encoded as one whole segment. For example, " acc/" becomes
  // %20acc%2F. In the model, each "/" is kept, but every ".." segment becomes %2E%2E, so it cannot
  // climb out of the run path. "?" and "#" are encoded so they cannot start a query or a fragment.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // account id, model, URL
      {"acc", kModel, "https://api.cloudflare.com/client/v4/accounts/acc/ai/run/%40cf/meta/llama-3-8b-instruct"},
      {" acc/", "m", "https://api.cloudflare.com/client/v4/accounts/%20acc%2F/ai/run/m"},
      {"..", "../../../user/tokens/verify",
       "https://api.cloudflare.com/client/v4/accounts/%2E%2E/ai/run/%2E%2E/%2E%2E/%2E%2E/user/tokens/verify"},
      {"acc", "m?x#y", "https://api.cloudflare.com/client/v4/accounts/acc/ai/run/m%3Fx%23y"},
  };
  for (const auto& [account, model, url] : cases) {
    auto built = CloudflareProvider::create(account, "t");
    ASSERT_TRUE(built);
    EXPECT_EQ((*built)->endpoint_url(model), url);
  }
  // A token holding a carriage return is refused when the adapter is created, before any header is
  // built from it.
  EXPECT_FALSE(CloudflareProvider::create("acc", "t\r"));
}

TEST(CloudflareProvider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make(server);
  // The default model's "@" encoded, its "/" kept as separators.
  const test::Endpoint model_path{kPath, kEndpoint.headers};
  // In order: the system prompt goes ahead of any system messages, and "stream" is false even for
  // a request built with with_streaming(). An image-only message is sent as empty content, and
  // stop sequences and the JSON format are left out. Only the case flagged true goes down the
  // stream path and sends "stream": true.
  test::expect_requests(server, *provider, model_path, kReply, {
      {"system prompt ahead of system messages; whole reply for a streaming request",
       CompletionRequest(kModel, {Message{Role::System, {ContentBlock::text("late")}}, Message::user("Hi")})
           .with_system("S")
           .with_streaming(),
       R"({"messages":[{"role":"system","content":"S"},{"role":"system","content":"late"},{"role":"user","content":"Hi"}],)"
       R"("stream":false})"},
      {"sampling; stop and format not sent",
       CompletionRequest(kModel, {Message::assistant_with_content({ContentBlock::image("image/png", "AA")})})
           .with_max_tokens(9)
           .with_temperature(0.2f)
           .with_top_p(0.8f)
           .with_stop_sequences({"x"})
           .with_json_output(),
       R"({"messages":[{"role":"assistant","content":""}],"max_tokens":9,"temperature":0.2,"top_p":0.8,"stream":false})"},
      {"the stream asks for one", CompletionRequest(kModel, {}), R"({"messages":[],"stream":true})", true},
  });
}

TEST(CloudflareProvider, ConvertsReplies) {
  FakeServer server;
  auto provider = make(server);
  // A reply without "success" fails with a message naming that field, and so does one where the
  // field is not a boolean. A body that is not JSON fails with the parse prefix.
  test::expect_replies(server, *provider, kEndpoint, {
      {"a text", kReply, {ContentBlock::text("Hello")}, StopReason::EndTurn, {}, std::nullopt, "m"},
      {"a null result", R"({"result":null,"success":true})"},
      {"no response", R"({"result":{},"success":true})"},
      {"an empty response", R"({"result":{"response":""},"success":true})"},
      {.name = "no success", .body = R"({"result":{"response":"x"}})", .error = "`success`"},
      {.name = "success not a boolean", .body = R"({"success":"yes"})", .error = "success"},
      {.name = "not JSON", .body = "<html>", .error = "Failed to parse response: "},
  });
  // kReply carries no "id", so the completion gets a generated id of 36 characters, the length of
  // a hyphenated UUID in text form.
  server.reply("POST", kEndpoint.path, FakeServer::Reply::json(200, kReply));
  EXPECT_EQ(complete(*provider, CompletionRequest("m", {}))->id.size(), 36u);

  // A 2xx reply that says it failed is a failure, not an empty answer.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"result":null,"success":false,"errors":[{"code":5007,"message":"No such model"}]})", "No such model"},
      {R"({"result":{"response":"x"},"success":false,"errors":[]})", "Unknown error"},
      {R"({"success":false})", "Unknown error"},
  };
  // A 200 reply with "success": false is an Error::Other. Its message is the first error's
  // message, or "Unknown error" when the list is empty or missing, even if a response text is
  // present.
  for (const auto& [body, message] : refused) {
    SCOPED_TRACE(body);
    server.reply("POST", kEndpoint.path, FakeServer::Reply::json(200, body));
    auto r = complete(*provider, CompletionRequest("m", {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Other);
    EXPECT_EQ(r.error().message(), message);
  }

}

// 401 and 403 are authentication errors and 404 means model not found. 429 prints "None" because
// no retry header is sent. A 400 carries the bare message.
TEST(CloudflareProvider, ErrorTable) {
  FakeServer server;
  auto provider = make(server);
  // The first entry of "errors" supplies the message "m" that each mapped status wraps.
  const std::string named = R"({"result":null,"success":false,"errors":[{"code":10000,"message":"m"}],"messages":[]})";
  // An empty "errors" list gives "Unknown error". An entry without a "message" falls back to a
  // Server error carrying the status line and the raw body.
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      {401, named, "Authentication error: m"},
      {403, named, "Authentication error: m"},
      {404, named, "Model not found: m"},
      {429, named, "Rate limit exceeded: m. Retry after: None"},
      {500, named, "Server error (500): m"},
      {400, named, "m"},
      {400, R"({"errors":[]})", "Unknown error"},
      {400, R"({"errors":[{"code":1}]})", R"(Server error (400): HTTP 400 Bad Request: {"errors":[{"code":1}]})"},
  };
  std::vector<test::ErrorCase> table;
  // The tuples are copied into the harness's own ErrorCase records.
  for (const auto& [status, body, error] : cases) table.push_back({status, body, error});
  test::expect_errors(server, *provider, kEndpoint, table);
}

TEST(CloudflareStream, EveryCutGivesTheSameItems) {
  // The delta index counts only non-empty texts. The empty response and the line without
  // "response" add nothing, and a CRLF ending reads like LF. "[DONE]" yields MessageStop, yet the
  // data after it is still read, so "late" takes index 3.
  const std::vector<test::StreamCase> cases = {
      {"texts numbered in order, lines after the end marker read at once",
       "data: {\"response\":\"Hel\",\"p\":\"abc\"}\n\n"
       "data: {\"response\":\"\"}\n\n"
       "data: {\"response\":\"lo \xF0\x9F\x91\x8B\"}\r\n\r\n"
       "data: {\"p\":\"no text\"}\n"
       "data: {\"response\":\"x\",\"usage\":{\"prompt_tokens\":3}}\n"
       "data: [DONE]\n\n"
       "data: {\"response\":\"late\"}",
       {"ContentBlockDelta 0 text:Hel", "ContentBlockDelta 1 text:lo \xF0\x9F\x91\x8B", "ContentBlockDelta 2 text:x",
        "MessageStop", "ContentBlockDelta 3 text:late"}},
      {"an error event ends the stream", "event: error\ndata: {\"errors\":[{\"message\":\"m\"}]}\n",
       {"error:Stream error: {\"errors\":[{\"message\":\"m\"}]}"}},
  };
  // The factory gives a fresh parser for each cut of a body, so no state carries over from one cut
  // to the next.
  test::expect_stream_items([] { return CloudflareStreamParser(); }, cases);
  FakeServer server;
  auto provider = make(server);
  // The same bodies again, this time served over HTTP to the adapter's own stream.
  test::expect_streamed_replies(server, *provider, kEndpoint, cases);
}

TEST(CloudflareProvider, Registration) {
  // Building with an explicit account and token registers the adapter under "cloudflare".
  auto keyed = ClientBuilder().with_cloudflare("acc", "t");
  ASSERT_TRUE(keyed);
  EXPECT_TRUE(keyed->maps().chat.contains("cloudflare"));
  io::env_unset("CLOUDFLARE_ACCOUNT_ID");
  // from_env fails, naming the unset account variable. The builder's from_env call below then
  // simply leaves the adapter out.
  auto missing = CloudflareProvider::from_env();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "CLOUDFLARE_ACCOUNT_ID environment variable not set");
  EXPECT_FALSE(ClientBuilder().with_cloudflare_from_env().maps().chat.contains("cloudflare"));
  // With only the account id set here, the builder registers the adapter.
  ASSERT_TRUE(io::env_set("CLOUDFLARE_ACCOUNT_ID", "acc"));
  EXPECT_TRUE(ClientBuilder().with_cloudflare_from_env().maps().chat.contains("cloudflare"));
  // This is cleared again so later tests start without the variable.
  io::env_unset("CLOUDFLARE_ACCOUNT_ID");
}

}  // namespace
}  // namespace ombrix
