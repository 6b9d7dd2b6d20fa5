/*
 * Prepares text-only requests and connections: the request is the plain wire form with an optional
 * model-name mapping, and the connection pairs an HTTP client carrying the bearer key and JSON
 * content type with the target URL.
 */
#include "providers/chat/text_only.hpp"

#include <utility>

#include "io/settings.hpp"
#include "providers/adapter_support.hpp"

namespace ombrix {

PlainRequest convert_text_only_request(const CompletionRequest& request, const TextOnlyService& service) {
  PlainRequest wire = plain_request(request);
  // model_sent is optional; without it the model name goes out as plain_request set it.
  if (service.model_sent) wire.model = service.model_sent(request.model);
  return wire;
}

Result<TextOnlyConnection> connect_text_only(const ProviderConfig& config, const TextOnlyService& service) {
  io::Headers headers;
  // A key that add_bearer_key rejects stops here, before any client is made.
  if (auto ok = add_bearer_key(headers, config.api_key); !ok) return std::unexpected(ok.error());
  io::set_header(headers, "Content-Type", "application/json");
  auto client = make_http_client(std::move(headers), config.timeout);
  if (!client) return std::unexpected(client.error());
  // A configured base_url is used whole, with service.path not appended to it.
  std::string url = config.base_url ? *config.base_url
                                    : io::service_base_url(service.name, service.public_host) + std::string(service.path);
  return TextOnlyConnection{std::move(*client), std::move(url)};
}

}  // namespace ombrix
