#include "io/websocket.hpp"

#include <array>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <string_view>

#include "io/runtime.hpp"
#include "io/settings.hpp"
#include "io/trust_store.hpp"

namespace ombrix::io {
namespace {

namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// The closing handshake waits this long for the peer's answer before the connection is dropped,
// so a silent peer cannot hold a finished session open.
constexpr auto kCloseTimeout = std::chrono::seconds(5);
// wait_closed() reads into a scratch buffer of this size, so a single read returns at most this
// many bytes of a message before they are thrown away.
constexpr std::size_t kReadChunk = 16 * 1024;

// Two forms of the host are kept. `host` is used for resolution, SNI and certificate checks.
// `host_field` is what the server sees in the Host header, with brackets restored and a
// non-default port appended.
struct Endpoint {
  std::string host;  // without brackets
  std::string port;
  std::string target;      // path and query
  std::string host_field;  // the Host header
  bool host_is_address = false;
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lower-cased, so `prefix` must already be written in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != prefix[i]) return false;
  return true;
}

// The five-character limit keeps `value` at 99999 or below, so it cannot overflow. Leading zeros
// pass: "08080" gives 8080. "0" and "65536" are refused.
bool is_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value > 0 && value <= 65535;
}

// Error texts name the host at most: never the query, never user information.
std::expected<Endpoint, std::string> parse_url(std::string_view url) {
  constexpr std::string_view kScheme = "wss://";
  if (!starts_with_nocase(url, kScheme)) return std::unexpected("the URL must begin with wss://");
  std::string_view rest = url.substr(kScheme.size());
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  tail = tail.substr(0, tail.find('#'));
  if (authority.find('@') != std::string_view::npos) return std::unexpected("the URL must not carry user information");

  Endpoint out;
  std::string_view host = authority;
  std::string_view port = "443";
  ErrorCode ec;
  // A bracketed IPv6 literal may be followed only by ":port". The text inside the brackets must
  // parse as an IPv6 address.
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid host in the URL");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("invalid host in the URL");
      port = after.substr(1);
    }
    asio::ip::make_address_v6(std::string(host), ec);
    if (ec) return std::unexpected("invalid host in the URL");
    out.host_is_address = true;
  } else {
    // The last colon separates the port. "h:" therefore leaves an empty port, which is_port
    // refuses.
    if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    // A dotted IPv4 literal counts as an address and needs no name check; anything else must pass
    // validate_host.
    asio::ip::make_address_v4(std::string(host), ec);
    out.host_is_address = !ec;
    if (!out.host_is_address)
      if (auto valid = validate_host(host); !valid) return std::unexpected(valid.error());
  }
  if (!is_port(port)) return std::unexpected("invalid port in the URL");
  out.host = std::string(host);
  out.port = std::string(port);
  out.target = tail.empty() || tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
  out.host_field = authority.starts_with('[') ? "[" + out.host + "]" : out.host;
  // The port is compared as text, so only the exact string "443" leaves it out of the Host header.
  if (port != "443") out.host_field += ":" + out.port;
  return out;
}

// A header that could not travel as written (a line break would split the request).
bool is_sendable(const std::pair<std::string, std::string>& header) {
  if (header.first.empty()) return false;
  for (unsigned char c : header.first)
    if (c <= 32 || c >= 127 || c == ':') return false;
  for (unsigned char c : header.second)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

// The system store (the same bundle libcurl uses) plus NODE_EXTRA_CA_CERTS.
std::expected<void, std::string> load_trust(ssl::context& context) {
  ErrorCode ec;
  if (!system_ca_path().empty()) context.load_verify_file(system_ca_path(), ec);
  else context.set_default_verify_paths(ec);
  if (ec) return std::unexpected("cannot load the system's certificates: " + ec.message());
  if (auto extra = extra_ca_certs()) {
    context.add_certificate_authority(asio::buffer(*extra), ec);
    if (ec) return std::unexpected("cannot load the certificates of NODE_EXTRA_CA_CERTS: " + ec.message());
  }
  return {};
}

}  // namespace

// Members are built in declaration order, so `strand` and `tls` exist before `ws` is constructed
// from them; reordering the fields would hand `ws` unbuilt objects.
struct WebSocket::Impl {
  explicit Impl(asio::strand<asio::any_io_executor> s) : strand(s), tls(ssl::context::tls_client), ws(strand, tls) {}
  asio::strand<asio::any_io_executor> strand;
  ssl::context tls;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() = default;

asio::any_io_executor WebSocket::executor() const { return impl_->strand; }

// Both the URL and the headers are checked before any allocation or network traffic, so a bad
// input costs nothing.
asio::awaitable<std::expected<std::shared_ptr<WebSocket>, std::string>> WebSocket::connect(std::string url,
                                                                                           Headers headers) {
  using Failure = std::unexpected<std::string>;
  auto endpoint = parse_url(url);
  if (!endpoint) co_return Failure(endpoint.error());
  for (const auto& header : headers)
    if (!is_sendable(header)) co_return Failure("invalid header '" + header.first + "'");

  auto impl = std::make_unique<Impl>(asio::make_strand(io::executor()));
  if (auto trusted = load_trust(impl->tls); !trusted) co_return Failure(trusted.error());
  ErrorCode ec;
  auto redirect = asio::redirect_error(asio::use_awaitable, ec);

  tcp::resolver resolver(impl->strand);
  auto addresses = co_await resolver.async_resolve(endpoint->host, endpoint->port, redirect);
  if (ec) co_return Failure("failed to resolve '" + endpoint->host + "': " + ec.message());
  co_await beast::get_lowest_layer(impl->ws).async_connect(addresses, redirect);
  if (ec) co_return Failure("failed to connect to " + endpoint->host_field + ": " + ec.message());

  auto& tls = impl->ws.next_layer();
  // SNI is sent only for host names, never for address literals. The verify callback then matches
  // the peer certificate against `host` during the handshake.
  if (!endpoint->host_is_address && SSL_set_tlsext_host_name(tls.native_handle(), endpoint->host.c_str()) != 1)
    co_return Failure("TLS setup failed for '" + endpoint->host + "'");
  tls.set_verify_mode(ssl::verify_peer);
  tls.set_verify_callback(ssl::host_name_verification(endpoint->host));
  co_await tls.async_handshake(ssl::stream_base::client, redirect);
  if (ec) co_return Failure("TLS handshake failed: " + ec.message());

  // The headers move into the decorator, which writes them into the upgrade request. `set`
  // replaces a field of the same name.
  impl->ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  websocket::response_type response;
  co_await impl->ws.async_handshake(response, endpoint->host_field, endpoint->target, redirect);
  // A declined upgrade reports the HTTP status and reason the server answered with, instead of the
  // generic error text.
  if (ec == websocket::error::upgrade_declined)
    co_return Failure("the server refused the WebSocket upgrade: HTTP " + std::to_string(response.result_int()) +
                      (response.reason().empty() ? "" : " " + std::string(response.reason())));
  if (ec) co_return Failure("WebSocket handshake failed: " + ec.message());

  // The opening handshake is already done, so the handshake timeout here bounds only the closing
  // handshake. There is no idle timeout and no keep-alive pings.
  websocket::stream_base::timeout timeouts{kCloseTimeout, websocket::stream_base::none(), false};
  impl->ws.set_option(timeouts);
  impl->ws.read_message_max(0);  // messages are read piecewise and dropped: no size matters
  // Every message sent by write_text goes out as a text frame.
  impl->ws.text(true);
  // The constructor is private, so `new` is used here in place of make_shared.
  co_return std::shared_ptr<WebSocket>(new WebSocket(std::move(impl)));
}

asio::awaitable<std::expected<void, std::string>> WebSocket::write_text(std::string message) {
  ErrorCode ec;
  // `message` lives in the coroutine frame, so the buffer stays valid until the write completes.
  co_await impl_->ws.async_write(asio::buffer(message), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("failed to send a message: " + ec.message());
  co_return std::expected<void, std::string>();
}

asio::awaitable<std::string> WebSocket::wait_closed() {
  std::array<char, kReadChunk> scratch;
  for (;;) {
    ErrorCode ec;
    // The loop ends only on an error. A clean close from the peer shows up as
    // websocket::error::closed, and its close code is reported.
    co_await impl_->ws.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == websocket::error::closed)
      co_return "closed by the server (code " + std::to_string(impl_->ws.reason().code) + ")";
    if (ec) co_return ec.message();
  }
}

asio::awaitable<void> WebSocket::close() {
  ErrorCode ec;
  // The close message is skipped on a stream that is no longer open. The socket is closed in every
  // case, and a failed close handshake is ignored.
  if (impl_->ws.is_open())
    co_await impl_->ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
  beast::get_lowest_layer(impl_->ws).close();
}

}  // namespace ombrix::io
