// The Baseten adapter: a model deployed on Baseten, whose predict endpoint takes one prompt text
// in the Llama 2 chat format ("[INST]" turns, an optional "<<SYS>>" block) and answers in one of
// several shapes.
//
//   auto baseten = BasetenProvider::create(ProviderConfig::with_key(key));   // "Api-Key <key>"
//
// Address: a model that begins with "http" is the whole URL, and must then use https (or http to
// this machine): the key never travels in clear to a host a request names. Any other model (or,
// when it is empty, BASETEN_MODEL_ID) is the deployment id, which must be a host label, put into
// "https://model-{model_id}.api.baseten.co" (setting OMBRIX_BASETEN_BASE_URL, which may hold the
// same placeholder) followed by "/production/predict".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "adapters/chat/text_events.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "json/reader.hpp"

namespace ombrix {

namespace io {
class HttpClient;
}

// ---------------------------------------------------------------------------------------------
// Request record.

struct BasetenRequest {
  std::string prompt;
  std::optional<std::uint32_t> max_new_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  bool stream = false;
  static constexpr auto json_fields() {
    return std::tuple{json::field("prompt", &BasetenRequest::prompt),
                      json::field("max_new_tokens", &BasetenRequest::max_new_tokens),
                      json::field("temperature", &BasetenRequest::temperature),
                      json::field("top_p", &BasetenRequest::top_p), json::field("stream", &BasetenRequest::stream)};
  }
};

// ---------------------------------------------------------------------------------------------
// Reply records (unknown keys skipped).

// The object form of a deployment's output (any object reads).
struct BasetenOutputObject {
  std::optional<std::string> generated_text;
  static constexpr std::string_view json_name = "BasetenOutputObject";
  static constexpr auto json_fields() {
    return std::tuple{json::field("generated_text", &BasetenOutputObject::generated_text)};
  }
};

// A string, an object with `generated_text`, or a list of strings, tried in that order.
using BasetenOutput = std::variant<std::string, BasetenOutputObject, std::vector<std::string>>;

struct BasetenResponse {
  std::optional<BasetenOutput> output;
  std::optional<std::string> data;
  static constexpr std::string_view json_name = "BasetenResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("output", &BasetenResponse::output), json::field("data", &BasetenResponse::data)};
  }
};

struct BasetenErrorResponse {
  std::optional<std::string> error;
  std::optional<std::string> message;
  static constexpr std::string_view json_name = "BasetenErrorResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("error", &BasetenErrorResponse::error),
                      json::field("message", &BasetenErrorResponse::message)};
  }
};

struct BasetenStreamChunk {
  std::optional<std::string> token;
  static constexpr std::string_view json_name = "BasetenStreamChunk";
  static constexpr auto json_fields() { return std::tuple{json::field("token", &BasetenStreamChunk::token)}; }
};

// Lines with or without "data: "; "[DONE]" is MessageStop; a non-empty `token` is a text delta,
// and so is a payload that is no JSON and does not begin with "{" (deployments that stream plain
// text).
struct BasetenEvents {
  static constexpr LineRules rules{
      .payload = LinePayload::DataFieldOptional, .done = DoneMarker::MessageStop, .body_failure = BodyFailure::Stream};
  using Event = BasetenStreamChunk;
  void on_event(Event& event, StreamOut& out) { texts.push(event.token.value_or(""), out); }
  void on_unreadable(std::string_view payload, StreamOut& out) {
    if (!payload.starts_with('{')) texts.push(std::string(payload), out);
  }
  CountedText texts;
};
using BasetenStreamParser = LineStreamParser<BasetenEvents>;

// The text of `output` (a list joined with nothing between), else `data`, else "": one Text block
// when not empty; a fresh UUID, EndTurn, no usage.
CompletionResponse convert_baseten_response(BasetenResponse reply);

// `error`, else `message`, else ""; kinds by status, 422 as InvalidRequest.
Error baseten_error_from_reply(int status, std::string_view body);

class BasetenProvider final : public Provider {
 public:
  // The settings' key as "Authorization: Api-Key <key>" (none without a key), JSON content type,
  // the settings' timeout; no model id. Fails with Configuration "Invalid API key format" or
  // Network (HTTP client).
  static Result<std::shared_ptr<BasetenProvider>> create(ProviderConfig config);
  // BASETEN_API_KEY and BASETEN_MODEL_ID, both optional.
  static Result<std::shared_ptr<BasetenProvider>> from_env();

  // The predict URL of `model` (see the top of this file); InvalidRequest for a deployment id
  // that is no host label or a URL the key may not go to.
  Result<std::string> get_api_url(std::string_view model) const;

  // The Llama 2 prompt: "[INST] <<SYS>>\n<system>\n<</SYS>>\n\n" (or "[INST] "), then per message
  // (its Text blocks joined with "\n"): user "<text> [/INST]", preceded by "[INST] " unless it is
  // the first message; assistant " <text> </s><s>"; system "<<SYS>>\n<text>\n<</SYS>>\n\n".
  static BasetenRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "baseten"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return false; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::string> default_model() const override { return model_id_; }

  const ProviderConfig& config() const { return config_; }

 private:
  BasetenProvider(ProviderConfig config, std::optional<std::string> model_id, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::optional<std::string> model_id_;
  std::string url_template_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
