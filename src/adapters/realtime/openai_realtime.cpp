/*
 * Turns client events into the service's JSON messages and runs one background task per session
 * that writes them over a WebSocket. create_session connects, makes an unbounded channel, spawns
 * forward with the receiver and gives the sender to RealtimeSession, whose send methods only
 * enqueue. forward also spawns watch, which closes the channel when the socket closes, so the loop
 * ends and later sends fail. The session's config lives in a mutex-guarded slot and is never sent.
 */
#include "adapters/realtime/openai_realtime.hpp"

#include "io/http.hpp"
#include "io/runtime.hpp"
#include "io/settings.hpp"
#include "io/websocket.hpp"
#include "json/writer.hpp"
#include "util/base64.hpp"

namespace ombrix::openai_realtime {
namespace {

// Each operator writes only the type and payload; event_message opens and closes the surrounding
// object.
struct EventWriter {
  json::Writer& w;
  void operator()(const ClientEvent::Text& e) const {
    w.key("type");
    w.string("conversation.item.create");
    w.key("item");
    w.begin_object();
    w.key("type");
    w.string("message");
    w.key("role");
    w.string("user");
    w.key("content");
    w.begin_array();
    w.begin_object();
    w.key("type");
    w.string("input_text");
    w.key("text");
    w.string(e.text);
    w.end_object();
    w.end_array();
    w.end_object();
  }
  void operator()(const ClientEvent::Audio& e) const {
    w.key("type");
    w.string("input_audio_buffer.append");
    w.key("audio");
    w.string(e.audio);
  }
  void operator()(const ClientEvent::Commit&) const {
    w.key("type");
    w.string("input_audio_buffer.commit");
  }
};

Result<void> queue(const io::Sender<ClientEvent>& events, ClientEvent event, std::string_view failure) {
  // try_send does not wait. A refusal becomes InvalidRequest, with `failure` prefixed to "channel
  // closed".
  if (events.try_send(std::move(event))) return {};
  return std::unexpected(Error::invalid_request(std::string(failure) + "channel closed"));
}

// Reads the connection until it ends, then closes the queue so the forwarding loop stops.
asio::awaitable<void> watch(std::shared_ptr<io::WebSocket> ws, std::shared_ptr<io::Channel<ClientEvent>> queue) {
  co_await ws->wait_closed();
  // Closing and discarding ends forward's receive loop even when events are still queued, since
  // they can no longer be written.
  queue->close_and_discard();
}

// Writes the queued events in order until the session is dropped (the queue then has no sender
// and ends after its last event), the service closes the connection, or a write fails.
asio::awaitable<void> forward(std::shared_ptr<io::WebSocket> ws, io::Receiver<ClientEvent> events) {
  // watch runs as its own task, so a close by the service is noticed even while this loop is
  // blocked waiting for an event.
  asio::co_spawn(ws->executor(), watch(ws, events.channel()), asio::detached);
  while (auto event = co_await events.receive()) {
    // A failed write ends the loop, and events still queued are not sent.
    if (!co_await ws->write_text(event_message(*event))) break;
  }
  events.reset();  // later sends fail at once
  co_await ws->close();
}

}  // namespace

std::string event_message(const ClientEvent& event) {
  json::Writer w;
  w.begin_object();
  std::visit(EventWriter{w}, event.value);
  w.end_object();
  return std::move(w).take();
}

RealtimeSession::RealtimeSession(SessionConfig config, io::Sender<ClientEvent> events)
    : config_(std::make_shared<ConfigSlot>()), events_(std::move(events)) {
  config_->config = std::move(config);
}

Result<void> RealtimeSession::send_text(std::string text) const {
  return queue(events_, {ClientEvent::Text{std::move(text)}}, "Failed to send message: ");
}

Result<void> RealtimeSession::send_audio(std::span<const std::uint8_t> audio) const {
  return queue(events_, {ClientEvent::Audio{io::base64_encode(audio)}}, "Failed to send audio: ");
}

Result<void> RealtimeSession::commit_audio() const {
  return queue(events_, {ClientEvent::Commit{}}, "Failed to commit audio: ");
}

void RealtimeSession::update_config(SessionConfig config) {
  std::lock_guard lock(config_->mutex);
  config_->config = std::move(config);
}

SessionConfig RealtimeSession::get_config() const {
  std::lock_guard lock(config_->mutex);
  return config_->config;
}

RealtimeProvider::RealtimeProvider(std::string api_key, std::string model)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      base_url_(io::service_base_url(kServiceName, kPublicBaseUrl)) {}

std::string RealtimeProvider::session_url() const {
  return io::url_with_query(base_url_ + "/v1/realtime", {{"model", model_}});
}

asio::awaitable<Result<RealtimeSession>> RealtimeProvider::create_session(SessionConfig config) const {
  // The key travels in a header, which the service accepts, never in the URL.
  io::WebSocket::Headers headers{{"Authorization", "Bearer " + api_key_}};
  auto connected = co_await io::WebSocket::connect(session_url(), std::move(headers));
  if (!connected) co_return std::unexpected(Error::configuration("WebSocket connection failed: " + connected.error()));
  auto [sender, receiver] = io::make_unbounded_channel<ClientEvent>();
  std::shared_ptr<io::WebSocket> ws = std::move(*connected);
  // The session keeps only the sender. forward and watch hold copies of `ws`, which keep the
  // socket alive until both finish.
  asio::co_spawn(ws->executor(), forward(ws, std::move(receiver)), asio::detached);
  co_return RealtimeSession(std::move(config), std::move(sender));
}

}  // namespace ombrix::openai_realtime
