// The Jina adapter: which service a chat request reaches and the exact request it sends, the
// answer texts, the error kinds, the reader's address, and the replayed stream.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/embedding/chat_answers.hpp"
#include "adapters/embedding/jina.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "support/adapter_harness.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::FakeServer;

// The reader's host is a setting of its own, read when the adapter is built.
std::shared_ptr<JinaProvider> make(const FakeServer& server, std::optional<std::string> key = "jina-key") {
  // The adapter reads the reader's host only when it is created, so the variable has to be in
  // place before create runs; pointing it at the fake server lets the reader cases below see their
  // GET requests arrive.
  test::ScopedEnv reader("OMBRIX_JINA_READER_BASE_URL", server.url("/reader"));
  ProviderConfig config;
  config.api_key = std::move(key);
  // Both POST services hang off this base, so embedding and rerank requests arrive at
  // /v1/embeddings and /v1/rerank on the fake server.
  config.base_url = server.url("/v1");
  // The organization and the extra header are set only so the header checks can show that neither
  // goes out: kHeaders expects X-Extra to be absent.
  config.organization = "org";
  config.custom_headers = {{"X-Extra", "1"}};
  return test::built(JinaProvider::create(std::move(config)));
}

CompletionRequest ask(std::string model, std::string input) {
  // One user message holding the whole input; the model name and the input's shape alone decide
  // which service the adapter calls.
  return CompletionRequest(std::move(model), {Message::user(std::move(input))});
}

using test::complete;

// Every call carries the key and the JSON type; the organization and custom headers stay home.
const std::vector<test::HeaderCheck> kHeaders = {
    {"Authorization", "Bearer jina-key"}, {"Content-Type", "application/json"}, {"X-Extra", std::nullopt}};
const test::Endpoint kEmbeddings{"/v1/embeddings", kHeaders, "", ask("e", "q")};
// The rerank route's request holds the three-dash separator line, which is what sends a rerank
// model to /v1/rerank instead of the embeddings route.
const test::Endpoint kRerank{"/v1/rerank", kHeaders, "", ask("rerank", "q\n---\na\nb")};

// A three-value vector; AnswerTexts traces its preview, each value with six decimals followed by
// the dimension count.
constexpr const char* kEmbedding = R"({"data":[{"embedding":[0.1,-0.25,3]}],"usage":{"total_tokens":1}})";
constexpr const char* kRanking = R"({"results":[{"index":1,"relevance_score":0.9,"document":{"text":"d2"}}]})";

TEST(JinaProvider, IdentityAndCapabilities) {
  FakeServer server;
  auto provider = make(server);
  EXPECT_EQ(provider->name(), "jina");
  EXPECT_EQ(provider->default_model(), std::nullopt);
  EXPECT_EQ(provider->supported_models(), std::nullopt);
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_token_counting());
  EXPECT_FALSE(provider->supports_batch());

  // An empty configuration falls back to the public API and reader hosts, and no key is needed to
  // build the adapter.
  auto defaults = JinaProvider::create(ProviderConfig{});
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->api_base(), "https://api.jina.ai/v1");
  EXPECT_EQ((*defaults)->reader_base(), "https://r.jina.ai");
  // A key holding a line feed is refused at creation, before any request, as a configuration
  // error.
  auto bad = JinaProvider::create(ProviderConfig::with_key("k\ny"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Provider configuration error: Invalid API key format");
}

TEST(JinaProvider, TheModelChoosesTheServiceAndTheRequest) {
  FakeServer server;
  auto provider = make(server);
  // Embedding bodies carry only the model and one input, the first text block of the last user
  // message: the image and the later text "d" are skipped, and the system prompt and temperature
  // never reach the body. A rerank model whose input lacks an exact three-dash line, and a reader
  // name with a suffix, both fall back to embeddings.
  test::expect_requests(server, *provider, kEmbeddings, kEmbedding, {
      {"embeddings of the last user message's first text",
       CompletionRequest("jina-embeddings-v3",
                         {Message::user("a"), Message::assistant("b"),
                          Message::user_with_content({ContentBlock::image("image/png", "AA"), ContentBlock::text("c"),
                                                      ContentBlock::text("d")})})
           .with_system("ignored")
           .with_temperature(0.5f),
       R"({"model":"jina-embeddings-v3","input":["c"]})"},
      {"a rerank model without a separator embeds", ask("jina-reranker-v2", "q\n--\nd"),
       R"({"model":"jina-reranker-v2","input":["q\n--\nd"]})"},
      {"a longer reader name embeds", ask("jina-reader-v2", "x"), R"({"model":"jina-reader-v2","input":["x"]})"},
  });
  // The input is split at its first three-dash line: the line before is the query, the lines after
  // are documents with CRLF endings trimmed and a final empty line dropped, so "d1\r\nd2\n" gives
  // two documents. A second separator ends the documents, empty lines between them are kept, and
  // return_documents is true in every case.
  test::expect_requests(server, *provider, kRerank, kRanking, {
      {"a rerank model ranks the lines after the separator", ask("jina-reranker-v2", "q\n---\nd1\r\nd2\n"),
       R"({"model":"jina-reranker-v2","query":"q","documents":["d1","d2"],"return_documents":true})"},
      {"colbert: lines up to the second separator, empty lines kept", ask("jina-colbert-v2", "q\n---\nd1\n\nd2\n---\nlater"),
       R"({"model":"jina-colbert-v2","query":"q","documents":["d1","","d2"],"return_documents":true})"},
      {"nothing after the separator: no documents", ask("jina-reranker-v2", "q\n---\n"),
       R"({"model":"jina-reranker-v2","query":"q","documents":[],"return_documents":true})"},
  });

  // The reader: a GET of the input, which stays one path segment.
  struct Read {
    const char* name;
    CompletionRequest request;
    std::string path;
  };
  // The slashes, colon, question mark, hash and space are all percent-encoded, so "../x?k=1#f /y"
  // cannot climb out of /reader or start a query or fragment.
  std::vector<Read> reads = {
      {"the reader", ask("jina-reader", "https://example.com/a"), "/reader/https%3A%2F%2Fexample.com%2Fa"},
      {"the caller's text stays one path segment", ask("reader-lm", "../x?k=1#f /y"), "/reader/..%2Fx%3Fk%3D1%23f%20%2Fy"},
  };
  for (Read& c : reads) {
    SCOPED_TRACE(c.name);
    // The reply is registered under the exact encoded path the case expects.
    server.reply("GET", c.path, FakeServer::Reply::text(200, "page"));
    // Counting before and after shows the read makes exactly one request.
    const std::size_t before = server.requests().size();
    auto r = complete(*provider, std::move(c.request));
    ASSERT_TRUE(r) << r.error().to_string();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const FakeServer::Request& request = requests.back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, c.path);
    // The reader call is a bare GET with no query and no body, yet it still carries the key and
    // the JSON content type while the extra header stays out, the same rule as the POST services.
    EXPECT_EQ(request.query, "");
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.header("Authorization"), "Bearer jina-key");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.has_header("X-Extra"));
  }

  // Without a key the request still goes out, only without an Authorization header; model "m"
  // takes the embeddings route.
  auto keyless = make(server, std::nullopt);
  ASSERT_TRUE(complete(*keyless, ask("m", "x")));
  EXPECT_FALSE(server.requests().back().has_header("Authorization"));
}

TEST(JinaProvider, AnswerTexts) {
  FakeServer server;
  auto provider = make(server);
  // Each expected answer is a single text block.
  auto answer = [](std::string text) { return std::vector<ContentBlock>{ContentBlock::text(std::move(text))}; };
  // The embedding reply's total_tokens is not carried into the answer: every case here expects an
  // empty Usage.
  const Usage none{};
  // The preview prints at most the first ten values of the first embedding, six decimals each,
  // then the full count: twelve values show 1 through 10 and "(12 dimensions)", 0.0000004 rounds
  // to 0.000000 and -0.1234567 to -0.123457. An empty data list gives a fixed message, while an
  // empty vector still gets the "[]..." form.
  test::expect_replies(server, *provider, kEmbeddings, {
      {"three values", kEmbedding, answer("[0.100000, -0.250000, 3.000000]... (3 dimensions)"), StopReason::EndTurn, none,
       std::nullopt, "e"},
      {"ten values shown of twelve, the first embedding only",
       R"({"data":[{"embedding":[1,2,3,4,5,6,7,8,9,10,11,12]},{"embedding":[9]}]})",
       answer("[1.000000, 2.000000, 3.000000, 4.000000, 5.000000, 6.000000, 7.000000, 8.000000, 9.000000, 10.000000]"
              "... (12 dimensions)"),
       StopReason::EndTurn, none, std::nullopt, "e"},
      {"rounded to six places", R"({"data":[{"embedding":[0.0000004,-0.1234567]}]})",
       answer("[0.000000, -0.123457]... (2 dimensions)"), StopReason::EndTurn, none, std::nullopt, "e"},
      {"no embedding", R"({"data":[]})", answer("No embedding generated"), StopReason::EndTurn, none, std::nullopt, "e"},
      {"an empty embedding", R"({"data":[{"embedding":[]}]})", answer("[]... (0 dimensions)"), StopReason::EndTurn, none,
       std::nullopt, "e"},
  });
  // One line per result in the reply's order, as index, document text and score with four
  // decimals; a null or empty document leaves the text empty, hence the two spaces, and 0.99999
  // prints as 1.0000. An empty result list gives an empty answer text.
  test::expect_replies(server, *provider, kRerank, {
      {"ranking lines in the reply's order",
       R"({"results":[{"index":2,"relevance_score":0.87314,"document":{"text":"some text"}},)"
       R"({"index":0,"relevance_score":0.1,"document":null},{"index":1,"relevance_score":0.99999,"document":{}}]})",
       answer("2: some text (score: 0.8731)\n0:  (score: 0.1000)\n1:  (score: 1.0000)"), StopReason::EndTurn, none,
       std::nullopt, "rerank"},
      {"no results", R"({"results":[]})", answer(""), StopReason::EndTurn, none, std::nullopt, "rerank"},
  });

  // The reader's reply as it came; every answer has a fresh id.
  server.reply("GET", "/reader/q", FakeServer::Reply::text(200, "# Title\n\nbody \xC3\xA9"));
  // The reader's body becomes the answer text byte for byte, the non-ASCII bytes included.
  auto read = complete(*provider, ask("jina-reader", "q"));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->content, answer("# Title\n\nbody \xC3\xA9"));
  EXPECT_EQ(read->model, "jina-reader");
  // Ids are generated per answer and are 36 characters long.
  EXPECT_EQ(read->id.size(), 36u);
  EXPECT_EQ(read->stop_reason, StopReason::EndTurn);
  EXPECT_EQ(read->usage, Usage{});
}

TEST(JinaProvider, Errors) {
  FakeServer server;
  auto provider = make(server);
  // Every refusal is a Server error.
  test::expect_errors(server, *provider, kEmbeddings, {
      {401, R"({"detail":"bad key"})", R"(Server error (401): Jina AI API error 401 Unauthorized: {"detail":"bad key"})"},
  });
  // Rerank refusals use the same wording as embedding ones, with status, reason phrase and raw
  // body.
  test::expect_errors(server, *provider, kRerank, {
      {429, "slow", "Server error (429): Jina AI API error 429 Too Many Requests: slow"},
  });

  struct Case {
    const char* name;
    CompletionRequest request;
    FakeServer::Reply reply;
    Error::Kind kind;
    std::string text;  // the whole display text, or a part of it for reader errors
    // Zero for the error kinds that carry no HTTP status.
    std::uint16_t status = 0;
  };
  // The last user message decides alone: when it holds only an image, the earlier text "a" is not
  // used and the error is the same as with no user message at all. A negative index, or one
  // written as 1.0, fails decoding.
  std::vector<Case> cases = {
      {"no user message", CompletionRequest("e", {Message::assistant("a")}), FakeServer::Reply::json(200, kEmbedding),
       Error::InvalidRequest, "Invalid request: No user message found"},
      {"the last user message holds no text",
       CompletionRequest("e", {Message::user("a"), Message::user_with_content({ContentBlock::image("image/png", "AA")})}),
       FakeServer::Reply::json(200, kEmbedding), Error::InvalidRequest, "Invalid request: No user message found"},
      {"the reader refuses", ask("jina-reader", "q"), FakeServer::Reply::text(404, "nope"), Error::Server,
       "Server error (404): Jina Reader API error 404 Not Found: nope", 404},
      {"an undecodable embedding reply", ask("e", "x"), FakeServer::Reply::json(200, R"({"data":[{"embedding":"AAAA"}]})"),
       Error::Json, "JSON error: Failed to parse response: invalid type"},
      {"a result without its score", ask("rerank", "q\n---\nd"), FakeServer::Reply::json(200, R"({"results":[{"index":0}]})"),
       Error::Json, "missing field `relevance_score`"},
      {"a negative index", ask("rerank", "q\n---\nd"),
       FakeServer::Reply::json(200, R"({"results":[{"index":-1,"relevance_score":1}]})"), Error::Json, "index"},
      {"an index given as a float", ask("rerank", "q\n---\nd"),
       FakeServer::Reply::json(200, R"({"results":[{"index":1.0,"relevance_score":1}]})"), Error::Json, "index"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = server.requests().size();
    // The same reply is put on all three routes, so whichever service the case's model picks finds
    // it.
    server.reply("POST", "/v1/embeddings", c.reply);
    server.reply("POST", "/v1/rerank", c.reply);
    server.reply("GET", "/reader/q", c.reply);
    auto r = complete(*provider, c.request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_NE(r.error().to_string().find(c.text), std::string::npos) << r.error().to_string();
    // Only the reader refusal carries a status; decoding and request errors report 0.
    EXPECT_EQ(r.error().status(), c.status);
    // The stream fails as the completion does, before any item.
    auto stream = io::block_on(provider->complete_stream(c.request));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), r.error());
    if (c.kind == Error::InvalidRequest) {
      // Requests without a usable user message are refused before anything is sent.
      EXPECT_EQ(server.requests().size(), before);  // nothing was sent
    }
  }

  // Nothing answers: a network failure. A base URL that cannot be a URL fails the same way every
  // time: a configuration error, not a network one.
  ProviderConfig config;
  config.base_url = "http://127.0.0.1:1/v1";
  // Creation succeeds; the failure only shows when a request is sent, as a network error.
  auto unreachable = JinaProvider::create(config);
  ASSERT_TRUE(unreachable);
  auto r = complete(**unreachable, ask("e", "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Network);
  // A base URL with spaces is also accepted at creation and rejected only when a request builds
  // its endpoint, with a message naming an invalid endpoint.
  config.base_url = "ht tp://bad host/v1";
  auto malformed = JinaProvider::create(config);
  ASSERT_TRUE(malformed);
  r = complete(**malformed, ask("e", "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Configuration);
  EXPECT_NE(r.error().message().find("invalid endpoint"), std::string::npos);
}

TEST(JinaProvider, ReplaysTheAnswerAsAStream) {
  FakeServer server;
  server.reply("POST", "/v1/embeddings", FakeServer::Reply::json(200, kEmbedding));
  auto provider = make(server);
  // The replayed stream is one block start, one delta holding the whole answer text and a stop
  // with EndTurn, with no message start item.
  auto items = test::stream_items(*provider, ask("e", "x"));
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(*items, (std::vector<std::string>{"ContentBlockStart 0",
                                              "ContentBlockDelta 0 text:[0.100000, -0.250000, 3.000000]... (3 dimensions)",
                                              "MessageStop stop:EndTurn"}));
}

// Registered in the chat map only: the embedding map holds the OpenAI and Cohere adapters.
TEST(JinaRegistration, WithKeyAndFromTheEnvironment) {
  // The helper gets the registration name, the key variable and both builder methods.
  test::expect_registration<JinaProvider>(
      {"jina", "JINA_API_KEY", &ClientBuilder::with_jina, &ClientBuilder::with_jina_from_env});
}

}  // namespace
}  // namespace ombrix
