// The HTTP client under process settings: the trust store extended by NODE_EXTRA_CA_CERTS and
// the proxy variables, set through the locked environment accessor.
#include "io/http.hpp"
#include "io/runtime.hpp"
#include "support/fake_server.hpp"
#include "util/env.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace ombrix;
using ombrix::test::FakeServer;
using Kind = io::HttpError::Kind;

namespace {

// Two TLS servers: only trusted's CA file is named in NODE_EXTRA_CA_CERTS. target speaks plain
// HTTP, and proxy stands in for an HTTP proxy.
struct Servers {
  FakeServer trusted{{.tls = true}};
  FakeServer untrusted{{.tls = true}};
  FakeServer target;
  FakeServer proxy;
};

// Created in SetUp and deleted in TearDown; every test runs between those two points.
Servers* g_servers = nullptr;

class ProcessSettings : public ::testing::Environment {
 public:
  void SetUp() override {
    g_servers = new Servers;
    // Set in the global environment's SetUp, before any test creates a client.
    io::env_set("NODE_EXTRA_CA_CERTS", g_servers->trusted.ca_file());
    io::env_set("http_proxy", g_servers->proxy.base_url());
    io::env_set("no_proxy", "localhost");
    io::env_set("NO_PROXY", "localhost");
  }
  void TearDown() override {
    // The runtime is stopped before the servers it may still be talking to are deleted.
    io::shutdown_runtime();
    delete g_servers;
  }
};

// The variable only forces registration during static initialisation. gtest owns the registered
// object.
const auto* const g_settings = ::testing::AddGlobalTestEnvironment(new ProcessSettings);

std::shared_ptr<io::HttpClient> make_client() {
  auto client = io::HttpClient::create();
  EXPECT_TRUE(client.has_value());
  return *client;
}

}  // namespace

// The certificate is accepted only because its CA came from NODE_EXTRA_CA_CERTS.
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
  // The query carries a secret that the error message must not repeat.
  auto reply = io::block_on(make_client()->get(server.url("/secure?key=secret")));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Tls);
  EXPECT_TRUE(reply.error().message.starts_with("TLS certificate verification failed")) << reply.error().message;
  EXPECT_EQ(reply.error().message.find("secret"), std::string::npos);
  // The handshake fails before any HTTP request reaches the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpProxy, GoesThroughTheProxyVariable) {
  auto& target = g_servers->target;
  auto& proxy = g_servers->proxy;
  std::string url = target.url("/via");
  // The proxy is keyed by the full URL, as the request line an HTTP proxy receives carries it.
  proxy.reply("GET", url, FakeServer::Reply::text(200, "proxied"));
  auto direct_before = target.requests().size();
  auto reply = io::block_on(make_client()->get(url));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "proxied");
  // An unchanged count at the target shows the request reached it only through the proxy.
  EXPECT_EQ(target.requests().size(), direct_before);
}

TEST(HttpProxy, BypassesItForNoProxyHosts) {
  auto& target = g_servers->target;
  target.reply("GET", "/direct", FakeServer::Reply::text(200, "direct"));
  auto proxied_before = g_servers->proxy.requests().size();
  // The host localhost matches no_proxy, so this request bypasses the proxy.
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
  auto target_before = target.requests().size();
  // Two http destinations for a 308 from https: the TLS server's own port, and the plain target.
  // Both must be refused with a Redirect error.
  for (std::string location : {"http://127.0.0.1:" + std::to_string(server.port()) + "/plain", target.url("/plain")}) {
    server.reply("POST", "/up", FakeServer::Reply::redirect(308, location));
    auto reply = io::block_on(make_client()->post_json(server.url("/up"), "{}"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, Kind::Redirect) << reply.error().message;
  }
  EXPECT_EQ(target.requests().size(), target_before);
}

namespace {

// getenv calls made from inside libcurl: each one would race a writer of the environment.
std::atomic<int> g_curl_getenv_calls{0};

// Sets variables through the locked accessor for one scope, then restores the process settings.
class ProxyVariables {
 public:
  // All eight names are cleared for each case, so a case sees only the variables it sets.
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  explicit ProxyVariables(std::vector<std::pair<std::string, std::string>> set) {
    for (const char* name : kNames) {
      // Each previous value is saved first, with nullopt for an unset variable.
      saved_.emplace_back(name, io::env_get(name));
      io::env_unset(name);
    }
    for (auto& [name, value] : set) io::env_set(name, value);
  }
  // Restores the saved values, so the process-wide http_proxy and no_proxy hold again for later
  // tests.
  ~ProxyVariables() {
    for (auto& [name, value] : saved_) {
      if (value) io::env_set(name, *value);
      else io::env_unset(name);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

// Replaces getenv for the whole program. dladdr on the return address finds the calling shared
// object, calls from libcurl are counted, and every call is forwarded to the next getenv.
extern "C" char* getenv(const char* name) noexcept {
  using Real = char* (*)(const char*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getenv"));
  Dl_info caller{};
  if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname && std::strstr(caller.dli_fname, "libcurl"))
    g_curl_getenv_calls.fetch_add(1);
  return real(name);
}

TEST(HttpProxy, TheUsualVariablesKeepTheirMeaning) {
  auto& target = g_servers->target;
  auto& proxy = g_servers->proxy;
  const std::string port = std::to_string(target.port());
  // The same server reached by IP or by name, so host-name matching in no_proxy can be told apart
  // from IP matching.
  const std::string by_ip = target.url("/route"), by_name = "http://localhost:" + port + "/route";
  // The reply body shows the route: the proxy answers both URLs with proxied, the target answers
  // directly with direct.
  for (const auto& url : {by_ip, by_name}) proxy.reply("GET", url, FakeServer::Reply::text(200, "proxied"));
  target.reply("GET", "/route", FakeServer::Reply::text(200, "direct"));
  const std::string p = proxy.base_url();

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> variables;
    std::string url;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"http_proxy", {{"http_proxy", p}}, by_ip, "proxied"},
      {"HTTP_PROXY is not read (a CGI request can set it)", {{"HTTP_PROXY", p}}, by_ip, "direct"},
      {"all_proxy as the fallback", {{"all_proxy", p}}, by_ip, "proxied"},
      {"ALL_PROXY as the fallback", {{"ALL_PROXY", p}}, by_ip, "proxied"},
      {"an empty variable is an unset one", {{"http_proxy", ""}, {"ALL_PROXY", p}}, by_ip, "proxied"},
      {"ALL_PROXY, then no_proxy", {{"ALL_PROXY", p}, {"no_proxy", "127.0.0.1"}}, by_ip, "direct"},
      {"NO_PROXY *", {{"http_proxy", p}, {"NO_PROXY", "*"}}, by_ip, "direct"},
      {"no_proxy list", {{"http_proxy", p}, {"no_proxy", "example.com, 127.0.0.1"}}, by_ip, "direct"},
      {"no_proxy host name", {{"http_proxy", p}, {"no_proxy", "localhost"}}, by_name, "direct"},
      {"no_proxy leading dot", {{"http_proxy", p}, {"no_proxy", ".localhost"}}, by_name, "direct"},
      {"no_proxy suffix only at a dot", {{"http_proxy", p}, {"no_proxy", "calhost"}}, by_name, "proxied"},
      {"no_proxy wins over NO_PROXY", {{"http_proxy", p}, {"no_proxy", "example.com"}, {"NO_PROXY", "*"}}, by_ip, "proxied"},
      {"an empty no_proxy leaves NO_PROXY", {{"http_proxy", p}, {"no_proxy", ""}, {"NO_PROXY", "*"}}, by_ip, "direct"},
  };
  // Reset here, so only getenv calls made during these requests are counted.
  g_curl_getenv_calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped to one iteration: its destructor restores the variables before the next case.
    ProxyVariables variables(c.variables);
    auto reply = io::block_on(make_client()->get(c.url));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, c.expected);
  }

  // https goes through a CONNECT tunnel to the https_proxy (this proxy refuses it).
  for (const char* name : {"https_proxy", "HTTPS_PROXY"}) {
    SCOPED_TRACE(name);
    ProxyVariables variables({{name, p}});
    auto before = proxy.requests().size();
    // The proxy refuses the CONNECT, so the request fails. What matters is that the tunnel was
    // requested from the proxy.
    auto reply = io::block_on(make_client()->get(g_servers->trusted.url("/secure")));
    EXPECT_FALSE(reply);
    auto seen = proxy.requests();
    // Exactly one new request reached the proxy, and it was the CONNECT.
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method, "CONNECT");
  }
  EXPECT_EQ(g_curl_getenv_calls.load(), 0) << "libcurl read the environment outside the lock";
}
