/*
 * Builds chat providers for services that speak the same chat-completions dialect, either from a
 * fixed preset table or from a name and URL given by the caller. compatible_preset turns a table
 * row into a ProviderInfo whose base URL is the host setting named by the row's key plus the row's
 * path. At construction compatible_chat_url turns that base into the full chat URL. The
 * ProviderInfo flags decide what convert_request sends and whether a key is demanded. Each call
 * checks the key before sending anything, and streamed calls also check streaming support.
 */
#include "adapters/openai/openai_compatible.hpp"

#include <array>
#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "io/settings.hpp"
#include "json/writer.hpp"

namespace ombrix {

namespace {

// Key and name can differ within a row; lookups go by key and the name is reported.
struct Preset {
  std::string_view key;  // registration name, and the name of the host setting
  std::string_view name;
  std::string_view default_model;  // empty: none
  std::string_view public_host;
  std::string_view path;
  std::string_view api_key_env;
  bool tools;
  bool vision;
};

// The array size is written out, so adding a row means raising it; kPresetKeys follows
// kPresets.size().
constexpr std::array<Preset, 11> kPresets{{
    {"xai", "xai", "grok-2-latest", "https://api.x.ai", "/v1", "XAI_API_KEY", true, true},
    {"lambda", "lambda", "", "https://cloud.lambdalabs.com", "/api/v1", "LAMBDA_API_KEY", true, false},
    {"novita", "novita", "meta-llama/llama-3.1-70b-instruct", "https://api.novita.ai", "/v3/openai",
     "NOVITA_API_KEY", true, true},
    {"anyscale", "anyscale", "meta-llama/Meta-Llama-3-70B-Instruct", "https://api.endpoints.anyscale.com", "/v1",
     "ANYSCALE_API_KEY", true, false},
    {"friendli", "friendli", "", "https://inference.friendli.ai", "/v1", "FRIENDLI_API_KEY", true, true},
    {"nvidia_nim", "nvidia", "meta/llama-3.1-70b-instruct", "https://integrate.api.nvidia.com", "/v1",
     "NVIDIA_API_KEY", true, true},
    {"together", "together", "meta-llama/Meta-Llama-3.1-70B-Instruct-Turbo", "https://api.together.xyz", "/v1",
     "TOGETHER_API_KEY", true, true},
    {"deepinfra", "deepinfra", "meta-llama/Meta-Llama-3.1-70B-Instruct", "https://api.deepinfra.com", "/v1/openai",
     "DEEPINFRA_API_KEY", true, true},
    {"hyperbolic", "hyperbolic", "meta-llama/Meta-Llama-3.1-70B-Instruct", "https://api.hyperbolic.xyz", "/v1",
     "HYPERBOLIC_API_KEY", false, false},
    {"perplexity", "perplexity", "llama-3.1-sonar-large-128k-online", "https://api.perplexity.ai", "",
     "PERPLEXITY_API_KEY", false, false},
    {"volcengine", "volcengine", "", "https://ark.cn-beijing.volces.com", "/api/v3", "VOLCENGINE_API_KEY", true,
     true},
}};

// Built at compile time by an immediately invoked lambda, this holds the keys in table order.
constexpr std::array<std::string_view, kPresets.size()> kPresetKeys = [] {
  std::array<std::string_view, kPresets.size()> keys{};
  for (std::size_t i = 0; i < kPresets.size(); ++i) keys[i] = kPresets[i].key;
  return keys;
}();

}  // namespace

// The span views static storage, so it stays valid for the life of the program.
std::span<const std::string_view> compatible_preset_keys() { return kPresetKeys; }

std::optional<ProviderInfo> compatible_preset(std::string_view key) {
  for (const Preset& p : kPresets) {
    // Matching is exact and case-sensitive; an unknown key falls through to nullopt.
    if (p.key != key) continue;
    ProviderInfo info;
    // An empty default model in the row leaves default_model unset rather than set to an empty
    // string.
    if (!p.default_model.empty()) info.default_model = std::string(p.default_model);
    info.name = std::string(p.name);
    // The host setting is looked up under the row's key and the path is appended; an empty path
    // gives the host alone.
    info.base_url = io::service_base_url(p.key, p.public_host) + std::string(p.path);
    info.api_key_env = std::string(p.api_key_env);
    info.supports_tools = p.tools;
    info.supports_vision = p.vision;
    // Every preset reports streaming support.
    info.supports_streaming = true;
    return info;
  }
  return std::nullopt;
}

std::string compatible_chat_url(std::string_view base) {
  if (base.ends_with("/chat/completions")) return std::string(base);
  if (base.ends_with("/")) return std::string(base) + "chat/completions";
  return std::string(base) + "/chat/completions";
}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::create(ProviderConfig config,
                                                                                   ProviderInfo info) {
  auto client = make_bearer_json_client(config);
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<OpenAICompatibleProvider>(
      new OpenAICompatibleProvider(std::move(config), std::move(info), std::move(*client)));
}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::from_info_with_key(
    const ProviderInfo& info, std::string api_key) {
  // The info's base URL also becomes the config's base URL, which the constructor prefers when it
  // builds the chat URL.
  ProviderConfig config = ProviderConfig::with_key(std::move(api_key)).with_base_url(info.base_url);
  return create(std::move(config), info);
}

Result<std::shared_ptr<OpenAICompatibleProvider>> OpenAICompatibleProvider::custom(
    std::string name, std::string base_url, std::optional<std::string> api_key) {
  ProviderConfig config;
  config.api_key = std::move(api_key);
  config.base_url = base_url;
  // Custom providers get no default model, and all three capability flags are true.
  ProviderInfo info{std::nullopt, std::move(name), std::move(base_url), "", true, true, true};
  return create(std::move(config), std::move(info));
}

OpenAICompatibleProvider::OpenAICompatibleProvider(ProviderConfig config, ProviderInfo info,
                                                   std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      info_(std::move(info)),
      client_(std::move(client)),
      api_url_(compatible_chat_url(config_.base_url ? *config_.base_url : info_.base_url)) {}

OpenAIRequest OpenAICompatibleProvider::convert_request(const CompletionRequest& request) const {
  OpenAIRequest wire;
  wire.model = request.model;
  // The info's vision flag is passed to the shared message conversion.
  wire.messages = convert_messages(request, {.vision = info_.supports_vision});
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stop = dialect_stop(request.stop_sequences);
  // Tools given to a provider without tool support are dropped without an error.
  if (info_.supports_tools && request.tools) wire.tools = convert_tools(*request.tools);
  if (request.stream) wire.stream_options = StreamOptions{true};
  return wire;
}

Result<void> OpenAICompatibleProvider::check_key() const {
  // A key is demanded only when the info names a key variable; an info whose api_key_env is empty
  // runs without one.
  if (!info_.api_key_env.empty() && !config_.api_key) {
    return std::unexpected(key_required());
  }
  return {};
}

asio::awaitable<Result<CompletionResponse>> OpenAICompatibleProvider::complete(CompletionRequest request) {
  if (auto ok = check_key(); !ok) co_return std::unexpected(ok.error());
  co_return co_await complete_json({client_, api_url_, kOpenAIReplies}, convert_request(request));
}

asio::awaitable<Result<StreamPtr>> OpenAICompatibleProvider::complete_stream(CompletionRequest request) {
  // Streaming support is checked before the key, so a provider that cannot stream reports that
  // first.
  if (!info_.supports_streaming) {
    co_return std::unexpected(Error::invalid_request("Provider " + info_.name + " does not support streaming"));
  }
  if (auto ok = check_key(); !ok) co_return std::unexpected(ok.error());
  co_return co_await stream_json({client_, api_url_, kOpenAIReplies}, convert_request(request), OpenAIStreamParser());
}

}  // namespace ombrix
