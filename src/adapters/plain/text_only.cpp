/*
 * Builds the wire request and the HTTP connection that every text-only provider shares; only the
 * service description differs between them.
 */
#include "adapters/plain/text_only.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "io/settings.hpp"

namespace ombrix {

PlainRequest convert_text_only_request(const CompletionRequest& request, const TextOnlyService& service) {
  PlainRequest wire = plain_request(request);
  // Only services that set model_sent rewrite the id; otherwise the model from plain_request
  // stands.
  if (service.model_sent) wire.model = service.model_sent(request.model);
  return wire;
}

Result<TextOnlyConnection> connect_text_only(const ProviderConfig& config, const TextOnlyService& service) {
  auto headers = bearer_json_headers(config.api_key);
  if (!headers) return std::unexpected(headers.error());
  auto client = make_http_client(std::move(*headers), config.timeout);
  if (!client) return std::unexpected(client.error());
  // A configured base URL is used verbatim, with no path added; otherwise the host setting
  // (public_host by default) is joined with `path`.
  std::string url = config.base_url ? *config.base_url
                                    : io::service_base_url(service.name, service.public_host) + std::string(service.path);
  return TextOnlyConnection{std::move(*client), std::move(url)};
}

}  // namespace ombrix
