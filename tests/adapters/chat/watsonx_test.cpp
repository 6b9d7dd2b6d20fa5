// The IBM watsonx adapter: the tagged prompt and parameters sent to the generation address with
// its version query, replies and the error table, the "data:" line stream cut at every position,
// and the recorded watsonx traffic replayed through a loopback server.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/chat/watsonx.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"
#include "support/chunk_text.hpp"
#include "support/fake_server.hpp"
#include "support/pieces.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::complete;
using test::FakeServer;
using test::Items;

// Generation path joined onto the base URL. The address checks compare against base_url() + this,
// so a trailing slash on the base must not double the separator.
constexpr const char* kPath = "/ml/v1/text/generation";
// Streaming counterpart of kPath. complete_stream posts the same body here instead of to kPath.
constexpr const char* kStreamPath = "/ml/v1/text/generation_stream";
// A single-result reply. Its counts (7 input, 3 generated) and stop reason "eos_token" come out as
// usage {7, 3, 0, 0} and EndTurn in ConvertsReplies, and its model_id becomes the response id.
constexpr const char* kReply =
    R"({"model_id":"ibm/granite-13b-chat-v2","created_at":"2024-05-31T00:00:00Z","results":[{"generated_text":"Hi",)"
    R"("generated_token_count":3,"input_token_count":7,"stop_reason":"eos_token"}]})";

// Every request must carry the key given in make() as a bearer token, plus a JSON content type.
const std::vector<test::HeaderCheck> kHeaders = {{"Authorization", "Bearer wx-key"}, {"Content-Type", "application/json"}};
// The third field is the query each request must carry, so a request sent without the version
// query fails the check.
const test::Endpoint kEndpoint{kPath, kHeaders, "version=2024-05-31"};
const test::Endpoint kStreamEndpoint{kStreamPath, kHeaders, "version=2024-05-31"};

// Builds a provider aimed at the loopback server with project "proj-1", which appears as
// project_id in every expected body. base_suffix appends slashes to test URL joining, and
// test::built unwraps the result of create.
std::shared_ptr<WatsonxProvider> make(const FakeServer& server, std::string base_suffix = "") {
  ProviderConfig config = ProviderConfig::with_key("wx-key");
  config.base_url = server.base_url() + base_suffix;
  return test::built(WatsonxProvider::create(std::move(config), "proj-1"));
}

// Feeds the pieces in order to a fresh parser and returns the items produced, so a test can state
// exactly where chunk boundaries fall.
Items parse(const std::vector<std::string_view>& pieces) {
  WatsonxStreamParser parser;
  return test::parsed_items(parser, pieces);
}

TEST(WatsonxProvider, IdentityAndAddresses) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "watsonx");
  EXPECT_EQ(provider->default_model(), "ibm/granite-13b-chat-v2");
  // nullopt here means no fixed model list, which is not the same as an empty list.
  EXPECT_EQ(provider->supported_models(), std::nullopt);
  EXPECT_FALSE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());

  // A base URL ending in "/" gives no "//" before "ml".
  EXPECT_EQ(make(server, "//")->generation_url(), server.base_url() + kPath);
  // The single-slash case is checked on the stream address, so both URL builders join without a
  // doubled slash.
  EXPECT_EQ(make(server, "/")->stream_url(), server.base_url() + kStreamPath);
  // With only a key and a project, create falls back to the built-in regional base URL checked
  // below.
  auto defaults = WatsonxProvider::create("k", "p");
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->generation_url(), "https://us-south.ml.cloud.ibm.com/ml/v1/text/generation");

  // A key containing a newline is rejected by create itself, as a configuration error, before any
  // request exists.
  auto bad = WatsonxProvider::create("k\n", "p");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");
}

// Each case compares the sent body byte for byte, so key order, number formatting and empty
// objects all matter.
TEST(WatsonxProvider, SendsTheExactRequest) {
  FakeServer server;
  auto provider = make(server);
  // The input is a tagged transcript with an optional system prompt first. Each message is its
  // role tag, a newline, its text blocks joined with no separator, and a newline. The transcript
  // always ends with the assistant tag, even with no messages. "parameters" is sent even when
  // empty. Temperature 0.7 adds decoding_method "sample", temperature 0 adds "greedy", and an
  // empty stop list is still sent.
  test::expect_requests(server, *provider, kEndpoint, kReply, {
      {"system prompt and one user text",
       CompletionRequest("m", {Message::user("T")}).with_system("S"),
       R"({"model_id":"m","input":"<|system|>\nS\n<|user|>\nT\n<|assistant|>\n","project_id":"proj-1","parameters":{}})"},
      {"nothing at all", CompletionRequest("m", {}),
       R"({"model_id":"m","input":"<|assistant|>\n","project_id":"proj-1","parameters":{}})"},
      {"text blocks joined, other blocks dropped, a message without text keeps its tag",
       CompletionRequest("m", {Message::user_with_content({ContentBlock::text("a"), ContentBlock::image("image/png", "AAAA"),
                                                           ContentBlock::text("b")}),
                               Message::assistant_with_content({ContentBlock::tool_use("t", "f", {})}),
                               Message{Role::System, {ContentBlock::text("late")}}}),
       R"({"model_id":"m","input":"<|user|>\nab\n<|assistant|>\n\n<|system|>\nlate\n<|assistant|>\n",)"
       R"("project_id":"proj-1","parameters":{}})"},
      {"every parameter, temperature 0.7 samples",
       CompletionRequest("m", {}).with_max_tokens(50).with_temperature(0.7f).with_top_p(0.9f).with_stop_sequences({"x", "y"}),
       R"({"model_id":"m","input":"<|assistant|>\n","project_id":"proj-1","parameters":{"max_new_tokens":50,)"
       R"("temperature":0.7,"top_p":0.9,"decoding_method":"sample","stop_sequences":["x","y"]}})"},
      {"temperature 0 is greedy; an empty stop list is sent",
       CompletionRequest("m", {}).with_temperature(0.0f).with_stop_sequences({}),
       R"({"model_id":"m","input":"<|assistant|>\n","project_id":"proj-1","parameters":{"temperature":0.0,)"
       R"("decoding_method":"greedy","stop_sequences":[]}})"},
  });
  // The trailing true marks a streaming call. The expected body is the same as the blocking one;
  // only the address differs.
  test::expect_requests(server, *provider, kStreamEndpoint, kReply, {
      {"the stream: the same body to the stream address", CompletionRequest("m", {}),
       R"({"model_id":"m","input":"<|assistant|>\n","project_id":"proj-1","parameters":{}})", true},
  });
}

// Each case maps a reply body to content, stop reason, usage, id and model. Cases that give only a
// body expect no content, and cases with .error expect a JSON failure whose message contains that
// text.
TEST(WatsonxProvider, ConvertsReplies) {
  FakeServer server;
  auto provider = make(server);
  // Only the first result is read. A null count reads as zero, while a negative count or a missing
  // model_id, results or generated_text is a parse failure.
  test::expect_replies(server, *provider, kEndpoint, {
      {"a whole result; the id is the reply's model id, the model the one asked", kReply, {ContentBlock::text("Hi")},
       StopReason::EndTurn, {7, 3, 0, 0}, "ibm/granite-13b-chat-v2", "m"},
      {"the token limit, second result ignored",
       R"({"model_id":"x","results":[{"generated_text":"a","stop_reason":"max_tokens"},{"generated_text":"b"}]})",
       {ContentBlock::text("a")}, StopReason::MaxTokens, {}, "x"},
      {"empty text, null counts",
       R"({"model_id":"x","results":[{"generated_text":"","generated_token_count":null,"stop_reason":null}]})"},
      {"no result", R"({"model_id":"x","results":[]})"},
      // A 2xx body that is no reply: a JSON error (never retried).
      {.name = "not JSON", .body = "<html>", .error = "Failed to parse response: "},
      {.name = "no model id", .body = R"({"results":[]})", .error = "model_id"},
      {.name = "no results", .body = R"({"model_id":"x"})", .error = "results"},
      {.name = "a result without text", .body = R"({"model_id":"x","results":[{"generated_token_count":1}]})",
       .error = "generated_text"},
      {.name = "a negative count",
       .body = R"({"model_id":"x","results":[{"generated_text":"a","input_token_count":-1}]})",
       .error = "input_token_count"},
  });
  // A 200 reply that is not JSON fails, and the message ends with " - " followed by the raw body,
  // so the body stays visible in the error.
  server.reply("POST", kPath, FakeServer::Reply::text(200, "<html>"));
  EXPECT_TRUE(complete(*provider, CompletionRequest("m", {})).error().message().ends_with(" - <html>"));
}

// Each status and body is served on both addresses, and the blocking and streaming calls must turn
// them into the same error text.
TEST(WatsonxProvider, ErrorTable) {
  FakeServer server;
  auto provider = make(server);
  // Only the first error's message is used, so every mapped case below shows "m" and never "n".
  const std::string named = R"({"errors":[{"code":"c","message":"m"},{"message":"n"}],"trace":"t"})";
  // 400 and 422 give the bare message, and an empty errors list gives "Unknown error". An error
  // without a message, or a body that is not JSON, falls back to a server error carrying the HTTP
  // status line and the raw body.
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      {401, named, "Authentication error: m"},
      {403, named, "Authentication error: m"},
      {404, named, "Model not found: m"},
      {429, named, "Rate limit exceeded: m. Retry after: None"},
      {500, named, "Server error (500): m"},
      {400, named, "m"},
      {422, named, "m"},
      {400, R"({"errors":[]})", "Unknown error"},
      {400, R"({"errors":[{"code":"c"}]})", R"(Server error (400): HTTP 400 Bad Request: {"errors":[{"code":"c"}]})"},
      {502, "bad gateway", "Server error (502): HTTP 502 Bad Gateway: bad gateway"},
  };
  for (const auto& [status, body, error] : cases) {
    SCOPED_TRACE(std::to_string(status) + " " + body);
    server.reply("POST", kPath, FakeServer::Reply::json(status, body));
    auto r = complete(*provider, CompletionRequest("m", {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), error);
    server.reply("POST", kStreamPath, FakeServer::Reply::json(status, body));
    auto s = io::block_on(provider->complete_stream(CompletionRequest("m", {})));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(), error);
  }

  // A base URL without a scheme: refused before sending, not a network failure to retry.
  ProviderConfig config = ProviderConfig::with_key("k");
  // A host and port with no scheme. create still accepts it, and the problem shows only when a
  // call is made.
  config.base_url = "127.0.0.1:" + std::to_string(server.port());
  auto schemeless = WatsonxProvider::create(std::move(config), "p");
  ASSERT_TRUE(schemeless);
  auto refused = complete(**schemeless, CompletionRequest("m", {}));
  ASSERT_FALSE(refused);
  // The failure is classed as Configuration rather than as a network failure.
  EXPECT_EQ(refused.error().kind(), Error::Configuration);
  // Each table case sent exactly two requests, one per address, so this count proves the
  // schemeless call never reached the server.
  EXPECT_EQ(server.requests().size(), 2 * cases.size());
}

TEST(WatsonxStream, EveryCutGivesTheSameItems) {
  // The body mixes id and event lines, CRLF endings, "data:" with no space, a comment, a data line
  // that is not JSON, an empty data line, an empty first text, a result without text, an empty
  // results list, the [DONE] marker and a last line with no line end.
  const std::string body =
      "id: 1\nevent: message\n"
      "data: {\"model_id\":\"m\",\"results\":[{\"generated_text\":\"\",\"stop_reason\":\"not_finished\"}]}\n\n"
      "data: {\"results\":[{\"generated_text\":\"caf\xC3\xA9\"},{\"generated_text\":\"second\"}]}\r\n\r\n"
      "data: {\"results\":[]}\n"
      "data: {\"results\":[{\"generated_token_count\":1}]}\n"
      "data:{\"results\":[{\"generated_text\":\"tight\"}]}\n"
      ": comment\n"
      "data: not json\n"
      "data: \n"
      "data: {\"results\":[{\"generated_text\":\" \xE2\x82\xAC\"}]}\n"
      "data: [DONE]\n"
      "data: {\"results\":[{\"generated_text\":\"after\"}]}\n"
      "data: {\"results\":[{\"generated_text\":\"last, no line end\"}]}";
  // Only non-empty generated_text yields a delta, and only the first result counts, so "second" is
  // dropped. Delta indexes count up per delta: 0, 1, 2. [DONE] yields MessageStop, but parsing
  // goes on, so "after" and the unterminated last line still come out as 3 and 4.
  const std::vector<test::StreamCase> cases = {
      {"texts numbered, skipped lines, lines after the end marker read at once", body,
       {"ContentBlockDelta 0 text:caf\xC3\xA9", "ContentBlockDelta 1 text:tight", "ContentBlockDelta 2 text: \xE2\x82\xAC",
        "MessageStop", "ContentBlockDelta 3 text:after", "ContentBlockDelta 4 text:last, no line end"}},
  };
  // The harness cuts the body at every position, and each cut must give exactly these items.
  test::expect_stream_items([] { return WatsonxStreamParser(); }, cases);
  FakeServer server;
  auto provider = make(server);
  // The same cases are served again over HTTP to check that the provider's stream path matches the
  // bare parser.
  test::expect_streamed_replies(server, *provider, kStreamEndpoint, cases);
}

TEST(WatsonxStream, FailuresAreItems) {
  FakeServer server;
  auto provider = make(server);
  // One complete data line, after which the server closes the connection.
  FakeServer::Reply cut = FakeServer::Reply::streamed({"data: {\"results\":[{\"generated_text\":\"a\"}]}\n"});
  cut.ending = FakeServer::Ending::Close;
  server.reply("POST", kStreamPath, cut);
  auto items = test::stream_items(*provider, CompletionRequest("m", {}));
  ASSERT_TRUE(items) << items.error().to_string();
  // The call itself succeeds: the delta already parsed comes first, and the broken connection
  // arrives as a second, error item.
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ(items->at(0), "ContentBlockDelta 0 text:a");
  // The "Stream error: " prefix appears twice here, once from each wrapping layer.
  EXPECT_TRUE(items->at(1).starts_with("error:Stream error: Stream error: ")) << items->at(1);

  // An error report inside the stream ends it with an error item.
  EXPECT_EQ(parse({"data: {\"errors\":[{\"code\":\"c\",\"message\":\"overloaded\"}],\"trace\":\"t\"}\n"
                   "data: {\"results\":[{\"generated_text\":\"a\"}]}\n"}),
            Items{"error:Stream error: overloaded"});
  // With an empty errors list, the error item carries the whole data payload as its message.
  EXPECT_EQ(parse({"event: error\ndata: {\"errors\":[]}\n"}), Items{"error:Stream error: {\"errors\":[]}"});
}

// The recorded watsonx traffic: a generation and a generation stream, replayed.
TEST(WatsonxProvider, ReplaysRecordedTraffic) {
  FakeServer server;
  auto provider = make(server);
  std::size_t replayed = 0;
  // Returns the body of the first exchange whose URI contains path_part. A file that cannot be
  // found gives nullopt quietly, but a file with no matching exchange fails the test.
  auto recorded = [&](const char* file, std::string_view path_part) -> std::optional<std::string> {
    auto path = test::recorded_traffic(file);
    if (!path) return std::nullopt;
    for (const test::RecordedExchange& e : test::read_cassette(*test::read_file(*path))) {
      if (e.uri.find(path_part) != std::string::npos) return e.response_body;
    }
    ADD_FAILURE() << "no exchange " << path_part << " in " << file;
    return std::nullopt;
  };
  // Both files hold a blocking generation, and each must convert to text "2", usage {7, 2, 0, 0}
  // and EndTurn.
  for (const char* file : {"watsonx/openllmetry/test_generate.yaml", "watsonx/openllmetry/test_generate_metrics.yaml"}) {
    auto body = recorded(file, "/generation/text?");
    if (!body) continue;
    SCOPED_TRACE(file);
    server.reply("POST", kPath, FakeServer::Reply::json(200, *body));
    auto r = complete(*provider, CompletionRequest("google/flan-ul2", {Message::user("What is 1 + 1?")}));
    ASSERT_TRUE(r) << r.error().to_string();
    // The id comes from the reply's model_id, not from a response id.
    EXPECT_EQ(r->id, "google/flan-ul2");
    EXPECT_EQ(r->text_content(), "2");
    EXPECT_EQ(r->usage, (Usage{7, 2, 0, 0}));
    EXPECT_EQ(r->stop_reason, StopReason::EndTurn);  // "eos_token"
    ++replayed;
  }
  for (const char* file :
       {"watsonx/openllmetry/test_generate_text_stream.yaml", "watsonx/openllmetry/test_generate_stream_metrics.yaml"}) {
    auto body = recorded(file, "/generation/text_stream");
    if (!body) continue;
    SCOPED_TRACE(file);
    // The recorded stream is served in pieces produced by pieces_of, so events are split across
    // chunks.
    server.reply("POST", kStreamPath, FakeServer::Reply::streamed(test::pieces_of(*body, 61)));
    auto items = test::stream_items(*provider, CompletionRequest("google/flan-ul2", {}));
    ASSERT_TRUE(items) << items.error().to_string();
    std::string text;
    // Every item must be a text delta numbered by its position, so no MessageStart, MessageStop or
    // error item may appear. The joined texts must equal the full sentence.
    for (std::size_t i = 0; i < items->size(); ++i) {
      const std::string prefix = "ContentBlockDelta " + std::to_string(i) + " text:";
      ASSERT_TRUE(items->at(i).starts_with(prefix)) << items->at(i);
      text += items->at(i).substr(prefix.size());
    }
    EXPECT_EQ(text, "the sun is the most important star in the sky");
    ++replayed;
  }
  // Skips only when no recorded file was found for either loop.
  if (replayed == 0) GTEST_SKIP() << "recorded traffic absent";
}

TEST(WatsonxProvider, Registration) {
  auto keyed = ClientBuilder().with_watsonx("k", "p");
  ASSERT_TRUE(keyed);
  // Registering with a key and project puts the provider in the chat map under "watsonx".
  EXPECT_TRUE(keyed->maps().chat.contains("watsonx"));
  // The invalid key makes with_watsonx itself fail instead of registering a broken provider.
  EXPECT_FALSE(ClientBuilder().with_watsonx("k\n", "p"));

  // Cleared so that from_env below sees no project id.
  io::env_unset("WATSONX_PROJECT_ID");
  // with_watsonx_from_env does not fail when the project id is missing; it only leaves watsonx
  // unregistered.
  EXPECT_FALSE(ClientBuilder().with_watsonx_from_env().maps().chat.contains("watsonx"));
  auto missing = WatsonxProvider::from_env();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "WATSONX_PROJECT_ID environment variable not set");
  ASSERT_TRUE(io::env_set("WATSONX_PROJECT_ID", "p"));
  ASSERT_TRUE(io::env_set("WATSONX_URL", "http://127.0.0.1:9/"));
  // With no API key set, from_env still succeeds and yields a provider whose key is empty.
  io::env_unset("WATSONX_API_KEY");
  auto from_env = WatsonxProvider::from_env();
  // The variables are cleared before the assertions, so a failing assertion cannot leave them set
  // for later tests.
  io::env_unset("WATSONX_PROJECT_ID");
  io::env_unset("WATSONX_URL");
  ASSERT_TRUE(from_env);
  // The trailing slash of WATSONX_URL is not doubled when the generation path is joined.
  EXPECT_EQ((*from_env)->generation_url(), "http://127.0.0.1:9/ml/v1/text/generation");
  EXPECT_EQ((*from_env)->config().api_key, std::nullopt);
}

}  // namespace
}  // namespace ombrix
