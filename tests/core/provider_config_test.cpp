/*
 * Checks the ProviderConfig record: its default field values, the with_key and from_env factories,
 * and that chained with_base_url calls change only the URL and keep the other fields.
 */
#include <gtest/gtest.h>

#include "core/provider_config.hpp"
#include "util/env.hpp"

using namespace ombrix;

TEST(ProviderConfig, DefaultRecord) {
  ProviderConfig c;
  // All four optional fields start empty, so a default record carries no api_key, base_url,
  // organization or flag.
  EXPECT_FALSE(c.api_key || c.base_url || c.organization || c.flag);
  EXPECT_EQ(c.timeout, std::chrono::seconds(120));
  EXPECT_TRUE(c.custom_headers.empty());
  EXPECT_EQ(ProviderConfig::with_key("k").api_key, "k");
}

TEST(ProviderConfig, FromEnvTakesTheValueUnchanged) {
  const char* name = "OMBRIX_CONFIG_TEST_KEY";
  ASSERT_TRUE(io::env_set(name, " sk-1 "));
  ProviderConfig set = ProviderConfig::from_env(name);
  EXPECT_EQ(set.api_key, " sk-1 ");
  EXPECT_EQ(set.timeout, std::chrono::seconds(120));
  ProviderConfig expected;
  expected.api_key = " sk-1 ";
  EXPECT_EQ(set, expected);

  ASSERT_TRUE(io::env_set(name, ""));
  EXPECT_EQ(ProviderConfig::from_env(name).api_key, "");

  // This value makes from_env return a record equal to the default one, the same result as the
  // unset variable below, while an empty value above still gives a present but empty key.
  ASSERT_TRUE(io::env_set(name, "\xFF"));
  EXPECT_EQ(ProviderConfig::from_env(name), ProviderConfig{});

  ASSERT_TRUE(io::env_unset(name));
  EXPECT_EQ(ProviderConfig::from_env(name), ProviderConfig{});
}

TEST(ProviderConfig, WithBaseUrlKeepsTheLastUrlOnly) {
  ProviderConfig c = ProviderConfig::with_key("k");
  c.custom_headers["X-A"] = "1";
  ProviderConfig d = std::move(c).with_base_url("http://a").with_base_url("not validated ");
  EXPECT_EQ(d.base_url, "not validated ");
  EXPECT_EQ(d.api_key, "k");
  EXPECT_EQ(d.custom_headers.at("X-A"), "1");
}
