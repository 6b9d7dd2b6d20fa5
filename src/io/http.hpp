// HTTP client over libcurl's multi interface, shared by every adapter.
//
//   auto client = io::HttpClient::create({.default_headers = {{"Authorization", "Bearer " + key}}});
//   if (!client) return fail(client.error());
//   auto reply = co_await (*client)->post_json(url, body_text);        // whole reply
//   auto stream = co_await (*client)->send_streaming(request);         // streamed reply
//   for (;;) {
//     auto piece = co_await stream->body.next();                      // expected<optional<string>>
//     if (!piece) return fail(piece.error());
//     if (!*piece) break;                                               // end of the body
//     use(**piece);
//   }
//
// All clients share one transfer engine (one I/O thread driving one curl multi handle), so
// connections are reused across clients. Error texts never contain a URL's query string or
// user-info. Redirects are followed only within the request's origin (scheme, host and port), so
// no key header ever reaches another host; a redirect elsewhere fails as HttpError::Redirect.
// Proxy settings come from the usual variables (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY,
// ...), read through the locked environment accessor when a request is prepared.
#pragma once
#include "io/asio.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::io {

struct HttpError {
  enum class Kind {
    InvalidRequest,  // refused before sending: bad URL, bad header value, unsupported scheme
    Connect,         // name resolution failed, connection refused or unreachable
    Timeout,         // the client's time limit for the whole exchange ran out
    Tls,             // handshake or certificate verification failed
    Transfer,        // the connection broke or the reply was malformed mid-exchange
    Redirect,        // a redirect to another origin (or past the hop limit) was not followed
    Body,            // the reply body could not be taken whole (larger than the client's cap)
    Cancelled,       // the runtime shut down under the request
  };
  Kind kind;
  std::string message;
};

// Ordered name/value pairs; names compare case-insensitively.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (case-insensitive), if any.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);
// Replaces every header named `name` by one with `value` (appends when absent).
void set_header(Headers& headers, std::string_view name, std::string_view value);

// `url` without user-info, query string and fragment: the form used in error texts.
std::string redact_url(std::string_view url);
// The scheme and host of an absolute URL, lower-cased, as the HTTP engine reads them (IPv6 hosts
// without brackets); none when the engine would not parse it.
struct UrlOrigin {
  std::string scheme;
  std::string host;
};
std::optional<UrlOrigin> url_origin(std::string_view url);

// Percent-encodes everything but RFC 3986 unreserved characters.
std::string encode_path_segment(std::string_view segment);
// Appends `params` percent-encoded to `base` (after "?" or "&" as the base already has a query).
std::string url_with_query(std::string_view base,
                           const std::vector<std::pair<std::string, std::string>>& params);

// Not an aggregate on purpose: g++ 12 mis-copies braced aggregate temporaries passed to
// coroutines, and requests are passed to coroutines everywhere.
struct HttpRequest {
  HttpRequest() = default;
  HttpRequest(std::string method, std::string url, Headers headers = {}, std::string body = {})
      : method(std::move(method)), url(std::move(url)), headers(std::move(headers)), body(std::move(body)) {}

  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

namespace detail {
class Transfer;
}

// A streamed reply body, pulled by its consumer. The engine buffers a bounded amount ahead of
// the consumer and pauses the transfer beyond that. Destroying the body ends the transfer.
class HttpBody {
 public:
  HttpBody() = default;
  HttpBody(HttpBody&&) noexcept;
  HttpBody& operator=(HttpBody&&) noexcept;
  ~HttpBody();

  // The next piece of the body as it arrived, std::nullopt at its end.
  asio::awaitable<std::expected<std::optional<std::string>, HttpError>> next();
  // The rest of the body in one string (for error replies).
  asio::awaitable<std::expected<std::string, HttpError>> read_all();

  // Ends the transfer from any thread, also while next() waits on another; the abort runs on the
  // engine's thread and does nothing to a transfer that already ended. A pending or later next()
  // gives the pieces already received, then fails as HttpError::Cancelled. The handle outlives
  // moves and replacement of the body and keeps nothing alive.
  class Canceller {
   public:
    Canceller() = default;
    void cancel() const;

   private:
    friend class HttpBody;
    explicit Canceller(std::weak_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
    std::weak_ptr<detail::Transfer> transfer_;
  };
  Canceller canceller() const { return Canceller(transfer_); }

 private:
  friend class HttpClient;
  explicit HttpBody(std::shared_ptr<detail::Transfer> transfer);
  std::shared_ptr<detail::Transfer> transfer_;
};

struct HttpStream {
  int status = 0;
  Headers headers;
  HttpBody body;
};

// The largest reply body taken whole (a reply read by send() or read_all()): a bigger one fails
// as HttpError::Body instead of growing the process without bound.
inline constexpr std::size_t kMaxWholeBody = std::size_t{256} * 1024 * 1024;

struct HttpClientOptions {
  Headers default_headers;                       // sent with every request, request headers win
  std::chrono::milliseconds timeout = std::chrono::seconds(120);  // the whole exchange
  std::size_t max_whole_body = kMaxWholeBody;    // lowered by tests to reach the cap cheaply
};

class HttpClient {
 public:
  // Reads NODE_EXTRA_CA_CERTS: certificates in that PEM file are trusted besides the system's.
  static std::expected<std::shared_ptr<HttpClient>, HttpError> create(HttpClientOptions options = {});

  asio::awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request);
  // Completes once status and headers arrived; the body follows through HttpStream::body.
  asio::awaitable<std::expected<HttpStream, HttpError>> send_streaming(HttpRequest request);

  // Conveniences: a JSON body gets "Content-Type: application/json".
  asio::awaitable<std::expected<HttpResponse, HttpError>> post_json(std::string url, std::string json,
                                                                    Headers headers = {});
  asio::awaitable<std::expected<HttpResponse, HttpError>> get(std::string url, Headers headers = {});
  asio::awaitable<std::expected<HttpResponse, HttpError>> del(std::string url, Headers headers = {});

  const HttpClientOptions& options() const { return options_; }

  struct Private;  // engine-side state, shared with the engine
  HttpClient(HttpClientOptions options, std::shared_ptr<Private> impl);

 private:
  HttpClientOptions options_;
  std::shared_ptr<Private> impl_;
};

}  // namespace ombrix::io
