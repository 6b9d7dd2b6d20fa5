#include "client/cloud_entries.hpp"

#include "adapters/google/vertex.hpp"
#include "util/env.hpp"

namespace ombrix::cloud_entries {

asio::awaitable<Result<ProviderPtr>> create_vertex(PendingVertexConfig entry) {
  auto config = co_await VertexConfig::from_env(std::move(entry.project), std::move(entry.location));
  if (!config) co_return std::unexpected(std::move(config).error());
  auto provider = VertexProvider::with_config(std::move(*config));
  if (!provider) co_return std::unexpected(std::move(provider).error());
  co_return ProviderPtr(std::move(*provider));
}

asio::awaitable<Result<ProviderPtr>> create_bedrock(std::string) {
  // Filled in with the Bedrock adapter: BedrockProvider::builder() with the region, then build().
  co_return std::unexpected(Error::not_supported("AWS Bedrock provider is not part of this build"));
}

std::string bedrock_region(const PendingBedrockConfig& entry) {
  if (entry.region) return *entry.region;
  if (auto region = io::env_get("AWS_REGION")) return *region;
  if (auto region = io::env_get("AWS_DEFAULT_REGION")) return *region;
  return "us-east-1";
}

}  // namespace ombrix::cloud_entries
