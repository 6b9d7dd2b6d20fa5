// A provider written against the contract, making real HTTP calls to the loopback fake, is
// registered on a builder and reached through the client's routing and the retrying wrapper.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>

#include "client/builder.hpp"
#include "io/http.hpp"
#include "io/runtime.hpp"
#include "support/fake_server.hpp"
#include "util/log.hpp"

namespace ombrix {
namespace {

using test::FakeServer;

// Maps a failed reply the way an adapter would.
Error error_from_reply(int status, const io::Headers& headers, const std::string& body) {
  // Only 429 and 401 get their own kinds. The Retry-After value is read as whole seconds. A value
  // with no leading digits leaves retry_after empty, and the retry wrapper then falls back to its
  // computed backoff. A parsed "0" gives a zero-second hint, which the first test relies on for
  // its 0 ms delay.
  if (status == 429) {
    std::optional<Duration> retry_after;
    if (auto value = io::find_header(headers, "retry-after")) {
      std::uint64_t secs = 0;
      if (std::from_chars(value->data(), value->data() + value->size(), secs).ec == std::errc{})
        retry_after = Duration::from_secs(secs);
    }
    return Error::rate_limited(body, retry_after);
  }
  // In the retry tables, authentication failures are never retried. A 401 therefore ends the call
  // at once, while 429 is retried.
  if (status == 401) return Error::authentication(body);
  // Every other status becomes a server error carrying its code, including 4xx codes other than
  // 401 and 429. The retry tables retry 500 and 503 but not 499 or 404, so only the 5xx answers
  // here lead to another attempt.
  return Error::server(static_cast<std::uint16_t>(status), body);
}

// Transport failures come in two kinds. A timeout maps to Error::timeout; anything else, such as a
// refused connection, becomes a network error with the transport's message. The retry tables retry
// both kinds.
Error from_http(const io::HttpError& e) {
  return e.kind == io::HttpError::Kind::Timeout ? Error::timeout() : Error::network(e.message);
}

// Adapts an HTTP response body into the ChunkStream contract. Each body piece is wrapped as one
// text delta.
class BodyStream final : public ChunkStream {
 public:
  explicit BodyStream(io::HttpBody body) : body_(std::move(body)) {}
  asio::awaitable<std::optional<Result<StreamChunk>>> next() override {
    // The read yields an expected holding an optional string. The error, empty and value cases map
    // to an error item, end of stream and a chunk, in that order.
    auto piece = co_await body_.next();
    if (!piece) co_return Result<StreamChunk>(std::unexpected(from_http(piece.error())));
    // An empty optional means the body has no more data. Returning nullopt ends the caller's
    // next() loop.
    if (!*piece) co_return std::nullopt;
    co_return Result<StreamChunk>(StreamChunk::text_delta(std::move(**piece)));
  }

 private:
  io::HttpBody body_;
};

// Talks to the fake server through a real HttpClient. complete() posts JSON to /v1/complete.
// complete_stream() issues a GET to /v1/stream with the model in the query. Both map failures
// through the two helpers above, leaving retry decisions to the wrapper the builder adds.
class LoopbackProvider final : public Provider {
 public:
  LoopbackProvider(std::shared_ptr<io::HttpClient> http, std::string base) : http_(std::move(http)), base_(std::move(base)) {}

  std::string_view name() const override { return "loopback"; }

  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override {
    // The model here has already had its "loopback/" part stripped by the client's routing. Only
    // the first message's text is sent, and an empty message list makes at() throw instead of
    // returning an error.
    nlohmann::json body = {{"model", request.model}, {"prompt", request.messages.at(0).text_content()}};
    auto reply = co_await http_->post_json(base_ + "/v1/complete", body.dump());
    if (!reply) co_return std::unexpected(from_http(reply.error()));
    // Any non-200 status is turned into an error value. The retrying wrapper, not this provider,
    // decides whether to try again.
    if (reply->status != 200) co_return std::unexpected(error_from_reply(reply->status, reply->headers, reply->body));
    // A malformed body or a missing key throws from nlohmann::json. It is not converted into an
    // Error.
    auto json = nlohmann::json::parse(reply->body);
    CompletionResponse response;
    response.id = json.at("id");
    response.model = json.at("model");
    response.content.push_back(ContentBlock::text(json.at("text")));
    co_return response;
  }

  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override {
    auto reply = co_await http_->send_streaming({"GET", base_ + "/v1/stream?model=" + request.model, {}, {}});
    if (!reply) co_return std::unexpected(from_http(reply.error()));
    if (reply->status != 200) {
      // The error body is read in full only to build the message. If the read itself fails, the
      // message is empty.
      auto text = co_await reply->body.read_all();
      co_return std::unexpected(error_from_reply(reply->status, reply->headers, text.value_or("")));
    }
    // On success the body is handed over unread, so chunks are pulled only as the caller calls
    // next().
    co_return StreamPtr(std::make_unique<BodyStream>(std::move(reply->body)));
  }

  bool supports_tools() const override { return false; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }

 private:
  std::shared_ptr<io::HttpClient> http_;
  std::string base_;
};

// The receiver is declared after events and mutex. Members are destroyed in reverse order, so it
// stops receiving before the vector it writes to is destroyed. The mutex guards events because
// tests read them while the receiver may still be called.
struct EndToEnd : ::testing::Test {
  FakeServer server;
  std::mutex mutex;
  std::vector<io::LogEvent> events;
  io::ScopedLogReceiver receiver{[this](const io::LogEvent& e) {
    std::lock_guard lock(mutex);
    if (e.target == "ombrix::client") events.push_back(e);
  }};

  // Builds a fresh HttpClient and LoopbackProvider per client, pointed at this fixture's server.
  // The retry fields are, in order: initial delay, maximum delay, multiplier, retry count and
  // jitter flag. Three retries allow four requests in all.
  OmbrixClient client() {
    auto http = io::HttpClient::create();
    EXPECT_TRUE(http);
    auto provider = std::make_shared<LoopbackProvider>(*http, server.base_url());
    // Tiny real delays: 1 ms, then 2 ms.
    RetryConfig retry{Duration::from_millis(1), Duration::from_millis(2), 2.0, 3, false};
    // build() is an awaitable, so block_on drives it to completion on the test thread.
    auto built = io::block_on(ClientBuilder().with_provider("loopback", provider).with_retry(retry).build());
    EXPECT_TRUE(built) << built.error().to_string();
    return std::move(*built);
  }
};

// The test passes the header name in mixed case, while error_from_reply looks up "retry-after".
// The expected 0 ms delay in the first test shows the lookup still finds it.
FakeServer::Reply with_header(FakeServer::Reply reply, std::string name, std::string value) {
  reply.headers.emplace_back(std::move(name), std::move(value));
  return reply;
}

// The fake answers 500, then 429 with Retry-After 0, then success. The first retry waits the 1 ms
// initial delay. The second waits 0 ms, because the hint replaces the 2 ms backoff. The third
// attempt is logged as succeeding on attempt 3.
TEST_F(EndToEnd, ServerErrorAndRateLimitAreRetriedThroughTheClient) {
  // The counter is shared and atomic because the handler is copied into the server and may run on
  // its thread.
  auto count = std::make_shared<std::atomic<int>>(0);
  server.on("POST", "/v1/complete", [count](const FakeServer::Request& r) {
    int n = ++*count;
    if (n == 1) return FakeServer::Reply::json(500, R"({"error":"boom"})");
    if (n == 2) return with_header(FakeServer::Reply::json(429, "slow down"), "Retry-After", "0");
    auto sent = nlohmann::json::parse(r.body);
    nlohmann::json answer = {{"id", "r-3"}, {"model", sent.at("model")}, {"text", "echo " + sent.at("prompt").get<std::string>()}};
    return FakeServer::Reply::json(200, answer.dump());
  });

  OmbrixClient c = client();
  auto reply = io::block_on(c.complete(CompletionRequest("loopback/tiny-model", {Message::user("hi")})));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->id, "r-3");
  // The reply's model is the fake's echo of what was sent. It shows that the client stripped
  // "loopback/" before the provider saw the request.
  EXPECT_EQ(reply->model, "tiny-model");
  EXPECT_EQ(reply->text_content(), "echo hi");

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  // Each retry resends the same stripped request, so all three bodies carry the same model.
  for (const auto& r : sent) EXPECT_EQ(nlohmann::json::parse(r.body).at("model"), "tiny-model");

  std::lock_guard lock(mutex);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(*events[0].field("error"), io::LogValue(std::string(R"(Server error (500): {"error":"boom"})")));
  EXPECT_EQ(*events[0].field("delay_ms"), io::LogValue(std::int64_t{1}));
  EXPECT_EQ(*events[1].field("error"), io::LogValue(std::string("Rate limit exceeded: slow down. Retry after: Some(0ns)")));
  EXPECT_EQ(*events[1].field("delay_ms"), io::LogValue(std::int64_t{0}));
  EXPECT_EQ(events[2].message, "Operation succeeded after retry");
  EXPECT_EQ(*events[2].field("provider"), io::LogValue(std::string("loopback")));
  EXPECT_EQ(*events[2].field("attempt"), io::LogValue(std::int64_t{3}));
}

// A persistent 503 is retried until the three retries are used up, giving four requests, and the
// last error comes back unchanged. A 401 is not retried, adding only one request. The server's
// request count is cumulative across both calls.
TEST_F(EndToEnd, PersistentFailureAndRefusalComeBackUnchanged) {
  server.reply("POST", "/v1/complete", FakeServer::Reply::json(503, "overloaded"));
  OmbrixClient c = client();
  auto reply = io::block_on(c.complete(CompletionRequest("loopback/m", {Message::user("hi")})));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().to_string(), "Server error (503): overloaded");
  EXPECT_EQ(server.requests().size(), 4u);  // one attempt and three retries

  server.reply("POST", "/v1/complete", FakeServer::Reply::json(401, "bad key"));
  reply = io::block_on(c.complete(CompletionRequest("loopback/m", {Message::user("hi")})));
  EXPECT_EQ(reply.error().to_string(), "Authentication error: bad key");
  EXPECT_EQ(server.requests().size(), 5u);
}

// Only opening the stream goes through the retry: the 502 answer is retried once. The streamed
// reply's pieces then arrive as separate text deltas, which concatenate to "abc".
TEST_F(EndToEnd, StreamOpeningIsRetriedThenTheBodyIsRead) {
  server.replies("GET", "/v1/stream",
                 {FakeServer::Reply::json(502, "bad gateway"), FakeServer::Reply::streamed({"a", "b", "c"})});
  OmbrixClient c = client();
  auto stream = io::block_on(c.complete_stream(CompletionRequest("loopback/m1", {Message::user("hi")})));
  ASSERT_TRUE(stream) << stream.error().to_string();
  std::string text;
  // next() returns nullopt once the body ends, which ends the loop.
  while (auto item = io::block_on((*stream)->next())) {
    ASSERT_TRUE(*item) << (*item).error().to_string();
    text += std::get<ContentDelta::Text>((*item)->delta->value).text;
  }
  EXPECT_EQ(text, "abc");
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The second request's query shows the stripped model name, just as in the POST case.
  EXPECT_EQ(sent[1].query, "model=m1");
}

// Skips the fixture's client() to use a dead URL with zero-delay retries. The fixture's log
// receiver still collects the retry events.
TEST_F(EndToEnd, UnreachableServiceIsANetworkErrorRetriedToTheEnd) {
  auto http = io::HttpClient::create();
  ASSERT_TRUE(http);
  // A port that was open a moment ago and is closed now.
  std::string dead;
  {
    // The server is destroyed at the end of this scope, so its URL points at a port with no
    // listener.
    FakeServer gone;
    dead = gone.base_url();
  }
  // Zero initial and maximum delays make both retries immediate. The network error is retried
  // twice before the exhausted event is logged last.
  RetryConfig retry{Duration::from_millis(0), Duration::from_millis(0), 2.0, 2, false};
  auto built = io::block_on(ClientBuilder()
                                .with_provider("loopback", std::make_shared<LoopbackProvider>(*http, dead))
                                .with_retry(retry)
                                .build());
  ASSERT_TRUE(built);
  auto reply = io::block_on(built->complete(CompletionRequest("loopback/m", {Message::user("hi")})));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), Error::Network);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().message, "All retry attempts exhausted");
}

}  // namespace
}  // namespace ombrix
