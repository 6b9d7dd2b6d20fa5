// Creation of the queued cloud providers (Vertex AI, Bedrock), whose credential set-up is
// asynchronous and therefore happens in ClientBuilder::build. The Vertex and Bedrock adapters fill
// in the two factories in cloud_entries.cpp.
#pragma once

#include <string>

#include "client/builder.hpp"
#include "core/error.hpp"
#include "core/provider.hpp"
#include "io/asio.hpp"

namespace ombrix::cloud_entries {

// The Vertex provider of a queued entry: the entry's project and location, each read from the
// environment when the entry leaves it out. An error makes the build drop the entry.
asio::awaitable<Result<ProviderPtr>> create_vertex(PendingVertexConfig entry);

// The Bedrock provider for `region`. An error makes the build drop the entry.
asio::awaitable<Result<ProviderPtr>> create_bedrock(std::string region);

// The entry's region, else AWS_REGION, else AWS_DEFAULT_REGION, else "us-east-1" (a set but empty
// variable is taken as it is).
std::string bedrock_region(const PendingBedrockConfig& entry);

}  // namespace ombrix::cloud_entries
