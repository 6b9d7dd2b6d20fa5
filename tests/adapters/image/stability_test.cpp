// The Stability adapter: the prompt of every text, the exact request, image answers, the refused
// replies' table, the three-chunk stream, the local token estimate, and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/image/stability.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;

// The fake serves replies under this path, and `make` points `base_url` at it, so every
// registration, request check and probe in this file uses the same address.
constexpr const char* kPath = "/generate";

// Builds a provider aimed at the fake, with an organization and one extra header. The key defaults
// to "st-key", which matches the bearer header in `kEndpoint`. Passing `std::nullopt` builds a
// keyless provider. If `create` fails, this returns `nullptr` and callers dereference it, so the
// `EXPECT` message is what reports the cause.
std::shared_ptr<StabilityProvider> make(const FakeServer& server, std::optional<std::string> key = "st-key") {
  ProviderConfig config;
  config.api_key = std::move(key);
  config.base_url = server.url(kPath);
  config.organization = "org";
  config.custom_headers = {{"X-Extra", "1"}};
  auto built = StabilityProvider::create(std::move(config));
  // `EXPECT` rather than `ASSERT`, because gtest's fatal assertions can only be used in functions
  // that return `void`.
  EXPECT_TRUE(built) << built.error().to_string();
  return built ? *built : nullptr;
}

using test::complete;

// The harness checks every request against this path and these headers and uses the request below
// as its probe. X-Extra is listed with `std::nullopt`, not with the "1" that `make` configures.
const test::Endpoint kEndpoint{kPath,
                               {{"Authorization", "Bearer st-key"}, {"Content-Type", "application/json"}, {"X-Extra", std::nullopt}},
                               std::nullopt,
                               CompletionRequest("sd3", {Message::user("cat")})};

// An overridden `base_url` is returned by `api_url` exactly as given. An empty config still builds
// and falls back to the public core endpoint.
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
  // A key containing a carriage return is refused by `create` itself, before any request is made.
  auto bad = StabilityProvider::create(ProviderConfig::with_key("k\r"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), Error::configuration("Invalid API key format"));
}

// Texts from all roles are joined with single spaces in message order, e.g. A, B, C, D gives "A B
// C D". Image blocks and the cached text "x" are left out. Temperature and `max_tokens` never
// reach the body, and `output_format` is always png.
TEST(StabilityProvider, SendsOnePromptOfEveryText) {
  FakeServer server;
  auto provider = make(server);
  // Each case is answered with this image reply, and its request body is compared byte for byte
  // with the expected JSON.
  test::expect_requests(server, *provider, kEndpoint, R"({"image":"iVBO","finish_reason":"SUCCESS"})", {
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
  });
  // A keyless provider sends no Authorization header at all; no empty value is sent in its place.
  // An empty message list still completes.
  auto keyless = make(server, std::nullopt);
  ASSERT_TRUE(complete(*keyless, CompletionRequest("sd3", {})));
  EXPECT_FALSE(server.requests().back().has_header("Authorization"));
}

// Any `image` field becomes one image/png block, even an empty string. A missing image gives no
// content. The stop reason is `EndTurn` in every case, and the model echoes the request's "sd3".
TEST(StabilityProvider, AnswersAndRefusals) {
  FakeServer server;
  auto provider = make(server);
  auto image = [](std::string data) { return std::vector<ContentBlock>{ContentBlock::image("image/png", std::move(data))}; };
  // A non-string `image` fails decoding as a JSON error carrying the "Failed to parse response: "
  // prefix.
  test::expect_replies(server, *provider, kEndpoint, {
      {"an image", R"({"image":"iVBO","finish_reason":"SUCCESS","seed":1})", image("iVBO"), StopReason::EndTurn, {},
       std::nullopt, "sd3"},
      {"an empty image is still an image", R"({"image":""})", image(""), StopReason::EndTurn, {}, std::nullopt, "sd3"},
      {"no image: no block", R"({"finish_reason":null})", {}, StopReason::EndTurn, {}, std::nullopt, "sd3"},
      {.name = "an image that is no text", .body = R"({"image":5})", .error = "JSON error: Failed to parse response: "},
  });
  // A JSON error body's `name` and `message` are joined as "name: message". A missing message
  // reads "Unknown error". 401 maps to authentication, 429 to rate limit and 500 to server error.
  // A body that is not JSON falls back to a server error quoting the HTTP status line.
  test::expect_errors(server, *provider, kEndpoint, {
      {400, R"({"name":"bad_request","message":"prompt too long"})", "bad_request: prompt too long"},
      {500, "{}", "Server error (500): Error: Unknown error"},
      {401, R"({"message":"no key"})", "Authentication error: Error: no key"},
      // 404 is no unknown model; 429 without a retry hint.
      {404, R"({"name":"not_found"})", "not_found: Unknown error"},
      {429, R"({"name":"rate"})", "Rate limit exceeded: rate: Unknown error. Retry after: None"},
      {401, "denied", "Server error (401): HTTP 401 Unauthorized: denied"},
  });
  // The reply has no id, yet the response id is 36 characters long, so the adapter supplies it.
  // Only the length is checked.
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"image":"iVBO"})"));
  auto r = complete(*provider, kEndpoint.probe);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id.size(), 36u);
  // The undecodable body is not echoed in the error.
  server.reply("POST", kPath, FakeServer::Reply::json(200, R"({"image":5})"));
  r = complete(*provider, kEndpoint.probe);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find(R"({"image":5})"), std::string::npos);
}

// Streaming makes one ordinary request and then emits three fixed items. The delta always says
// "[Image generated]", even for "{}", and usage is all zeros.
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
  // A refused request fails the whole stream rather than producing an error item. Here 403 maps to
  // an authentication error built from `name` and `message`.
  server.reply("POST", kPath, FakeServer::Reply::json(403, R"({"name":"forbidden","message":"m"})"));
  auto items = test::stream_items(*provider, CompletionRequest("sd3", {Message::user("cat")}));
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error(), Error::authentication("forbidden: m"));
}

// Counting never calls the server, and the request's `system` text is ignored.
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
    // 99 is returned on failure so that the comparisons below fail visibly instead of matching 0.
    return r ? r->input_tokens : 99u;
  };
  // The counts, "abc" → 0, "abcd" → 1 and "abcd" plus "efghi" → 2, fit both a per-message and a
  // summed division by four rounded down. The tests pin only these values.
  EXPECT_EQ(count({}), 0u);
  EXPECT_EQ(count({Message::user("abc")}), 0u);
  EXPECT_EQ(count({Message::user("abcd")}), 1u);
  EXPECT_EQ(count({Message::user("abcd"), Message::assistant("efghi")}), 2u);
  EXPECT_TRUE(server.requests().empty());
}

// Checks the provider name, the key's environment variable, and both builder entry points.
TEST(StabilityRegistration, WithKeyAndFromTheEnvironment) {
  test::expect_registration<StabilityProvider>(
      {"stability", "STABILITY_API_KEY", &ClientBuilder::with_stability, &ClientBuilder::with_stability_from_env});
}

}  // namespace
}  // namespace ombrix
