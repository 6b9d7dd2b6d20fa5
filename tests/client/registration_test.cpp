/*
 * Tests how ClientBuilder registers the OpenAI adapter. with_openai() checks the key first and
 * returns either the extended builder or an error, so a rejected key loses every earlier
 * registration. with_openai_from_env() reads OPENAI_API_KEY at the call and always returns a
 * builder, dropping only OpenAI when the key is bad. One adapter object is placed in both the chat
 * and embedding maps. Building then wraps chat entries in DynamicRetryingProvider but leaves
 * embedding entries bare.
 */
#include <gtest/gtest.h>

#include "adapters/openai/openai.hpp"
#include "client/builder.hpp"
#include "client/retry.hpp"
#include "client/test_providers.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using testing::build_now;
using testing::ScriptedProvider;

// dynamic_pointer_cast yields nullptr when the entry is missing or is another provider type. For
// example, after a ScriptedProvider replaces the chat entry, these helpers return nullptr for it.
std::shared_ptr<OpenAIProvider> chat_openai(const ClientBuilder& b) {
  auto it = b.maps().chat.find("openai");
  return it == b.maps().chat.end() ? nullptr : std::dynamic_pointer_cast<OpenAIProvider>(it->second);
}

std::shared_ptr<OpenAIProvider> embedding_openai(const ClientBuilder& b) {
  auto it = b.maps().embedding.find("openai");
  return it == b.maps().embedding.end() ? nullptr : std::dynamic_pointer_cast<OpenAIProvider>(it->second);
}

// Clears the variable for the test and restores it afterwards.
struct ClearedVariable {
  std::string name;
  std::optional<std::string> saved;
  // The saved value is an optional, which keeps "unset" apart from "set to empty". The destructor
  // can then restore whichever state existed before.
  explicit ClearedVariable(std::string n) : name(std::move(n)), saved(io::env_get(name)) { io::env_unset(name); }
  ~ClearedVariable() {
    if (saved) io::env_set(name, *saved);
    else io::env_unset(name);
  }
};

// Comparing the chat and embedding entries as pointers proves one shared adapter rather than two
// equal ones. With OpenAI as the only registration, it is also the default provider.
TEST(Registration, OpenAIGoesIntoBothMapsAsOneAdapter) {
  auto builder = ClientBuilder().with_openai("sk-test");
  ASSERT_TRUE(builder) << builder.error().to_string();
  auto chat = chat_openai(*builder);
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat, embedding_openai(*builder));
  EXPECT_EQ(chat->config().api_key, "sk-test");
  EXPECT_EQ(builder->default_provider(), "openai");
}

TEST(Registration, KeyCheckDecidesAndAFailureConsumesTheBuilder) {
  struct Case {
    std::string key;
    bool ok;
  };
  // The key check accepts an empty key, a tab and non-ASCII letters. It rejects a newline and the
  // control byte 0x01.
  const Case cases[] = {{"", true}, {"with\ttab", true}, {"schlüssel", true}, {"line\nfeed", false}, {"nul\x01", false}};
  for (const auto& c : cases) {
    // A valid provider is registered first. This shows that a rejected key returns only an error
    // and discards that earlier registration along with the builder.
    auto result = ClientBuilder().with_provider("first", std::make_shared<ScriptedProvider>("first")).with_openai(c.key);
    ASSERT_EQ(result.has_value(), c.ok) << c.key;
    if (!c.ok) {
      EXPECT_EQ(result.error().to_string(), "Provider configuration error: Invalid API key format");
    }
  }
}

TEST(Registration, OpenAIFromEnvironment) {
  ClearedVariable key("OPENAI_API_KEY");

  // With the variable unset, OpenAI is still registered, with no key at all. Setting the variable
  // to an empty string instead stores an empty key.
  auto unset = ClientBuilder().with_openai_from_env();
  ASSERT_NE(chat_openai(unset), nullptr) << "registered without a key";
  EXPECT_EQ(chat_openai(unset)->config().api_key, std::nullopt);
  EXPECT_EQ(unset.default_provider(), "openai");

  io::env_set("OPENAI_API_KEY", "");
  EXPECT_EQ(chat_openai(ClientBuilder().with_openai_from_env())->config().api_key, "");

  io::env_set("OPENAI_API_KEY", "sk-one");
  auto builder = ClientBuilder().with_openai_from_env();
  io::env_set("OPENAI_API_KEY", "sk-two");
  // The variable is read when the method is called, not at build. The second call replaces both
  // map entries with one new adapter.
  builder = std::move(builder).with_openai_from_env();
  EXPECT_EQ(chat_openai(builder)->config().api_key, "sk-two") << "read at the call; the second replaces the first";
  EXPECT_EQ(embedding_openai(builder), chat_openai(builder));

  io::env_set("OPENAI_API_KEY", "bad\nkey");
  // A key that fails the check makes the environment form skip OpenAI silently. The builder comes
  // back with its earlier "other" entry intact.
  auto kept = ClientBuilder().with_provider("other", std::make_shared<ScriptedProvider>("other")).with_openai_from_env();
  EXPECT_EQ(chat_openai(kept), nullptr);
  EXPECT_EQ(embedding_openai(kept), nullptr);
  EXPECT_EQ(kept.maps().chat.size(), 1u) << "earlier registrations stay";
}

// with_provider() overwrites only the chat map entry. The embedding map keeps the OpenAI adapter
// registered earlier.
TEST(Registration, ReplacingTheChatEntryKeepsTheEmbeddingOne) {
  auto other = std::make_shared<ScriptedProvider>("openai");
  auto builder = ClientBuilder().with_openai("k");
  ASSERT_TRUE(builder);
  auto adapter = chat_openai(*builder);
  auto replaced = std::move(*builder).with_provider("openai", other);
  EXPECT_EQ(replaced.maps().chat.at("openai"), other);
  EXPECT_EQ(embedding_openai(replaced), adapter);
}

// After building with the default retry policy, chat resolution yields a retrying wrapper whose
// inner() is the original adapter. Embedding resolution yields the adapter itself, so embeddings
// are not retried.
TEST(Registration, BuiltClientRetriesChatButNotEmbeddings) {
  auto builder = ClientBuilder().with_openai("k");
  ASSERT_TRUE(builder);
  auto adapter = chat_openai(*builder);
  auto client = build_now(std::move(*builder).with_default_retry());
  ASSERT_TRUE(client);
  auto wrapper = std::dynamic_pointer_cast<DynamicRetryingProvider>(client->resolve_provider("openai/gpt-4o")->provider);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->inner(), adapter);
  EXPECT_EQ(std::dynamic_pointer_cast<OpenAIProvider>(client->resolve_embedding_provider("openai/x")->provider), adapter);
  EXPECT_TRUE(client->supports_embeddings("openai"));
  EXPECT_EQ(client->default_provider()->name(), "openai");
}

}  // namespace
}  // namespace ombrix
