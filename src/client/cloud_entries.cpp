#include "client/cloud_entries.hpp"

#include "util/env.hpp"

namespace ombrix::cloud_entries {

asio::awaitable<Result<ProviderPtr>> create_vertex(PendingVertexConfig) {
  // Filled in with the Vertex AI adapter: VertexConfig::from_env, then VertexProvider::with_config.
  co_return std::unexpected(Error::not_supported("Vertex AI provider is not part of this build"));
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
