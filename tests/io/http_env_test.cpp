// The HTTP client under process settings: the trust store extended by NODE_EXTRA_CA_CERTS and
// the proxy variables. The environment is set once, before any request starts.
#include "io/http.hpp"
#include "io/runtime.hpp"
#include "support/fake_server.hpp"
#include "util/env.hpp"

#include <gtest/gtest.h>

using namespace ombrix;
using ombrix::test::FakeServer;
using Kind = io::HttpError::Kind;

namespace {

struct Servers {
  FakeServer trusted{{.tls = true}};
  FakeServer untrusted{{.tls = true}};
  FakeServer target;
  FakeServer proxy;
};

Servers* g_servers = nullptr;

class ProcessSettings : public ::testing::Environment {
 public:
  void SetUp() override {
    g_servers = new Servers;
    io::env_set("NODE_EXTRA_CA_CERTS", g_servers->trusted.ca_file());
    io::env_set("http_proxy", g_servers->proxy.base_url());
    io::env_set("no_proxy", "localhost");
    io::env_set("NO_PROXY", "localhost");
  }
  void TearDown() override {
    io::shutdown_runtime();
    delete g_servers;
  }
};

const auto* const g_settings = ::testing::AddGlobalTestEnvironment(new ProcessSettings);

std::shared_ptr<io::HttpClient> make_client() {
  auto client = io::HttpClient::create();
  EXPECT_TRUE(client.has_value());
  return *client;
}

}  // namespace

TEST(HttpTls, TrustsTheExtraCertificatesBesideTheSystemStore) {
  auto& server = g_servers->trusted;
  server.reply("GET", "/secure", FakeServer::Reply::text(200, "sealed"));
  auto reply = io::block_on(make_client()->get(server.url("/secure")));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "sealed");
}

TEST(HttpTls, RefusesAPeerItDoesNotTrust) {
  auto& server = g_servers->untrusted;
  server.reply("GET", "/secure", FakeServer::Reply::text(200, "sealed"));
  auto reply = io::block_on(make_client()->get(server.url("/secure?key=secret")));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Tls);
  EXPECT_TRUE(reply.error().message.starts_with("TLS certificate verification failed")) << reply.error().message;
  EXPECT_EQ(reply.error().message.find("secret"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpProxy, GoesThroughTheProxyVariable) {
  auto& target = g_servers->target;
  auto& proxy = g_servers->proxy;
  std::string url = target.url("/via");
  proxy.reply("GET", url, FakeServer::Reply::text(200, "proxied"));
  auto reply = io::block_on(make_client()->get(url));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "proxied");
  EXPECT_TRUE(target.requests().empty());
}

TEST(HttpProxy, BypassesItForNoProxyHosts) {
  auto& target = g_servers->target;
  target.reply("GET", "/direct", FakeServer::Reply::text(200, "direct"));
  auto proxied_before = g_servers->proxy.requests().size();
  auto reply = io::block_on(make_client()->get("http://localhost:" + std::to_string(target.port()) + "/direct"));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "direct");
  EXPECT_EQ(g_servers->proxy.requests().size(), proxied_before);
  EXPECT_EQ(target.requests().back().path, "/direct");
}

TEST(HttpTls, NeverFollowsARedirectFromHttpsToHttp) {
  auto& server = g_servers->trusted;
  auto& target = g_servers->target;
  target.reply("POST", "/plain", FakeServer::Reply::text(200, "unsealed"));
  for (std::string location : {"http://127.0.0.1:" + std::to_string(server.port()) + "/plain", target.url("/plain")}) {
    server.reply("POST", "/up", FakeServer::Reply{.status = 308, .headers = {{"Location", location}}});
    auto reply = io::block_on(make_client()->post_json(server.url("/up"), "{}"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, Kind::Redirect) << reply.error().message;
  }
  EXPECT_TRUE(target.requests().empty());
}
