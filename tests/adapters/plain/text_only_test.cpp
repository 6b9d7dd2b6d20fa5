// The text-only adapters (Cerebras, Fireworks, SambaNova): what they share runs as typed tests over
// the three; where they differ (model ids, "tool_calls", capabilities) a table says so.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/plain/cerebras.hpp"
#include "adapters/plain/fireworks.hpp"
#include "adapters/plain/sambanova.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "io/settings.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;
using test::Items;

// What the tests need to know of each service beyond its adapter.
template <class Service>
struct Expected;
template <>
struct Expected<Cerebras> {
  // Record type names in the reader's error messages begin with this prefix: "{P}Usage" becomes
  // "CerebrasUsage" here, and "FWUsage" and "SNUsage" for the other two.
  static constexpr const char* prefix = "Cerebras";
  // The request path that the fake server answers on. It is also the path that api_url ends with
  // once the host comes from the environment. Fireworks differs by its "/inference" segment.
  static constexpr const char* path = "/v1/chat/completions";
  // Registers the service through the public ClientBuilder, which checks the key. The Registration
  // test compares the result with a direct Provider::create.
  static Result<ClientBuilder> with_key(std::string key) { return ClientBuilder().with_cerebras(std::move(key)); }
  static ClientBuilder from_env() { return ClientBuilder().with_cerebras_from_env(); }
};
template <>
struct Expected<Fireworks> {
  static constexpr const char* prefix = "FW";
  static constexpr const char* path = "/inference/v1/chat/completions";
  static Result<ClientBuilder> with_key(std::string key) { return ClientBuilder().with_fireworks(std::move(key)); }
  static ClientBuilder from_env() { return ClientBuilder().with_fireworks_from_env(); }
};
template <>
struct Expected<SambaNova> {
  static constexpr const char* prefix = "SN";
  static constexpr const char* path = "/v1/chat/completions";
  static Result<ClientBuilder> with_key(std::string key) { return ClientBuilder().with_sambanova(std::move(key)); }
  static ClientBuilder from_env() { return ClientBuilder().with_sambanova_from_env(); }
};

template <class Service>
class TextOnly : public ::testing::Test {
 protected:
  using Provider = TextOnlyProvider<Service>;
  using Records = typename Service::Records;

  // The name of the environment variable that overrides the service's host, derived from the
  // service name.
  static std::string host_variable() { return io::base_url_variable(Service::service().name); }

  // The adapter with its host pointed at `server` through the host setting.
  static std::shared_ptr<Provider> make(const FakeServer& server, ProviderConfig config = ProviderConfig::with_key("k")) {
    // The host variable is set only around create and unset right after, so no other test sees it.
    // This also shows the host is taken when the adapter is built, not when it sends. A "/" is
    // appended to the fake server's base URL.
    EXPECT_TRUE(io::env_set(host_variable(), server.base_url() + "/"));
    auto built = Provider::create(std::move(config));
    io::env_unset(host_variable());
    // On failure this returns nullptr rather than aborting, so every caller follows make with
    // ASSERT_TRUE(provider).
    EXPECT_TRUE(built) << built.error().to_string();
    return built ? *built : nullptr;
  }

  static std::string path() { return Expected<Service>::path; }
  // "Bearer k" matches the default key "k" that make builds with. Tests that pass their own config
  // must not use this endpoint.
  static test::Endpoint endpoint() { return {path(), {{"Authorization", "Bearer k"}}}; }
  // Replaces each "{P}" with the service prefix. Example for SambaNova: "struct {P}Usage" becomes
  // "struct SNUsage".
  static std::string named(std::string text) {  // "{P}" -> the service's record prefix
    // find restarts from the front on every pass. The loop still ends because no prefix contains
    // "{P}". The counter is left uninitialised because the condition assigns it before each use.
    for (std::size_t at; (at = text.find("{P}")) != std::string::npos;) text.replace(at, 3, Expected<Service>::prefix);
    return text;
  }
};

using Services = ::testing::Types<Cerebras, Fireworks, SambaNova>;
// A gtest name generator, so each typed instance is named after the service's name instead of its
// numeric index.
class ServiceNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::string(T::service().name);
  }
};
// Every TYPED_TEST below runs once for each of the three services in Services.
TYPED_TEST_SUITE(TextOnly, Services, ServiceNames);

// "~" stands for an absent optional value in the compact summaries compared below.
std::string or_none(const std::optional<std::string>& s) { return s ? *s : "~"; }

// ---------------------------------------------------------------------------------------------
// Reply records.

TYPED_TEST(TextOnly, ResponseRecords) {
  using Records = typename TestFixture::Records;
  // Reduces a parsed Response to one comparable line. Example: the first case gives "a/m choices:0
  // usage:~".
  auto summary = [](const typename Records::Response& r) {
    std::string out = r.id + "/" + r.model + " choices:" + std::to_string(r.choices.size());
    if (!r.choices.empty()) {
      out += " content:" + or_none(r.choices[0].message.content) + " finish:" + or_none(r.choices[0].finish_reason);
    }
    out += " usage:";
    // Only prompt and completion tokens are shown. That is why total_tokens 9 in the third case
    // does not appear in its expected summary.
    out += r.usage ? std::to_string(r.usage->prompt_tokens) + "," + std::to_string(r.usage->completion_tokens) : "~";
    return out;
  };
  struct Case {
    const char* json;
    // An expected string of just "fail:" matches any error text, since find("") is always 0. Those
    // cases only check that reading fails with a Json error.
    std::string expected;  // the summary, or "fail:" and a part of the reader's error
  };
  // What the table pins down. Usage may be absent, null, an object or a two-element array. Unknown
  // fields such as tool_calls and object are ignored. completion_tokens accepts 4294967295 but
  // rejects 4294967296, -1 and 1.5. id, model, and message inside a choice are required. A
  // repeated key, or text after the object, fails.
  const std::vector<Case> cases = {
      {R"({"id":"a","model":"m","choices":[]})", "a/m choices:0 usage:~"},
      {R"({"id":"a","model":"m","choices":[],"usage":null})", "a/m choices:0 usage:~"},
      {R"({"id":"a","model":"m","choices":[],"usage":{"prompt_tokens":1,"completion_tokens":4294967295,"total_tokens":9}})",
       "a/m choices:0 usage:1,4294967295"},
      {R"({"id":"a","model":"m","choices":[],"usage":[2,3]})", "a/m choices:0 usage:2,3"},
      {R"({"id":"a","model":"m","choices":[{"message":{"role":"assistant","content":"hi","tool_calls":[{"id":"c"}]},)"
       R"("finish_reason":"stop","index":0}],"object":"chat.completion"})",
       "a/m choices:1 content:hi finish:stop usage:~"},
      {R"({"id":"a","model":"m","choices":[{"message":{"content":null},"finish_reason":null}]})",
       "a/m choices:1 content:~ finish:~ usage:~"},
      {R"({"id":"a","model":"m","choices":[],"usage":{"prompt_tokens":1}})", "fail:missing field `completion_tokens`"},
      {R"({"id":"a","model":"m","choices":[],"usage":[1]})", "fail:invalid length 1, expected struct {P}Usage with 2 elements"},
      {R"({"id":"a","model":"m","choices":[],"usage":{"prompt_tokens":1,"completion_tokens":-1}})", "fail:"},
      {R"({"id":"a","model":"m","choices":[],"usage":{"prompt_tokens":1,"completion_tokens":1.5}})", "fail:"},
      {R"({"id":"a","model":"m","choices":[],"usage":{"prompt_tokens":1,"completion_tokens":4294967296}})", "fail:"},
      {R"({"id":"a","model":"m","choices":[],"usage":"x"})", "fail:struct {P}Usage"},
      {R"({"id":"a","model":"m","choices":[{"message":null}]})", "fail:struct {P}ResponseMessage"},
      {R"({"id":"a","model":"m","choices":[{"finish_reason":"stop"}]})", "fail:missing field `message`"},
      {R"({"id":"a","model":"m","choices":[{"message":{},"finish_reason":1}]})", "fail:"},
      {R"({"model":"m","choices":[]})", "fail:missing field `id`"},
      {R"({"id":"a","choices":[]})", "fail:missing field `model`"},
      {R"({"id":"a","model":"m","model":"n","choices":[]})", "fail:duplicate field `model`"},
      {R"({"id":"a","model":"m","choices":[]} x)", "fail:"},
  };
  for (const Case& c : cases) {
    // The case's JSON is printed with any failure, so a table row can be found without a name.
    SCOPED_TRACE(c.json);
    auto read = json::read<typename Records::Response>(c.json);
    const std::string expected = TestFixture::named(c.expected);
    if (expected.starts_with("fail:")) {
      // The streamed summary is only evaluated when the assertion fails, which is when the read
      // unexpectedly succeeded. In that case it shows what was read.
      ASSERT_FALSE(read) << summary(*read);
      EXPECT_EQ(read.error().kind(), Error::Json);
      // substr(5) drops the "fail:" tag, leaving the part of the message that must appear.
      EXPECT_NE(read.error().message().find(expected.substr(5)), std::string::npos) << read.error().message();
      EXPECT_NE(read.error().message().find(" at line "), std::string::npos) << read.error().message();
    } else {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(summary(*read), expected);
    }
  }
}

TYPED_TEST(TextOnly, StreamRecords) {
  using Records = typename TestFixture::Records;
  // Summarises a stream chunk as its choice count, then for each choice either "none" (no delta)
  // or "delta:" with its content.
  auto chunk = [](std::string_view text) -> std::string {
    auto read = json::read<typename Records::StreamChunk>(text);
    if (!read) return "fail:" + read.error().message();
    std::string out = "choices:" + std::to_string(read->choices.size());
    for (const auto& choice : read->choices) out += choice.delta ? " delta:" + or_none(choice.delta->content) : " none";
    return out;
  };
  // A chunk whose usage has only prompt_tokens still reads here, while the same usage fails in a
  // full Response above.
  EXPECT_EQ(chunk(R"({"id":"x","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":1}})"),
            "choices:1 delta:~");
  // A choice with no delta and one with a null delta both read as having none. Non-ASCII content
  // passes through unchanged.
  EXPECT_EQ(chunk(R"({"choices":[{}, {"delta":null}, {"delta":{"content":"é"}}]})"), "choices:3 none none delta:é");
  EXPECT_TRUE(chunk("{}").starts_with("fail:missing field `choices`"));
  // choices is the only required field of a chunk, and content must be a string or absent.
  EXPECT_TRUE(chunk(R"({"choices":[{"delta":{"content":5}}]})").starts_with("fail:invalid type"));
}

// The error record every service of the dialect answers with.
TEST(PlainErrorRecord, ReadsTheMessageWhenThereIsOne) {
  auto error = [](std::string_view text) -> std::string {
    auto read = json::read<PlainErrorResponse>(text);
    if (!read) return "fail:" + read.error().message();
    // An absent or null "error" reads as no error, and any other top-level field such as "detail"
    // is ignored.
    return read->error ? read->error->message : "~";
  };
  EXPECT_EQ(error(R"({"error":{"message":"m","type":"t","code":7,"param":null}})"), "m");
  EXPECT_EQ(error(R"({"detail":"x"})"), "~");
  EXPECT_EQ(error(R"({"error":null})"), "~");
  EXPECT_NE(error(R"({"error":{"type":"t"}})").find("missing field `message`"), std::string::npos);
  // The array form of the error object is read positionally and must have exactly one element, the
  // message.
  EXPECT_NE(error(R"({"error":["m", 1]})").find("invalid length 2, expected struct PlainError with 1 element"),
            std::string::npos);
  EXPECT_TRUE(error("not json").starts_with("fail:"));
}

// ---------------------------------------------------------------------------------------------
// Identity and capabilities.

TEST(TextOnlyIdentity, AnswersOfEachAdapter) {
  // One row per adapter, holding the answers that differ between them. The capabilities checked
  // after the row are the same for all three.
  struct Row {
    std::shared_ptr<Provider> provider;
    const char* name;
    const char* default_model;
    bool tools;
    bool vision;
  };
  // Tools are expected for Fireworks and SambaNova, and vision only for Fireworks. Each adapter is
  // built with an empty config.
  const std::vector<Row> rows = {
      {*CerebrasProvider::create({}), "cerebras", "llama3.1-70b", false, false},
      {*FireworksProvider::create({}), "fireworks", "accounts/fireworks/models/llama-v3p1-70b-instruct", true, true},
      {*SambaNovaProvider::create({}), "sambanova", "Meta-Llama-3.1-70B-Instruct", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.provider->name(), row.name);
    EXPECT_EQ(row.provider->default_model(), row.default_model);
    EXPECT_EQ(row.provider->supported_models(), std::nullopt);
    EXPECT_EQ(row.provider->supports_tools(), row.tools);
    EXPECT_EQ(row.provider->supports_vision(), row.vision);
    EXPECT_TRUE(row.provider->supports_streaming());
    EXPECT_FALSE(row.provider->supports_token_counting());
    EXPECT_FALSE(row.provider->supports_batch());
    // count_tokens must complete with a failed result, which agrees with supports_token_counting
    // being false.
    EXPECT_FALSE(io::block_on(row.provider->count_tokens(TokenCountRequest{})));
  }
}

TEST(TextOnlyIdentity, DefaultAddresses) {
  // With no host setting, api_url is the service's full endpoint, path included.
  EXPECT_EQ((*CerebrasProvider::create({}))->api_url(), "https://api.cerebras.ai/v1/chat/completions");
  EXPECT_EQ((*FireworksProvider::create({}))->api_url(), "https://api.fireworks.ai/inference/v1/chat/completions");
  EXPECT_EQ((*SambaNovaProvider::create({}))->api_url(), "https://api.sambanova.ai/v1/chat/completions");
}

// ---------------------------------------------------------------------------------------------
// Requests.

TEST(TextOnlyRequest, ModelSent) {
  struct Case {
    std::string model;
    std::string cerebras_and_sambanova;
    std::string fireworks;
  };
  // Fireworks prefixes "accounts/fireworks/models/" unless the id already starts with "accounts/",
  // and that test is case-sensitive. So "accounts" and "Accounts/x" both get the prefix, and ""
  // becomes the bare prefix. The other two adapters always send the id unchanged.
  const std::vector<Case> cases = {
      {"llama-v3p1-8b-instruct", "llama-v3p1-8b-instruct", "accounts/fireworks/models/llama-v3p1-8b-instruct"},
      {"accounts/acme/models/mine", "accounts/acme/models/mine", "accounts/acme/models/mine"},
      {"accounts", "accounts", "accounts/fireworks/models/accounts"},
      {"Accounts/x", "Accounts/x", "accounts/fireworks/models/Accounts/x"},
      {"meta/llama/3", "meta/llama/3", "accounts/fireworks/models/meta/llama/3"},
      {"", "", "accounts/fireworks/models/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    CompletionRequest request(c.model, {Message::user("hi")});
    EXPECT_EQ(CerebrasProvider::convert_request(request).model, c.cerebras_and_sambanova);
    EXPECT_EQ(SambaNovaProvider::convert_request(request).model, c.cerebras_and_sambanova);
    EXPECT_EQ(FireworksProvider::convert_request(request).model, c.fireworks);
  }
}

TYPED_TEST(TextOnly, SendsPlainTextRequests) {
  FakeServer server;
  server.reply("POST", this->path(), FakeServer::Reply::json(200, R"({"id":"r","model":"m","choices":[]})"));
  ProviderConfig config = ProviderConfig::with_key("sk-1");
  config.organization = "org";
  config.custom_headers = {{"X-Extra", "1"}};
  // The key, organization and custom header travel in config. The host comes from the environment
  // that make sets.
  auto provider = this->make(server, config);
  ASSERT_TRUE(provider);
  // The address is the fake server plus this service's path, so only the host part was overridden.
  EXPECT_EQ(provider->api_url(), server.url(this->path()));

  CompletionRequest request =
      CompletionRequest("accounts/x/models/y",
                        {Message::user_with_content({ContentBlock::text("a"), ContentBlock::image("image/png", "AA"),
                                                     ContentBlock::text_cached("b", CacheControl::Ephemeral)}),
                         Message::user_with_content({ContentBlock::image_url("https://x/y.png")}),
                         Message::assistant_with_content({ContentBlock::thinking("t"),
                                                          ContentBlock::tool_use("c1", "f", {{"x", 1}})}),
                         Message::tool_results({ContentBlock::tool_result("c1", "42")})})
          .with_system("sys")
          .with_max_tokens(64)
          .with_temperature(0.7f)
          .with_top_p(0.5f)
          .with_stop_sequences({})
          .with_tools({ToolDefinition{"f", "d", {{"type", "object"}}}})
          .with_thinking(1024)
          .with_prediction("p")
          .with_extra({{"seed", 1}})
          .with_json_schema("out", {{"type", "object"}})
          .with_streaming();
  // complete is awaited synchronously; the request's streaming flag does not make it stream.
  auto reply = io::block_on(provider->complete(request));
  ASSERT_TRUE(reply) << reply.error().to_string();

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-1");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  // Neither the custom header nor the organization is sent by these adapters.
  EXPECT_FALSE(sent[0].has_header("x-extra"));
  EXPECT_FALSE(sent[0].has_header("openai-organization"));
  // The body keeps text only. The system prompt comes first, and a message's text blocks are
  // joined ("a"+"b" gives "ab"). Messages with no text keep an empty content. Images, thinking,
  // tool use and tool results, stop sequences, tools, thinking budget, prediction and extra fields
  // are dropped. The JSON schema becomes a strict response_format. "stream" is false because
  // complete was used.
  EXPECT_EQ(sent[0].body,
            R"({"model":"accounts/x/models/y","messages":[{"role":"system","content":"sys"},)"
            R"({"role":"user","content":"ab"},{"role":"user","content":""},{"role":"assistant","content":""},)"
            R"({"role":"user","content":""}],"max_tokens":64,"temperature":0.7,"top_p":0.5,"stream":false,)"
            R"("response_format":{"type":"json_schema","json_schema":{"name":"out","schema":{"type":"object"},)"
            R"("strict":true}}})");

  // Streamed: the same request with "stream": true.
  server.reply("POST", this->path(), FakeServer::Reply::streamed({"data: [DONE]\n\n"}));
  // A stream holding only the end marker yields just MessageStop.
  auto items = test::stream_items(*provider, request);
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(*items, Items{"MessageStop"});
  sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  auto streamed = nlohmann::json::parse(sent[1].body);
  EXPECT_EQ(streamed["stream"], true);
  // With "stream" flipped back, comparing whole documents proves the streamed request differs in
  // that field alone.
  streamed["stream"] = false;
  EXPECT_EQ(streamed, nlohmann::json::parse(sent[0].body));
}

TYPED_TEST(TextOnly, KeysAndAddresses) {
  FakeServer server;
  server.reply("POST", "/custom/chat", FakeServer::Reply::json(200, R"({"id":"r","model":"m","choices":[]})"));
  // No key: no Authorization header and no error of the adapter's own. The settings' base URL is
  // the whole address.
  ProviderConfig config;
  // base_url in the config is used as the complete address; the service path is not appended to
  // it.
  config.base_url = server.url("/custom/chat");
  auto provider = TestFixture::Provider::create(config);
  ASSERT_TRUE(provider);
  ASSERT_TRUE(io::block_on((*provider)->complete(CompletionRequest("m", {Message::user("x")}))));
  ASSERT_EQ(server.requests().size(), 1u);
  // An empty config sends no Authorization header at all rather than an empty bearer token.
  EXPECT_FALSE(server.requests()[0].has_header("authorization"));

  // Keys with a newline, carriage return, NUL or DEL are refused. The two-argument string keeps
  // the NUL byte, which a plain literal would end at.
  for (const std::string& bad : {std::string("k\n"), std::string("k\r"), std::string("k\0", 2), std::string("k\x7f")}) {
    auto refused = TestFixture::Provider::create(ProviderConfig::with_key(bad));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::configuration("Invalid API key format"));
  }
  // A tab and non-ASCII letters are accepted in a key.
  EXPECT_TRUE(TestFixture::Provider::create(ProviderConfig::with_key("k\tclé")));
}

// ---------------------------------------------------------------------------------------------
// Replies and errors.

TEST(TextOnlyReply, StopReasonsByService) {
  struct Case {
    const char* finish;  // JSON value
    StopReason cerebras_and_sambanova;
    StopReason fireworks;
  };
  // "length" maps to MaxTokens for all three services. "tool_calls" maps to ToolUse only for
  // Fireworks. Every other value, null included, ends the turn normally.
  const std::vector<Case> cases = {
      {R"("length")", StopReason::MaxTokens, StopReason::MaxTokens},
      {R"("tool_calls")", StopReason::EndTurn, StopReason::ToolUse},
      {R"("stop")", StopReason::EndTurn, StopReason::EndTurn},
      {R"("content_filter")", StopReason::EndTurn, StopReason::EndTurn},
      {"null", StopReason::EndTurn, StopReason::EndTurn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finish);
    const std::string body =
        std::string(R"({"id":"r","model":"m","choices":[{"message":{"content":"x"},"finish_reason":)") + c.finish + "}]}";
    // read_reply is static, so reply reading is checked without a server or a config.
    EXPECT_EQ(CerebrasProvider::read_reply(body)->stop_reason, c.cerebras_and_sambanova);
    EXPECT_EQ(SambaNovaProvider::read_reply(body)->stop_reason, c.cerebras_and_sambanova);
    EXPECT_EQ(FireworksProvider::read_reply(body)->stop_reason, c.fireworks);
  }
}

TYPED_TEST(TextOnly, RepliesBecomeResponses) {
  FakeServer server;
  auto provider = this->make(server);
  ASSERT_TRUE(provider);
  const std::string short_usage = R"({"id":"r","model":"m","choices":[],"usage":[1]})";
  // Each case either names the expected blocks, stop reason, usage {input, output, 0, 0}, id and
  // model, or names an error text. Only the first choice is used, total_tokens is dropped, and an
  // empty or absent text yields no block.
  test::expect_replies(server, *provider, this->endpoint(), {
      {"the first choice only",
       R"({"id":"r","model":"m","choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}],)"
       R"("usage":{"prompt_tokens":46,"completion_tokens":3,"total_tokens":49}})",
       {ContentBlock::text("one")}, StopReason::EndTurn, {46, 3, 0, 0}, "r", "m"},
      {"an empty text is no block", R"({"id":"r","model":"m","choices":[{"message":{"content":""},"finish_reason":"stop"}]})",
       {}, StopReason::EndTurn, {}, "r", "m"},
      {"no text", R"({"id":"r","model":"m","choices":[{"message":{"role":"assistant"}}]})", {}, StopReason::EndTurn, {},
       "r", "m"},
      {"no choice", R"({"id":"r","model":"m","choices":[]})", {}, StopReason::EndTurn, {}, "r", "m"},
      // A 2xx body that is no reply of the service: a JSON error naming the problem and the body.
      {.name = "not JSON", .body = "<html>ok</html>",
       .error = "JSON error: Failed to parse response: expected value at line 1 column 1 - <html>ok</html>"},
      {.name = "a usage array too short", .body = short_usage,
       .error = this->named("expected struct {P}Usage with 2 elements in `usage` at line 1 column 46 - ") + short_usage},
  });
}

// The status picks the error form. 401 and 403 give Authentication, 404 Model not found, 429 Rate
// limit with no retry time, 5xx Server error, and 400 the bare message. A readable body with no
// error message gives "Unknown error". A body that is not JSON gives a Server error with the HTTP
// reason line even for 429.
TYPED_TEST(TextOnly, ErrorRepliesByStatus) {
  FakeServer server;
  auto provider = this->make(server);
  ASSERT_TRUE(provider);
  test::expect_errors(server, *provider, this->endpoint(), {
      {403, R"({"error":{"message":"m","code":"wrong_api_key"}})", "Authentication error: m"},
      {400, R"({"error":{"message":"m","type":"invalid_request_error"}})", "m"},  // Other: the message alone
      {404, R"({"error":{"message":"no such model"}})", "Model not found: no such model"},
      {429, R"({"error":{"message":"slow down"}})", "Rate limit exceeded: slow down. Retry after: None"},
      {503, R"({"error":{"message":"m"}})", "Server error (503): m"},
      {401, "{}", "Authentication error: Unknown error"},
      {401, R"({"error":null})", "Authentication error: Unknown error"},
      {502, "<html>bad</html>", "Server error (502): HTTP 502 Bad Gateway: <html>bad</html>"},
      {429, "", "Server error (429): HTTP 429 Too Many Requests: "},
  });
}

// ---------------------------------------------------------------------------------------------
// Streams.

TYPED_TEST(TextOnly, StreamsSameItemsWhereverTheBodyIsCut) {
  using Records = typename TestFixture::Records;
  // First case: only the first choice counts, deltas are numbered by how many were emitted, and
  // empty or role-only deltas add nothing. Usage-only and finish chunks add nothing either.
  // Without an end marker, as in the second case, no MessageStop is produced. Third case: "data:"
  // needs no space, comment, id and unreadable lines are skipped, and parsing continues after
  // [DONE]. Fourth case: an error payload ends the stream.
  const std::vector<test::StreamCase> cases = {
      {"texts indexed by count, empty ones left out, the end marker",
       "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"},\"index\":0}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":null}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}},{\"delta\":{\"content\":\"second choice\"}}]}\n\n"
       "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2}}\n\n"
       "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
       "data: [DONE]\n\n",
       {"ContentBlockDelta 0 text:Hel", "ContentBlockDelta 1 text:lo", "MessageStop"}},
      {"a character split between pieces arrives whole; CRLF lines; a last line without line end",
       "data: {\"choices\":[{\"delta\":{\"content\":\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8C\x9E\"}}]}\r\n\r\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"!\"}}]}",
       {"ContentBlockDelta 0 text:\xC3\xA9t\xC3\xA9 \xF0\x9F\x8C\x9E", "ContentBlockDelta 1 text:!"}},
      {"data without its blank read, lines behind the end marker kept, other lines skipped",
       ": ping\ndata:{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\ndata: [DONE]\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\nid: 3\ndata: {not json\n",
       {"ContentBlockDelta 0 text:a", "MessageStop", "ContentBlockDelta 1 text:b"}},
      {"an error payload ends the stream with an error item",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
       "data: {\"error\":{\"message\":\"Model overloaded\",\"code\":503}}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"never\"}}]}\n\n",
       {"ContentBlockDelta 0 text:a", "error:Stream error: Model overloaded"}},
  };
  // Each case gets a new parser, built with this service's chunk record as the delta reader, so no
  // state carries over between cases.
  test::expect_stream_items([] { return PlainStreamParser(read_plain_delta<typename Records::StreamChunk>); }, cases);

  // The same through the adapter and a streamed reply in small pieces.
  FakeServer server;
  auto provider = this->make(server);
  ASSERT_TRUE(provider);
  // The same cases served over HTTP in pieces, so the multi-byte characters of the second case can
  // be split across reads.
  test::expect_streamed_replies(server, *provider, this->endpoint(), cases, {7});
}

TYPED_TEST(TextOnly, BrokenStreamEndsWithOneError) {
  FakeServer server;
  auto provider = this->make(server);
  ASSERT_TRUE(provider);
  FakeServer::Reply reply = FakeServer::Reply::streamed({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"});
  // The connection closes after one chunk, with no end marker and no blank line following it.
  reply.ending = FakeServer::Ending::Close;
  server.reply("POST", this->path(), reply);
  auto items = test::stream_items(*provider, CompletionRequest("m", {Message::user("q")}));
  ASSERT_TRUE(items) << items.error().to_string();
  // The stream call itself succeeds. The failure shows up as exactly one error item after the text
  // already received.
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ(items->at(0), "ContentBlockDelta 0 text:a");
  EXPECT_TRUE(items->at(1).starts_with("error:Stream error: request or response body error for url")) << items->at(1);
}

// ---------------------------------------------------------------------------------------------
// Registration.

TYPED_TEST(TextOnly, Registration) {
  const std::string name(TypeParam::service().name);
  auto built = Expected<TypeParam>::with_key("k");
  ASSERT_TRUE(built);
  // Registering with a key also makes this service the default provider. It adds one chat provider
  // and no embedding provider.
  EXPECT_EQ(built->default_provider(), name);
  ASSERT_EQ(built->maps().chat.size(), 1u);
  EXPECT_TRUE(built->maps().embedding.empty());
  auto* provider = dynamic_cast<typename TestFixture::Provider*>(built->maps().chat.at(name).get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->config(), ProviderConfig::with_key("k"));
  // An empty key is accepted by the builder; only the malformed characters tested below are
  // refused.
  EXPECT_TRUE(Expected<TypeParam>::with_key(""));
  auto bad = Expected<TypeParam>::with_key("k\n");
  ASSERT_FALSE(bad);
  // The builder passes on the adapter's configuration error, which prints with the "Provider
  // configuration error: " prefix.
  EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");

  // From the environment: registered with or without the key variable.
  const std::string variable(TypeParam::service().api_key_variable);
  // With the key variable unset, from_env still registers the adapter, with an empty config.
  io::env_unset(variable);
  ClientBuilder without = Expected<TypeParam>::from_env();
  ASSERT_EQ(without.maps().chat.count(name), 1u);
  EXPECT_EQ(dynamic_cast<typename TestFixture::Provider*>(without.maps().chat.at(name).get())->config(), ProviderConfig{});
  ASSERT_TRUE(io::env_set(variable, "env-key"));
  ClientBuilder with = Expected<TypeParam>::from_env();
  auto from_env = TestFixture::Provider::from_env();
  // Both builds read the variable before it is unset, so the checks after this line see the key
  // without the environment keeping it.
  io::env_unset(variable);
  EXPECT_EQ(dynamic_cast<typename TestFixture::Provider*>(with.maps().chat.at(name).get())->config().api_key, "env-key");
  ASSERT_TRUE(from_env);
  EXPECT_EQ((*from_env)->config(), ProviderConfig::with_key("env-key"));
}

// ---------------------------------------------------------------------------------------------
// Recorded traffic of the three services, replayed through the fake.

TYPED_TEST(TextOnly, ReplaysRecordedTraffic) {
  const std::string name(TypeParam::service().name);
  // Recorded traffic is looked up per service; when the file is absent the test is skipped rather
  // than failed.
  auto file = test::recorded_traffic(name + "/huggingface.js/tapes." + name + ".json");
  if (!file) GTEST_SKIP() << "recorded traffic absent";
  auto tapes = nlohmann::json::parse(*test::read_file(*file));
  FakeServer server;
  auto provider = this->make(server);
  ASSERT_TRUE(provider);
  int replayed = 0;
  for (const auto& [key, tape] : tapes.items()) {
    const std::string url = tape["url"];
    // Only chat completion tapes are replayed.
    if (!url.ends_with("/chat/completions")) continue;
    SCOPED_TRACE(key);
    const std::string body = tape["response"]["body"];
    CompletionRequest request("m", {Message::user("q")});
    // A body starting with "data:" is a recorded stream. Its expected items are derived
    // independently of the adapter, from lines starting "data: ".
    if (body.starts_with("data:")) {
      // Expected: the first choice's non-empty delta texts, in order, then the end marker when sent.
      Items expected;
      std::size_t at = 0;
      while (at < body.size()) {
        // find returns npos when no newline remains, and min clamps that to the body's end, so a
        // last line without a line end is still read.
        std::size_t end = std::min(body.find('\n', at), body.size());
        std::string_view line = std::string_view(body).substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("data: ")) continue;
        line.remove_prefix(6);
        if (line == "[DONE]") {
          expected.push_back("MessageStop");
          continue;
        }
        // Parsing without exceptions marks bad JSON as discarded instead of throwing.
        auto chunk = nlohmann::json::parse(line, nullptr, false);
        if (chunk.is_discarded()) continue;  // the adapter skips it too
        // The lookup goes through a non-const json, so missing keys read as null and such chunks
        // add nothing.
        const auto& content = chunk["choices"][0]["delta"]["content"];
        // empty() is false for every JSON string value, so the comparison with "" is what leaves
        // out empty texts.
        if (content.is_string() && !content.empty() && content != "") {
          expected.push_back("ContentBlockDelta " + std::to_string(expected.size()) + " text:" + std::string(content));
        }
      }
      // A usable tape must yield more than one item.
      ASSERT_GT(expected.size(), 1u);
      // The recorded body is served cut into pieces, so line and character boundaries can fall
      // between reads.
      server.reply("POST", this->path(), FakeServer::Reply::streamed(test::pieces_of(body, 61)));
      auto items = test::stream_items(*provider, request);
      ASSERT_TRUE(items) << items.error().to_string();
      EXPECT_EQ(*items, expected);
    } else {
      auto recorded = nlohmann::json::parse(body, nullptr, false);
      // A non-stream body that does not parse is skipped, as is a line that does not parse in a
      // stream.
      if (recorded.is_discarded()) continue;  // cut short when it was recorded
      server.reply("POST", this->path(), FakeServer::Reply::json(200, body));
      auto reply = io::block_on(provider->complete(request));
      ASSERT_TRUE(reply) << reply.error().to_string();
      EXPECT_EQ(reply->id, recorded["id"]);
      // The adapter's text must equal the first choice's content. Usage is checked as prompt
      // tokens in and completion tokens out.
      EXPECT_EQ(reply->text_content(), recorded["choices"][0]["message"]["content"]);
      EXPECT_EQ(reply->usage.input_tokens, recorded["usage"]["prompt_tokens"]);
      EXPECT_EQ(reply->usage.output_tokens, recorded["usage"]["completion_tokens"]);
    }
    ++replayed;
  }
  // At least one tape must have been replayed, so a file with no chat tapes fails instead of
  // passing empty.
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace ombrix
