// The settings every adapter is built from.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

struct ProviderConfig {
  static constexpr std::chrono::seconds default_timeout{120};

  std::optional<std::string> api_key;
  std::optional<std::string> base_url;      // replaces the service's address when present
  std::optional<std::string> organization;
  std::chrono::milliseconds timeout = default_timeout;
  std::map<std::string, std::string> custom_headers;  // sent with every request
  std::optional<bool> flag;                 // reserved; nothing sets or reads it

  // `ProviderConfig{}` is the default record. These make the common variants:
  static ProviderConfig with_key(std::string api_key);
  // The default record with `api_key` from the variable when it is set and valid UTF-8 (an
  // empty value gives an empty key); absent otherwise. Never fails.
  static ProviderConfig from_env(std::string_view variable);

  // Copy the text unchanged into base_url, replacing an earlier one.
  ProviderConfig with_base_url(std::string url) &&;

  friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};

}  // namespace ombrix
