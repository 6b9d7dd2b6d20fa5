/*
 * Tests the Provider catalog. It covers looking up a member by prefix, name and index, a few fixed
 * texts, and availability, which depends on the member's key variable in the environment. The
 * fixture clears the variables it uses before each test.
 */
#include "models/provider.hpp"
#include "util/env.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ombrix::models {
namespace {

TEST(CatalogProvider, FromPrefixAcceptsEachSpellingWholeAndCaseInsensitive) {
  // A prefix must match whole, with no trimming, but case-insensitively, including non-ASCII case
  // mapping. Anything unmatched, the empty string included, gives Custom.
  const std::pair<std::string, Provider::Kind> cases[] = {
      {"openai", Provider::OpenAI},        {"OpenAI", Provider::OpenAI},
      {"OPENAI", Provider::OpenAI},        {"HF", Provider::HuggingFace},
      {"x-ai", Provider::Xai},             {"Grok", Provider::Xai},
      {"Play.HT", Provider::PlayHT},       {"sea-lion", Provider::SeaLion},
      {"sealion", Provider::SeaLion},      {"tencent", Provider::Hunyuan},
      {"\xE2\x84\xAAimi", Provider::Moonshot},  // Kelvin sign lower-cases to "k"
      {"", Provider::Custom},              {"custom", Provider::Custom},
      {"Open AI", Provider::Custom},       {"openai ", Provider::Custom},
      {" openai", Provider::Custom},       {"openai-eu", Provider::Custom},
      {"open", Provider::Custom},          {"\xC3\x96penai", Provider::Custom},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(Provider::from_prefix(text), want) << '"' << text << '"';
}

TEST(CatalogProvider, EveryMemberRoundTripsThroughPrefixNameAndIndex) {
  std::set<std::string_view> prefixes;
  std::size_t without_key = 0;
  // Each index must map back to itself with a distinct prefix and a name that looks the member up
  // again. Custom is left out of the prefix check only.
  for (std::size_t i = 0; i < Provider::count; ++i) {
    Provider p = *Provider::from_index(i);
    EXPECT_EQ(p.index(), i);
    EXPECT_TRUE(prefixes.insert(p.prefix()).second) << p.prefix();
    EXPECT_EQ(Provider::from_name(p.name()), p) << p.name();
    if (p != Provider::Custom) {
      EXPECT_EQ(Provider::from_prefix(p.prefix()), p) << p.prefix();
    }
    if (!p.api_key_env_var()) ++without_key;
  }
  // There are 124 members, so index 124 is past the end, and 12 of them have no key variable.
  EXPECT_EQ(Provider::count, 124u);
  EXPECT_FALSE(Provider::from_index(124));
  EXPECT_EQ(without_key, 12u);
}

TEST(CatalogProvider, FixedTexts) {
  EXPECT_EQ(Provider(Provider::SeaLion).prefix(), "sea-lion");
  EXPECT_EQ(Provider(Provider::BlackForestLabs).prefix(), "bfl");
  EXPECT_EQ(Provider(Provider::DId).prefix(), "d_id");
  EXPECT_EQ(Provider(Provider::DId).name(), "DId");
  EXPECT_EQ(Provider(Provider::WatsonX).name(), "WatsonX");
  EXPECT_EQ(Provider(Provider::Bedrock).api_key_env_var(), "AWS_ACCESS_KEY_ID");
  EXPECT_EQ(Provider(Provider::Volcengine).api_key_env_var(), "VOLC_ACCESSKEY");
  EXPECT_EQ(Provider(Provider::Ollama).api_key_env_var(), std::nullopt);
  // Names match case-sensitively: "openai" is not a name, but "Custom" is.
  EXPECT_EQ(Provider::from_name("openai"), std::nullopt);
  EXPECT_EQ(Provider::from_name("Custom"), Provider::Custom);
}

// Each test runs in its own process, so changing the environment here touches no other test.
class CatalogAvailability : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are the variables the tests set; clearing them first means every test starts with none
    // of them present.
    for (const char* var : {"OPENAI_API_KEY", "AWS_ACCESS_KEY_ID", "AWS_PROFILE"}) io::env_unset(var);
  }
};

TEST_F(CatalogAvailability, KeyVariableSetEvenEmptyMakesAvailable) {
  Provider openai = Provider::OpenAI;
  EXPECT_FALSE(openai.is_available());
  // Being set counts, even to an empty value.
  ASSERT_TRUE(io::env_set("OPENAI_API_KEY", ""));
  EXPECT_TRUE(openai.is_available());
  io::env_unset("OPENAI_API_KEY");
  // Availability is not cached, so unsetting the variable turns it off again.
  EXPECT_FALSE(openai.is_available());  // read again at every call
}

TEST_F(CatalogAvailability, InvalidUnicodeValueCountsAsUnset) {
  // A value that is not valid UTF-8 is treated as if the variable were unset.
  ASSERT_TRUE(io::env_set("OPENAI_API_KEY", "\xff\xfe"));
  EXPECT_FALSE(Provider(Provider::OpenAI).is_available());
}

TEST_F(CatalogAvailability, BedrockTakesAccessKeyOrProfile) {
  Provider bedrock = Provider::Bedrock;
  EXPECT_FALSE(bedrock.is_available());
  // Either AWS_PROFILE or AWS_ACCESS_KEY_ID alone is enough for Bedrock.
  ASSERT_TRUE(io::env_set("AWS_PROFILE", "dev"));
  EXPECT_TRUE(bedrock.is_available());
  io::env_unset("AWS_PROFILE");
  ASSERT_TRUE(io::env_set("AWS_ACCESS_KEY_ID", "AKIA"));
  EXPECT_TRUE(bedrock.is_available());
}

TEST_F(CatalogAvailability, MembersWithoutKeyAreAlwaysAvailable) {
  // These members need no key variable, so they are available with nothing set.
  for (auto kind : {Provider::Ollama, Provider::Vllm, Provider::Local, Provider::Custom})
    EXPECT_TRUE(Provider(kind).is_available()) << Provider(kind).name();
}

}  // namespace
}  // namespace ombrix::models
