// Google application-default credentials against loopback fakes of the token endpoint and the
// metadata server: the signed service-account assertion, the gcloud refresh-token exchange, the
// metadata token, discovery and its refusals, caching and the single refresh of concurrent callers.
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "cloud/google_credentials.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "support/fake_server.hpp"
#include "util/base64.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;
using test::ScopedEnv;
using test::TempDir;

// No source from the machine: every test names its own.
struct CleanEnvironment {
  TempDir home;
  ScopedEnv adc{"GOOGLE_APPLICATION_CREDENTIALS", std::nullopt};
  ScopedEnv sdk{"CLOUDSDK_CONFIG", std::nullopt};
  ScopedEnv metadata{"GCE_METADATA_HOST", std::nullopt};
  ScopedEnv home_var{"HOME", home.path()};
};

struct TestKey {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  ~TestKey() { EVP_PKEY_free(key); }
  std::string pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
  }
  bool verifies(std::string_view data, std::string_view signature) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  }
};

std::string write_file(const TempDir& dir, std::string_view name, const std::string& text) {
  std::string path = dir.file(name);
  std::ofstream(path) << text;
  return path;
}

std::string unbase64url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  return io::base64_decode(text).value_or("<bad base64url>");
}

std::map<std::string, std::string> form_fields(std::string_view body) {
  std::map<std::string, std::string> out;
  auto decode = [](std::string_view s) {
    std::string o;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        o += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        o += s[i];
      }
    }
    return o;
  };
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    auto eq = pair.find('=');
    out[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
  }
  return out;
}

std::expected<std::string, std::string> token_of(cloud::GoogleTokenSource& source) {
  return io::block_on(source.token());
}

constexpr const char* kToken = R"({"access_token":"ya29.token-1","expires_in":3599,"token_type":"Bearer"})";

TEST(GoogleCredentials, ServiceAccountSignsAnAssertionAndCachesTheToken) {
  CleanEnvironment env;
  FakeServer server;
  server.reply("POST", "/token", FakeServer::Reply::json(200, kToken));
  TestKey key;
  nlohmann::json file = {{"type", "service_account"},   {"project_id", "p1"},
                         {"private_key_id", "kid-7"},    {"private_key", key.pem()},
                         {"client_email", "sa@p1.iam"},  {"token_uri", server.url("/token")}};
  ScopedEnv adc("GOOGLE_APPLICATION_CREDENTIALS", write_file(env.home, "sa.json", file.dump()));

  auto source = cloud::find_google_credentials();
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ((*source)->kind(), "service account");
  EXPECT_EQ(token_of(**source), "ya29.token-1");
  EXPECT_EQ(token_of(**source), "ya29.token-1");

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u) << "the second call is served from the cache";
  EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
  auto fields = form_fields(sent[0].body);
  EXPECT_EQ(fields["grant_type"], "urn:ietf:params:oauth:grant-type:jwt-bearer");
  std::string jwt = fields["assertion"];
  auto dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
  ASSERT_NE(dot1, dot2);
  auto header = nlohmann::json::parse(unbase64url(jwt.substr(0, dot1)));
  auto claims = nlohmann::json::parse(unbase64url(jwt.substr(dot1 + 1, dot2 - dot1 - 1)));
  EXPECT_EQ(header, (nlohmann::json{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "kid-7"}}));
  EXPECT_EQ(claims["iss"], "sa@p1.iam");
  EXPECT_EQ(claims["scope"], "https://www.googleapis.com/auth/cloud-platform");
  EXPECT_EQ(claims["aud"], server.url("/token"));
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 3600);
  EXPECT_TRUE(key.verifies(jwt.substr(0, dot2), unbase64url(jwt.substr(dot2 + 1))));
}

TEST(GoogleCredentials, GcloudUserFileExchangesItsRefreshTokenAndHidesItsSecrets) {
  CleanEnvironment env;
  FakeServer server;
  server.replies("POST", "/token",
                 {FakeServer::Reply::json(400, R"({"error":"invalid_grant","error_description":"Token expired"})"),
                  FakeServer::Reply::json(200, R"({"access_token":"ya29.user","expires_in":30})")});
  nlohmann::json file = {{"type", "authorized_user"},
                         {"client_id", "cid"},
                         {"client_secret", "secret-xyz"},
                         {"refresh_token", "1//refresh-abc"},
                         {"token_uri", server.url("/token")}};
  ScopedEnv sdk("CLOUDSDK_CONFIG", env.home.path());
  write_file(env.home, "application_default_credentials.json", file.dump());

  auto source = cloud::find_google_credentials();
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ((*source)->kind(), "authorized user");
  auto refused = token_of(**source);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the token endpoint " + server.url("/token") +
                                 " answered HTTP 400: invalid_grant (Token expired)");
  EXPECT_EQ(token_of(**source), "ya29.user");
  // A token within the refresh margin of its expiry is fetched again.
  EXPECT_EQ(token_of(**source), "ya29.user");

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(form_fields(sent[0].body),
            (std::map<std::string, std::string>{{"grant_type", "refresh_token"},
                                                {"client_id", "cid"},
                                                {"client_secret", "secret-xyz"},
                                                {"refresh_token", "1//refresh-abc"}}));
}

TEST(GoogleCredentials, MetadataServerAtTheConfiguredHost) {
  CleanEnvironment env;
  FakeServer server;
  server.reply("GET", "/computeMetadata/v1/instance/service-accounts/default/token",
               FakeServer::Reply::json(200, R"({"access_token":"ya29.vm","expires_in":3599})"));
  ScopedEnv host("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(server.port()));
  auto source = cloud::find_google_credentials();
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ((*source)->kind(), "metadata server");
  EXPECT_EQ(token_of(**source), "ya29.vm");
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("metadata-flavor"), "Google");
  EXPECT_EQ(sent[0].query, "scopes=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcloud-platform");
}

TEST(GoogleCredentials, ConcurrentCallersShareOneRefresh) {
  CleanEnvironment env;
  FakeServer server;
  server.on("GET", "/computeMetadata/v1/instance/service-accounts/default/token", [](const FakeServer::Request&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return FakeServer::Reply::json(200, R"({"access_token":"ya29.once","expires_in":3599})");
  });
  ScopedEnv host("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(server.port()));
  auto source = cloud::find_google_credentials();
  ASSERT_TRUE(source) << source.error();
  std::vector<std::thread> callers;
  std::atomic<int> right{0};
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&] {
      if (token_of(**source) == "ya29.once") ++right;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(right, 6);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(GoogleCredentials, DiscoveryRefusals) {
  CleanEnvironment env;
  TestKey key;
  const std::string pem = key.pem();
  auto service_account = [&](nlohmann::json changes) {
    nlohmann::json file = {{"type", "service_account"}, {"private_key", pem}, {"client_email", "sa@p1.iam"}};
    file.update(changes);
    return file.dump();
  };
  const std::string dsa_like = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: GOOGLE_APPLICATION_CREDENTIALS names a missing file
    std::string error_part;
  };
  std::vector<Case> cases = {
      {"missing file", std::nullopt, "cannot read the credentials file "},
      {"not JSON", "{not json", " is not a credentials JSON object"},
      {"plain http to another host", service_account({{"token_uri", "http://oauth2.example.com/token?x=1"}}),
       " names a token_uri that is not https: http://oauth2.example.com/token"},
      {"a scheme that is no URL", service_account({{"token_uri", "file:///etc/passwd"}}), "not https"},
      {"no client_email", service_account({{"client_email", nullptr}}), " lacks \"client_email\""},
      {"a key that is no RSA key", service_account({{"private_key", dsa_like}}),
       " holds a private_key that is not an RSA private key in PEM form"},
      {"refresh token missing", R"({"type":"authorized_user","client_id":"a","client_secret":"s"})",
       " lacks \"refresh_token\""},
      {"unsupported type", R"({"type":"external_account"})", " has the unsupported type 'external_account'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.file ? write_file(env.home, "c.json", *c.file) : env.home.file("absent.json");
    ScopedEnv adc("GOOGLE_APPLICATION_CREDENTIALS", path);
    auto source = cloud::find_google_credentials();
    ASSERT_FALSE(source);
    EXPECT_NE(source.error().find(c.error_part), std::string::npos) << source.error();
    EXPECT_EQ(source.error().find("PRIVATE KEY"), std::string::npos);
  }

  {
    ScopedEnv host("GCE_METADATA_HOST", "evil.example/x?y=");
    auto source = cloud::find_google_credentials();
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), "GCE_METADATA_HOST is not a host name: 'evil.example/x?y='");
  }
  auto none = cloud::find_google_credentials();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("no Google Cloud credentials found")) << none.error();
}

TEST(GoogleCredentials, TokenUrisThatMayCarryACredential) {
  for (auto [url, safe] : std::vector<std::pair<const char*, bool>>{
           {"https://oauth2.googleapis.com/token", true},
           {"HTTPS://oauth2.googleapis.com/token", true},
           {"http://127.0.0.1:8080/token", true},
           {"http://localhost/token", true},
           {"http://[::1]:99/token", true},
           {"http://oauth2.googleapis.com/token", false},
           {"http://127.0.0.1.evil.example/token", false},
           {"http://user@evil.example/token", false},
           {"ftp://oauth2.googleapis.com/token", false},
           {"oauth2.googleapis.com/token", false},
       }) {
    EXPECT_EQ(cloud::is_safe_token_uri(url), safe) << url;
  }
}

TEST(GoogleCredentials, AnUnreachableEndpointIsAReasonWithoutSecrets) {
  CleanEnvironment env;
  std::string url;
  {
    FakeServer gone;
    url = gone.url("/token");
  }
  nlohmann::json file = {{"type", "authorized_user"},
                         {"client_id", "cid"},
                         {"client_secret", "secret-xyz"},
                         {"refresh_token", "1//refresh-abc"},
                         {"token_uri", url + "?key=hidden"}};
  auto source = cloud::google_credentials_from_json(file.dump(), "inline");
  ASSERT_TRUE(source) << source.error();
  auto token = token_of(**source);
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().starts_with("cannot reach the token endpoint " + url + ": ")) << token.error();
  for (const char* secret : {"hidden", "secret-xyz", "refresh-abc"}) EXPECT_EQ(token.error().find(secret), std::string::npos);
}

}  // namespace
}  // namespace ombrix
