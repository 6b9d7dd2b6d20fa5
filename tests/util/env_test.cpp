/*
 * Exercises env_get, env_set and env_unset: round trips, set-but-empty versus absent, refusal of
 * bad names and values, values the reader rejects, and concurrent use from four threads. Then it
 * checks how Settings builds base URL variable names, trims an environment override of a service
 * base URL, and validates host labels and names. Variable names embed the process id.
 */
#include "util/env.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "io/settings.hpp"

namespace ombrix::io {
namespace {

// Names unique to this test binary, so the host's environment cannot interfere.
const std::string kVar = "OMBRIX_ENV_TEST_" + std::to_string(::getpid());

TEST(Env, GetSetUnset) {
  EXPECT_EQ(env_get(kVar), std::nullopt);
  ASSERT_TRUE(env_set(kVar, "value \xC3\xA9"));
  EXPECT_EQ(env_get(kVar), "value \xC3\xA9");
  ASSERT_TRUE(env_set(kVar, ""));
  EXPECT_EQ(env_get(kVar), "");  // set but empty is not absent
  ASSERT_TRUE(env_set(kVar, "a=b"));  // "=" is fine in a value
  EXPECT_EQ(env_get(kVar), "a=b");
  ASSERT_TRUE(env_unset(kVar));
  EXPECT_EQ(env_get(kVar), std::nullopt);
  EXPECT_TRUE(env_unset(kVar));  // unsetting an absent variable is not an error
}

TEST(Env, InvalidNamesAndValuesAreRefused) {
  // Empty names, names with '=' and names with an embedded NUL are refused by all three calls; the
  // NUL name needs its explicit length of 3.
  for (std::string_view name : {std::string_view(""), std::string_view("A=B"), std::string_view("A\0B", 3)}) {
    EXPECT_FALSE(env_set(name, "x"));
    EXPECT_EQ(env_get(name), std::nullopt);
    EXPECT_FALSE(env_unset(name));
  }
  // A NUL inside a value is refused as well, and the variable stays unset.
  EXPECT_FALSE(env_set(kVar, std::string_view("a\0b", 3)));
  EXPECT_EQ(env_get(kVar), std::nullopt);
}

TEST(Env, ValueThatIsNotUtf8ReadsAsAbsent) {
  // env_set stores the bytes, yet env_get reports the value as absent; the unset at the end keeps
  // it from leaking into later tests.
  ASSERT_TRUE(env_set(kVar, "bad \xFF"));
  EXPECT_EQ(env_get(kVar), std::nullopt);
  env_unset(kVar);
}

TEST(Env, ConcurrentReadersAndWriters) {
  std::vector<std::thread> threads;
  // Each thread writes only its own variable, so its read must return its own last write, while
  // all threads also read the shared kVar amid the others' writes.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const std::string own = kVar + "_" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        // ASSERT_* returns from the lambda only, ending that thread early on failure.
        ASSERT_TRUE(env_set(own, std::to_string(i)));
        ASSERT_EQ(env_get(own), std::to_string(i));
        env_get(kVar);
      }
      env_unset(own);
    });
  }
  for (auto& t : threads) t.join();
}

TEST(Settings, BaseUrlVariableName) {
  // The name is upper-cased, with '-' and '.' turned into '_', between "OMBRIX_" and "_BASE_URL".
  EXPECT_EQ(base_url_variable("anthropic"), "OMBRIX_ANTHROPIC_BASE_URL");
  EXPECT_EQ(base_url_variable("nvidia_nim"), "OMBRIX_NVIDIA_NIM_BASE_URL");
  EXPECT_EQ(base_url_variable("together-ai.v2"), "OMBRIX_TOGETHER_AI_V2_BASE_URL");
}

TEST(Settings, ServiceBaseUrlIsOverriddenByTheEnvironment) {
  const std::string service = "envtest" + std::to_string(::getpid());
  const std::string var = base_url_variable(service);
  // Unset first so the default is returned.
  env_unset(var);
  EXPECT_EQ(service_base_url(service, "https://api.example.com"), "https://api.example.com");
  struct Case {
    const char* value;
    const char* url;
  };
  // Surrounding spaces and trailing slashes are removed; the blank cases show the default loses
  // its trailing slash too.
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},  // paths are appended as "/v1/..."
      {"  http://[::1]:9/gateway// ", "http://[::1]:9/gateway"},
      {"", "https://api.example.com"},    // blank means unset
      {"   ", "https://api.example.com"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(env_set(var, c.value));
    EXPECT_EQ(service_base_url(service, "https://api.example.com/"), c.url) << c.value;
  }
  env_unset(var);
}

TEST(Settings, HostNames) {
  // 63 bytes is the longest label accepted; 64 is refused.
  const std::string label63(63, 'a'), label64(64, 'a');
  for (std::string_view ok : {std::string_view("a"), std::string_view("my-resource"), std::string_view("x1"),
                              std::string_view(label63)}) {
    EXPECT_TRUE(is_valid_host_label(ok)) << ok;
  }
  for (std::string_view bad : {"", "-a", "a-", "a.b", "a_b", "a b", "évian", "a/b", "a:1", "a@b"}) {
    EXPECT_FALSE(is_valid_host_label(bad)) << bad;
  }
  EXPECT_FALSE(is_valid_host_label(label64));
  EXPECT_TRUE(validate_host("my-resource.openai.azure.com"));
  EXPECT_TRUE(validate_host("127.0.0.1"));
  // An empty label between dots fails with this exact message.
  EXPECT_EQ(validate_host("a..b").error(), "invalid host name 'a..b': empty label");
  EXPECT_FALSE(validate_host("evil.com/path"));
  EXPECT_FALSE(validate_host("trailing."));
  EXPECT_FALSE(validate_host(""));
  // A single 254-character name is refused.
  EXPECT_FALSE(validate_host(std::string(254, 'a')));
}

}  // namespace
}  // namespace ombrix::io
