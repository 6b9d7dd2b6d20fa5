/*
 * Builds Azure OpenAI deployment settings from arguments or the environment, forms the chat
 * address from them, maps Azure error replies to Error kinds, and makes a provider that sends
 * OpenAI-dialect requests through the shared service-call helpers. create validates the key as a
 * header value and computes the address once, before any HTTP client is made. complete and
 * complete_stream then pass the client, that stored address and kReplies to complete_json or
 * stream_json. Unsuccessful replies go to azure_error_from_reply and successful bodies to
 * read_openai_reply.
 */
#include "adapters/openai/azure.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "io/settings.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "util/env.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kHostSuffix = "openai.azure.com";
constexpr std::string_view kHttps = "https://";

}  // namespace

std::string azure_resource_from_endpoint(std::string_view endpoint) {
  while (endpoint.starts_with(kHttps)) endpoint.remove_prefix(kHttps.size());
  // find returns npos when there is no ".", and substr(0, npos) keeps the whole remaining text.
  return std::string(endpoint.substr(0, endpoint.find('.')));
}

AzureConfig AzureConfig::create(std::string resource_name, std::string deployment_id, std::string api_key) {
  AzureConfig config;
  config.resource_name = std::move(resource_name);
  config.deployment_id = std::move(deployment_id);
  config.api_key = std::move(api_key);
  return config;
}

Result<AzureConfig> AzureConfig::from_env() {
  std::optional<std::string> endpoint = io::env_get("AZURE_OPENAI_ENDPOINT");
  std::optional<std::string> resource = io::env_get("AZURE_OPENAI_RESOURCE_NAME");
  // An explicit resource name wins; the endpoint is only parsed when that variable is unset.
  if (!resource && endpoint) resource = azure_resource_from_endpoint(*endpoint);
  if (!resource) {
    return std::unexpected(Error::configuration("AZURE_OPENAI_RESOURCE_NAME or AZURE_OPENAI_ENDPOINT required"));
  }
  std::optional<std::string> deployment = io::env_get("AZURE_OPENAI_DEPLOYMENT_ID");
  // The older variable name is read only when the _ID form is absent.
  if (!deployment) deployment = io::env_get("AZURE_OPENAI_DEPLOYMENT");
  if (!deployment) return std::unexpected(Error::configuration("AZURE_OPENAI_DEPLOYMENT_ID required"));
  std::optional<std::string> key = io::env_get("AZURE_OPENAI_API_KEY");
  if (!key) return std::unexpected(Error::configuration("AZURE_OPENAI_API_KEY required"));
  AzureConfig config = create(std::move(*resource), std::move(*deployment), std::move(*key));
  if (auto version = io::env_get("AZURE_OPENAI_API_VERSION")) config.api_version = std::move(*version);
  // The endpoint is kept even when it supplied the resource name, so api_url will build from it
  // and skip the DNS-label check on the resource.
  config.endpoint = std::move(endpoint);
  return config;
}

Result<std::string> AzureConfig::api_url() const {
  std::string base;
  if (endpoint) {
    std::string_view trimmed = *endpoint;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    base = trimmed;
  } else {
    // The resource name becomes part of the host: anything but one DNS label could point the
    // request elsewhere ("evil.example/x?") or make an invalid address.
    if (!io::is_valid_host_label(resource_name)) {
      return std::unexpected(Error::configuration("Invalid Azure resource name '" + resource_name +
                                                  "': expected one DNS label (letters, digits and '-')"));
    }
    // io::service_base_url may replace this formed host with the azure base-url setting.
    base = io::service_base_url("azure", std::string(kHttps) + resource_name + "." + std::string(kHostSuffix));
  }
  return io::url_with_query(base + "/openai/deployments/" + io::encode_path_segment(deployment_id) +
                                "/chat/completions",
                            {{"api-version", api_version}});
}

// ---------------------------------------------------------------------------------------------

Error azure_error_from_reply(int status, std::string_view body) {
  // The Error kinds take the status as a 16-bit value.
  const auto http_status = static_cast<std::uint16_t>(status);
  auto reply = json::read<AzureErrorResponse>(body);
  if (!reply) return Error::server(http_status, "Unknown error");
  std::string message = std::move(reply->error.message);
  // A missing code becomes "unknown", which matches no branch below and ends as Server with the
  // reply's status.
  const std::string code = reply->error.code.value_or("unknown");
  // Codes are compared exactly; both the numeric string and the named form are accepted.
  if (code == "401" || code == "Unauthorized") return Error::authentication(std::move(message));
  if (code == "429" || code == "RateLimitExceeded") return Error::rate_limited(std::move(message));
  if (code == "400" || code == "InvalidRequest") return Error::invalid_request(std::move(message));
  if (code == "404" || code == "DeploymentNotFound") return Error::model_not_found(std::move(message));
  // The service itself writes the code in snake case.
  if (code == "ContentFilter" || code == "content_filter") {
    return Error::invalid_request("Content filtered: " + message);
  }
  if (code == "ContextLengthExceeded") return Error::context_length_exceeded(std::move(message));
  return Error::server(http_status, std::move(message));
}

Result<std::shared_ptr<AzureOpenAIProvider>> AzureOpenAIProvider::create(AzureConfig config) {
  // The key becomes a header value, so one that is not a valid header value is refused here,
  // before any URL or client is built.
  if (!is_valid_header_value(config.api_key)) return std::unexpected(Error::configuration("Invalid API key format"));
  auto url = config.api_url();
  if (!url) return std::unexpected(url.error());
  io::Headers headers;
  io::set_header(headers, "api-key", config.api_key);
  io::set_header(headers, "Content-Type", "application/json");
  // These headers become the client's defaults, so every request from this provider carries the
  // key.
  auto client = make_http_client(std::move(headers), config.timeout);
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<AzureOpenAIProvider>(
      new AzureOpenAIProvider(std::move(config), std::move(*url), std::move(*client)));
}

AzureOpenAIProvider::AzureOpenAIProvider(AzureConfig config, std::string api_url,
                                         std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)), api_url_(std::move(api_url)), client_(std::move(client)) {}

AzureOpenAIRequest AzureOpenAIProvider::convert_request(const CompletionRequest& request) {
  AzureOpenAIRequest wire;
  // No model is set on the wire record; the deployment named in the URL chooses the model.
  wire.messages = convert_messages(request);
  copy_request_fields(request, wire);
  return wire;
}

namespace {

// Shared by both call paths, so plain and streamed calls classify errors the same way.
constexpr ReplyRules kReplies{.error_of = azure_error_from_reply, .read_reply = read_openai_reply};

}  // namespace

asio::awaitable<Result<CompletionResponse>> AzureOpenAIProvider::complete(CompletionRequest request) {
  co_return co_await complete_json({client_, api_url_, kReplies}, convert_request(request));
}

asio::awaitable<Result<StreamPtr>> AzureOpenAIProvider::complete_stream(CompletionRequest request) {
  co_return co_await stream_json({client_, api_url_, kReplies}, convert_request(request), OpenAIStreamParser());
}

// A fixed list; it is not fetched from the service and does not reflect what the deployment
// serves.
std::optional<std::vector<std::string>> AzureOpenAIProvider::supported_models() const {
  return std::vector<std::string>{"gpt-5",       "gpt-4.1",     "gpt-4.1-mini",
                                  "gpt-4.1-nano", "o4-mini",     "o3",
                                  "o3-mini",     "o3-pro",      "o1",
                                  "o1-mini",     "o1-preview",  "gpt-4o",
                                  "gpt-4o-mini", "gpt-4o-realtime-preview", "gpt-4o-transcribe",
                                  "gpt-4-turbo", "gpt-4",       "gpt-35-turbo",
                                  "gpt-35-turbo-16k"};
}

}  // namespace ombrix
