// Realtime sessions: the client events as written, the connection URL, and whole sessions against
// a loopback WebSocket server over TLS (in this file, on Boost.Beast) trusted through
// NODE_EXTRA_CA_CERTS.
#include "adapters/realtime/openai_realtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <thread>

#include "io/runtime.hpp"
#include "support/fake_server.hpp"
#include "util/env.hpp"

using namespace ombrix;
using namespace ombrix::openai_realtime;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// The key is a fixed string so the tests can check that it never shows up in a session URL or an
// error message.
constexpr const char* kKey = "sk-realtime-secret";

// What the server saw of one connection.
struct Seen {
  // Path and query of the upgrade request, which is where the client puts the model.
  std::string target;
  std::string authorization;
  std::vector<std::string> messages;
  int close_code = -1;  // of the client's close message; -1 when the server closed
  std::string failure;
};

// Accepts one WebSocket connection. After `close_after` messages it closes the connection itself;
// with 0 it reads until the client closes.
class WssServer {
 public:
  // Binding to port 0 on the loopback address lets the system pick a free port, which url() then
  // reports. The serve coroutine and the completion handler both run on context_, which runs on
  // thread_.
  WssServer(const test::TestCertificate& certificate, std::size_t close_after)
      : close_after_(close_after), acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    tls_.use_certificate_chain_file(certificate.cert_file);
    tls_.use_private_key_file(certificate.key_file, ssl::context::pem);
    // This runs whether serve ended normally or threw. It sets done_ under the mutex and notifies,
    // so wait() returns as soon as the connection is over.
    asio::co_spawn(context_, serve(), [this](std::exception_ptr e) {
      std::lock_guard lock(mutex_);
      if (e) seen_.failure = "the server failed";
      done_ = true;
      changed_.notify_all();
    });
    thread_ = std::thread([this] { context_.run(); });
  }
  // Stopping the context first ends run() even when serve is still blocked in accept or read, so
  // the join cannot hang.
  ~WssServer() {
    context_.stop();
    thread_.join();
  }

  std::string url() const { return "wss://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  // Waits at most 10 seconds. On a timeout it returns whatever was recorded so far, so a test
  // fails on missing data instead of hanging.
  Seen wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; });
    return seen_;
  }

 private:
  asio::awaitable<void> serve() {
    // The server does the TLS handshake and reads the HTTP upgrade request itself, rather than
    // letting async_accept read it. That way it can record the target and the Authorization header
    // before completing the WebSocket handshake with that same request.
    websocket::stream<ssl::stream<tcp::socket>> ws(co_await acceptor_.async_accept(asio::use_awaitable), tls_);
    co_await ws.next_layer().async_handshake(ssl::stream_base::server, asio::use_awaitable);
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    co_await beast::http::async_read(ws.next_layer(), buffer, request, asio::use_awaitable);
    {
      std::lock_guard lock(mutex_);
      seen_.target = std::string(request.target());
      seen_.authorization = std::string(request[beast::http::field::authorization]);
    }
    co_await ws.async_accept(request, asio::use_awaitable);
    // Counting starts at 1, so with close_after_ equal to 0 the break is never reached and only
    // the client's close ends the loop. With 3, the loop breaks right after the third message.
    for (std::size_t count = 1;; ++count) {
      beast::flat_buffer message;
      boost::system::error_code ec;
      co_await ws.async_read(message, asio::redirect_error(asio::use_awaitable, ec));
      std::lock_guard lock(mutex_);
      // A close frame from the client shows up as websocket::error::closed, and its code is kept.
      // Any other read error leaves close_code at -1.
      if (ec) {
        if (ec == websocket::error::closed) seen_.close_code = ws.reason().code;
        co_return;
      }
      seen_.messages.push_back(beast::buffers_to_string(message.data()));
      if (count == close_after_) break;
    }
    // This server-side close is what the client's forwarding task sees while it waits for more
    // events.
    co_await ws.async_close(websocket::close_code::going_away, asio::use_awaitable);
  }

  std::size_t close_after_;
  // context_ has to be declared before acceptor_, because the constructor's initializer list
  // builds acceptor_ from context_.
  asio::io_context context_;
  ssl::context tls_{ssl::context::tls_server};
  tcp::acceptor acceptor_;
  std::thread thread_;
  // mutex_ guards seen_ and done_, which the server thread writes and the test thread reads
  // through wait().
  std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
  bool done_ = false;
};

// Baseline session settings that the tests copy and then compare against get_config().
SessionConfig config() {
  SessionConfig c;
  c.modalities = {"text"};
  c.voice = "alloy";
  c.input_audio_format = "pcm16";
  c.output_audio_format = "pcm16";
  return c;
}

// SetUp makes the client trust the certificate that the loopback servers present. TearDown removes
// the base URL override, so a later test does not connect to a server that is already gone.
class RealtimeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { io::env_set("NODE_EXTRA_CA_CERTS", certificate_.cert_file); }
  void TearDown() override { io::env_unset("OMBRIX_OPENAI_REALTIME_BASE_URL"); }
  void point_at(const std::string& url) { io::env_set("OMBRIX_OPENAI_REALTIME_BASE_URL", url); }

  // dir_ is declared before certificate_, so the directory already exists when the certificate
  // files are written into it.
  test::TempDir dir_;
  test::TestCertificate certificate_ = test::make_test_certificate(dir_.path());
};

}  // namespace

// The quote and the newline must come out escaped inside the JSON string. Empty text still
// produces a full content entry with an empty text field.
TEST(RealtimeEvents, AreWrittenAsTheServiceClientEvents) {
  const std::pair<ClientEvent, std::string> cases[] = {
      {{ClientEvent::Text{"say \"hi\"\n"}},
       R"({"type":"conversation.item.create","item":{"type":"message","role":"user","content":[{"type":"input_text","text":"say \"hi\"\n"}]}})"},
      {{ClientEvent::Text{""}},
       R"({"type":"conversation.item.create","item":{"type":"message","role":"user","content":[{"type":"input_text","text":""}]}})"},
      {{ClientEvent::Audio{"AAEC"}}, R"({"type":"input_audio_buffer.append","audio":"AAEC"})"},
      {{ClientEvent::Commit{}}, R"({"type":"input_audio_buffer.commit"})"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(event_message(event), text);
}

// The space, slash, question mark, ampersand and equals sign in the model name are all
// percent-encoded, so the model cannot add query parameters such as a key. The key itself is never
// placed in the URL.
TEST(RealtimeProvider, PutsTheModelPercentEncodedInTheUrlAndNeverTheKey) {
  io::env_set("OMBRIX_OPENAI_REALTIME_BASE_URL", "wss://gateway.example/");
  RealtimeProvider provider(kKey, "gpt 4o/realtime?x=1&api_key=y");
  EXPECT_EQ(provider.session_url(), "wss://gateway.example/v1/realtime?model=gpt%204o%2Frealtime%3Fx%3D1%26api_key%3Dy");
  // The override is removed first, so the second check sees the built-in host. An empty model
  // still yields a model= parameter with no value.
  io::env_unset("OMBRIX_OPENAI_REALTIME_BASE_URL");
  EXPECT_EQ(RealtimeProvider(kKey, "").session_url(), "wss://api.openai.com/v1/realtime?model=");
}

// Once the receiver is gone, each kind of send fails as an InvalidRequest whose message names the
// action. update_config and get_config keep working regardless.
TEST(RealtimeSession, SendsFailOnceTheQueueIsClosedAndTheConfigurationStays) {
  auto [sender, receiver] = io::make_unbounded_channel<ClientEvent>();
  RealtimeSession session(config(), sender);
  ASSERT_TRUE(session.send_text("queued"));
  // Dropping the only receiver closes the channel, so the sends below find it closed.
  receiver.reset();
  const std::pair<Result<void>, std::string> cases[] = {
      {session.send_text("x"), "Invalid request: Failed to send message: channel closed"},
      {session.send_audio(std::vector<std::uint8_t>{1}), "Invalid request: Failed to send audio: channel closed"},
      {session.commit_audio(), "Invalid request: Failed to commit audio: channel closed"},
  };
  for (const auto& [result, text] : cases) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::InvalidRequest);
    EXPECT_EQ(result.error().to_string(), text);
  }
  SessionConfig changed = config();
  changed.temperature = 0.7f;
  session.update_config(changed);
  EXPECT_EQ(session.get_config(), changed);
}

// The server closes after exactly three messages. c.model is set to a different value to show that
// the URL takes the provider's model, while get_config returns c unchanged.
TEST_F(RealtimeSessionTest, PlaysASessionUntilTheServerCloses) {
  WssServer server(certificate_, 3);
  point_at(server.url());
  SessionConfig c = config();
  c.model = "not-the-provider-model";
  auto session = io::block_on(RealtimeProvider(kKey, "gpt-4o-realtime-preview").create_session(c));
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->send_text("hello"));
  ASSERT_TRUE(session->send_audio(std::vector<std::uint8_t>{0, 1, 2, 250, 251}));
  ASSERT_TRUE(session->commit_audio());

  Seen seen = server.wait();
  EXPECT_EQ(seen.failure, "");
  EXPECT_EQ(seen.target, "/v1/realtime?model=gpt-4o-realtime-preview");
  EXPECT_EQ(seen.authorization, std::string("Bearer ") + kKey);
  // The five audio bytes, including values above 127, reach the server as encoded text inside a
  // single append event.
  EXPECT_EQ(seen.messages, (std::vector<std::string>{
                               event_message({ClientEvent::Text{"hello"}}),
                               R"({"type":"input_audio_buffer.append","audio":"AAEC+vs="})",
                               R"({"type":"input_audio_buffer.commit"})",
                           }));

  // The forwarding task sees the close while it waits for events.
  Result<void> sent;
  // The channel closes only after the forwarding task notices the server's close, which happens at
  // some point after the third message. So this polls up to 500 times, 10 ms apart (about 5
  // seconds), and stops at the first failed send.
  for (int i = 0; i < 500 && (sent = session->send_text("late")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "Invalid request: Failed to send message: channel closed");
  EXPECT_EQ(session->get_config(), c);
}

// With close_after 0 the server reads until the client closes. Assigning an error to the expected
// destroys the session, and that must still flush both queued texts and then send a normal close,
// code 1000.
TEST_F(RealtimeSessionTest, DroppingTheSessionWritesWhatIsQueuedThenCloses) {
  WssServer server(certificate_, 0);
  point_at(server.url());
  auto session = io::block_on(RealtimeProvider(kKey, "m").create_session(config()));
  ASSERT_TRUE(session) << session.error().to_string();
  for (const char* text : {"one", "two"}) ASSERT_TRUE(session->send_text(text));
  session = std::unexpected(Error::other("dropped"));

  Seen seen = server.wait();
  EXPECT_EQ(seen.messages.size(), 2u);
  EXPECT_EQ(seen.close_code, 1000);
}

TEST_F(RealtimeSessionTest, ConnectionFailuresAreConfigurationErrorsWithoutTheKey) {
  // The probe acceptor is destroyed when this scope ends, so the port it was given is most likely
  // unbound and a connection to it is refused.
  unsigned short closed_port;
  {
    asio::io_context context;
    tcp::acceptor probe(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = probe.local_endpoint().port();
  }
  // Every case, whether it fails at the socket or on the URL's scheme, user information, port or
  // host label, must come back as a Configuration error with the same prefix.
  const std::pair<std::string, std::string> cases[] = {
      {"wss://127.0.0.1:" + std::to_string(closed_port),
       "failed to connect to 127.0.0.1:" + std::to_string(closed_port) + ": Connection refused"},
      {"http://127.0.0.1:1", "the URL must begin with wss://"},
      {"wss://me:pw@127.0.0.1:1", "the URL must not carry user information"},
      {"wss://127.0.0.1:99999", "invalid port in the URL"},
      {"wss://bad..host", "invalid host name 'bad..host': empty label"},
  };
  for (const auto& [url, reason] : cases) {
    point_at(url);
    auto session = io::block_on(RealtimeProvider(kKey, "m").create_session(config()));
    ASSERT_FALSE(session) << url;
    EXPECT_EQ(session.error().kind(), Error::Configuration);
    EXPECT_EQ(session.error().to_string(), "Provider configuration error: WebSocket connection failed: " + reason);
  }

  // A key that would split the request is refused before anything is sent, and not shown.
  WssServer server(certificate_, 0);
  point_at(server.url());
  auto session = io::block_on(RealtimeProvider("sk-a\r\nX-Injected: 1", "m").create_session(config()));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().to_string(),
            "Provider configuration error: WebSocket connection failed: invalid header 'Authorization'");
}

// The server presents a certificate from a different directory, which is not the one named in
// NODE_EXTRA_CA_CERTS, so certificate verification fails. The error message must not contain the
// key.
TEST_F(RealtimeSessionTest, RefusesAServerItDoesNotTrust) {
  test::TempDir other_dir;
  WssServer server(test::make_test_certificate(other_dir.path()), 0);
  point_at(server.url());
  auto session = io::block_on(RealtimeProvider(kKey, "m").create_session(config()));
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().message().starts_with("WebSocket connection failed: TLS handshake failed: certificate verify failed"))
      << session.error().message();
  EXPECT_EQ(session.error().message().find(kKey), std::string::npos);
}
