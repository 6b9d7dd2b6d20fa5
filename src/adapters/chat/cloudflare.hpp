// The Cloudflare Workers AI adapter: a named model of the Workers AI catalogue run for one
// account. The model id is part of the URL (its own "/" kept as separators); the body carries
// chat messages and no model.
//
//   auto cloudflare = CloudflareProvider::create("account-id", "token");
//
// Address: "https://api.cloudflare.com" (setting OMBRIX_CLOUDFLARE_BASE_URL),
// "/client/v4/accounts/<account id>/ai/run/<model>", account id and each part of the model
// percent-encoded. A 2xx reply whose "success" is false is a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "adapters/chat/text_events.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "json/reader.hpp"

namespace ombrix {

namespace io {
class HttpClient;
}

// ---------------------------------------------------------------------------------------------
// Request records.

using CFMessage = PlainMessage;

struct CFRequest {
  std::vector<CFMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  bool stream = false;
  static constexpr auto json_fields() {
    return std::tuple{json::field("messages", &CFRequest::messages), json::field("max_tokens", &CFRequest::max_tokens),
                      json::field("temperature", &CFRequest::temperature), json::field("top_p", &CFRequest::top_p),
                      json::field("stream", &CFRequest::stream)};
  }
};

// ---------------------------------------------------------------------------------------------
// Reply records (unknown keys skipped).

struct CFResult {
  std::optional<std::string> response;
  static constexpr std::string_view json_name = "CFResult";
  static constexpr auto json_fields() { return std::tuple{json::field("response", &CFResult::response)}; }
};

struct CFError {
  std::string message;
  static constexpr std::string_view json_name = "CFError";
  static constexpr auto json_fields() { return std::tuple{json::field("message", &CFError::message)}; }
};

struct CFResponse {
  std::optional<CFResult> result;
  bool success = false;
  // Read for a reply that says "success": false.
  std::optional<std::vector<CFError>> errors;
  static constexpr std::string_view json_name = "CFResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("result", &CFResponse::result), json::field("success", &CFResponse::success),
                      json::field("errors", &CFResponse::errors)};
  }
};

struct CFErrorResponse {
  std::vector<CFError> errors;
  static constexpr std::string_view json_name = "CFErrorResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("errors", &CFErrorResponse::errors)}; }
};

struct CFStreamChunk {
  std::optional<std::string> response;
  static constexpr std::string_view json_name = "CFStreamChunk";
  static constexpr auto json_fields() { return std::tuple{json::field("response", &CFStreamChunk::response)}; }
};

// The event's `response`; "" without one.
std::string cloudflare_stream_text(CFStreamChunk& event);
// "data:" lines, each a CFStreamChunk; "[DONE]" is MessageStop.
using CloudflareStreamParser = LineStreamParser<TextEvents<CFStreamChunk, cloudflare_stream_text>>;

// `result.response` as one Text block (none when absent or empty), EndTurn, no usage, a fresh
// UUID. A reply with "success": false is Other with its first error's message ("Unknown error"
// without one).
Result<CompletionResponse> convert_cloudflare_response(CFResponse reply);

// The first error's message, "Unknown error" without one; kinds by status.
Error cloudflare_error_from_reply(int status, std::string_view body);

class CloudflareProvider final : public Provider {
 public:
  // Default settings with the token: "Authorization: Bearer <token>", JSON content type, 120 s.
  // Fails with Configuration "Invalid API key format" or Network (HTTP client).
  static Result<std::shared_ptr<CloudflareProvider>> create(std::string account_id, std::string api_token);
  // CLOUDFLARE_ACCOUNT_ID (required), CLOUDFLARE_API_TOKEN (optional).
  static Result<std::shared_ptr<CloudflareProvider>> from_env();

  // The system prompt, then one message per request message (text blocks joined); max_tokens,
  // temperature, top_p; `stream` false.
  static CFRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "cloudflare"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return false; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::string> default_model() const override { return "@cf/meta/llama-3-8b-instruct"; }

  const ProviderConfig& config() const { return config_; }
  const std::string& account_id() const { return account_id_; }
  // The run endpoint of `model`.
  std::string endpoint_url(std::string_view model) const;

 private:
  CloudflareProvider(ProviderConfig config, std::string account_id, std::shared_ptr<io::HttpClient> client);
  static Result<std::shared_ptr<CloudflareProvider>> build(ProviderConfig config, std::string account_id);

  ProviderConfig config_;
  std::string account_id_;
  std::string base_url_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
