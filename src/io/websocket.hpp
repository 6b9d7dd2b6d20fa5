// A WebSocket client connection over TLS ("wss://" URLs, RFC 6455), for realtime sessions.
//
//   auto opened = co_await io::WebSocket::connect("wss://host/v1/realtime?model=m",
//                                                 {{"Authorization", "Bearer k"}});
//   if (!opened) ...;                  // the failed step in words; never the URL's query
//   std::shared_ptr<io::WebSocket> ws = *opened;
//   asio::co_spawn(ws->executor(), use(ws), asio::detached);   // members run on executor()
//
// The peer is verified against the system trust store plus NODE_EXTRA_CA_CERTS, and its
// certificate against the URL's host. Each connection has its own strand: every member but
// executor() must be called from a coroutine running on executor(). One write_text and one
// wait_closed may be in flight at once, and close() may run while wait_closed() waits.
// Boost.Beast stays inside websocket.cpp.
#pragma once
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/asio.hpp"

namespace ombrix::io {

class WebSocket {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Resolves the URL's host, tries its addresses in turn (port 443 unless the URL names one), sets
  // up TLS and sends the opening handshake for the URL's path and query with `headers`. No time
  // limit of its own. A header value holding a control character is refused before anything is
  // sent; the error text never shows a header value.
  static asio::awaitable<std::expected<std::shared_ptr<WebSocket>, std::string>> connect(std::string url,
                                                                                         Headers headers);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  asio::any_io_executor executor() const;

  // Sends one text message.
  asio::awaitable<std::expected<void, std::string>> write_text(std::string message);

  // Reads the incoming messages, dropping them (pings are answered), until the connection ends;
  // answers how it ended ("closed by the server (code 1000)", or the failure's text).
  asio::awaitable<std::string> wait_closed();

  // Sends a close message and waits a few seconds at most for the peer's answer, then closes the
  // connection. Later writes fail.
  asio::awaitable<void> close();

 private:
  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrix::io
