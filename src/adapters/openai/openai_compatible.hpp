// One adapter for every service that speaks the OpenAI chat-completions dialect at a base URL of
// its own: eleven compiled-in presets and caller-given endpoints.
//
//   auto xai = OpenAICompatibleProvider::from_info_with_key(*compatible_preset("xai"), key);
//   auto mine = OpenAICompatibleProvider::custom("local", "http://127.0.0.1:8000/v1", std::nullopt);
//
// What sets the services apart is their ProviderInfo: name, default model, base URL, key
// variable and the tools / vision / streaming flags. The dialect itself (messages, tools, reply
// conversion, error table, event stream) is the OpenAI adapter's, from openai_dialect.hpp; the
// request is the smaller record without reasoning switch, response format or prediction, and it
// carries tools and images only where the record allows them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/openai/openai_dialect.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "io/http.hpp"

namespace ombrix {

// An OpenAI-compatible endpoint.
struct ProviderInfo {
  std::optional<std::string> default_model;
  std::string name;         // what the provider answers as its name, and names itself by in errors
  std::string base_url;     // "/chat/completions" is appended (see OpenAICompatibleProvider::api_url)
  std::string api_key_env;  // the key's variable; empty: requests may go out without a key
  bool supports_tools = true;      // false: the request's tools are left out
  bool supports_vision = true;     // false: image blocks are dropped
  bool supports_streaming = true;  // false: complete_stream refuses

  friend bool operator==(const ProviderInfo&, const ProviderInfo&) = default;
};

// The registration keys of the presets, in table order: "xai", "lambda", "novita", "anyscale",
// "friendli", "nvidia_nim", "together", "deepinfra", "hyperbolic", "perplexity", "volcengine".
std::span<const std::string_view> compatible_preset_keys();

// The preset registered under `key`, or none. Its base URL is the service host (setting
// OMBRIX_<KEY>_BASE_URL, e.g. OMBRIX_NVIDIA_NIM_BASE_URL; default the public API host) followed by
// the preset's path. The NVIDIA preset is registered as "nvidia_nim" and named "nvidia".
std::optional<ProviderInfo> compatible_preset(std::string_view key);

// "/chat/completions" appended to `base` unless it already ends so; after a trailing "/" only
// "chat/completions".
std::string compatible_chat_url(std::string_view base);

class OpenAICompatibleProvider final : public Provider {
 public:
  // Default headers: "Authorization: Bearer <key>" (when a key is set), "Content-Type:
  // application/json", then the custom headers. The organization is not sent. Fails with
  // Configuration ("Invalid API key format", "Invalid header name: <n>", "Invalid header value
  // for <n>") or Network (HTTP client). A missing key is no error here.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> create(ProviderConfig config, ProviderInfo info);
  // Default settings with `api_key` (taken as it is, empty included) and the record's base URL.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> from_info_with_key(const ProviderInfo& info,
                                                                              std::string api_key);
  // A caller-given endpoint: no default model, no key variable, every capability.
  static Result<std::shared_ptr<OpenAICompatibleProvider>> custom(std::string name, std::string base_url,
                                                                  std::optional<std::string> api_key);

  // The wire record, `stream` false: model, messages, max_tokens, temperature, top_p, stop, tools
  // (with the tools flag) and stream_options (with the request's own stream flag).
  OpenAIRequest convert_request(const CompletionRequest& request) const;
  // The settings' base URL, else the record's, through compatible_chat_url.
  const std::string& api_url() const { return api_url_; }

  std::string_view name() const override { return info_.name; }
  // Without a key when the record names a key variable: Configuration "API key is required",
  // nothing sent.
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  // First refuses with InvalidRequest "Provider <name> does not support streaming" when the
  // record says so, then checks the key as complete does.
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return info_.supports_tools; }
  bool supports_vision() const override { return info_.supports_vision; }
  bool supports_streaming() const override { return info_.supports_streaming; }
  std::optional<std::string> default_model() const override { return info_.default_model; }

  const ProviderConfig& config() const { return config_; }
  const ProviderInfo& info() const { return info_; }

 private:
  OpenAICompatibleProvider(ProviderConfig config, ProviderInfo info, std::shared_ptr<io::HttpClient> client);
  Result<void> check_key() const;

  ProviderConfig config_;
  ProviderInfo info_;
  std::shared_ptr<io::HttpClient> client_;
  std::string api_url_;
};

}  // namespace ombrix
