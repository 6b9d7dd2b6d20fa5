// The Stability adapter: the prompt of every text, the exact request, image answers, the refused
// replies' table, the three-chunk stream, the local token estimate, and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/image/stability.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/chunk_text.hpp"
#include "support/fake_server.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;

constexpr const char* kPath = "/generate";

std::shared_ptr<StabilityProvider> make(const FakeServer& server, std::optional<std::string> key = "st-key") {
  ProviderConfig config;
  config.api_key = std::move(key);
  config.base_url = server.url(kPath);
  config.organization = "org";
  config.custom_headers = {{"X-Extra", "1"}};
  auto built = StabilityProvider::create(std::move(config));
  EXPECT_TRUE(built) << built.error().to_string();
  return built ? *built : nullptr;
}

Result<CompletionResponse> complete(Provider& provider, CompletionRequest request) {
  return io::block_on(provider.complete(std::move(request)));
}

TEST(StabilityProvider, IdentityCapabilitiesAndAddress) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "stability");
  EXPECT_EQ(provider->default_model(), "stable-diffusion-3.5-large");
  EXPECT_EQ(provider->supported_models(), std::nullopt);
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
  EXPECT_FALSE(provider->supports_batch());
  EXPECT_EQ(provider->api_url(), server.url(kPath));
  auto defaults = StabilityProvider::create(ProviderConfig{});
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->api_url(), "https://api.stability.ai/v2beta/stable-image/generate/core");
  auto bad = StabilityProvider::create(ProviderConfig::with_key("k\r"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), Error::configuration("Invalid API key format"));
}

TEST(StabilityProvider, SendsOnePromptOfEveryText) {
  FakeServer server;
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"image":"iVBO","finish_reason":"SUCCESS"})"));
  auto provider = make(server);
  struct Case {
    const char* name;
    CompletionRequest request;
    std::string body;
  };
  std::vector<Case> cases = {
      {"every role's texts, blanks between, other blocks dropped",
       CompletionRequest("sd3",
                         {Message{Role::System, {ContentBlock::text("A")}},
                          Message::user_with_content({ContentBlock::text("B"), ContentBlock::image("image/png", "AA"),
                                                      ContentBlock::text_cached("x", CacheControl::Ephemeral),
                                                      ContentBlock::text("C")}),
                          Message::assistant("D")})
           .with_temperature(0.5f)
           .with_max_tokens(9),
       R"({"prompt":"A B C D","model":"sd3","output_format":"png"})"},
      {"only a system prompt: an empty prompt and an empty model", CompletionRequest("", {}).with_system("sys"),
       R"({"prompt":"","model":"","output_format":"png"})"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(complete(*provider, std::move(c.request)));
    const FakeServer::Request request = server.requests().back();
    EXPECT_EQ(request.path, kPath);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Authorization"), "Bearer st-key");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.has_header("X-Extra"));
  }
  auto keyless = make(server, std::nullopt);
  ASSERT_TRUE(complete(*keyless, CompletionRequest("sd3", {})));
  EXPECT_FALSE(server.requests().back().has_header("Authorization"));
}

TEST(StabilityProvider, AnswersAndRefusals) {
  FakeServer server;
  auto provider = make(server);
  struct Case {
    const char* name;
    int status;
    std::string body;
    Result<std::vector<ContentBlock>> answer;
  };
  auto failed = [](Error e) -> Result<std::vector<ContentBlock>> { return std::unexpected(std::move(e)); };
  const std::vector<Case> cases = {
      {"an image", 200, R"({"image":"iVBO","finish_reason":"SUCCESS","seed":1})",
       std::vector<ContentBlock>{ContentBlock::image("image/png", "iVBO")}},
      {"an empty image is still an image", 200, R"({"image":""})",
       std::vector<ContentBlock>{ContentBlock::image("image/png", "")}},
      {"no image: no block", 200, R"({"finish_reason":null})", std::vector<ContentBlock>{}},
      {"name and message", 400, R"({"name":"bad_request","message":"prompt too long"})",
       failed(Error::other("bad_request: prompt too long"))},
      {"an empty error record", 500, "{}", failed(Error::server(500, "Error: Unknown error"))},
      {"only a message", 401, R"({"message":"no key"})", failed(Error::authentication("Error: no key"))},
      {"404 is no unknown model", 404, R"({"name":"not_found"})", failed(Error::other("not_found: Unknown error"))},
      {"429 without a retry hint", 429, R"({"name":"rate"})", failed(Error::rate_limited("rate: Unknown error"))},
      {"a body that is no error record", 401, "denied", failed(Error::server(401, "HTTP 401 Unauthorized: denied"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("POST", kPath, FakeServer::Reply::json(c.status, c.body));
    auto r = complete(*provider, CompletionRequest("sd3", {Message::user("cat")}));
    if (!c.answer) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.answer.error());
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->content, *c.answer);
    EXPECT_EQ(r->model, "sd3");
    EXPECT_EQ(r->id.size(), 36u);
    EXPECT_EQ(r->usage, Usage{});
  }
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"image":5})"));
  auto r = complete(*provider, CompletionRequest("sd3", {Message::user("cat")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Json);
  EXPECT_TRUE(r.error().message().starts_with("Failed to parse response: ")) << r.error().message();
  EXPECT_EQ(r.error().message().find(R"({"image":5})"), std::string::npos);
}

TEST(StabilityProvider, StreamsThreeChunksWithoutTheImage) {
  FakeServer server;
  auto provider = make(server);
  for (const char* body : {R"({"image":"iVBO"})", "{}"}) {
    SCOPED_TRACE(body);
    server.reply("POST", kPath, FakeServer::Reply::json(200, body));
    auto items = test::stream_items(*provider, CompletionRequest("sd3", {Message::user("cat")}));
    ASSERT_TRUE(items) << items.error().to_string();
    EXPECT_EQ(*items, (std::vector<std::string>{"MessageStart", "ContentBlockDelta 0 text:[Image generated]",
                                                "MessageStop stop:EndTurn usage:0,0,0,0"}));
  }
  server.reply("POST", kPath, FakeServer::Reply::json(403, R"({"name":"forbidden","message":"m"})"));
  auto items = test::stream_items(*provider, CompletionRequest("sd3", {Message::user("cat")}));
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error(), Error::authentication("forbidden: m"));
}

TEST(StabilityProvider, EstimatesTokensLocally) {
  FakeServer server;
  auto provider = make(server);
  auto count = [&](std::vector<Message> messages) {
    TokenCountRequest request;
    request.model = "sd3";
    request.messages = std::move(messages);
    request.system = "not counted";
    auto r = io::block_on(provider->count_tokens(std::move(request)));
    EXPECT_TRUE(r);
    return r ? r->input_tokens : 99u;
  };
  EXPECT_EQ(count({}), 0u);
  EXPECT_EQ(count({Message::user("abc")}), 0u);
  EXPECT_EQ(count({Message::user("abcd")}), 1u);
  EXPECT_EQ(count({Message::user("abcd"), Message::assistant("efghi")}), 2u);
  EXPECT_TRUE(server.requests().empty());
}

TEST(StabilityRegistration, WithKeyAndFromTheEnvironment) {
  auto built = ClientBuilder().with_stability("k");
  ASSERT_TRUE(built);
  auto* provider = dynamic_cast<StabilityProvider*>(built->maps().chat.at("stability").get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->config(), ProviderConfig::with_key("k"));
  EXPECT_FALSE(ClientBuilder().with_stability("k\n"));

  io::env_unset("STABILITY_API_KEY");
  ClientBuilder keyless = ClientBuilder().with_stability_from_env();
  ASSERT_TRUE(io::env_set("STABILITY_API_KEY", "env"));
  ClientBuilder keyed = ClientBuilder().with_stability_from_env();
  io::env_unset("STABILITY_API_KEY");
  EXPECT_EQ(dynamic_cast<StabilityProvider&>(*keyless.maps().chat.at("stability")).config().api_key, std::nullopt);
  EXPECT_EQ(dynamic_cast<StabilityProvider&>(*keyed.maps().chat.at("stability")).config().api_key, "env");
}

}  // namespace
}  // namespace ombrix
