#include "client/client_options.hpp"

#include <algorithm>
#include <array>

#include "adapters/openai/azure.hpp"
#include "client/registration.hpp"
#include "io/settings.hpp"
#include "napi/convert.hpp"
#include "napi/errors.hpp"
#include "util/env.hpp"

namespace ombrix_node {
namespace {

using ombrix::ClientBuilder;
using ombrix::Result;
using Setting = std::optional<std::string> ProviderConfig::*;

[[noreturn]] void fail(std::string message) { throw BindingError(napi_generic_failure, std::move(message)); }
[[noreturn]] void fail(const ombrix::Error& error) { fail(error.to_string()); }

ClientBuilder take(Result<ClientBuilder> built) {
  if (!built) fail(built.error());
  return std::move(*built);
}

// ---- Reading the options.

std::optional<std::string> read_setting(napi_env env, napi_value object, const char* name) {
  return read_field(env, object, "ProviderConfig", name, read_string);
}

ProviderConfig read_provider_config(napi_env env, napi_value object) {
  napi_valuetype t = napi_undefined;
  check(env, napi_typeof(env, object, &t), "Failed to read the type of a value");
  if (t != napi_object)
    throw BindingError(napi_object_expected, "Failed to convert napi value " +
                                                 std::string(js_type_name(env, object)) + " into type `ProviderConfig`");
  ProviderConfig c;
  c.api_key = read_setting(env, object, "apiKey");
  c.secret_key = read_setting(env, object, "secretKey");
  c.base_url = read_setting(env, object, "baseUrl");
  c.endpoint = read_setting(env, object, "endpoint");
  c.deployment = read_setting(env, object, "deployment");
  c.region = read_setting(env, object, "region");
  c.project = read_setting(env, object, "project");
  c.location = read_setting(env, object, "location");
  c.account_id = read_setting(env, object, "accountId");
  c.api_token = read_setting(env, object, "apiToken");
  c.access_token = read_setting(env, object, "accessToken");
  c.host = read_setting(env, object, "host");
  c.token = read_setting(env, object, "token");
  c.endpoint_id = read_setting(env, object, "endpointId");
  c.model_id = read_setting(env, object, "modelId");
  return c;
}

std::vector<std::pair<std::string, ProviderConfig>> read_providers(napi_env env, napi_value object) {
  napi_valuetype t = napi_undefined;
  check(env, napi_typeof(env, object, &t), "Failed to read the type of a value");
  if (t != napi_object)
    throw BindingError(napi_object_expected, "Failed to convert napi value " + std::string(js_type_name(env, object)) +
                                                 " into type `HashMap<String, ProviderConfig>`");
  napi_value names = nullptr;
  check(env, napi_get_property_names(env, object, &names), "Failed to read the properties of an object");
  std::uint32_t count = 0;
  check(env, napi_get_array_length(env, names, &count), "Failed to read the properties of an object");
  std::vector<std::pair<std::string, ProviderConfig>> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    napi_value name = nullptr, value = nullptr;
    check(env, napi_get_element(env, names, i, &name), "Failed to read the properties of an object");
    check(env, napi_get_property(env, object, name, &value), "Failed to read a property");
    if (js_type_name(env, value) == "Undefined") continue;
    std::string key = read_string(env, name);
    out.emplace_back(std::move(key), read_provider_config(env, value));
  }
  return out;
}

// ---- The switch.

// Keys compare after lower-casing. The table's keys are ASCII, and the only character outside
// ASCII whose lower case is ASCII is the Kelvin sign (U+212A, "k"); every other one stays
// outside ASCII and matches nothing, so this is exact for the table.
std::string lower_key(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
    }
  }
  return out;
}

// One required setting (with an alternative that also satisfies it) and the message when both
// are missing. Presence is what counts: an empty string is present.
struct Requirement {
  Setting setting = nullptr;
  Setting alternative = nullptr;
  std::string_view message;
};

struct KeyRow;
// The core registration of an entry whose required settings are present.
using Register = ClientBuilder (*)(ClientBuilder, const ProviderConfig&, const KeyRow&);

struct KeyRow {
  std::array<std::string_view, 5> keys;  // lower case
  std::string_view service;              // as the messages name it; also the core registration name
  std::array<Requirement, 3> required;   // checked in order
  // Null while this build has no adapter for the service: the entry then fails as "not yet
  // available". Rows registered by `keyed` become available by themselves once the service has
  // its row in the core's registration table.
  Register call;
};

[[noreturn]] void not_available(std::string_view service) {
  fail(ombrix::Error::configuration(std::string(service) + " is not yet available in this build"));
}

// ClientBuilder::with_<service>(apiKey).
ClientBuilder keyed(ClientBuilder builder, const ProviderConfig& c, const KeyRow& row) {
  if (!ombrix::registration::find_service(row.service)) not_available(row.service);
  return take(ombrix::Registration::register_keyed(std::move(builder), row.service, *c.api_key));
}

ClientBuilder baidu(ClientBuilder builder, const ProviderConfig& c, const KeyRow&) {
  return take(std::move(builder).with_baidu(*c.api_key, *c.secret_key));
}

ClientBuilder runpod(ClientBuilder builder, const ProviderConfig& c, const KeyRow&) {
  return take(std::move(builder).with_runpod(*c.endpoint_id, *c.api_key));
}

ClientBuilder lighton(ClientBuilder builder, const ProviderConfig& c, const KeyRow&) {
  return take(std::move(builder).with_lighton(*c.api_key));
}

// AzureConfig(resource name taken from the URL, deployment, apiKey), its endpoint the URL as given.
ClientBuilder azure(ClientBuilder builder, const ProviderConfig& c, const KeyRow&) {
  const std::string& url = c.endpoint ? *c.endpoint : *c.base_url;
  ombrix::AzureConfig config =
      ombrix::AzureConfig::create(ombrix::azure_resource_from_endpoint(url), *c.deployment, *c.api_key);
  config.endpoint = url;
  return take(std::move(builder).with_azure(std::move(config)));
}

// The services that take two credentials.
ClientBuilder watsonx(ClientBuilder builder, const ProviderConfig& c, const KeyRow&) {
  return take(std::move(builder).with_watsonx(*c.api_key, *c.project));
}
ClientBuilder databricks(ClientBuilder builder, const ProviderConfig& c, const KeyRow&) {
  return take(std::move(builder).with_databricks(*c.host, c.token ? *c.token : *c.api_key));
}
ClientBuilder cloudflare(ClientBuilder builder, const ProviderConfig& c, const KeyRow&) {
  return take(std::move(builder).with_cloudflare(*c.account_id, c.api_token ? *c.api_token : *c.api_key));
}

// A local Ollama server speaks the OpenAI dialect; no key is passed on.
ClientBuilder ollama(ClientBuilder builder, const ProviderConfig& c, const KeyRow&) {
  std::string base_url = c.base_url ? *c.base_url : ombrix::io::service_base_url("ollama", "http://localhost:11434/v1");
  return take(std::move(builder).with_openai_compatible("ollama", std::move(base_url), std::nullopt));
}

// Registered, and named, by the entry's modelId ("custom" without one).
ClientBuilder openai_compatible(ClientBuilder builder, const ProviderConfig& c, const KeyRow&) {
  return take(std::move(builder).with_openai_compatible(c.model_id.value_or("custom"), *c.base_url, c.api_key));
}

ClientBuilder bedrock(ClientBuilder builder, const ProviderConfig& c, const KeyRow&) {
  return std::move(builder).with_bedrock_region(c.region.value_or("us-east-1"));
}

// The entry goes to the queued Vertex provider as it is. The two variables are also written, for
// callers that read them, through the locked accessor and before any task of the construction
// runs; a value the environment cannot hold fails the entry before either is written.
ClientBuilder vertex(ClientBuilder builder, const ProviderConfig& c, const KeyRow&) {
  const std::string& project = *c.project;
  std::string location = c.location ? *c.location : c.region ? *c.region : "us-central1";
  auto refuse_nul = [](const std::string& text, std::string_view what) {
    if (text.find('\0') != std::string::npos)
      fail(ombrix::Error::configuration("vertex " + std::string(what) +
                                        " cannot be stored in the environment: it contains a NUL character"));
  };
  refuse_nul(project, "project");
  refuse_nul(location, "location");
  if (!ombrix::io::env_set("GOOGLE_CLOUD_PROJECT", project) || !ombrix::io::env_set("GOOGLE_CLOUD_LOCATION", location))
    fail(ombrix::Error::configuration("vertex settings cannot be stored in the environment"));
  return std::move(builder).with_vertex(project, std::move(location));
}

// A row that needs only the API key, with "<service> requires 'apiKey'".
#define OMBRIX_KEYED(service_name, ...)                                                              \
  KeyRow {                                                                                           \
    {__VA_ARGS__}, service_name, {Requirement{&ProviderConfig::api_key, nullptr, service_name " requires 'apiKey'"}}, \
        &keyed                                                                                       \
  }

constexpr std::string_view kUnknownList =
    "anthropic, openai, azure, bedrock, google, vertex, groq, mistral, cerebras, sambanova, fireworks, deepseek, "
    "cohere, ai21, together, perplexity, anyscale, deepinfra, novita, hyperbolic, huggingface, replicate, baseten, "
    "runpod, cloudflare, watsonx, databricks, ollama, openrouter, xai, nvidiaNim, lambda, friendli, baidu, alibaba, "
    "volcengine, maritaca, lighton, voyage, jina, stability, openaiCompatible";

constexpr std::array<std::string_view, 5> kLocalKeys{"tgi", "vllm", "lmstudio", "lm_studio", "llamafile"};

// The one table of option keys. A row whose `call` is null (or, for `keyed` rows, whose service
// is missing from the core registration table) answers "not yet available": the issue that adds
// the service's adapter fills the call in.
const std::array kRows{
    OMBRIX_KEYED("openai", "openai"),
    OMBRIX_KEYED("anthropic", "anthropic"),
    OMBRIX_KEYED("google", "google", "gemini"),
    OMBRIX_KEYED("groq", "groq"),
    OMBRIX_KEYED("mistral", "mistral"),
    OMBRIX_KEYED("cerebras", "cerebras"),
    OMBRIX_KEYED("sambanova", "sambanova"),
    OMBRIX_KEYED("fireworks", "fireworks"),
    OMBRIX_KEYED("deepseek", "deepseek"),
    OMBRIX_KEYED("cohere", "cohere"),
    OMBRIX_KEYED("ai21", "ai21"),
    OMBRIX_KEYED("together", "together"),
    OMBRIX_KEYED("perplexity", "perplexity"),
    OMBRIX_KEYED("anyscale", "anyscale"),
    OMBRIX_KEYED("deepinfra", "deepinfra"),
    OMBRIX_KEYED("novita", "novita"),
    OMBRIX_KEYED("hyperbolic", "hyperbolic"),
    OMBRIX_KEYED("huggingface", "huggingface", "hf"),
    OMBRIX_KEYED("replicate", "replicate"),
    OMBRIX_KEYED("baseten", "baseten"),
    OMBRIX_KEYED("openrouter", "openrouter"),
    OMBRIX_KEYED("xai", "xai", "grok"),
    OMBRIX_KEYED("nvidia_nim", "nvidia_nim", "nvidia", "nim", "nvidianim"),
    OMBRIX_KEYED("lambda", "lambda"),
    OMBRIX_KEYED("friendli", "friendli"),
    OMBRIX_KEYED("alibaba", "alibaba", "qwen"),
    OMBRIX_KEYED("volcengine", "volcengine"),
    OMBRIX_KEYED("maritaca", "maritaca"),
    OMBRIX_KEYED("voyage", "voyage"),
    OMBRIX_KEYED("jina", "jina"),
    OMBRIX_KEYED("stability", "stability"),
    KeyRow{{"lighton"}, "lighton", {Requirement{&ProviderConfig::api_key, nullptr, "lighton requires 'apiKey'"}}, &lighton},
    KeyRow{{"azure", "azureopenai", "azure_openai"},
           "azure",
           {Requirement{&ProviderConfig::api_key, nullptr, "azure requires 'apiKey'"},
            Requirement{&ProviderConfig::deployment, nullptr, "azure requires 'deployment'"},
            Requirement{&ProviderConfig::endpoint, &ProviderConfig::base_url, "azure requires 'endpoint' or 'baseUrl'"}},
           &azure},
    KeyRow{{"bedrock"}, "bedrock", {}, &bedrock},
    KeyRow{{"vertex", "vertexai", "vertex_ai"},
           "vertex",
           {Requirement{&ProviderConfig::project, nullptr,
                        "vertex requires 'project'. Also set GOOGLE_APPLICATION_CREDENTIALS or run 'gcloud auth "
                        "application-default login'"}},
           &vertex},
    // with_runpod(endpointId, apiKey)
    KeyRow{{"runpod"},
           "runpod",
           {Requirement{&ProviderConfig::endpoint_id, nullptr, "runpod requires 'endpointId'"},
            Requirement{&ProviderConfig::api_key, nullptr, "runpod requires 'apiKey'"}},
           &runpod},
    // with_cloudflare(accountId, apiToken or apiKey)
    KeyRow{{"cloudflare"},
           "cloudflare",
           {Requirement{&ProviderConfig::account_id, nullptr, "cloudflare requires 'accountId'"},
            Requirement{&ProviderConfig::api_token, &ProviderConfig::api_key, "cloudflare requires 'apiToken' or 'apiKey'"}},
           &cloudflare},
    // with_watsonx(apiKey, project)
    KeyRow{{"watsonx"},
           "watsonx",
           {Requirement{&ProviderConfig::api_key, nullptr, "watsonx requires 'apiKey'"},
            Requirement{&ProviderConfig::project, nullptr, "watsonx requires 'project'"}},
           &watsonx},
    // with_databricks(host, token or apiKey)
    KeyRow{{"databricks"},
           "databricks",
           {Requirement{&ProviderConfig::host, nullptr, "databricks requires 'host'"},
            Requirement{&ProviderConfig::token, &ProviderConfig::api_key, "databricks requires 'token' or 'apiKey'"}},
           &databricks},
    // with_baidu(apiKey, secretKey)
    KeyRow{{"baidu", "ernie"},
           "baidu",
           {Requirement{&ProviderConfig::api_key, nullptr, "baidu requires 'apiKey'"},
            Requirement{&ProviderConfig::secret_key, nullptr, "baidu requires 'secretKey'"}},
           &baidu},
    KeyRow{{"ollama"}, "ollama", {}, &ollama},
    KeyRow{{"openaicompatible", "openai_compatible"},
           "openaiCompatible",
           {Requirement{&ProviderConfig::base_url, nullptr, "openaiCompatible requires 'baseUrl'"}},
           &openai_compatible},
};

#undef OMBRIX_KEYED

// The order in which `fromEnv` asks each service to read its settings.
constexpr std::array<std::string_view, 41> kFromEnvOrder{
    "anthropic", "openai",     "azure",      "openrouter", "google",     "vertex",     "bedrock",   "groq",
    "mistral",   "cerebras",   "sambanova",  "fireworks",  "deepseek",   "xai",        "cohere",    "ai21",
    "nvidia_nim", "datarobot", "together",   "perplexity", "anyscale",   "deepinfra",  "novita",    "hyperbolic",
    "lambda",    "friendli",   "huggingface", "replicate", "baseten",    "runpod",     "cloudflare", "watsonx",
    "databricks", "baidu",     "alibaba",    "volcengine", "maritaca",   "lighton",    "voyage",    "jina",
    "stability"};

}  // namespace

OmbrixClientOptions read_client_options(napi_env env, napi_value value) {
  OmbrixClientOptions options;
  if (is_nullish(env, value)) return options;
  napi_valuetype t = napi_undefined;
  check(env, napi_typeof(env, value, &t), "Failed to read the type of a value");
  if (t != napi_object)
    throw BindingError(napi_object_expected, "Failed to convert napi value " + std::string(js_type_name(env, value)) +
                                                 " into type `OmbrixClientOptions`");
  options.providers = read_field(env, value, "OmbrixClientOptions", "providers", read_providers);
  options.default_provider = read_field(env, value, "OmbrixClientOptions", "defaultProvider", read_string);
  return options;
}

ClientBuilder add_provider_to_builder(ClientBuilder builder, std::string_view key, const ProviderConfig& settings) {
  std::string lower = lower_key(key);
  for (std::string_view local : kLocalKeys)
    if (lower == local)
      fail("Local provider '" + std::string(key) + "' is not yet supported. Please use a cloud provider instead.");
  for (const KeyRow& row : kRows) {
    if (lower.empty() || std::find(row.keys.begin(), row.keys.end(), lower) == row.keys.end()) continue;
    for (const Requirement& r : row.required) {
      if (!r.setting) break;
      if (!(settings.*r.setting) && !(r.alternative && settings.*r.alternative)) fail(std::string(r.message));
    }
    if (!row.call) not_available(row.service);
    return row.call(std::move(builder), settings, row);
  }
  fail("Unknown provider: '" + std::string(key) + "'. Supported providers: " + std::string(kUnknownList));
}

ClientBuilder add_providers_from_env(ClientBuilder builder) {
  for (std::string_view name : kFromEnvOrder) {
    if (name == "vertex") builder = std::move(builder).with_vertex_from_env();
    else if (name == "bedrock") builder = std::move(builder).with_bedrock_from_env();
    else if (name == "lighton") builder = std::move(builder).with_lighton_from_env();
    // A service without an adapter in this build is simply absent.
    else if (ombrix::registration::find_service(name))
      builder = ombrix::Registration::register_from_env(std::move(builder), name);
  }
  return builder;
}

}  // namespace ombrix_node
