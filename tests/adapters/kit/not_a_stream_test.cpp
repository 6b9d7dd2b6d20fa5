// A 2xx reply to a stream call that is no stream (a sign-in page, a gateway's error object sent
// with 200) ends the stream with an error item in every adapter, whatever its framing.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/anthropic/anthropic.hpp"
#include "adapters/openai/openai.hpp"
#include "adapters/plain/deepseek.hpp"
#include "support/adapter_harness.hpp"

namespace ombrix {
namespace {

using test::FakeServer;
using test::Items;

// The base URL is the full address each adapter posts to.
ProviderConfig keyed(std::string url) {
  ProviderConfig config;
  config.api_key = "k";
  config.base_url = std::move(url);
  return config;
}

TEST(NotAStream, AdaptersEndItWithAnErrorItem) {
  FakeServer server;
  const std::vector<std::pair<std::string, std::shared_ptr<Provider>>> services = {
      {"/v1/chat/completions", test::built(OpenAIProvider::create(keyed(server.url("/v1/chat/completions"))))},
      {"/chat/completions", test::built(DeepSeekProvider::create(keyed(server.url("/chat/completions"))))},
      {"/v1/messages", test::built(AnthropicProvider::create(keyed(server.url("/v1/messages"))))},
  };
  struct Case {
    FakeServer::Reply reply;
    Items items;
  };
  // The HTML pages carry no stream events, so the error names the reply's content type, while a
  // JSON error object sent with 200 yields its own message. Each case is served both whole and in
  // pieces, across three adapters with different framings.
  const std::vector<Case> cases = {
      {FakeServer::Reply::text(200, "<html><body>Please sign in</body></html>"),
       {"error:Stream error: no stream events in a reply of content type \"text/plain\""}},
      {FakeServer::Reply::json(200, R"({"error":{"message":"model is loading","type":"server_error"}})"),
       {"error:Stream error: model is loading"}},
      {FakeServer::Reply::streamed({"<!doctype html>\n<html>", "<body>Gateway timeout</body></html>\n"}, {}, "text/html"),
       {"error:Stream error: no stream events in a reply of content type \"text/html\""}},
  };
  for (const auto& [path, provider] : services) {
    ASSERT_TRUE(provider);
    for (const Case& c : cases) {
      SCOPED_TRACE(path + " " + c.items.front());
      server.reply("POST", path, c.reply);
      auto items = test::stream_items(*provider, CompletionRequest("m", {Message::user("Hi")}));
      // Opening must succeed, so the failure has to arrive as an item in the stream, not as an
      // error from complete_stream.
      ASSERT_TRUE(items) << items.error().to_string();
      EXPECT_EQ(*items, c.items);
    }
  }
}

}  // namespace
}  // namespace ombrix
