/*
 * Builds ProviderConfig variants: two factories set only the key on the default record, and
 * with_base_url changes an rvalue record.
 */
#include "core/provider_config.hpp"

#include "util/env.hpp"

namespace ombrix {

ProviderConfig ProviderConfig::with_key(std::string key) {
  ProviderConfig config;
  config.api_key = std::move(key);
  return config;
}

ProviderConfig ProviderConfig::from_env(std::string_view variable) {
  ProviderConfig config;
  config.api_key = io::env_get(variable);
  return config;
}

// Works on an rvalue, so it chains on a temporary; copy first to keep the original.
ProviderConfig ProviderConfig::with_base_url(std::string url) && {
  base_url = std::move(url);
  return std::move(*this);
}

}  // namespace ombrix
