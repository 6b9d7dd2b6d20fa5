// The Maritaca adapter: the Maritaca chat inference API, which has no system role. A system
// prompt, and every system-role message, becomes a user turn marked "[System]: " followed by a
// fixed assistant acknowledgement.
//
//   auto maritaca = MaritacaProvider::create(ProviderConfig::with_key(key));   // "Key <key>"
//
// Address: the settings' base URL, whole, when set; else "https://chat.maritaca.ai" (setting
// OMBRIX_MARITACA_BASE_URL) followed by "/api/chat/inference". Every refused reply is a Server
// error "Maritaca API error <status> <reason>: <body>".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "adapters/kit/line_stream.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "json/reader.hpp"

namespace ombrix {

namespace io {
class HttpClient;
}

using MaritacaMessage = PlainMessage;

struct MaritacaRequest {
  std::string model;
  std::vector<MaritacaMessage> messages;
  std::optional<bool> do_sample;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stopping_tokens;
  bool stream = false;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &MaritacaRequest::model),
                      json::field("messages", &MaritacaRequest::messages),
                      json::field("do_sample", &MaritacaRequest::do_sample),
                      json::field("max_tokens", &MaritacaRequest::max_tokens),
                      json::field("temperature", &MaritacaRequest::temperature),
                      json::field("top_p", &MaritacaRequest::top_p),
                      json::field("stopping_tokens", &MaritacaRequest::stopping_tokens),
                      json::field("stream", &MaritacaRequest::stream)};
  }
};

struct MaritacaResponse {
  std::string answer;
  static constexpr std::string_view json_name = "MaritacaResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("answer", &MaritacaResponse::answer)}; }
};

struct MaritacaStreamChunk {
  std::optional<std::string> text;
  static constexpr std::string_view json_name = "MaritacaStreamChunk";
  static constexpr auto json_fields() { return std::tuple{json::field("text", &MaritacaStreamChunk::text)}; }
};

// Lines with or without "data: "; "[DONE]" is skipped; a non-empty `text` is a text delta with
// index 0; a broken body is one Other error item with the HTTP client's text.
struct MaritacaEvents {
  static constexpr LineRules rules{
      .payload = LinePayload::DataFieldOptional, .done = DoneMarker::Skipped, .body_failure = BodyFailure::Other};
  using Event = MaritacaStreamChunk;
  void on_event(Event& event, StreamOut& out) {
    if (event.text && !event.text->empty()) out.push(StreamChunk::text_delta(std::move(*event.text), 0));
  }
};

// The Maritaca stream: a ContentBlockStart (index 0) before anything is read, the line stream's
// items, then, when the body ended normally, a MessageStop with EndTurn.
class MaritacaStreamParser {
 public:
  using Item = Result<StreamChunk>;
  explicit MaritacaStreamParser(std::size_t max_line_bytes = io::LineReader::default_max_line_bytes)
      : lines_({}, max_line_bytes) {}
  void feed(std::string_view bytes) { lines_.feed(bytes); }
  void finish() {
    lines_.finish();
    finished_ = true;
  }
  void fail(Error error) { lines_.fail(std::move(error)); }
  void set_content_type(std::string_view content_type) { lines_.set_content_type(content_type); }
  std::optional<Item> pop();
  bool ended() const { return opened_ && closed_; }

 private:
  LineStreamParser<MaritacaEvents> lines_;
  bool opened_ = false;
  bool finished_ = false;  // the body ended (normally or not)
  bool failed_ = false;    // an error item was handed out
  bool closed_ = false;
};

// Server(status, "Maritaca API error <status> <reason>: <body>") for every refused status.
Error maritaca_error_from_reply(int status, std::string_view body);

class MaritacaProvider final : public Provider {
 public:
  // The settings' key as "Authorization: Key <key>" (none without a key), JSON content type, the
  // settings' timeout. Fails with Configuration "Invalid API key format" or Network.
  static Result<std::shared_ptr<MaritacaProvider>> create(ProviderConfig config);
  // MARITALK_API_KEY (required).
  static Result<std::shared_ptr<MaritacaProvider>> from_env();

  // The model ("sabia-3" for an empty or "default" one), the messages, do_sample true, the
  // sampling fields and stop sequences; `stream` as given.
  static MaritacaRequest convert_request(const CompletionRequest& request, bool stream);

  std::string_view name() const override { return "maritaca"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  // Tools are answered yes although requests never carry them.
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::vector<std::string>> supported_models() const override {
    return std::vector<std::string>{"sabia-3", "sabia-2-small"};
  }
  std::optional<std::string> default_model() const override { return "sabia-3"; }

  const ProviderConfig& config() const { return config_; }
  const std::string& api_url() const { return api_url_; }

 private:
  MaritacaProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::string api_url_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
