// The Azure OpenAI adapter: chat completions served by one deployment of one Azure resource.
//
//   AzureConfig config = AzureConfig::create("my-resource", "gpt-4o-prod", key);
//   auto provider = AzureOpenAIProvider::create(std::move(config));     // no network traffic
//
// The dialect is OpenAI's (openai_dialect.hpp): the same messages, tools, response formats,
// replies and event stream. What differs: the deployment in the URL chooses the model (the
// request carries no `model`), the key travels in "api-key", the API version is a query value,
// and error replies are classified by their `code`.
//
// Address: `endpoint` less trailing "/" when set, else "https://<resource>.openai.azure.com"
// (setting OMBRIX_AZURE_BASE_URL replaces that whole base), then "/openai/deployments/<id>
// /chat/completions?api-version=<version>". The resource name must be a DNS label and the
// deployment id and version are percent-encoded, so no setting can move the request, and its
// key, to another host.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/openai/openai_dialect.hpp"
#include "core/provider.hpp"
#include "io/http.hpp"

namespace ombrix {

// The resource name an endpoint URL names: every leading "https://" removed, then the text
// before the first "." (all of it when there is none). "https://contoso.openai.azure.com/" ->
// "contoso"; a plain "http://" prefix stays.
std::string azure_resource_from_endpoint(std::string_view endpoint);

// Deployment settings.
struct AzureConfig {
  static constexpr std::string_view default_api_version = "2025-01-01-preview";

  std::string resource_name;
  std::string deployment_id;
  std::string api_key;  // sent as "api-key"
  std::string api_version = std::string(default_api_version);
  std::optional<std::string> endpoint;  // a base URL used in place of the resource's host
  std::chrono::milliseconds timeout = std::chrono::seconds(120);

  // The three values taken as they are; the other fields keep their defaults. Never fails.
  static AzureConfig create(std::string resource_name, std::string deployment_id, std::string api_key);
  // Resource name from AZURE_OPENAI_RESOURCE_NAME, else from AZURE_OPENAI_ENDPOINT (leading
  // "https://" copies removed, cut before the first "."); deployment from AZURE_OPENAI_DEPLOYMENT_ID,
  // else AZURE_OPENAI_DEPLOYMENT; key from AZURE_OPENAI_API_KEY; version from
  // AZURE_OPENAI_API_VERSION (optional); endpoint from AZURE_OPENAI_ENDPOINT (optional). The first
  // missing requirement fails with Configuration "AZURE_OPENAI_RESOURCE_NAME or
  // AZURE_OPENAI_ENDPOINT required", "AZURE_OPENAI_DEPLOYMENT_ID required" or
  // "AZURE_OPENAI_API_KEY required".
  static Result<AzureConfig> from_env();

  // The chat address (see the top of this file). Fails with Configuration "Invalid Azure resource
  // name '<name>': ..." when the host would be formed from a resource name that is no DNS label.
  Result<std::string> api_url() const;

  friend bool operator==(const AzureConfig&, const AzureConfig&) = default;
};

// Azure's reply records have the shapes of the OpenAI ones, except the error, which carries a
// `code` where OpenAI's carries a `type`.
using AzureUsage = OpenAIUsage;
using AzureFunctionCall = OpenAIFunctionCall;
using AzureToolCall = OpenAIToolCall;
using AzureResponseMessage = OpenAIResponseMessage;
using AzureChoice = OpenAIChoice;
using AzureResponse = OpenAIResponse;
using AzureStreamFunction = OpenAIStreamFunction;
using AzureStreamToolCall = OpenAIStreamToolCall;
using AzureStreamDelta = OpenAIStreamDelta;
using AzureStreamChoice = OpenAIStreamChoice;
using AzureStreamResponse = OpenAIStreamResponse;

struct AzureError {
  std::optional<std::string> code;
  std::string message;
  static constexpr std::string_view json_name = "AzureError";
  static constexpr auto json_fields() {
    return std::tuple{json::field("code", &AzureError::code), json::field("message", &AzureError::message)};
  }
};

struct AzureErrorResponse {
  AzureError error;
  static constexpr std::string_view json_name = "AzureErrorResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("error", &AzureErrorResponse::error)}; }
};

// Request records: OpenAI's, the model left out.
using AzureMessage = OpenAIMessage;
using AzureTool = OpenAITool;
using AzureResponseFormat = OpenAIResponseFormat;
using AzureOpenAIRequest = OpenAIRequest;

// The error of an unsuccessful reply, by the error's `code` (compared exactly):
//   "401", "Unauthorized" -> Authentication        "429", "RateLimitExceeded" -> RateLimited
//   "400", "InvalidRequest" -> InvalidRequest      "404", "DeploymentNotFound" -> ModelNotFound
//   "ContentFilter", "content_filter" -> InvalidRequest "Content filtered: <message>"
//   "ContextLengthExceeded" -> ContextLengthExceeded
//   anything else (or no code) -> Server with the reply's status.
// A body that is no AzureErrorResponse gives Server(status, "Unknown error").
Error azure_error_from_reply(int status, std::string_view body);

class AzureOpenAIProvider final : public Provider {
 public:
  // Default headers "api-key" and "Content-Type: application/json". Fails with Configuration
  // ("Invalid API key format", or an invalid resource name, see AzureConfig::api_url) or
  // Network (HTTP client).
  static Result<std::shared_ptr<AzureOpenAIProvider>> create(AzureConfig config);

  // The wire record of a request, `stream` false. The model is not sent; there is no
  // reasoning-model switch.
  static AzureOpenAIRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "azure"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return true; }
  bool supports_streaming() const override { return true; }
  std::optional<std::vector<std::string>> supported_models() const override;
  std::optional<std::string> default_model() const override { return "gpt-4o"; }

  const AzureConfig& config() const { return config_; }
  const std::string& api_url() const { return api_url_; }

 private:
  AzureOpenAIProvider(AzureConfig config, std::string api_url, std::shared_ptr<io::HttpClient> client);

  AzureConfig config_;
  std::string api_url_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
