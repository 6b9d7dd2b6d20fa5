// The credential chain: environment keys, the shared files in a temporary HOME, container and
// instance-metadata sources on loopback fakes, caching until shortly before expiry with one
// refresh for concurrent callers, the container URI restriction, and no secret in any error.
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/aws/credentials.hpp"
#include "io/runtime.hpp"
#include "support/fake_server.hpp"
#include "util/env.hpp"

namespace ombrix::aws {
namespace {

using test::FakeServer;

const std::vector<std::string> kVariables{
    "HOME", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
    "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE", "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
    "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_CONTAINER_AUTHORIZATION_TOKEN", "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE",
    "AWS_EC2_METADATA_DISABLED", "AWS_EC2_METADATA_SERVICE_ENDPOINT"};

// Every variable the chain reads cleared, HOME an empty temporary directory, instance metadata off.
class Chain : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& name : kVariables) {
      saved_.emplace_back(name, io::env_get(name));
      io::env_unset(name);
    }
    io::env_set("HOME", home_.path());
    io::env_set("AWS_EC2_METADATA_DISABLED", "true");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) value ? io::env_set(name, *value) : io::env_unset(name);
  }
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(home_.file(relative)).parent_path());
    std::ofstream(home_.file(relative)) << text;
  }
  static std::expected<Credentials, std::string> resolve(CredentialChain& chain) {
    return io::block_on(chain.credentials());
  }
  static std::expected<Credentials, std::string> resolve() { return resolve(*CredentialChain::create()); }

  test::TempDir home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string container_reply(std::string expiration) {
  return R"({"AccessKeyId":"ASIA-C","SecretAccessKey":"c-secret","Token":"c-token","Expiration":")" + expiration + "\"}";
}

std::string in(std::chrono::seconds from_now) {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

TEST_F(Chain, EnvironmentKeysComeFirst) {
  write(".aws/credentials", "[default]\naws_access_key_id = FILE\naws_secret_access_key = file-secret\n");
  io::env_set("AWS_ACCESS_KEY_ID", "ENV");
  io::env_set("AWS_SECRET_ACCESS_KEY", "env-secret");
  io::env_set("AWS_SESSION_TOKEN", "env-token");
  auto c = resolve();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->access_key_id, "ENV");
  EXPECT_EQ(c->secret_access_key, "env-secret");
  EXPECT_EQ(c->session_token, "env-token");
  EXPECT_EQ(c->expiration, std::nullopt);
  io::env_unset("AWS_SECRET_ACCESS_KEY");  // half a pair is not a source
  EXPECT_EQ(resolve()->access_key_id, "FILE");
}

TEST_F(Chain, SharedFilesByProfile) {
  write(".aws/config",
        "[default]\nregion = us-west-2\naws_access_key_id = CFG-DEFAULT\naws_secret_access_key = s0\n"
        "# a comment\n[profile dev]\naws_access_key_id=CFG-DEV\naws_secret_access_key=s1\naws_session_token=t1\n"
        "[profile only-role]\nrole_arn = arn:aws:iam::1:role/x\n");
  write(".aws/credentials", "[dev]\n  aws_access_key_id = CRED-DEV  \n; comment\n[other]\naws_access_key_id=O\n");
  auto c = resolve();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->access_key_id, "CFG-DEFAULT");
  io::env_set("AWS_PROFILE", "dev");  // the credentials file wins key by key over the config file
  c = resolve();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->access_key_id, "CRED-DEV");
  EXPECT_EQ(c->secret_access_key, "s1");
  EXPECT_EQ(c->session_token, "t1");
  io::env_set("AWS_PROFILE", "other");
  EXPECT_EQ(resolve().error(), "profile 'other' lacks aws_access_key_id or aws_secret_access_key");
  io::env_set("AWS_PROFILE", "only-role");
  EXPECT_TRUE(resolve().error().starts_with("no AWS credentials found"));
  // Files elsewhere, by their variables.
  write("elsewhere/creds", "[only-role]\naws_access_key_id=X\naws_secret_access_key=Y\n");
  io::env_set("AWS_SHARED_CREDENTIALS_FILE", home_.file("elsewhere/creds"));
  EXPECT_EQ(resolve()->access_key_id, "X");
}

TEST_F(Chain, ContainerCredentialsAreCachedUntilShortlyBeforeExpiry) {
  FakeServer server;
  std::string expiration = in(std::chrono::hours(6));
  server.on("GET", "/creds", [&](const FakeServer::Request&) { return FakeServer::Reply::json(200, container_reply(expiration)); });
  write("token", "file-token\n");
  io::env_set("AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url("/creds"));
  io::env_set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", home_.file("token"));
  io::env_set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "env-token");  // the file wins
  auto chain = CredentialChain::create();
  auto c = resolve(*chain);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->access_key_id, "ASIA-C");
  EXPECT_EQ(c->session_token, "c-token");
  ASSERT_TRUE(c->expiration);
  EXPECT_TRUE(resolve(*chain));
  EXPECT_EQ(server.requests().size(), 1u) << "cached";
  EXPECT_EQ(server.requests()[0].header("authorization"), "file-token");

  // Credentials about to expire are fetched again on every use.
  expiration = in(std::chrono::minutes(2));
  auto soon = CredentialChain::create();
  EXPECT_TRUE(resolve(*soon));
  EXPECT_TRUE(resolve(*soon));
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Chain, ConcurrentCallersShareOneRefresh) {
  FakeServer server;
  const std::string reply = container_reply(in(std::chrono::hours(1)));
  // The reply takes a while, so that every caller arrives during the refresh.
  server.reply("GET", "/creds", FakeServer::Reply::streamed({reply.substr(0, 10), reply.substr(10)},
                                                            std::chrono::milliseconds(200), "application/json"));
  io::env_set("AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url("/creds"));
  auto chain = CredentialChain::create();
  std::vector<std::future<bool>> callers;
  for (int i = 0; i < 8; ++i)
    callers.push_back(std::async(std::launch::async, [chain] { return resolve(*chain).has_value(); }));
  for (auto& caller : callers) EXPECT_TRUE(caller.get());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Chain, ContainerFailuresNeverShowSecrets) {
  FakeServer server;
  server.reply("GET", "/bad", FakeServer::Reply::json(200, R"({"AccessKeyId":"ASIA-LEAK","Token":"tok-LEAK"})"));
  server.reply("GET", "/denied", FakeServer::Reply::json(403, R"({"message":"secret-LEAK"})"));
  io::env_set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "auth-LEAK");
  struct Case {
    std::string uri;
    std::string error;
  };
  const std::vector<Case> cases{
      {server.url("/bad?sig=q-LEAK"), "container credentials at " + server.url("/bad") + " reply holds no credentials"},
      {server.url("/denied"), "container credentials at " + server.url("/denied") + ": HTTP status 403"},
      // The token would go to whoever answers: plain http only to loopback or the container hosts.
      {"http://169.254.170.99/creds", "container credentials URI http://169.254.170.99/creds is neither https nor a loopback or container host"},
      {"http://user:pw-LEAK@example.com/x", "container credentials URI http://example.com/x is neither https nor a loopback or container host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    io::env_set("AWS_CONTAINER_CREDENTIALS_FULL_URI", c.uri);
    auto got = resolve();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(got.error().find("LEAK"), std::string::npos);
  }
}

TEST(ContainerUri, OnlyHttpsLoopbackOrContainerHosts) {
  for (const char* ok : {"https://example.com/x", "http://127.0.0.1:8080/x", "http://127.1.2.3/x", "http://localhost/x",
                         "http://[::1]:9/x", "http://169.254.170.2/v2", "http://169.254.170.23/x", "http://[fd00:ec2::23]/x"})
    EXPECT_TRUE(is_allowed_container_uri(ok)) << ok;
  for (const char* refused : {"http://example.com/x", "http://128.0.0.1/x", "http://127.0.0.1.example.com/x",
                              "ftp://127.0.0.1/x", "http://10.0.0.1/x", "127.0.0.1/x"})
    EXPECT_FALSE(is_allowed_container_uri(refused)) << refused;
}

TEST_F(Chain, InstanceMetadataWithSessionToken) {
  FakeServer server;
  server.reply("PUT", "/latest/api/token", FakeServer::Reply::text(200, "imds-session"));
  server.reply("GET", "/latest/meta-data/iam/security-credentials/", FakeServer::Reply::text(200, "my-role\n"));
  server.reply("GET", "/latest/meta-data/iam/security-credentials/my-role",
               FakeServer::Reply::json(200, R"({"Code":"Success","AccessKeyId":"ASIA-I","SecretAccessKey":"i-secret",)"
                                            R"("Token":"i-token","Expiration":")" + in(std::chrono::hours(1)) + "\"}"));
  io::env_set("AWS_EC2_METADATA_SERVICE_ENDPOINT", server.base_url() + "/");
  EXPECT_TRUE(resolve().error().starts_with("no AWS credentials found")) << "disabled";
  io::env_unset("AWS_EC2_METADATA_DISABLED");
  auto c = resolve();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->access_key_id, "ASIA-I");
  EXPECT_EQ(c->session_token, "i-token");
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header("x-aws-ec2-metadata-token-ttl-seconds"), "21600");
  EXPECT_EQ(sent[2].header("x-aws-ec2-metadata-token"), "imds-session");
  // A metadata service that refuses counts as absent.
  server.reply("PUT", "/latest/api/token", FakeServer::Reply::text(403, ""));
  EXPECT_TRUE(resolve().error().starts_with("no AWS credentials found"));
}

}  // namespace
}  // namespace ombrix::aws
