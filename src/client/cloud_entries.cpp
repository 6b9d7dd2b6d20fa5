/*
 * Turns the queued Vertex and Bedrock entries into providers. Each factory passes any error from
 * its adapter back unchanged and wraps a success in a ProviderPtr.
 */
#include "client/cloud_entries.hpp"

#include "adapters/bedrock/bedrock.hpp"
#include "adapters/google/vertex.hpp"
#include "cloud/aws/region.hpp"
#include "util/env.hpp"

namespace ombrix::cloud_entries {

asio::awaitable<Result<ProviderPtr>> create_vertex(PendingVertexConfig entry) {
  // This is the only awaited step. The entry's project and location are moved into it, so the
  // entry must not be read afterwards.
  auto config = co_await VertexConfig::from_env(std::move(entry.project), std::move(entry.location));
  if (!config) co_return std::unexpected(std::move(config).error());
  auto provider = VertexProvider::with_config(std::move(*config));
  if (!provider) co_return std::unexpected(std::move(provider).error());
  co_return ProviderPtr(std::move(*provider));
}

asio::awaitable<Result<ProviderPtr>> create_bedrock(std::string region) {
  auto provider = BedrockProvider::builder().region(std::move(region)).build();
  if (!provider) co_return std::unexpected(std::move(provider).error());
  co_return ProviderPtr(std::move(*provider));
}

std::string bedrock_region(const PendingBedrockConfig& entry) {
  // An explicit region wins, even an empty one. Only a missing region falls back to the
  // environment lookup.
  return entry.region ? *entry.region : aws::region_from_env();
}

}  // namespace ombrix::cloud_entries
