// Realtime sessions with OpenAI's realtime service, over a WebSocket beside the client (no
// provider map, no retries, no "provider/model" routing).
//
//   RealtimeProvider provider(api_key, "gpt-4o-realtime-preview");
//   auto session = co_await provider.create_session(config);   // Error::Configuration on failure
//   session->send_text("hello");                               // queued; never waits
//
// Each session has one forwarding task on the runtime that owns the connection and writes the
// queued events in order. It also reads the connection, so a close by the service ends it at
// once. When it ends the queue closes and every later send fails ("... channel closed"); when the
// session is dropped the task writes what is queued, then closes the connection. The service's
// own messages are read and dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "io/asio.hpp"
#include "io/channel.hpp"

namespace ombrix::openai_realtime {

// Voice-activity detection settings.
struct VadConfig {
  std::optional<float> threshold;
  std::uint32_t silence_duration_ms = 500;
  friend bool operator==(const VadConfig&, const VadConfig&) = default;
};

// The settings a session keeps. No value is checked: strings are kept as given.
struct SessionConfig {
  std::optional<std::string> model;
  std::vector<std::string> modalities;
  std::optional<std::string> instructions;
  std::string voice;
  std::string input_audio_format;
  std::string output_audio_format;
  std::optional<VadConfig> voice_activity_detection;
  std::optional<std::uint32_t> max_response_output_tokens;
  std::optional<std::string> tool_choice;
  std::optional<float> temperature;
  std::optional<std::vector<nlohmann::json>> tools;
  friend bool operator==(const SessionConfig&, const SessionConfig&) = default;
};

// What a session sends, one message each.
struct ClientEvent {
  struct Text {
    std::string text;
  };
  struct Audio {
    std::string audio;  // Base64
  };
  struct Commit {};
  std::variant<Text, Audio, Commit> value;
};

// The event's message on the connection, in the service's client-event format.
std::string event_message(const ClientEvent& event);

class RealtimeSession {
 public:
  RealtimeSession(SessionConfig config, io::Sender<ClientEvent> events);

  // Each queues one event; Error::InvalidRequest "Failed to send message: channel closed" (or
  // "Failed to send audio: ", "Failed to commit audio: ") once the forwarding task has ended.
  Result<void> send_text(std::string text) const;
  Result<void> send_audio(std::span<const std::uint8_t> audio) const;
  Result<void> commit_audio() const;

  // Kept here only: nothing is sent to the service.
  void update_config(SessionConfig config);
  SessionConfig get_config() const;

 private:
  struct ConfigSlot {
    mutable std::mutex mutex;
    SessionConfig config;
  };
  std::shared_ptr<ConfigSlot> config_;
  io::Sender<ClientEvent> events_;
};

class RealtimeProvider {
 public:
  static constexpr std::string_view kDefaultModel = "gpt-4o-realtime-preview";
  // The service's host is a setting: OMBRIX_OPENAI_REALTIME_BASE_URL, "wss://api.openai.com" by default.
  static constexpr std::string_view kServiceName = "openai_realtime";
  static constexpr std::string_view kPublicBaseUrl = "wss://api.openai.com";

  // Reads the host setting.
  RealtimeProvider(std::string api_key, std::string model);

  const std::string& model() const { return model_; }
  // "<base>/v1/realtime?model=<model, percent-encoded>"; the key is not part of it.
  std::string session_url() const;

  // Opens a connection (the key goes in the Authorization header) and starts its forwarding task
  // on the runtime. A failure to connect is Error::Configuration "WebSocket connection failed:
  // <the WebSocket client's text>". The session's own model setting plays no part here.
  asio::awaitable<Result<RealtimeSession>> create_session(SessionConfig config) const;

 private:
  std::string api_key_;
  std::string model_;
  std::string base_url_;
};

}  // namespace ombrix::openai_realtime
