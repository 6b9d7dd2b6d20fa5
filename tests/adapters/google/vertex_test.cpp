// The Vertex AI adapter: settings from the environment and their checks, the location host, a
// whole client against an HTTPS fake of the location host with tokens from a metadata-server fake,
// thinking settings where the service reads them, errors, and recorded traffic.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/google/gemini.hpp"
#include "adapters/google/vertex.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "json/writer.hpp"
#include "support/cassette.hpp"
#include "support/chunk_text.hpp"
#include "support/adapter_harness.hpp"
#include "support/fake_server.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;
using test::ScopedEnv;
using Items = std::vector<std::string>;

// Metadata-server token path that every token fake answers; ATokenFailureSendsNothing spells the
// same path out in its expected error text.
constexpr const char* kTokenPath = "/computeMetadata/v1/instance/service-accounts/default/token";
// One whole generateContent reply with a text part "Hi", then a function call, finishReason
// RECITATION and promptTokenCount 5; the completion test expects two content blocks, a
// ContentFilter stop and input_tokens 5 from it.
constexpr const char* kReply =
    R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Hi"},{"functionCall":{"name":"get","args":{}}}]},)"
    R"("finishReason":"RECITATION"}],"usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":2}})";

// Google Cloud settings from nowhere but the test: no project, no location, no credentials.
struct VertexEnvironment {
  // HOME points at this empty directory, so nothing under the real home directory can supply
  // settings or credentials.
  test::TempDir home;
  // The nulled entries take project, location, credential file, gcloud config, metadata host and
  // base-URL override out of the picture; a test sets only what it needs on top of this.
  ScopedEnv vars[9] = {{"GOOGLE_CLOUD_PROJECT", std::nullopt},  {"VERTEX_PROJECT", std::nullopt},
                       {"GOOGLE_CLOUD_LOCATION", std::nullopt}, {"VERTEX_LOCATION", std::nullopt},
                       {"GOOGLE_APPLICATION_CREDENTIALS", std::nullopt}, {"CLOUDSDK_CONFIG", std::nullopt},
                       {"GCE_METADATA_HOST", std::nullopt},      {"OMBRIX_VERTEX_BASE_URL", std::nullopt},
                       {"HOME", home.path()}};
};

// The metadata-server fake that hands out tokens.
struct TokenFake {
  FakeServer server;
  // Optional because the variable needs the fake's port, known only once the server member exists;
  // it is emplaced in the constructor.
  std::optional<ScopedEnv> host;
  TokenFake() {
    // Fixed token answer; later tests check for the header "Bearer ya29.vertex" and count requests
    // here to see when tokens are fetched.
    server.reply("GET", kTokenPath, FakeServer::Reply::json(200, R"({"access_token":"ya29.vertex","expires_in":3599})"));
    host.emplace("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(server.port()));
  }
};

// Runs the asynchronous from_env to completion on the test thread, so each case reads like a plain
// call.
Result<VertexConfig> config_from_env() { return io::block_on(VertexConfig::from_env()); }

TEST(VertexConfig, FromTheEnvironment) {
  VertexEnvironment env;
  // With GCE_METADATA_HOST set by this fake, the token provider found is the metadata server, as
  // the loop checks.
  TokenFake tokens;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> vars;
    std::string project;
    std::string location;
  };
  // VERTEX_PROJECT alone gives the default location us-central1; GOOGLE_CLOUD_* beats VERTEX_* for
  // both project and location; an empty GOOGLE_CLOUD_PROJECT is returned as "" without an error.
  std::vector<Case> cases = {
      {"only VERTEX_PROJECT, default location", {{"VERTEX_PROJECT", "vp"}}, "vp", "us-central1"},
      {"GOOGLE_ wins over VERTEX_",
       {{"GOOGLE_CLOUD_PROJECT", "gp"}, {"VERTEX_PROJECT", "vp"}, {"GOOGLE_CLOUD_LOCATION", "europe-west4"},
        {"VERTEX_LOCATION", "asia-east1"}},
       "gp", "europe-west4"},
      {"an empty project is taken as it is", {{"GOOGLE_CLOUD_PROJECT", ""}, {"VERTEX_LOCATION", "asia-east1"}}, "", "asia-east1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Owned by this iteration, so each case's variables are gone before the next case and before
    // the no-project check below.
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (auto [name, value] : c.vars) set.push_back(std::make_unique<ScopedEnv>(name, value));
    auto config = config_from_env();
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(config->project_id, c.project);
    EXPECT_EQ(config->location, c.location);
    EXPECT_EQ(config->publisher, "google");
    EXPECT_EQ(config->timeout, std::chrono::seconds(300));
    EXPECT_EQ(config->token_provider->kind(), "metadata server");
    // with_config consumes the config; the default model is checked on the provider rather than
    // the config.
    auto provider = VertexProvider::with_config(std::move(*config));
    ASSERT_TRUE(provider);
    EXPECT_EQ((*provider)->default_model(), "gemini-1.5-flash");
  }
  // Neither reading the settings nor building providers contacts the metadata server; the token is
  // fetched only when a request is made.
  EXPECT_TRUE(tokens.server.requests().empty()) << "no token is fetched before a request";

  // Every case's variables have been dropped by now, so no project is set and the error names both
  // variables.
  auto no_project = config_from_env();
  ASSERT_FALSE(no_project);
  EXPECT_EQ(no_project.error().to_string(),
            "Provider configuration error: GOOGLE_CLOUD_PROJECT or VERTEX_PROJECT environment variable not set. Set "
            "one of these to your GCP project ID.");
}

// No TokenFake here, so no metadata host is set and HOME is empty; only the start and end of the
// message are pinned, and whatever sits between is not checked.
TEST(VertexConfig, WithoutCredentials) {
  VertexEnvironment env;
  ScopedEnv project("GOOGLE_CLOUD_PROJECT", "p1");
  auto config = config_from_env();
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().to_string().starts_with(
      "Provider configuration error: Failed to initialize GCP authentication: no Google Cloud credentials found"))
      << config.error().to_string();
  EXPECT_TRUE(config.error().to_string().ends_with(
      ". Run 'gcloud auth application-default login' or set "
      "GOOGLE_APPLICATION_CREDENTIALS=/path/to/service-account.json"));
}

TEST(VertexProvider, AddressesAndTheirChecks) {
  VertexEnvironment env;
  // Builds a provider from just project and location and returns the error text when with_config
  // refuses, so valid and rejected inputs compare against one string.
  auto url = [](std::string project, std::string location) -> std::string {
    VertexConfig config;
    config.project_id = std::move(project);
    config.location = std::move(location);
    auto provider = VertexProvider::with_config(std::move(config));
    if (!provider) return provider.error().to_string();
    return (*provider)->url_for("gemini-1.5-pro", "generateContent");
  };
  // A regional location becomes a "<location>-aiplatform.googleapis.com" host, while "global" uses
  // the bare host.
  EXPECT_EQ(url("p1", "europe-west4"),
            "https://europe-west4-aiplatform.googleapis.com/v1/projects/p1/locations/europe-west4/publishers/google/"
            "models/gemini-1.5-pro:generateContent");
  EXPECT_EQ(url("p1", "global"),
            "https://aiplatform.googleapis.com/v1/projects/p1/locations/global/publishers/google/models/"
            "gemini-1.5-pro:generateContent");
  // An empty project passes the check and leaves an empty "projects//" segment, whereas an empty
  // location is refused just below.
  EXPECT_EQ(url("", "us-central1"),
            "https://us-central1-aiplatform.googleapis.com/v1/projects//locations/us-central1/publishers/google/models/"
            "gemini-1.5-pro:generateContent");
  // A location with '.', '/' or '?' is refused before any URL is built, so it cannot change the
  // host or add a path or query.
  EXPECT_EQ(url("p1", "evil.example/x?"),
            "Provider configuration error: Invalid Vertex AI location 'evil.example/x?': only letters, digits and '-' "
            "are allowed");
  EXPECT_EQ(url("p1", ""), "Provider configuration error: Invalid Vertex AI location '': only letters, digits and '-' are allowed");
  EXPECT_EQ(url("../p", "us-central1"),
            "Provider configuration error: Invalid Vertex AI project '../p': only letters, digits and '-' are allowed");

  // Location left unset falls back to us-central1, as the expected URL shows.
  VertexConfig config;
  config.project_id = "p1";
  auto provider = VertexProvider::with_config(std::move(config));
  // The model name is percent-encoded ('/' to %2F, ':' to %3A), so it cannot add path segments or
  // change the method after the colon.
  EXPECT_EQ((*provider)->url_for("a/b:c", "streamGenerateContent"),
            "https://us-central1-aiplatform.googleapis.com/v1/projects/p1/locations/us-central1/publishers/google/"
            "models/a%2Fb%3Ac:streamGenerateContent");
}

TEST(VertexProvider, ThinkingGoesWhereTheServiceReadsIt) {
  auto request = [](std::optional<ThinkingConfig> thinking) {
    CompletionRequest r("gemini-2.5-pro", {Message::user("Hi")});
    // An empty tool list still yields one entry with empty functionDeclarations in both
    // converters' output.
    r.tools = std::vector<ToolDefinition>{};
    r.thinking = std::move(thinking);
    return r;
  };
  // Enabled with no budget: Vertex writes thinkingBudget -1, leaving the choice to the service.
  ThinkingConfig no_budget;
  no_budget.thinking_type = ThinkingType::Enabled;
  struct Case {
    const char* name;
    std::optional<ThinkingConfig> thinking;
    std::string generation_config;
  };
  // A budget of 2048 passes through unchanged; disabled and no thinking both leave
  // generationConfig as {}.
  std::vector<Case> cases = {
      {"a budget", ThinkingConfig::enabled(2048), R"({"thinkingConfig":{"thinkingBudget":2048}})"},
      {"enabled without a budget: the service chooses", no_budget, R"({"thinkingConfig":{"thinkingBudget":-1}})"},
      {"disabled: nothing", ThinkingConfig::disabled(), "{}"},
      {"none: nothing", std::nullopt, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string vertex = json::write(VertexProvider::convert_request(request(c.thinking)));
    // The Gemini API converter gets the same request and writes an empty generationConfig in every
    // case, so only the Vertex body carries thinkingConfig.
    std::string gemini = json::write(GoogleProvider::convert_request(request(c.thinking)));
    EXPECT_EQ(vertex, R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],"generationConfig":)" + c.generation_config +
                          R"(,"tools":[{"functionDeclarations":[]}]})");
    EXPECT_EQ(gemini, R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],"generationConfig":{},"tools":[{"functionDeclarations":[]}]})");
  }
}

// A client built with a queued Vertex entry, its host the HTTPS fake.
struct VertexClient {
  VertexEnvironment env;
  TokenFake tokens;
  // Members are built in declaration order: settings cleared, token fake up, then this TLS fake,
  // so the ScopedEnv members below can read its CA file and base URL.
  FakeServer service{FakeServer::Options{.tls = true}};
  ScopedEnv ca{"NODE_EXTRA_CA_CERTS", service.ca_file()};
  // Redirects the location host to the fake while keeping the /v1/projects/... path that kPath
  // spells out.
  ScopedEnv host{"OMBRIX_VERTEX_BASE_URL", service.base_url()};
  std::optional<OmbrixClient> client;
  VertexClient() {
    // On failure the client stays empty, which each test catches with ASSERT_TRUE(v.client).
    auto built = io::block_on(ClientBuilder().with_vertex("p1", "europe-west4").build());
    EXPECT_TRUE(built) << built.error().to_string();
    if (built) client.emplace(std::move(*built));
  }
};

// Project p1 and location europe-west4 as given to with_vertex, with the model id after the
// "vertex/" prefix.
constexpr const char* kPath = "/v1/projects/p1/locations/europe-west4/publishers/google/models/gemini-1.5-pro";

TEST(VertexProvider, CompletesAndStreamsOverHttpsWithABearerToken) {
  VertexClient v;
  ASSERT_TRUE(v.client);
  v.service.reply("POST", std::string(kPath) + ":generateContent", FakeServer::Reply::json(200, kReply));
  // Three chunks 5 ms apart, split inside the key "text", so the parser must join pieces of one
  // JSON array across reads.
  v.service.reply("POST", std::string(kPath) + ":streamGenerateContent",
                  FakeServer::Reply::streamed({"[{\"candidates\":[{\"content\":{\"parts\":[{\"te", "xt\":\"Hi\"}]},",
                                               "\"finishReason\":\"SAFETY\"}]}]"},
                                              std::chrono::milliseconds(5), "application/json"));
  CompletionRequest request("vertex/gemini-1.5-pro", {Message::user("Hi")});
  auto reply = io::block_on(v.client->complete(request));
  ASSERT_TRUE(reply) << reply.error().to_string();
  // The reply's model field holds the service name "vertex", not the model id.
  EXPECT_EQ(reply->model, "vertex");
  EXPECT_EQ(reply->text_content(), "Hi");
  EXPECT_EQ(reply->stop_reason, StopReason::ContentFilter) << "RECITATION filters, as for the Gemini API";
  EXPECT_EQ(reply->usage.input_tokens, 5u);
  ASSERT_EQ(reply->content.size(), 2u);
  EXPECT_TRUE(reply->content[1].is<ContentBlock::ToolUse>());

  auto stream = io::block_on(v.client->complete_stream(request));
  ASSERT_TRUE(stream) << stream.error().to_string();
  EXPECT_EQ(test::drain_items(std::move(*stream)),
            (Items{"MessageStart", "ContentBlockDelta 0 text:Hi", "MessageDelta stop:ContentFilter", "MessageStop"}));

  // One request each from complete and complete_stream: same bearer token, JSON body with an empty
  // generationConfig, and no query string on the streaming call either.
  auto sent = v.service.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("authorization"), "Bearer ya29.vertex");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.query, "");
    EXPECT_EQ(r.body, R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],"generationConfig":{}})");
  }
  // One fetch serves both requests: the token from the first (expires_in 3599) is reused for the
  // second.
  EXPECT_EQ(v.tokens.server.requests().size(), 1u) << "the token is cached";
}

TEST(VertexProvider, Errors) {
  VertexClient v;
  ASSERT_TRUE(v.client);
  const std::string path = std::string(kPath) + ":generateContent";
  CompletionRequest request("vertex/gemini-1.5-pro", {Message::user("Hi")});
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // 403 gives the authentication message; HTTP 500 whose body carries code 403 gives the same
  // message; a non-JSON 502 body gives "Unknown error"; a 200 with "[]" fails JSON decoding.
  std::vector<Case> cases = {
      {403, R"({"error":{"code":403,"message":"Permission denied"}})",
       "Authentication error: Permission denied. Ensure your credentials have Vertex AI permissions "
       "(roles/aiplatform.user or similar)."},
      {500, R"({"error":{"code":403,"message":"Permission denied"}})",
       "Authentication error: Permission denied. Ensure your credentials have Vertex AI permissions "
       "(roles/aiplatform.user or similar)."},
      {502, "<html>Bad gateway</html>", "Server error (502): Unknown error"},
      {200, "[]", "JSON error: invalid type: sequence, expected struct GeminiResponse at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case replaces the reply on the same path before the call.
    v.service.reply("POST", path, FakeServer::Reply::json(c.status, c.body));
    auto r = io::block_on(v.client->complete(request));
    ASSERT_FALSE(r);
    // For the 200 case only the error kind is compared, not the stored text.
    if (c.status == 200) {
      EXPECT_EQ(r.error().kind(), Error::Json) << r.error().to_string();
    } else {
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

TEST(VertexProvider, ATokenFailureSendsNothing) {
  // Built by hand instead of VertexClient: the metadata fake answers 500 and the service is plain
  // HTTP.
  VertexEnvironment env;
  FakeServer tokens;
  tokens.reply("GET", kTokenPath, FakeServer::Reply::json(500, R"({"error":"internal"})"));
  ScopedEnv host("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(tokens.port()));
  FakeServer service;
  ScopedEnv base("OMBRIX_VERTEX_BASE_URL", service.base_url());
  // The build succeeds despite the failing token server, since no token is fetched while building.
  auto built = io::block_on(ClientBuilder().with_vertex("p1", "us-central1").build());
  ASSERT_TRUE(built) << built.error().to_string();
  CompletionRequest request("vertex/gemini-1.5-pro", {Message::user("Hi")});
  const std::string expected = "Authentication error: Failed to get GCP access token: the metadata server http://127.0.0.1:" +
                               std::to_string(tokens.port()) +
                               "/computeMetadata/v1/instance/service-accounts/default/token answered HTTP 500: internal. "
                               "Ensure your credentials are valid and have Vertex AI permissions.";
  auto r = io::block_on(built->complete(request));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), expected);
  auto s = io::block_on(built->complete_stream(request));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), expected);
  // Neither call reached the service: the token failure ends the request before anything is sent.
  EXPECT_TRUE(service.requests().empty());
}

TEST(VertexRegistration, TheBuildDropsAnEntryThatCannotBeSetUp) {
  VertexEnvironment env;
  // Without a project the from_env entry is dropped at build time, leaving no providers, so the
  // whole build fails.
  auto only_vertex = io::block_on(ClientBuilder().with_vertex_from_env().build());
  ASSERT_FALSE(only_vertex);
  EXPECT_EQ(only_vertex.error().to_string(), "Provider configuration error: No providers configured");

  TokenFake tokens;
  ScopedEnv project("VERTEX_PROJECT", "p2");
  // Two identical from_env entries still build; which one serves requests is not checked here.
  auto client = io::block_on(ClientBuilder().with_vertex_from_env().with_vertex_from_env().build());
  ASSERT_TRUE(client) << client.error().to_string();
  EXPECT_TRUE(tokens.server.requests().empty()) << "building fetches no token";
}

// Recorded Vertex traffic: streams (server-sent events put back into one array) and whole replies.
TEST(VertexReplay, RecordedTraffic) {
  // The service name that read_gemini_reply and the stream hooks put into the model field.
  static constexpr GeminiService kService{"vertex"};
  // Counts recorded files found; a missing file is skipped, and the test is skipped only if none
  // were read.
  int read = 0;
  struct Stream {
    const char* file;
    std::string text_part;
    bool tool_call;
  };
  for (const Stream& c : std::vector<Stream>{
           {"vertex/firebase-vertexai-sdk-test-data/streaming-success-utf8.txt", "秋风瑟瑟", false},
           {"vertex/firebase-vertexai-sdk-test-data/streaming-success-function-call-short.txt", "", true},
           {"vertex/firebase-vertexai-sdk-test-data/streaming-success-quotes-escaped.txt", "\"", false}}) {
    SCOPED_TRACE(c.file);
    auto path = test::recorded_traffic(c.file);
    if (!path) continue;
    ++read;
    std::string array = "[";
    std::string recorded = *test::read_file(*path);
    std::string_view rest = recorded;
    // Keeps only "data: " lines, drops those 6 characters and joins the rest with commas, so
    // "data: {a}" and "data: {b}" become "[{a},{b}]"; a last line without '\n' gets npos and
    // empties rest, ending the loop.
    while (!rest.empty()) {
      auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.starts_with("data: ")) continue;
      // A comma only once the array holds more than its opening "[".
      if (array.size() > 1) array += ",";
      array += line.substr(6);
    }
    array += "]";
    GeminiStreamParser parser{GeminiStreamHooks(&kService)};
    // The whole array goes to the parser as a single piece.
    std::vector<std::string_view> pieces{array};
    Items items = test::parsed_items(parser, pieces);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back(), "MessageStop");
    std::string text;
    bool call = false;
    for (const std::string& item : items) {
      EXPECT_FALSE(item.starts_with("error:")) << item;
      // 25 is the length of "ContentBlockDelta 0 text:"; deltas are concatenated so a fragment
      // split across events still matches.
      if (item.starts_with("ContentBlockDelta 0 text:")) text += item.substr(25);
      // Text arrives as deltas to block 0 without a ContentBlockStart (as the HTTPS stream test
      // shows), so any start marks a tool call.
      call |= item.starts_with("ContentBlockStart");
    }
    // An empty text_part, as in the function-call file, always matches because find("") returns 0.
    EXPECT_NE(text.find(c.text_part), std::string::npos) << text;
    EXPECT_EQ(call, c.tool_call);
  }
  for (const char* file : {"vertex/firebase-vertexai-sdk-test-data/unary-success-basic-reply-short.json",
                           "vertex/firebase-vertexai-sdk-test-data/unary-failure-finish-reason-safety.json"}) {
    SCOPED_TRACE(file);
    auto path = test::recorded_traffic(file);
    if (!path) continue;
    ++read;
    // Whole replies are parsed directly: the safety file must stop with ContentFilter, the other
    // must have text and input tokens.
    auto r = read_gemini_reply(*test::read_file(*path), kService);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->model, "vertex");
    if (std::string_view(file).find("safety") != std::string_view::npos) {
      EXPECT_EQ(r->stop_reason, StopReason::ContentFilter);
    } else {
      EXPECT_FALSE(r->text_content().empty());
      EXPECT_GT(r->usage.input_tokens, 0u);
    }
  }
  if (!read) GTEST_SKIP() << "no recorded traffic";
}

}  // namespace
}  // namespace ombrix
