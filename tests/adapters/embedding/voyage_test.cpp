// The Voyage adapter: which service a chat request reaches and the exact request it sends, the
// answers, the one error kind, the replayed stream, and recorded Voyage traffic.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/embedding/voyage.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;

// No reader host is set here; a failed creation is recorded as a test failure and yields a null
// pointer.
std::shared_ptr<VoyageProvider> make(const FakeServer& server, std::optional<std::string> key = "voyage-key") {
  ProviderConfig config;
  config.api_key = std::move(key);
  config.base_url = server.url("/v1");
  // The extra header is set so kHeaders can show it is never forwarded.
  config.custom_headers = {{"X-Extra", "1"}};
  auto built = VoyageProvider::create(std::move(config));
  EXPECT_TRUE(built) << built.error().to_string();
  return built ? *built : nullptr;
}

CompletionRequest ask(std::string model, std::string input) {
  return CompletionRequest(std::move(model), {Message::user(std::move(input))});
}

using test::complete;

const std::vector<test::HeaderCheck> kHeaders = {
    {"Authorization", "Bearer voyage-key"}, {"Content-Type", "application/json"}, {"X-Extra", std::nullopt}};
const test::Endpoint kEmbeddings{"/v1/embeddings", kHeaders, std::nullopt, ask("voyage-3", "q")};
const test::Endpoint kRerank{"/v1/rerank", kHeaders, std::nullopt, ask("rerank-2", "q\n---\nd1\nd2")};

// Two values; the answer previews them as "[0.500000, -1.000000]... (2 dimensions)".
constexpr const char* kEmbedding = R"({"data":[{"embedding":[0.5,-1]}]})";
// Rerank results come under "data", with the document as a plain string, null, or absent; the last
// two give an empty text in the answer.
constexpr const char* kRanking =
    R"({"data":[{"index":1,"relevance_score":0.25,"document":"d2"},{"index":0,"relevance_score":0.125,"document":null},)"
    R"({"index":2,"relevance_score":0.0625}]})";

TEST(VoyageProvider, IdentityAndCapabilities) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "voyage");
  EXPECT_EQ(provider->default_model(), std::nullopt);
  EXPECT_EQ(provider->supported_models(), std::nullopt);
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());

  auto defaults = VoyageProvider::create(ProviderConfig{});
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->api_base(), "https://api.voyageai.com/v1");
  // The base URL can be moved by an environment variable read at creation; its trailing slash is
  // dropped before "/v1" is appended.
  ASSERT_TRUE(io::env_set("OMBRIX_VOYAGE_BASE_URL", "http://127.0.0.1:9/"));
  auto moved = VoyageProvider::create(ProviderConfig{});
  // Unset right after create and before the assertion, so a failed assertion cannot leave the
  // variable set for later tests.
  io::env_unset("OMBRIX_VOYAGE_BASE_URL");
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)->api_base(), "http://127.0.0.1:9/v1");
}

TEST(VoyageProvider, RequestsAndAnswers) {
  FakeServer server;
  auto provider = make(server);
  // A model starting with "rerank" whose input holds the three-dash line goes to /v1/rerank with
  // the query, the documents and return_documents.
  test::expect_requests(server, *provider, kRerank, kRanking, {
      {"a rerank model ranks", ask("rerank-2", "q\n---\nd1\nd2"),
       R"({"model":"rerank-2","query":"q","documents":["d1","d2"],"return_documents":true})"},
  });
  // Every embedding body adds truncation:true. A rerank model without the separator embeds, as
  // does a name that contains "rerank" only later, which sends the whole input with the separator
  // inside it.
  test::expect_requests(server, *provider, kEmbeddings, kEmbedding, {
      {"without a separator it embeds", ask("rerank-2", "q"), R"({"model":"rerank-2","input":["q"],"truncation":true})"},
      {"'rerank' later in the name embeds", ask("voyage-rerank", "q\n---\nd"),
       R"({"model":"voyage-rerank","input":["q\n---\nd"],"truncation":true})"},
      {"the last user message's first text",
       CompletionRequest("voyage-3", {Message::user("a"), Message::assistant("b"), Message::user("c")}),
       R"({"model":"voyage-3","input":["c"],"truncation":true})"},
  });
  auto answer = [](std::string text) { return std::vector<ContentBlock>{ContentBlock::text(std::move(text))}; };
  // Lines keep the reply's order, scores with four decimals: 0.25, 0.125 and 0.0625 become 0.2500,
  // 0.1250 and 0.0625.
  test::expect_replies(server, *provider, kRerank, {
      {"the ranking lines", kRanking, answer("1: d2 (score: 0.2500)\n0:  (score: 0.1250)\n2:  (score: 0.0625)"),
       StopReason::EndTurn, {}, std::nullopt, "rerank-2"},
  });
  // The last case gives only name, body and expected error prefix: a string inside the vector
  // fails decoding.
  test::expect_replies(server, *provider, kEmbeddings, {
      {"the embedding preview", kEmbedding, answer("[0.500000, -1.000000]... (2 dimensions)"), StopReason::EndTurn, {},
       std::nullopt, "voyage-3"},
      // A 2xx body that is no reply record is a JSON error, not a network failure (it is not retried).
      {.name = "a vector holding a string", .body = R"({"data":[{"embedding":[1,"x"]}]})", .error = "JSON error: "},
  });
  server.reply("POST", "/v1/embeddings", FakeServer::Reply::json(200, kEmbedding));
  auto r = complete(*provider, ask("voyage-3", "q"));
  ASSERT_TRUE(r) << r.error().to_string();
  // Each answer gets a 36-character id.
  EXPECT_EQ(r->id.size(), 36u);
}

TEST(VoyageProvider, EveryRefusalIsAServerError) {
  FakeServer server;
  auto provider = make(server);
  // 401, 429 and 400 all become Server errors that keep the status and the raw body; none is
  // turned into an authentication, rate-limit or invalid-request kind.
  test::expect_errors(server, *provider, kEmbeddings, {
      {401, R"({"detail":"x"})", "Server error (401): Voyage AI API error 401 Unauthorized: {\"detail\":\"x\"}"},
      {429, R"({"detail":"x"})", "Server error (429): Voyage AI API error 429 Too Many Requests: {\"detail\":\"x\"}"},
      {400, R"({"detail":"x"})", "Server error (400): Voyage AI API error 400 Bad Request: {\"detail\":\"x\"}"},
  });
  // An empty message list is refused as an invalid request.
  auto none = complete(*provider, CompletionRequest("voyage-3", {}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), Error::invalid_request("No user message found"));
}

TEST(VoyageProvider, ReplaysTheAnswerAsAStream) {
  FakeServer server;
  // An empty result list still replays as a block start, an empty text delta and the stop.
  server.reply("POST", "/v1/rerank", FakeServer::Reply::json(200, R"({"data":[]})"));
  auto provider = make(server);
  auto items = test::stream_items(*provider, ask("rerank-2", "q\n---\nd"));
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(*items, (std::vector<std::string>{"ContentBlockStart 0", "ContentBlockDelta 0 text:", "MessageStop stop:EndTurn"}));

  // A refusal makes the stream call itself fail, with the same Server error a completion would
  // give, rather than showing up as an item.
  server.reply("POST", "/v1/rerank", FakeServer::Reply::json(503, "down"));
  auto failed = test::stream_items(*provider, ask("rerank-2", "q\n---\nd"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::server(503, "Voyage AI API error 503 Service Unavailable: down"));
}

// Recorded replies of the service: the vectors come out exactly as the service sent them.
TEST(VoyageProvider, RecordedReplies) {
  auto embedding = test::recorded_traffic("voyage/vercel-ai/voyage-embedding.json");
  auto ranking = test::recorded_traffic("voyage/vercel-ai/voyage-reranking.1.json");
  auto cassette = test::recorded_traffic("voyage/openllmetry/test_voyageai_rerank_legacy.yaml");
  // The recorded files are optional; the test is skipped rather than failed when any of them is
  // missing.
  if (!embedding || !ranking || !cassette) GTEST_SKIP() << "recorded traffic not available";
  FakeServer server;
  auto provider = make(server);

  const std::string embedding_body = *test::read_file(*embedding);
  server.reply("POST", "/v1/embeddings", FakeServer::Reply::json(200, embedding_body));
  // embed returns one vector per input in the reply's order, and each must equal the recorded
  // floats exactly.
  auto vectors = io::block_on(provider->embed("voyage-3.5", {"a", "b"}));
  ASSERT_TRUE(vectors) << vectors.error().to_string();
  const auto recorded = nlohmann::json::parse(embedding_body)["data"];
  ASSERT_EQ(vectors->size(), recorded.size());
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ((*vectors)[i], recorded[i]["embedding"].get<std::vector<float>>());
  }
  // Both inputs go out in one request.
  EXPECT_EQ(server.requests().back().body, R"({"model":"voyage-3.5","input":["a","b"],"truncation":true})");
  auto answer = complete(*provider, ask("voyage-3.5", "a"));
  ASSERT_TRUE(answer);
  // The chat answer previews the first recorded vector, which has five values.
  EXPECT_EQ(answer->text_content(), "[0.000344, -0.022529, 0.010127, 0.063432, 0.016146]... (5 dimensions)");

  server.reply("POST", "/v1/rerank", FakeServer::Reply::json(200, *test::read_file(*ranking)));
  // "rerank-2.5" starts with "rerank" and the input has the separator, so this takes the rerank
  // route.
  answer = complete(*provider, ask("rerank-2.5", "q\n---\nd0\nd1"));
  ASSERT_TRUE(answer);
  // The recorded results carry no document text, so each line's text is empty.
  EXPECT_EQ(answer->text_content(), "1:  (score: 0.5703)\n0:  (score: 0.2559)");

  // The cassette's exchange: its request's fields go out, its reply reads back in order.
  auto exchanges = test::read_cassette(*test::read_file(*cassette));
  // The cassette holds a single exchange.
  ASSERT_EQ(exchanges.size(), 1u);
  const auto sent = nlohmann::json::parse(exchanges[0].request_body);
  // The recorded status and body are replayed as they are.
  server.reply("POST", "/v1/rerank", FakeServer::Reply::json(exchanges[0].status, exchanges[0].response_body));
  auto results = io::block_on(provider->rerank(sent["model"].get<std::string>(), sent["query"].get<std::string>(),
                                               sent["documents"].get<std::vector<std::string>>(),
                                               sent["top_k"].get<std::size_t>()));
  ASSERT_TRUE(results) << results.error().to_string();
  // Results keep the reply's order, not index order, and carry no document.
  EXPECT_EQ(*results, (std::vector<VoyageRerankResult>{{3, 0.7421875, {}}, {0, 0.69140625, {}}, {2, 0.494140625, {}}}));
  auto body = nlohmann::json::parse(server.requests().back().body);
  // Each field the cassette sent, top_k included, goes out unchanged, and return_documents is
  // added on top.
  for (const char* key : {"model", "query", "documents", "top_k"}) EXPECT_EQ(body[key], sent[key]) << key;
  EXPECT_EQ(body["return_documents"], true);
}

// Registered in the chat map only: the embedding map holds the OpenAI and Cohere adapters.
TEST(VoyageRegistration, WithKeyAndFromTheEnvironment) {
  // Checked with the registration name, the key variable and both builder methods, as for Jina.
  test::expect_registration<VoyageProvider>(
      {"voyage", "VOYAGE_API_KEY", &ClientBuilder::with_voyage, &ClientBuilder::with_voyage_from_env});
}

}  // namespace
}  // namespace ombrix
