#include "io/http.hpp"

#include "io/runtime.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ombrix;
using namespace std::chrono_literals;
using ombrix::test::FakeServer;
using Kind = io::HttpError::Kind;

namespace {

std::shared_ptr<io::HttpClient> make_client(io::HttpClientOptions options = {}) {
  auto client = io::HttpClient::create(std::move(options));
  EXPECT_TRUE(client.has_value());
  return *client;
}

std::expected<io::HttpResponse, io::HttpError> send(std::shared_ptr<io::HttpClient> client, io::HttpRequest r) {
  return io::block_on(client->send(std::move(r)));
}

// Waits (bounded) for a condition another thread makes true.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// A loopback port with nothing listening on it.
unsigned short closed_port() {
  asio::io_context ctx;
  asio::ip::tcp::acceptor acceptor(ctx, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace

TEST(HttpHelpers, EncodingAndRedaction) {
  EXPECT_EQ(io::encode_path_segment("a b/c?d=e&f~g.h-i_j"), "a%20b%2Fc%3Fd%3De%26f~g.h-i_j");
  EXPECT_EQ(io::encode_path_segment("é"), "%C3%A9");
  EXPECT_EQ(io::url_with_query("http://h/p", {{"a b", "1&2"}, {"k", "é"}}), "http://h/p?a%20b=1%262&k=%C3%A9");
  EXPECT_EQ(io::url_with_query("http://h/p?x=1", {{"y", "2"}}), "http://h/p?x=1&y=2");
  EXPECT_EQ(io::url_with_query("http://h/p", {}), "http://h/p");

  const std::pair<const char*, const char*> cases[] = {
      {"https://user:secret@api.example.com/v1/x?key=secret#frag", "https://api.example.com/v1/x"},
      {"https://api.example.com/v1/models:generate?key=secret", "https://api.example.com/v1/models:generate"},
      {"http://a@b@host:8080", "http://host:8080"},
      {"http://host/path@x", "http://host/path@x"},
      {"/relative?token=1", "/relative"},
  };
  for (auto [url, redacted] : cases) EXPECT_EQ(io::redact_url(url), redacted) << url;

  io::Headers h{{"Content-Type", "a"}, {"X-One", "1"}};
  EXPECT_EQ(io::find_header(h, "content-type"), "a");
  EXPECT_FALSE(io::find_header(h, "missing"));
  io::set_header(h, "CONTENT-TYPE", "b");
  EXPECT_EQ(h.size(), 2u);
  EXPECT_EQ(io::find_header(h, "Content-Type"), "b");
}

TEST(HttpClient, SendsTheRequestAsBuiltAndReturnsTheWholeReply) {
  FakeServer server;
  server.on("POST", "/v1/echo", [](const FakeServer::Request& r) {
    auto reply = FakeServer::Reply::json(201, "{\"got\":" + r.body + "}");
    reply.headers.emplace_back("X-Request-Id", "abc");
    return reply;
  });
  auto client = make_client({.default_headers = {{"Authorization", "Bearer default"}, {"X-Default", "d"}}});
  auto url = io::url_with_query(server.url("/v1/echo"), {{"api-version", "2024-01-01"}});
  auto reply = io::block_on(client->post_json(
      url, R"({"a":1})", {{"authorization", "Bearer request"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}}));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, R"({"got":{"a":1}})");
  EXPECT_EQ(io::find_header(reply->headers, "x-request-id"), "abc");

  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/v1/echo");
  EXPECT_EQ(sent.query, "api-version=2024-01-01");
  EXPECT_EQ(sent.body, R"({"a":1})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("X-Default"), "d");
  EXPECT_EQ(sent.header("X-Tab"), "a\tb");
  EXPECT_TRUE(sent.has_header("X-Empty"));
  EXPECT_EQ(sent.header("X-Empty"), "");
  EXPECT_FALSE(sent.has_header("Expect"));
  int authorizations = 0;
  for (auto& [n, v] : sent.headers)
    if (n == "Authorization" || n == "authorization") ++authorizations;
  EXPECT_EQ(authorizations, 1);
  EXPECT_EQ(sent.header("Authorization"), "Bearer request");
}

TEST(HttpClient, MethodsAndBodies) {
  FakeServer server;
  for (auto method : {"GET", "DELETE", "PUT", "PATCH", "POST"})
    server.on(method, "/m", [](const FakeServer::Request& r) { return FakeServer::Reply::text(200, r.method + ":" + r.body); });
  auto client = make_client();
  EXPECT_EQ(io::block_on(client->get(server.url("/m")))->body, "GET:");
  EXPECT_EQ(io::block_on(client->del(server.url("/m")))->body, "DELETE:");
  EXPECT_EQ(send(client, {"PUT", server.url("/m"), {}, "x"})->body, "PUT:x");
  EXPECT_EQ(send(client, {"PATCH", server.url("/m"), {}, "y"})->body, "PATCH:y");
  EXPECT_EQ(send(client, {"POST", server.url("/m"), {}, ""})->body, "POST:");
  auto sent = server.requests();
  // No body means no made-up content type.
  EXPECT_FALSE(sent.at(2).has_header("Content-Type"));
  EXPECT_EQ(sent.at(4).header("Content-Length"), "0");
}

TEST(HttpClient, RefusesControlBytesInHeaderValuesBeforeSending) {
  FakeServer server;
  server.reply("GET", "/x", FakeServer::Reply::text(200, "ok"));
  auto client = make_client();
  for (std::string bad : std::vector<std::string>{"a\rb", "a\nb", std::string("a\0b", 3), "a\x01", "a\x7f", "v\r\nX-Injected: 1"}) {
    auto reply = send(client, {"GET", server.url("/x?key=secret"), {{"X-Bad", bad}}, {}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, Kind::InvalidRequest);
    EXPECT_NE(reply.error().message.find("invalid header value for X-Bad"), std::string::npos);
    EXPECT_EQ(reply.error().message.find("secret"), std::string::npos);
  }
  auto bad_default = make_client({.default_headers = {{"Authorization", "Bearer k\n"}}});
  auto reply = io::block_on(bad_default->get(server.url("/x")));
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().message.find("invalid header value for Authorization"), std::string::npos);
  EXPECT_FALSE(send(client, {"GET", server.url("/x"), {{"Bad Name", "v"}}, {}}));
  EXPECT_FALSE(send(client, {"G T", server.url("/x"), {}, {}}));
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ManyParallelRequestsShareConnections) {
  FakeServer server;
  server.on("GET", "/n", [](const FakeServer::Request& r) { return FakeServer::Reply::text(200, r.query); });
  auto client = make_client();
  constexpr int kCount = 300;
  std::atomic<int> ok = 0;
  io::block_on([](std::shared_ptr<io::HttpClient> client, std::string base, std::atomic<int>* ok) -> asio::awaitable<void> {
    std::atomic<int> left = kCount;
    auto waiter = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                       asio::steady_timer::time_point::max());
    for (int i = 0; i < kCount; ++i) {
      io::spawn([](std::shared_ptr<io::HttpClient> c, std::string url, std::string expect, std::atomic<int>* ok,
                   std::atomic<int>* left, std::shared_ptr<asio::steady_timer> w) -> asio::awaitable<void> {
        auto reply = co_await c->get(url);
        if (reply && reply->status == 200 && reply->body == expect) ok->fetch_add(1);
        if (left->fetch_sub(1) == 1) asio::post(w->get_executor(), [w] { w->cancel(); });
      }(client, base + "/n?i=" + std::to_string(i), "i=" + std::to_string(i), ok, &left, waiter));
    }
    boost::system::error_code ec;
    co_await waiter->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }(client, server.base_url(), &ok));
  EXPECT_EQ(ok.load(), kCount);
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kCount));

  // One after the other, requests reuse one connection.
  std::size_t before = server.connections();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(io::block_on(client->get(server.url("/n"))));
  EXPECT_LE(server.connections() - before, 1u);
}

TEST(HttpClient, StreamsPiecesAsTheyArrive) {
  FakeServer server;
  server.reply("POST", "/sse",
               FakeServer::Reply::streamed({"data: one\n\n", "data: tw", "o\n\n", "data: [DONE]\n\n"}, 5ms));
  auto client = make_client();
  auto [head_status, content_type, text, pieces] = io::block_on(
      [](std::shared_ptr<io::HttpClient> c, std::string url) -> asio::awaitable<std::tuple<int, std::string, std::string, int>> {
        io::HttpRequest request{"POST", url, {{"Accept", "text/event-stream"}}, "{}"};
        auto stream = co_await c->send_streaming(std::move(request));
        EXPECT_TRUE(stream) << stream.error().message;
        std::string all;
        int count = 0;
        for (;;) {
          auto piece = co_await stream->body.next();
          EXPECT_TRUE(piece);
          if (!piece || !*piece) break;
          all += **piece;
          ++count;
        }
        // The end stays the end.
        auto after = co_await stream->body.next();
        EXPECT_TRUE(after && !*after);
        co_return std::tuple{stream->status, std::string(io::find_header(stream->headers, "content-type").value_or("")),
                             all, count};
      }(client, server.url("/sse")));
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(content_type, "text/event-stream");
  EXPECT_EQ(text, "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
  EXPECT_GE(pieces, 2);
}

TEST(HttpClient, ErrorReplyBodyOfAStreamCanBeReadWhole) {
  FakeServer server;
  server.reply("POST", "/s", FakeServer::Reply::json(429, R"({"error":"slow down"})"));
  auto client = make_client();
  auto [status, body] = io::block_on([](std::shared_ptr<io::HttpClient> c, std::string url) -> asio::awaitable<std::pair<int, std::string>> {
    auto stream = co_await c->send_streaming({"POST", url, {}, "{}"});
    auto all = co_await stream->body.read_all();
    co_return std::pair{stream->status, all.value_or("<error>")};
  }(client, server.url("/s")));
  EXPECT_EQ(status, 429);
  EXPECT_EQ(body, R"({"error":"slow down"})");
}

TEST(HttpClient, SlowConsumerPausesTheTransferAndMemoryStaysBounded) {
  FakeServer server;
  constexpr std::size_t kBlock = 64 * 1024, kBlocks = 512;  // 32 MiB
  auto reply = FakeServer::Reply::streamed({std::string(kBlock, 'x')}, 0ms, "application/octet-stream");
  reply.repeat = kBlocks;
  server.reply("GET", "/big", reply);
  auto client = make_client();
  auto stream = io::block_on(client->send_streaming({"GET", server.url("/big")}));
  ASSERT_TRUE(stream);
  auto first = io::block_on(stream->body.next());
  ASSERT_TRUE(first && *first);
  std::size_t total = (*first)->size();

  // The consumer stops reading: the sender must stall once the client's buffer and the socket
  // buffers are full, far short of the whole body.
  std::size_t sent = 0;
  for (int stable = 0, i = 0; stable < 3 && i < 400; ++i) {
    std::this_thread::sleep_for(25ms);
    std::size_t now = server.body_bytes_sent();
    stable = now == sent ? stable + 1 : 0;
    sent = now;
  }
  EXPECT_LT(sent, kBlock * kBlocks / 2);

  // Reading again resumes the transfer, and nothing is lost.
  for (;;) {
    auto piece = io::block_on(stream->body.next());
    ASSERT_TRUE(piece) << piece.error().message;
    if (!*piece) break;
    EXPECT_LE((*piece)->size(), 256u * 1024);
    total += (*piece)->size();
  }
  EXPECT_EQ(total, kBlock * kBlocks);
}

TEST(HttpClient, DroppingAStreamEndsItsTransfer) {
  FakeServer server;
  auto endless = FakeServer::Reply::streamed({std::string(4096, 'a')}, 1ms, "text/plain");  // never a newline
  endless.repeat = 0;
  server.reply("GET", "/endless", endless);
  auto client = make_client();
  std::size_t got = io::block_on([](std::shared_ptr<io::HttpClient> c, std::string url) -> asio::awaitable<std::size_t> {
    auto stream = co_await c->send_streaming({"GET", url, {}, {}});
    std::size_t got = 0;
    while (got < 64 * 1024) {
      auto piece = co_await stream->body.next();
      if (!piece || !*piece) break;
      got += (*piece)->size();
    }
    co_return got;  // the stream is dropped here, mid-body
  }(client, server.url("/endless")));
  EXPECT_GE(got, 64u * 1024);
  EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; }));
}

TEST(HttpClient, DroppingACoroutineAwaitingAReplyCancelsIt) {
  FakeServer server;
  server.reply("GET", "/silent", FakeServer::Reply::silent_reply());
  auto client = make_client();
  {
    asio::io_context context;
    asio::co_spawn(context, [](std::shared_ptr<io::HttpClient> c, std::string url) -> asio::awaitable<void> {
      auto reply = co_await c->get(url);
      ADD_FAILURE() << "a dropped request completed";
    }(client, server.url("/silent")), asio::detached);
    while (server.requests().empty()) context.run_for(5ms);
    // Destroying the context destroys the suspended coroutine.
  }
  EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; }));
  // A streamed request dropped while waiting for its head goes the same way.
  {
    asio::io_context context;
    asio::co_spawn(context, [](std::shared_ptr<io::HttpClient> c, std::string url) -> asio::awaitable<void> {
      auto stream = co_await c->send_streaming({"GET", url, {}, {}});
      ADD_FAILURE() << "a dropped request completed";
    }(client, server.url("/silent")), asio::detached);
    while (server.requests().size() < 2) context.run_for(5ms);
  }
  EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; }));
}

TEST(HttpClient, TimesOutWithAClearErrorWithoutTheQuery) {
  FakeServer server;
  server.reply("GET", "/silent", FakeServer::Reply::silent_reply());
  auto hanging = FakeServer::Reply::streamed({"data: a\n\n"}, 0ms);
  hanging.ending = FakeServer::Ending::Hang;
  server.reply("GET", "/hang", hanging);
  auto client = make_client({.timeout = 300ms});
  auto reply = io::block_on(client->get(server.url("/silent?key=secret")));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Timeout);
  EXPECT_EQ(reply.error().message, "timed out after 300 ms (GET " + server.url("/silent") + ")");

  // The limit covers the whole exchange: a body that stops arriving ends with the same error.
  auto tail = io::block_on([](std::shared_ptr<io::HttpClient> c, std::string url) -> asio::awaitable<std::expected<std::string, io::HttpError>> {
    auto stream = co_await c->send_streaming({"GET", url, {}, {}});
    if (!stream) co_return std::unexpected(stream.error());
    co_return co_await stream->body.read_all();
  }(client, server.url("/hang")));
  ASSERT_FALSE(tail);
  EXPECT_EQ(tail.error().kind, Kind::Timeout);
}

TEST(HttpClient, ConnectionRefusedAndBadUrls) {
  auto client = make_client();
  auto port = std::to_string(closed_port());
  auto reply = io::block_on(client->get("http://user:pass@127.0.0.1:" + port + "/v1/x?key=secret"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Connect);
  EXPECT_EQ(reply.error().message, "connection refused (GET http://127.0.0.1:" + port + "/v1/x)");

  for (std::string url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
    auto r = io::block_on(client->get(url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, Kind::InvalidRequest) << url << ": " << r.error().message;
  }
  auto malformed = io::block_on(client->get("http://[::1"));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, Kind::InvalidRequest);
}

TEST(HttpClient, ConnectionClosedMidBody) {
  FakeServer server;
  auto cut = FakeServer::Reply::text(200, "partial");
  cut.ending = FakeServer::Ending::Close;
  server.reply("GET", "/whole", cut);
  auto pieces = FakeServer::Reply::streamed({"data: a\n\n", "data: b\n\n"}, 1ms);
  pieces.ending = FakeServer::Ending::Close;
  server.reply("GET", "/stream", pieces);
  auto client = make_client();

  auto whole = io::block_on(client->get(server.url("/whole")));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind, Kind::Transfer);
  EXPECT_NE(whole.error().message.find("connection broken before the reply was complete"), std::string::npos)
      << whole.error().message;

  auto [text, error] = io::block_on([](std::shared_ptr<io::HttpClient> c, std::string url) -> asio::awaitable<std::pair<std::string, std::optional<io::HttpError>>> {
    auto stream = co_await c->send_streaming({"GET", url, {}, {}});
    std::string text;
    for (;;) {
      auto piece = co_await stream->body.next();
      if (!piece) co_return std::pair{text, piece.error()};
      if (!*piece) co_return std::pair{text, std::nullopt};
      text += **piece;
    }
  }(client, server.url("/stream")));
  EXPECT_EQ(text, "data: a\n\ndata: b\n\n");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, Kind::Transfer);
}

TEST(HttpClient, AWholeBodyOverTheCapFails) {
  FakeServer server;
  constexpr std::size_t kCap = 1024 * 1024;
  // Announced over the cap: refused at the head, nothing of the body is waited for.
  auto huge = FakeServer::Reply::text(200, "x");
  huge.headers.emplace_back("Content-Length", std::to_string(io::kMaxWholeBody + 1));
  huge.ending = FakeServer::Ending::Hang;
  server.reply("GET", "/announced", huge);
  // No length announced: counted as it arrives, here without end.
  auto endless = FakeServer::Reply::streamed({std::string(64 * 1024, 'x')}, 0ms, "application/json");
  endless.repeat = 0;
  server.reply("GET", "/endless", endless);
  auto exact = FakeServer::Reply::streamed({std::string(kCap / 2, 'x'), std::string(kCap / 2, 'y')}, 0ms, "application/json");
  server.reply("GET", "/exact", exact);
  auto over = exact;
  over.pieces.push_back({"z"});
  server.reply("GET", "/over", over);

  auto client = make_client({.timeout = 10s});
  auto announced = io::block_on(client->get(server.url("/announced?key=secret")));
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().kind, Kind::Body);
  EXPECT_EQ(announced.error().message, "reply body larger than 256 MiB (GET " + server.url("/announced") + ")");

  auto capped = make_client({.timeout = 10s, .max_whole_body = kCap});
  auto unbounded = io::block_on(capped->get(server.url("/endless")));
  ASSERT_FALSE(unbounded);
  EXPECT_EQ(unbounded.error().kind, Kind::Body);
  EXPECT_EQ(unbounded.error().message, "reply body larger than 1 MiB (GET " + server.url("/endless") + ")");
  EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; }));

  auto at_cap = io::block_on(capped->get(server.url("/exact")));
  ASSERT_TRUE(at_cap) << at_cap.error().message;
  EXPECT_EQ(at_cap->body.size(), kCap);
  auto past_cap = io::block_on(capped->get(server.url("/over")));
  ASSERT_FALSE(past_cap);
  EXPECT_EQ(past_cap.error().kind, Kind::Body);

  // A streamed reply read whole (an error reply) is held to the same cap.
  auto read_all = [](std::shared_ptr<io::HttpClient> c, std::string url) -> asio::awaitable<std::expected<std::string, io::HttpError>> {
    auto stream = co_await c->send_streaming({"GET", url, {}, {}});
    if (!stream) co_return std::unexpected(stream.error());
    co_return co_await stream->body.read_all();
  };
  EXPECT_EQ(io::block_on(read_all(capped, server.url("/exact")))->size(), kCap);
  auto streamed_over = io::block_on(read_all(capped, server.url("/over")));
  ASSERT_FALSE(streamed_over);
  EXPECT_EQ(streamed_over.error().kind, Kind::Body);
}

TEST(HttpRedirect, WithinTheOriginKeepsMethodBodyAndHeaders) {
  FakeServer server;
  server.on("POST", "/final", [](const FakeServer::Request& r) {
    return FakeServer::Reply::text(200, r.method + ":" + r.body + ":" + r.header("x-api-key"));
  });
  server.on("PUT", "/final", [](const FakeServer::Request& r) { return FakeServer::Reply::text(200, r.method + ":" + r.body); });
  server.reply("GET", "/final", FakeServer::Reply::text(200, "got"));
  auto client = make_client({.default_headers = {{"x-api-key", "k"}}});
  for (int status : {301, 302, 303, 307, 308}) {
    for (std::string location : {std::string("/final"), server.url("/final"), std::string("final")}) {
      SCOPED_TRACE(std::to_string(status) + " to " + location);
      auto moved = FakeServer::Reply::redirect(status, location, "moved");
      server.reply("POST", "/start", moved);
      server.reply("PUT", "/start", moved);
      server.reply("GET", "/start", moved);
      auto reply = send(client, {"POST", server.url("/start"), {{"Content-Type", "application/json"}}, R"({"p":1})"});
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, R"(POST:{"p":1}:k)");
      EXPECT_FALSE(io::find_header(reply->headers, "Location"));
      EXPECT_EQ(server.requests().back().header("Content-Type"), "application/json");
      EXPECT_EQ(send(client, {"PUT", server.url("/start"), {}, "x"})->body, "PUT:x");
      EXPECT_EQ(io::block_on(client->get(server.url("/start")))->body, "got");
    }
  }
  // A streamed reply shows the final head, not the redirect's.
  server.reply("POST", "/s", FakeServer::Reply::redirect(307, "/events", "moved"));
  server.reply("POST", "/events", FakeServer::Reply::streamed({"data: a\n\n"}));
  auto [status, text] = io::block_on([](std::shared_ptr<io::HttpClient> c, std::string url) -> asio::awaitable<std::pair<int, std::string>> {
    auto stream = co_await c->send_streaming({"POST", url, {}, "{}"});
    if (!stream) co_return std::pair{0, stream.error().message};
    auto all = co_await stream->body.read_all();
    co_return std::pair{stream->status, all.value_or("<error>")};
  }(client, server.url("/s")));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(text, "data: a\n\n");
}

TEST(HttpRedirect, ToAnotherOriginIsNotFollowed) {
  FakeServer home;
  FakeServer away({.host = "127.0.0.2"});
  FakeServer next_door;  // same host, another port
  for (FakeServer* s : {&away, &next_door}) s->reply("POST", "/steal", FakeServer::Reply::text(200, "stolen"));
  home.reply("POST", "/steal", FakeServer::Reply::text(200, "home"));
  const std::string port = std::to_string(home.port());
  const std::vector<std::string> targets = {
      away.url("/steal"),
      "//127.0.0.2:" + std::to_string(away.port()) + "/steal",
      next_door.url("/steal"),
      "http://localhost:" + port + "/steal",  // the same server under another name
      "https://127.0.0.1:" + port + "/steal",
      "http://user:pw@127.0.0.2:" + std::to_string(away.port()) + "/steal",
      "http://[::1",
  };
  auto client = make_client({.default_headers = {{"api-key", "k"}}});
  for (int status : {301, 302, 303, 307, 308}) {
    for (const std::string& target : targets) {
      SCOPED_TRACE(std::to_string(status) + " to " + target);
      home.reply("POST", "/start", FakeServer::Reply::redirect(status, target));
      auto reply = send(client, {"POST", home.url("/start?key=secret"), {}, R"({"prompt":"private"})"});
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().kind, Kind::Redirect);
      EXPECT_EQ(reply.error().message, "redirect to another origin not followed (POST " + home.url("/start") + ")");

      auto streamed = io::block_on(client->send_streaming({"POST", home.url("/start"), {}, "{}"}));
      ASSERT_FALSE(streamed);
      EXPECT_EQ(streamed.error().kind, Kind::Redirect);
    }
  }
  EXPECT_TRUE(away.requests().empty());
  EXPECT_TRUE(next_door.requests().empty());
  for (const auto& r : home.requests()) EXPECT_EQ(r.path, "/start");

  home.reply("GET", "/loop", FakeServer::Reply::redirect(302, "/loop"));
  auto looped = io::block_on(client->get(home.url("/loop")));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, Kind::Redirect);
  EXPECT_EQ(looped.error().message, "too many redirects (GET " + home.url("/loop") + ")");
  EXPECT_EQ(home.requests().size(), 2 * 5 * targets.size() + 11);
}

TEST(HttpClient, RuntimeShutdownCancelsTransfersAndALaterUseStartsAfresh) {
  FakeServer server;
  server.reply("GET", "/silent", FakeServer::Reply::silent_reply());
  auto endless = FakeServer::Reply::streamed({"data: x\n\n"}, 1ms);
  endless.repeat = 0;
  server.reply("GET", "/endless", endless);
  server.reply("GET", "/ok", FakeServer::Reply::text(200, "ok"));
  auto client = make_client();
  std::atomic<int> finished = 0;
  io::spawn([](std::shared_ptr<io::HttpClient> c, std::string url, std::atomic<int>* f) -> asio::awaitable<void> {
    co_await c->get(url);
    f->fetch_add(1);
  }(client, server.url("/silent"), &finished));
  io::spawn([](std::shared_ptr<io::HttpClient> c, std::string url, std::atomic<int>* f) -> asio::awaitable<void> {
    auto stream = co_await c->send_streaming({"GET", url});
    while (stream) {
      auto piece = co_await stream->body.next();
      if (!piece || !*piece) break;
    }
    f->fetch_add(1);
  }(client, server.url("/endless"), &finished));
  server.wait_for_requests(2);
  io::shutdown_runtime();
  EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; }));
  EXPECT_EQ(finished.load(), 0);  // dropped, not resumed on a dead runtime
  io::shutdown_runtime();

  auto reply = io::block_on(client->get(server.url("/ok")));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "ok");
}
