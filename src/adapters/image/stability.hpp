// The Stability adapter: image generation behind the chat contract. Every text of the request
// becomes one prompt; the answer is the generated PNG as an Image block.
//
//   auto stability = StabilityProvider::create(ProviderConfig::with_key(key));   // no network traffic
//
// Address: the settings' base URL, whole, when set; else "https://api.stability.ai" (setting
// OMBRIX_STABILITY_BASE_URL) followed by "/v2beta/stable-image/generate/core".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "io/http.hpp"
#include "json/reader.hpp"

namespace ombrix {

struct StabilityRequest {
  std::string prompt;
  std::string model;
  std::optional<std::string> output_format;
  static constexpr auto json_fields() {
    return std::tuple{json::field("prompt", &StabilityRequest::prompt), json::field("model", &StabilityRequest::model),
                      json::field("output_format", &StabilityRequest::output_format)};
  }
};

struct StabilityResponse {
  std::optional<std::string> image;  // base64
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "StabilityResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("image", &StabilityResponse::image),
                      json::field("finish_reason", &StabilityResponse::finish_reason)};
  }
};

struct StabilityErrorResponse {
  std::optional<std::string> name;
  std::optional<std::string> message;
  static constexpr std::string_view json_name = "StabilityErrorResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &StabilityErrorResponse::name),
                      json::field("message", &StabilityErrorResponse::message)};
  }
};

// An Image block ("image/png") when the reply holds an image, else no block; a fresh id, EndTurn,
// no usage. The model is the caller's to set.
CompletionResponse convert_stability_response(StabilityResponse reply);

// A refused reply: "<name>: <message>" ("Error", "Unknown error" for missing parts) by the frame's
// status table, except that 404 is Other; a body that is no error record is Server "HTTP ...".
Error stability_error_from_reply(int status, std::string_view body);

class StabilityProvider final : public Provider {
 public:
  // Default headers "Authorization: Bearer <key>" (when a key is set) and "Content-Type:
  // application/json"; the organization and custom headers are not sent. Fails with
  // Configuration "Invalid API key format" or Network (HTTP client).
  static Result<std::shared_ptr<StabilityProvider>> create(ProviderConfig config);
  // Default settings with the key from STABILITY_API_KEY (none when it is unset).
  static Result<std::shared_ptr<StabilityProvider>> from_env();

  // The texts of all Text blocks of all messages joined with " ", the model as given, PNG.
  static StabilityRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "stability"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  // Three chunks: MessageStart, the text "[Image generated]", MessageStop (the image is not
  // streamed).
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  // Reported only: a request without a model is sent with an empty one.
  std::optional<std::string> default_model() const override { return "stable-diffusion-3.5-large"; }
  // The local estimate: text bytes of the messages divided by 4.
  asio::awaitable<Result<TokenCountResult>> count_tokens(TokenCountRequest request) override;

  const ProviderConfig& config() const { return config_; }
  const std::string& api_url() const { return api_url_; }

 private:
  StabilityProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::string api_url_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
