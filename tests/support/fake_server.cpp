/*
 * Runs an in-process HTTP/1.1 server for tests, optionally over TLS with a self-signed certificate
 * generated per server. The constructor binds a free port, spawns accept_loop on an io_context and
 * runs it on one background thread. Each connection gets a coroutine that parses requests, records
 * them, looks up a handler by (method, path) and writes its Reply. A Reply can be a plain body,
 * delayed chunked pieces, or a deliberately unfinished ending. Routes, received requests and
 * counters are shared with the test thread under one mutex, with a condition variable for waiting;
 * the destructor stops the context and joins the thread.
 */
#include "support/fake_server.hpp"

#include "io/asio.hpp"

#include <boost/asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace ombrix::test {

namespace {

using asio::ip::tcp;
namespace ssl = asio::ssl;

// ASCII-only and locale-independent, which is enough for header names.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Also strips a trailing '\r', in case a line still carries one.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Unlisted codes get the text "Status", so the status line stays well-formed.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

struct Route {
  FakeServer::Handler handler;
};

}  // namespace

TestCertificate make_test_certificate(const std::string& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("fake server: cannot create a certificate");
  X509_set_version(cert, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Starts an hour in the past so a small clock difference does not make it not yet valid; it
  // lasts seven days.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here, so "hash" derives the key identifier from its
  // own key.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"},
                            std::pair{NID_subject_key_identifier, "hash"},
                            std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());

  // Fixed file names inside dir, so each server needs its own directory.
  TestCertificate out{dir + "/cert.pem", dir + "/key.pem"};
  FILE* f = std::fopen(out.cert_file.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(out.key_file.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// Matching is case-insensitive and takes the first match. An absent header and an empty one both
// give "", which has_header tells apart.
std::string FakeServer::Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return {};
}

bool FakeServer::Request::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

FakeServer::Reply FakeServer::Reply::json(int status, std::string body) {
  return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

FakeServer::Reply FakeServer::Reply::text(int status, std::string body) {
  return Reply{.status = status, .headers = {{"Content-Type", "text/plain"}}, .body = std::move(body)};
}

// The first piece goes out at once; each later piece waits `gap` before it is sent.
FakeServer::Reply FakeServer::Reply::streamed(std::vector<std::string> pieces, std::chrono::milliseconds gap,
                                            std::string content_type) {
  Reply r{.status = 200, .headers = {{"Content-Type", std::move(content_type)}}};
  for (std::size_t i = 0; i < pieces.size(); ++i)
    r.pieces.push_back({std::move(pieces[i]), i == 0 ? std::chrono::milliseconds(0) : gap});
  return r;
}

// A silent reply reads the request and sends nothing back.
FakeServer::Reply FakeServer::Reply::silent_reply() { return Reply{.silent = true}; }

FakeServer::Reply FakeServer::Reply::redirect(int status, std::string location, std::string body) {
  Reply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  r.body = std::move(body);
  return r;
}

struct FakeServer::Impl {
  // Declared so that the context (and the connections parked in it) goes before the state
  // those connections use.
  Options options;
  TempDir dir;
  TestCertificate certificate;
  std::optional<ssl::context> tls;
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  // Every request in arrival order, including ones with no route.
  std::vector<Request> received;
  std::size_t accepted = 0;
  // accepted counts connections ever taken, and open counts those whose coroutine is still
  // running.
  std::size_t open = 0;
  // Atomic because the server thread adds to it while body_bytes_sent reads it without the mutex.
  std::atomic<std::size_t> body_sent{0};
  asio::io_context context;
  tcp::acceptor acceptor{context};
  std::thread thread;

  // Records the request and wakes waiters before the route lookup, so unrouted requests still
  // count. The handler is copied out and called after the lock is released, so it runs on the
  // server thread without holding the mutex.
  Reply lookup(const Request& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      received.push_back(request);
      arrived.notify_all();
      auto found = routes.find({request.method, request.path});
      if (found == routes.end()) return Reply::text(404, "no route for " + request.method + " " + request.path);
      handler = found->second;
    }
    return handler(request);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Disables Nagle batching so small timed pieces reach the client when written.
      socket.set_option(tcp::no_delay(true));
      {
        std::lock_guard lock(mutex);
        ++accepted;
      }
      if (tls) {
        asio::co_spawn(context, serve_tls(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(context, serve_plain(std::move(socket)), asio::detached);
      }
    }
  }

  struct OpenCount {
    Impl* impl;
    explicit OpenCount(Impl* i) : impl(i) {
      std::lock_guard lock(impl->mutex);
      ++impl->open;
    }
    ~OpenCount() {
      std::lock_guard lock(impl->mutex);
      --impl->open;
    }
  };

  asio::awaitable<void> serve_plain(tcp::socket socket) {
    OpenCount count(this);
    // A client closing the connection surfaces as an exception, which ends the coroutine as a
    // normal disconnect.
    try {
      co_await serve(socket, socket);
    } catch (const std::exception&) {
    }
  }

  asio::awaitable<void> serve_tls(tcp::socket socket) {
    OpenCount count(this);
    ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    try {
      co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
      // The raw socket is passed alongside so that an Ending::Close reply can cut TCP without a
      // TLS shutdown.
      co_await serve(stream, stream.next_layer());
    } catch (const std::exception&) {
    }
  }

  // Holds the connection open until the client goes away (reading whatever it still sends).
  template <class Stream>
  asio::awaitable<void> until_closed(Stream& stream) {
    char sink[4096];
    // Ends only by exception, when the read fails at the client's close.
    for (;;) co_await stream.async_read_some(asio::buffer(sink), asio::use_awaitable);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, tcp::socket& socket) {
    std::string buffer;
    for (;;) {
      // The read may go past the blank line; head_size covers the header only, and the surplus
      // stays in buffer for the body or the next request.
      std::size_t head_size =
          co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
      Request request;
      std::string_view head(buffer.data(), head_size);
      auto line_end = head.find("\r\n");
      std::string_view first = head.substr(0, line_end);
      // Splits at the first and last space: "GET /v1/x?y=1 HTTP/1.1" gives method GET, path /v1/x
      // and query y=1.
      auto sp1 = first.find(' ');
      auto sp2 = first.rfind(' ');
      request.method = std::string(first.substr(0, sp1));
      std::string target(first.substr(sp1 + 1, sp2 - sp1 - 1));
      auto q = target.find('?');
      request.path = target.substr(0, q);
      if (q != std::string::npos) request.query = target.substr(q + 1);
      for (std::size_t pos = line_end + 2; pos < head.size();) {
        auto end = head.find("\r\n", pos);
        std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
      }
      buffer.erase(0, head_size);

      // Each chunk is a hex size line, then data and CRLF, and a zero size ends the body.
      // "5\r\nhello\r\n0\r\n\r\n" gives "hello".
      if (iequals(request.header("Transfer-Encoding"), "chunked")) {
        for (;;) {
          std::size_t n = co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n",
                                                          asio::use_awaitable);
          // stoul reads the hex digits and stops at the CRLF or any extension after them.
          std::size_t size = std::stoul(buffer.substr(0, n), nullptr, 16);
          buffer.erase(0, n);
          // Reads only the bytes not yet buffered, plus the CRLF after the data.
          if (buffer.size() < size + 2)
            co_await asio::async_read(stream, asio::dynamic_buffer(buffer), asio::transfer_exactly(size + 2 - buffer.size()),
                                      asio::use_awaitable);
          request.body.append(buffer, 0, size);
          buffer.erase(0, size + 2);
          if (size == 0) break;
        }
      } else if (auto length = request.header("Content-Length"); !length.empty()) {
        std::size_t size = std::stoul(length);
        if (buffer.size() < size)
          co_await asio::async_read(stream, asio::dynamic_buffer(buffer), asio::transfer_exactly(size - buffer.size()),
                                    asio::use_awaitable);
        request.body = buffer.substr(0, size);
        buffer.erase(0, size);
      }

      // Read before the handler runs; it stops the keep-alive loop once the reply is written.
      bool close_after = iequals(request.header("Connection"), "close");
      Reply reply = lookup(request);
      if (reply.silent) {
        co_await until_closed(stream);
        co_return;
      }

      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
      bool chunked = !reply.pieces.empty();
      if (chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
      } else {
        bool given = std::any_of(reply.headers.begin(), reply.headers.end(),
                                 [](const auto& h) { return iequals(h.first, "Content-Length"); });
        // An unfinished ending announces one byte more than it sends, so the client sees a short
        // body. For example, "abc" with Close sends Content-Length: 4. A Content-Length the reply
        // sets itself is used as given.
        std::size_t announced = reply.body.size() + (reply.ending == Ending::Complete ? 0 : 1);
        if (!given) out += "Content-Length: " + std::to_string(announced) + "\r\n";
        out += "\r\n";
        out += reply.body;
      }
      co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
      // Counts body bytes only, not headers or chunk framing.
      if (!chunked) body_sent += reply.body.size();

      if (chunked) {
        // repeat 0 replays the pieces until a write fails. Otherwise it plays repeat rounds, so 3
        // pieces with repeat 2 make 6 chunks, each preceded by its own delay.
        for (std::size_t round = 0; reply.repeat == 0 || round < reply.repeat; ++round) {
          for (const auto& piece : reply.pieces) {
            if (piece.delay.count() > 0) {
              asio::steady_timer timer(context, piece.delay);
              co_await timer.async_wait(asio::use_awaitable);
            }
            if (piece.data.empty()) continue;  // an empty chunk would end the body
            char size[32];
            // The chunk size in hex: a 26-byte piece is framed as "1a\r\n".
            std::snprintf(size, sizeof size, "%zx\r\n", piece.data.size());
            std::array<asio::const_buffer, 3> parts{asio::buffer(size, std::strlen(size)), asio::buffer(piece.data),
                                                    asio::buffer("\r\n", 2)};
            co_await asio::async_write(stream, parts, asio::use_awaitable);
            body_sent += piece.data.size();
          }
        }
        // Only a complete reply sends the terminating zero chunk; other endings leave the chunked
        // body open.
        if (reply.ending == Ending::Complete)
          co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), asio::use_awaitable);
      }
      // Closes TCP directly, so over TLS no close_notify is sent.
      if (reply.ending == Ending::Close) {
        boost::system::error_code ignored;
        socket.close(ignored);
        co_return;
      }
      if (reply.ending == Ending::Hang) {
        co_await until_closed(stream);
        co_return;
      }
      // Otherwise the loop serves the next request on the same connection, starting from any bytes
      // left in buffer.
      if (close_after) co_return;
    }
  }
};

FakeServer::FakeServer() : FakeServer(Options{}) {}

// The TLS context is ready before the acceptor starts, so the first handshake can use it.
FakeServer::FakeServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  if (options.tls) {
    impl_->certificate = make_test_certificate(impl_->dir.path());
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(impl_->certificate.cert_file);
    impl_->tls->use_private_key_file(impl_->certificate.key_file, ssl::context::pem);
  }
  // Port 0 lets the system choose a free port; port() reads it back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address(options.host), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(1024);
  asio::co_spawn(impl_->context, impl_->accept_loop(), asio::detached);
  // The raw Impl pointer stays valid because the destructor joins this thread before impl_ is
  // freed. An exception escaping run() ends the thread silently.
  impl_->thread = std::thread([impl = impl_.get()] {
    try {
      impl->context.run();
    } catch (const std::exception&) {
    }
  });
}

FakeServer::~FakeServer() {
  // stop() makes run() return; pending connection coroutines are destroyed later, with the
  // context.
  impl_->context.stop();
  impl_->thread.join();
}

std::string FakeServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://" + impl_->options.host + ":" + std::to_string(port());
}

unsigned short FakeServer::port() const { return impl_->acceptor.local_endpoint().port(); }

// Set only when TLS is enabled.
const std::string& FakeServer::ca_file() const { return impl_->certificate.cert_file; }

void FakeServer::reply(std::string method, std::string path, Reply reply) {
  // Every matching request gets a copy of the same reply.
  on(std::move(method), std::move(path), [reply = std::move(reply)](const Request&) { return reply; });
}

// The shared vector and counter keep the handler copyable while every copy advances one sequence.
// Once the replies are used up, the last one repeats, so [A, B] serves A, B, B, B.
void FakeServer::replies(std::string method, std::string path, std::vector<Reply> replies) {
  auto queue = std::make_shared<std::vector<Reply>>(std::move(replies));
  auto next = std::make_shared<std::size_t>(0);
  on(std::move(method), std::move(path), [queue, next](const Request&) {
    // Handlers run on the server's one thread.
    std::size_t i = std::min(*next, queue->size() - 1);
    ++*next;
    return (*queue)[i];
  });
}

void FakeServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  // Replaces any earlier handler for the same method and path; the mutex lets tests add routes
  // while the server runs.
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<FakeServer::Request> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, so later requests do not change the result.
  return impl_->received;
}

std::vector<FakeServer::Request> FakeServer::wait_for_requests(std::size_t count,
                                                               std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // Returns when count requests have arrived or the limit passes, whichever comes first. The
  // caller must check the size, since a timeout returns what arrived.
  impl_->arrived.wait_for(lock, limit, [&] { return impl_->received.size() >= count; });
  return impl_->received;
}

std::size_t FakeServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::size_t FakeServer::body_bytes_sent() const { return impl_->body_sent.load(); }

std::size_t FakeServer::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

// mkdtemp fills in the XXXXXX in place and creates the directory with a unique name, or the
// constructor throws.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ombrix-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Removes the whole tree; errors go into `ignored` instead of being thrown from the destructor.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace ombrix::test
