// The HTTP client's error texts as every adapter reports them. Keys stay home: a service host
// that redirects to another host gets the redirect error, and the other host sees neither the
// key nor the prompt. A reply too large to hold is the body error.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/anthropic/anthropic.hpp"
#include "adapters/openai/azure.hpp"
#include "adapters/openai/openai.hpp"
#include "adapters/plain/deepseek.hpp"
#include "io/http.hpp"
#include "io/runtime.hpp"
#include "support/fake_server.hpp"

namespace ombrix {
namespace {

using test::FakeServer;

// The base URL passed here is the full address the adapter posts to, and "secret-key" is the key
// that must never reach the other host.
ProviderConfig keyed(std::string url) {
  ProviderConfig config;
  config.api_key = "secret-key";
  config.base_url = std::move(url);
  return config;
}

// A failed create is reported through EXPECT and turned into a null pointer, so the caller's
// ASSERT_TRUE stops just that case.
template <class P>
std::shared_ptr<Provider> built(Result<std::shared_ptr<P>> made) {
  EXPECT_TRUE(made) << made.error().to_string();
  return made ? std::shared_ptr<Provider>(*made) : nullptr;
}

struct Service {
  const char* name;
  std::string path;  // where the adapter posts on the home host
  std::function<std::shared_ptr<Provider>(const FakeServer& home)> make;
};

TEST(AdapterHttpErrors, NoKeyHeaderReachesAnotherHost) {
  FakeServer home;
  // A second loopback address, so the redirect target is a different host from home.
  FakeServer away({.host = "127.0.0.2"});
  const std::vector<Service> services = {
      {"openai (Authorization)", "/v1/chat/completions",
       [](const FakeServer& h) { return built(OpenAIProvider::create(keyed(h.url("/v1/chat/completions")))); }},
      {"deepseek (Authorization)", "/chat/completions",
       [](const FakeServer& h) { return built(DeepSeekProvider::create(keyed(h.url("/chat/completions")))); }},
      {"anthropic (x-api-key)", "/v1/messages",
       [](const FakeServer& h) { return built(AnthropicProvider::create(keyed(h.url("/v1/messages")))); }},
      {"azure (api-key)", "/openai/deployments/prod/chat/completions",
       [](const FakeServer& h) {
         // The endpoint is replaced with the fake's address; the deployment "prod" then produces
         // the path given above.
         AzureConfig config = AzureConfig::create("unused", "prod", "secret-key");
         config.endpoint = h.base_url();
         return built(AzureOpenAIProvider::create(std::move(config)));
       }},
  };
  // Each redirect status is tried for each adapter, through both complete and complete_stream, and
  // the error names the home URL that redirected.
  for (int status : {302, 307, 308}) {
    for (const Service& service : services) {
      SCOPED_TRACE(std::string(service.name) + " " + std::to_string(status));
      home.reply("POST", service.path, FakeServer::Reply::redirect(status, away.url(service.path)));
      auto provider = service.make(home);
      ASSERT_TRUE(provider);
      const std::string expected = "Network error: error following redirect for url (" + home.url(service.path) + ")";
      CompletionRequest request("model-x", {Message::user("a private prompt")});

      auto reply = io::block_on(provider->complete(request));
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().to_string(), expected);
      auto stream = io::block_on(provider->complete_stream(CompletionRequest(request).with_streaming()));
      ASSERT_FALSE(stream);
      EXPECT_EQ(stream.error().to_string(), expected);
    }
  }
  EXPECT_TRUE(away.requests().empty());
  // 3 statuses × 2 calls × 4 adapters = 24 requests, all at home: no redirect was followed.
  EXPECT_EQ(home.requests().size(), 3 * 2 * services.size());
}

TEST(AdapterHttpErrors, AReplyTooLargeToHoldIsTheBodyError) {
  FakeServer server;
  // The reply claims a length one byte over kMaxWholeBody and then never ends, so the body error
  // must come from the declared length alone, or the call would wait forever.
  auto huge = FakeServer::Reply::json(200, "{");
  huge.headers.emplace_back("Content-Length", std::to_string(io::kMaxWholeBody + 1));
  huge.ending = FakeServer::Ending::Hang;
  server.reply("POST", "/chat/completions", huge);
  auto provider = built(DeepSeekProvider::create(keyed(server.url("/chat/completions"))));
  ASSERT_TRUE(provider);
  auto reply = io::block_on(provider->complete(CompletionRequest("deepseek-chat", {Message::user("Hi")})));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().to_string(),
            "Network error: request or response body error for url (" + server.url("/chat/completions") + ")");
}

}  // namespace
}  // namespace ombrix
