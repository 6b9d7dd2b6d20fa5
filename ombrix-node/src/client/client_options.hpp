// The client's options object and the provider-key switch that turns each of its entries into a
// registration on the core builder.
//
//   OmbrixClientOptions options = read_client_options(env, ctx.arg(0));   // JavaScript thread
//   for (auto& [key, settings] : options.providers)
//     builder = add_provider_to_builder(std::move(builder), key, settings);   // throws
//
// Every failure is thrown as a BindingError: conversion errors keep their status; the switch's
// own messages ("openai requires 'apiKey'", "Unknown provider: ...") and the core's display
// texts carry "GenericFailure".
#pragma once
#include <napi.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/builder.hpp"

namespace ombrix_node {

// The settings of one provider entry (not the core's ProviderConfig): fifteen optional strings,
// read in this order.
struct ProviderConfig {
  std::optional<std::string> api_key;
  std::optional<std::string> secret_key;
  std::optional<std::string> base_url;
  std::optional<std::string> endpoint;
  std::optional<std::string> deployment;
  std::optional<std::string> region;
  std::optional<std::string> project;
  std::optional<std::string> location;
  std::optional<std::string> account_id;
  std::optional<std::string> api_token;
  std::optional<std::string> access_token;
  std::optional<std::string> host;
  std::optional<std::string> token;
  std::optional<std::string> endpoint_id;
  std::optional<std::string> model_id;
};

struct OmbrixClientOptions {
  // In the order the object lists its keys; entries whose value is undefined are left out.
  std::optional<std::vector<std::pair<std::string, ProviderConfig>>> providers;
  std::optional<std::string> default_provider;
};

// Undefined or null give the empty options.
OmbrixClientOptions read_client_options(napi_env env, napi_value value);

// Registers the provider that `key` names (matched ignoring case) with the entry's settings. On
// failure the builder is gone and the reason is thrown.
ombrix::ClientBuilder add_provider_to_builder(ombrix::ClientBuilder builder, std::string_view key,
                                              const ProviderConfig& settings);

// Every service's environment registration, in the fixed order of `fromEnv`.
ombrix::ClientBuilder add_providers_from_env(ombrix::ClientBuilder builder);

}  // namespace ombrix_node
