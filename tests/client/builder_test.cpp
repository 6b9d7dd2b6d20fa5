/*
 * Exercises ClientBuilder through build_now and the builder's accessors. A build succeeds only
 * when the chat provider map is non-empty. The default provider is the first one added unless one
 * is set explicitly, and that choice holds in either order of calls. A retry policy wraps each
 * chat provider exactly once and leaves embedding providers untouched. Cloud entries are only
 * queued as pending configs, the Bedrock region comes from an argument or the environment in a
 * fixed order, and one provider method is always refused.
 */
#include <gtest/gtest.h>

#include "client/builder.hpp"
#include "client/cloud_entries.hpp"
#include "client/retry.hpp"
#include "client/test_providers.hpp"
#include "io/runtime.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using testing::build_now;
using testing::EchoEmbedding;
using testing::ScriptedProvider;

// Makes a scripted chat provider that is identified by its name.
ProviderPtr chat(std::string name) { return std::make_shared<ScriptedProvider>(std::move(name)); }

TEST(ClientBuilder, EmptyBuilderFails) {
  auto built = build_now(ClientBuilder());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), Error::Configuration);
  EXPECT_EQ(built.error().to_string(), "Provider configuration error: No providers configured");

  // Only the chat map counts.
  built = build_now(ClientBuilder().with_embedding_provider("echo", std::make_shared<EchoEmbedding>()));
  EXPECT_EQ(built.error().message(), "No providers configured");
  EXPECT_EQ(OmbrixClient::builder().maps().chat.size(), 0u);
}

// Without an explicit choice, the first added provider is the default. with_default_provider wins
// whether it is called before or after the providers are added.
TEST(ClientBuilder, DefaultProviderRules) {
  EXPECT_EQ(ClientBuilder().with_provider("openai", chat("a")).with_provider("anthropic", chat("b")).default_provider(),
            "openai");
  EXPECT_EQ(ClientBuilder()
                .with_provider("openai", chat("a"))
                .with_provider("anthropic", chat("b"))
                .with_default_provider("anthropic")
                .default_provider(),
            "anthropic");
  EXPECT_EQ(ClientBuilder()
                .with_default_provider("anthropic")
                .with_provider("openai", chat("a"))
                .with_provider("anthropic", chat("b"))
                .default_provider(),
            "anthropic");
  EXPECT_EQ(ClientBuilder().default_provider(), std::nullopt);
}

// Re-adding "x" replaces the stored provider but keeps "x" as the default, since it was added
// first. A use_count of 1 shows the builder no longer holds the replaced one.
TEST(ClientBuilder, SameNameTwiceKeepsTheSecondAndTheFirstDefault) {
  auto first = chat("first");
  auto second = chat("second");
  auto builder = ClientBuilder().with_provider("x", first).with_provider("y", chat("y")).with_provider("x", second);
  EXPECT_EQ(builder.default_provider(), "x");
  EXPECT_EQ(builder.maps().chat.at("x"), second);
  EXPECT_EQ(first.use_count(), 1) << "the replaced provider is released";
  auto client = build_now(std::move(builder));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->default_provider(), second);
}

// Both RetryConfig::defaults() and RetryConfig::none() produce a wrapper, so any call to
// with_retry wraps, even with none. Without with_retry, the provider is returned as it was given.
TEST(ClientBuilder, RetryPolicyWrapsEveryChatProviderOnly) {
  auto openai = chat("openai");
  auto embedding = std::make_shared<EchoEmbedding>();
  for (RetryConfig config : {RetryConfig::defaults(), RetryConfig::none()}) {
    auto client = build_now(ClientBuilder()
                                .with_provider("openai", openai)
                                .with_provider("other", chat("other"))
                                .with_embedding_provider("openai", embedding)
                                .with_retry(config));
    ASSERT_TRUE(client);
    // Each provider is resolved through a "name/m" string, which routes on the part before the
    // slash.
    for (auto name : client->providers()) {
      auto resolved = client->resolve_provider(std::string(name) + "/m");
      auto wrapper = std::dynamic_pointer_cast<DynamicRetryingProvider>(resolved->provider);
      ASSERT_NE(wrapper, nullptr) << name;
      EXPECT_EQ(wrapper->config(), config);
      EXPECT_EQ(std::dynamic_pointer_cast<DynamicRetryingProvider>(wrapper->inner()), nullptr) << "wrapped once";
    }
    EXPECT_EQ(std::dynamic_pointer_cast<DynamicRetryingProvider>(client->resolve_provider("openai/m")->provider)->inner(),
              openai);
    EXPECT_EQ(client->resolve_embedding_provider("openai/m")->provider, embedding);
    EXPECT_EQ(client->default_provider()->name(), "openai");
  }

  auto bare = build_now(ClientBuilder().with_provider("openai", openai));
  EXPECT_EQ(bare->resolve_provider("openai/m")->provider, openai);
  EXPECT_EQ(ClientBuilder().with_default_retry().retry_config(), RetryConfig::defaults());
}

// Each call appends an entry under a fixed name, and the from_env calls leave their config fields
// empty. Nothing reaches the chat map or the default until the build.
TEST(ClientBuilder, QueuedCloudEntries) {
  auto builder = ClientBuilder()
                     .with_bedrock_from_env()
                     .with_bedrock_region("eu-west-1")
                     .with_vertex_from_env()
                     .with_vertex("proj", "europe-west4");
  ASSERT_EQ(builder.pending_bedrock().size(), 2u);
  EXPECT_EQ(builder.pending_bedrock()[0], (std::pair<std::string, PendingBedrockConfig>{"bedrock", {}}));
  EXPECT_EQ(builder.pending_bedrock()[1],
            (std::pair<std::string, PendingBedrockConfig>{"bedrock", {std::string("eu-west-1")}}));
  EXPECT_EQ(builder.pending_vertex().size(), 2u);
  EXPECT_EQ(builder.pending_vertex()[0], (std::pair<std::string, PendingVertexConfig>{"vertex", {}}));
  EXPECT_EQ(builder.pending_vertex()[1],
            (std::pair<std::string, PendingVertexConfig>{"vertex", {std::string("proj"), std::string("europe-west4")}}));
  EXPECT_TRUE(builder.maps().chat.empty());
  EXPECT_EQ(builder.default_provider(), std::nullopt);
}

// With both project variables unset, the Vertex entry contributes no provider, so the build fails
// unless a chat provider is also present.
TEST(ClientBuilder, VertexEntryWithoutProjectLeavesNothingToRoute) {
  for (auto name : {"GOOGLE_CLOUD_PROJECT", "VERTEX_PROJECT"}) io::env_unset(name);
  auto built = build_now(ClientBuilder().with_vertex_from_env());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "No providers configured");

  auto with_chat = build_now(ClientBuilder().with_vertex_from_env().with_provider("openai", chat("openai")));
  ASSERT_TRUE(with_chat);
  EXPECT_EQ(with_chat->providers(), std::vector<std::string_view>{"openai"});
}

// Order of precedence: the explicit argument, then AWS_REGION even when it is empty, then
// AWS_DEFAULT_REGION, then us-east-1. The variables are cleared at the end so they do not leak
// into other tests.
TEST(ClientBuilder, BedrockRegionChoice) {
  io::env_unset("AWS_REGION");
  io::env_unset("AWS_DEFAULT_REGION");
  EXPECT_EQ(cloud_entries::bedrock_region({}), "us-east-1");
  io::env_set("AWS_DEFAULT_REGION", "eu-central-1");
  EXPECT_EQ(cloud_entries::bedrock_region({}), "eu-central-1");
  io::env_set("AWS_REGION", "");
  EXPECT_EQ(cloud_entries::bedrock_region({}), "") << "a set but empty value is taken as it is";
  io::env_set("AWS_REGION", "ap-south-1");
  EXPECT_EQ(cloud_entries::bedrock_region({}), "ap-south-1");
  EXPECT_EQ(cloud_entries::bedrock_region({std::string("us-west-2")}), "us-west-2");
  io::env_unset("AWS_REGION");
  io::env_unset("AWS_DEFAULT_REGION");
}

// with_lighton returns the same configuration error for an empty key and for a real one.
// with_lighton_from_env leaves the builder's providers and default as they were.
TEST(ClientBuilder, LightOnIsRefused) {
  for (std::string key : {"", "some-key"}) {
    auto refused = ClientBuilder().with_provider("openai", chat("openai")).with_lighton(key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Provider configuration error: LightOn API access requires partnership approval. "
              "Contact LightOn via lighton.ai");
  }
  auto unchanged = ClientBuilder().with_provider("openai", chat("openai")).with_lighton_from_env();
  EXPECT_EQ(unchanged.maps().chat.size(), 1u);
  EXPECT_EQ(unchanged.default_provider(), "openai");
}

}  // namespace
}  // namespace ombrix
