// A scripted HTTP/1.1 server on 127.0.0.1 (ephemeral port, own thread) for tests.
//
//   ombrix::test::FakeServer server;                                 // or FakeServer({.tls = true})
//   server.reply("POST", "/v1/chat", FakeServer::Reply::json(200, R"({"ok":true})"));
//   server.reply("GET", "/events", FakeServer::Reply::streamed({"data: a\n\n", "data: b\n\n"}, 5ms));
//   server.replies("POST", "/retry", {FakeServer::Reply::json(429, "{}"), FakeServer::Reply::json(200, "{}")});
//   server.on("POST", "/echo", [](const FakeServer::Request& r) { return FakeServer::Reply::text(200, r.body); });
//   ... point the code under test at server.base_url() + "/v1/chat" ...
//   auto sent = server.requests();                               // everything received, in order
//   EXPECT_EQ(sent.at(0).header("authorization"), "Bearer k");
//
// A reply is either a whole body (sent with Content-Length) or a list of pieces (sent chunked,
// each after its delay), optionally repeated, and ends normally, by closing the connection
// mid-body (a whole body then announces one byte more than it sends), or by hanging (never
// finishing). A whole body's Content-Length is computed unless the reply's headers give one,
// which is then sent as it is. `Reply::silent_reply()` never answers at all. Unknown routes get 404. Every request
// is recorded before its reply is made; `wait_for_requests(n)` waits for requests that arrive
// from other threads. Connections are kept alive, so `connections()` shows connection reuse.
//
// HTTPS: FakeServer({.tls = true}) makes a fresh self-signed certificate for 127.0.0.1 and
// localhost; `ca_file()` is its PEM file. io::HttpClient::create() trusts the file named by
// NODE_EXTRA_CA_CERTS, so set that (io::env_set) before creating the client under test.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::test {

class FakeServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Request {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after "?", still percent-encoded; empty when absent
    Headers headers;    // as received
    std::string body;
    // The value of the first header named `name` (case-insensitive), "" when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
  };

  struct Piece {
    std::string data;
    std::chrono::milliseconds delay{0};  // waited before sending this piece
  };

  enum class Ending {
    Complete,  // the body ends normally
    Close,     // the connection is closed after the pieces, without ending the body
    Hang,      // the connection stays open after the pieces, the body never ends
  };

  struct Reply {
    int status = 200;
    Headers headers;
    std::string body;           // used when `pieces` is empty
    std::vector<Piece> pieces;  // non-empty: chunked transfer encoding
    std::size_t repeat = 1;     // times the pieces are sent; 0 = until the client goes away
    Ending ending = Ending::Complete;
    bool silent = false;        // read the request, never answer

    static Reply json(int status, std::string body);
    static Reply text(int status, std::string body);
    // Server-sent events or other streamed pieces, `gap` apart, with the given content type.
    static Reply streamed(std::vector<std::string> pieces, std::chrono::milliseconds gap = {},
                          std::string content_type = "text/event-stream");
    static Reply silent_reply();
    // A redirect: `status` with "Location: <location>" and `body`.
    static Reply redirect(int status, std::string location, std::string body = {});
  };

  using Handler = std::function<Reply(const Request&)>;

  struct Options {
    bool tls = false;
    std::string host = "127.0.0.1";  // any loopback address (127.0.0.2 is another host)
  };

  FakeServer();
  explicit FakeServer(Options options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://<host>:<port>" or "https://<host>:<port>".
  std::string base_url() const;
  std::string url(std::string_view path) const { return base_url() + std::string(path); }
  unsigned short port() const;
  // PEM file of the self-signed certificate (TLS servers only).
  const std::string& ca_file() const;

  // Routes: method + path (without query). A later call for the same route replaces it.
  void reply(std::string method, std::string path, Reply reply);
  // Successive requests get successive replies; the last one repeats.
  void replies(std::string method, std::string path, std::vector<Reply> replies);
  void on(std::string method, std::string path, Handler handler);

  std::vector<Request> requests() const;
  // Blocks until at least `count` requests arrived (or `limit` passed); returns what arrived.
  std::vector<Request> wait_for_requests(std::size_t count,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Connections accepted so far.
  std::size_t connections() const;
  // Connections currently open.
  std::size_t open_connections() const;
  // Body bytes written so far, over all replies (how far a sender got).
  std::size_t body_bytes_sent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A fresh self-signed certificate for 127.0.0.1 and localhost, written as PEM files into `dir`
// (the one a TLS FakeServer serves); trust it through NODE_EXTRA_CA_CERTS.
struct TestCertificate {
  std::string cert_file;
  std::string key_file;
};
TestCertificate make_test_certificate(const std::string& dir);

// A throw-away directory removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace ombrix::test
