// Registration of the services on the builder: the service table and the registration methods.
//
// To add a service: build its adapter in a factory below, add its row to kServices, and add the
// methods to builder.hpp with one-line definitions at the end of this file (`register_keyed` /
// `register_from_env` for services built from ProviderConfig; services taking other credentials
// call `register_built` with their adapter).
#include <algorithm>
#include <array>
#include <span>

#include "adapters/ai21/ai21.hpp"
#include "adapters/alibaba/alibaba.hpp"
#include "adapters/anthropic/anthropic.hpp"
#include "adapters/baidu/baidu.hpp"
#include "adapters/chat/baseten.hpp"
#include "adapters/chat/cloudflare.hpp"
#include "adapters/chat/databricks.hpp"
#include "adapters/chat/datarobot.hpp"
#include "adapters/chat/maritaca.hpp"
#include "adapters/chat/watsonx.hpp"
#include "adapters/cohere/cohere.hpp"
#include "adapters/embedding/jina.hpp"
#include "adapters/embedding/voyage.hpp"
#include "adapters/image/stability.hpp"
#include "adapters/jobs/replicate.hpp"
#include "adapters/jobs/runpod.hpp"
#include "adapters/mistral/mistral.hpp"
#include "adapters/google/gemini.hpp"
#include "adapters/openai/azure.hpp"
#include "adapters/openai/groq.hpp"
#include "adapters/openai/openai.hpp"
#include "adapters/openai/openai_compatible.hpp"
#include "adapters/openai/openrouter.hpp"
#include "adapters/plain/cerebras.hpp"
#include "adapters/plain/deepseek.hpp"
#include "adapters/plain/fireworks.hpp"
#include "adapters/plain/huggingface.hpp"
#include "adapters/plain/sambanova.hpp"
#include "client/builder.hpp"
#include "client/registration.hpp"
#include "core/provider_config.hpp"

namespace ombrix {
namespace {

// Shown in LightOn's refusal.
constexpr std::string_view kLightOnContact = "lighton.ai";

// ---- Adapter factories.

Result<registration::Adapter> openai(ProviderConfig settings) {
  // Only openai and cohere go through chat_and_embedding. So only these two get an entry in the
  // embedding map as well as in the chat map when register_built runs.
  return registration::chat_and_embedding(OpenAIProvider::create(std::move(settings)));
}

// The openai row has a null from_env, so register_from_env builds it from
// ProviderConfig::from_env("OPENAI_API_KEY").
constexpr std::string_view kOpenAIVariables[] = {"OPENAI_API_KEY"};

Result<registration::Adapter> anthropic(ProviderConfig settings) {
  // A chat-only adapter leaves the embedding part empty, so register_built adds anthropic to the
  // chat map only.
  return registration::chat_only(AnthropicProvider::create(std::move(settings)));
}

constexpr std::string_view kAnthropicVariables[] = {"ANTHROPIC_API_KEY"};

// The text-only adapters, one factory for the three.
template <class Service>
Result<registration::Adapter> text_only(ProviderConfig settings) {
  // Service is a tag type: Cerebras, Fireworks or SambaNova in the table. Each instantiation is a
  // distinct plain function, so each row still gets its own factory pointer.
  return registration::chat_only(TextOnlyProvider<Service>::create(std::move(settings)));
}

// Each of the three has one variable and a null from_env, so its environment twin reads only this
// variable.
constexpr std::string_view kCerebrasVariables[] = {"CEREBRAS_API_KEY"};
constexpr std::string_view kFireworksVariables[] = {"FIREWORKS_API_KEY"};
constexpr std::string_view kSambaNovaVariables[] = {"SAMBANOVA_API_KEY"};

Result<registration::Adapter> groq(ProviderConfig settings) {
  // Groq, openrouter, deepseek and ai21 all follow the same pattern: the settings go straight to
  // create, and the result is wrapped chat-only.
  return registration::chat_only(GroqProvider::create(std::move(settings)));
}

constexpr std::string_view kGroqVariables[] = {"GROQ_API_KEY"};

Result<registration::Adapter> google(ProviderConfig settings) {
  // The google row comes late in the table. Order matters only to the scan in find_service, and
  // every registered name in kServices is distinct.
  return registration::chat_only(GoogleProvider::create(std::move(settings)));
}

constexpr std::string_view kGoogleVariables[] = {"GOOGLE_API_KEY"};

// A registration key as a template argument, so that one factory serves every preset.
template <std::size_t N>
struct PresetKey {
  // This holds every character including the terminator. Being a public member keeps the type
  // usable as a non-type template parameter.
  char text[N];
  constexpr PresetKey(const char (&key)[N]) { std::copy_n(key, N, text); }
  // Drops the terminator. For "xai", N is 4 and the view is {text, 3}, i.e. "xai".
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The preset's base URL in the settings, then the compatible adapter.
template <PresetKey Key>
Result<registration::Adapter> compatible_preset_adapter(ProviderConfig settings) {
  // The lookup result is dereferenced without a check, so Key must name a preset that
  // compatible_preset knows. Every instantiation in the table uses the same literal as the row's
  // registered name.
  ProviderInfo info = *compatible_preset(Key.view());
  // The preset's base URL is set on the settings before create. A key from either the keyed or the
  // environment path is then paired with the preset's endpoint.
  settings = std::move(settings).with_base_url(info.base_url);
  return registration::chat_only(OpenAICompatibleProvider::create(std::move(settings), std::move(info)));
}

// One variable and a null from_env, so the twin reads OPENROUTER_API_KEY through
// ProviderConfig::from_env.
Result<registration::Adapter> openrouter(ProviderConfig settings) {
  return registration::chat_only(OpenRouterProvider::create(std::move(settings)));
}

constexpr std::string_view kOpenRouterVariables[] = {"OPENROUTER_API_KEY"};

Result<registration::Adapter> azure_from_env() {
  // Loading the AzureConfig can fail before any provider exists. That error is forwarded
  // unchanged, and register_from_env then leaves azure out.
  auto config = AzureConfig::from_env();
  if (!config) return std::unexpected(std::move(config).error());
  return registration::chat_only(AzureOpenAIProvider::create(std::move(*config)));
}

Result<registration::Adapter> deepseek(ProviderConfig settings) {
  return registration::chat_only(DeepSeekProvider::create(std::move(settings)));
}

constexpr std::string_view kDeepSeekVariables[] = {"DEEPSEEK_API_KEY"};

Result<registration::Adapter> mistral(ProviderConfig settings) {
  // Unlike the create calls of the other factories, the settings are first wrapped in the braced
  // argument that MistralProvider::with_config takes.
  return registration::chat_only(MistralProvider::with_config({std::move(settings)}));
}

constexpr std::string_view kMistralVariables[] = {"MISTRAL_API_KEY"};

Result<registration::Adapter> cohere(ProviderConfig settings) {
  // Keyed cohere therefore registers in both the chat and the embedding maps under the name
  // "cohere".
  return registration::chat_and_embedding(CohereProvider::create(std::move(settings)));
}
// The row needs its own twin because it lists two variables, and the null-from_env branch would
// read only variables[0], COHERE_API_KEY.
Result<registration::Adapter> cohere_from_env() {
  return registration::chat_and_embedding(CohereProvider::from_env());
}

// Every row with more than one variable has a non-null from_env: cohere, azure, baidu,
// huggingface, runpod, baseten, watsonx, databricks and cloudflare. The first-variable fallback
// could not reach the others.
constexpr std::string_view kCohereVariables[] = {"COHERE_API_KEY", "CO_API_KEY"};

Result<registration::Adapter> ai21(ProviderConfig settings) {
  return registration::chat_only(AI21Provider::create(std::move(settings)));
}

constexpr std::string_view kAI21Variables[] = {"AI21_API_KEY"};
// Jina and Voyage enter the chat map only: the embedding map holds the OpenAI and Cohere adapters.
Result<registration::Adapter> jina(ProviderConfig settings) {
  return registration::chat_only(JinaProvider::create(std::move(settings)));
}
Result<registration::Adapter> voyage(ProviderConfig settings) {
  // Like jina, voyage is registered chat-only, so register_built never calls
  // with_embedding_provider for it.
  return registration::chat_only(VoyageProvider::create(std::move(settings)));
}

constexpr std::string_view kJinaVariables[] = {"JINA_API_KEY"};
constexpr std::string_view kVoyageVariables[] = {"VOYAGE_API_KEY"};

Result<registration::Adapter> stability(ProviderConfig settings) {
  // Stability is registered in the chat map like the text services, and no other capability is
  // registered.
  return registration::chat_only(StabilityProvider::create(std::move(settings)));
}

constexpr std::string_view kStabilityVariables[] = {"STABILITY_API_KEY"};

// Alibaba keeps its key as it is (checked when a request is made).
Result<registration::Adapter> alibaba(ProviderConfig settings) {
  // Only the key is taken from the settings. Nothing else the ProviderConfig carries reaches
  // AlibabaProvider, and a missing key becomes an empty string.
  return registration::chat_only(AlibabaProvider::create(settings.api_key.value_or("")));
}
// The alibaba row sets this twin, so register_from_env calls it instead of
// ProviderConfig::from_env("ALIBABA_API_KEY").
Result<registration::Adapter> alibaba_from_env() { return registration::chat_only(AlibabaProvider::from_env()); }

constexpr std::string_view kAlibabaVariables[] = {"ALIBABA_API_KEY"};

// Baidu takes two keys: `with_baidu` registers it directly.
Result<registration::Adapter> baidu_from_env() { return registration::chat_only(BaiduProvider::from_env()); }

// The alibaba row lists one variable yet has its own from_env. The baidu row has a null
// from_settings, so only this twin and with_baidu reach BaiduProvider.
constexpr std::string_view kBaiduVariables[] = {"BAIDU_API_KEY", "BAIDU_SECRET_KEY"};

Result<registration::Adapter> huggingface(ProviderConfig settings) {
  // The keyed path passes one key. HF_TOKEN appears only in the variable list of the row, whose
  // twin is huggingface_from_env.
  return registration::chat_only(HuggingFaceProvider::create(std::move(settings)));
}
// This twin is required: the row lists two variables, and the fallback would read only
// HUGGINGFACE_API_KEY.
Result<registration::Adapter> huggingface_from_env() { return registration::chat_only(HuggingFaceProvider::from_env()); }

constexpr std::string_view kHuggingFaceVariables[] = {"HUGGINGFACE_API_KEY", "HF_TOKEN"};

Result<registration::Adapter> replicate(ProviderConfig settings) {
  // One variable and a null from_env, so the twin uses
  // ProviderConfig::from_env("REPLICATE_API_TOKEN").
  return registration::chat_only(ReplicateProvider::create(std::move(settings)));
}

constexpr std::string_view kReplicateVariables[] = {"REPLICATE_API_TOKEN"};

// This is the row's only factory. Its from_settings is null, so register_keyed must never be
// called with "runpod".
Result<registration::Adapter> runpod_from_env() { return registration::chat_only(RunPodProvider::from_env()); }

constexpr std::string_view kRunPodVariables[] = {"RUNPOD_API_KEY", "RUNPOD_ENDPOINT_ID"};

// The services with wire formats of their own. Watsonx, Databricks and Cloudflare take two
// credentials: their keyed methods build them directly.
template <auto Create>
Result<registration::Adapter> chat_settings(ProviderConfig settings) {
  return registration::chat_only(Create(std::move(settings)));
}
// The same device for the environment side. chat_env<WatsonxProvider::from_env> is a distinct
// function for each FromEnv.
template <auto FromEnv>
Result<registration::Adapter> chat_env() {
  return registration::chat_only(FromEnv());
}

// with_baseten carries only the API key in its ProviderConfig. The model id variable is listed for
// the row, whose twin is chat_env<BasetenProvider::from_env>.
constexpr std::string_view kBasetenVariables[] = {"BASETEN_API_KEY", "BASETEN_MODEL_ID"};
constexpr std::string_view kDataRobotVariables[] = {"DATAROBOT_API_KEY"};
constexpr std::string_view kMaritacaVariables[] = {"MARITALK_API_KEY"};
// Three variables, but with_watsonx takes only a key and a project id as arguments.
constexpr std::string_view kWatsonxVariables[] = {"WATSONX_API_KEY", "WATSONX_PROJECT_ID", "WATSONX_URL"};
constexpr std::string_view kDatabricksVariables[] = {"DATABRICKS_TOKEN", "DATABRICKS_HOST"};
constexpr std::string_view kCloudflareVariables[] = {"CLOUDFLARE_API_TOKEN", "CLOUDFLARE_ACCOUNT_ID"};

// The eleven preset rows, xai through volcengine, each have one variable,
// compatible_preset_adapter and a null from_env.
constexpr std::string_view kXaiVariables[] = {"XAI_API_KEY"};
constexpr std::string_view kLambdaVariables[] = {"LAMBDA_API_KEY"};
constexpr std::string_view kNovitaVariables[] = {"NOVITA_API_KEY"};
constexpr std::string_view kAnyscaleVariables[] = {"ANYSCALE_API_KEY"};
constexpr std::string_view kFriendliVariables[] = {"FRIENDLI_API_KEY"};
constexpr std::string_view kNvidiaNimVariables[] = {"NVIDIA_API_KEY"};
constexpr std::string_view kTogetherVariables[] = {"TOGETHER_API_KEY"};
constexpr std::string_view kDeepInfraVariables[] = {"DEEPINFRA_API_KEY"};
constexpr std::string_view kHyperbolicVariables[] = {"HYPERBOLIC_API_KEY"};
constexpr std::string_view kPerplexityVariables[] = {"PERPLEXITY_API_KEY"};
constexpr std::string_view kVolcengineVariables[] = {"VOLCENGINE_API_KEY"};
// These are only listed. The azure row's from_env is set, so register_from_env never reads
// variables[0] for it.
constexpr std::string_view kAzureVariables[] = {"AZURE_OPENAI_RESOURCE_NAME", "AZURE_OPENAI_ENDPOINT",
                                                "AZURE_OPENAI_DEPLOYMENT_ID", "AZURE_OPENAI_DEPLOYMENT",
                                                "AZURE_OPENAI_API_KEY",       "AZURE_OPENAI_API_VERSION"};

// ---- The table: registered name, variables the environment twin reads (in order), factories.
// `from_env` may be left null when the service reads only its key variable: the environment twin
// then builds from ProviderConfig::from_env(first variable).
// Azure is built from an AzureConfig, not from settings: `with_azure` registers it directly.
constexpr std::array kServices{
    registration::Service{"openai", kOpenAIVariables, openai, nullptr},
    registration::Service{"anthropic", kAnthropicVariables, anthropic, nullptr},
    registration::Service{"xai", kXaiVariables, compatible_preset_adapter<"xai">, nullptr},
    registration::Service{"lambda", kLambdaVariables, compatible_preset_adapter<"lambda">, nullptr},
    registration::Service{"novita", kNovitaVariables, compatible_preset_adapter<"novita">, nullptr},
    registration::Service{"anyscale", kAnyscaleVariables, compatible_preset_adapter<"anyscale">, nullptr},
    registration::Service{"friendli", kFriendliVariables, compatible_preset_adapter<"friendli">, nullptr},
    registration::Service{"nvidia_nim", kNvidiaNimVariables, compatible_preset_adapter<"nvidia_nim">, nullptr},
    registration::Service{"together", kTogetherVariables, compatible_preset_adapter<"together">, nullptr},
    registration::Service{"deepinfra", kDeepInfraVariables, compatible_preset_adapter<"deepinfra">, nullptr},
    registration::Service{"hyperbolic", kHyperbolicVariables, compatible_preset_adapter<"hyperbolic">, nullptr},
    registration::Service{"perplexity", kPerplexityVariables, compatible_preset_adapter<"perplexity">, nullptr},
    registration::Service{"volcengine", kVolcengineVariables, compatible_preset_adapter<"volcengine">, nullptr},
    registration::Service{"azure", kAzureVariables, nullptr, azure_from_env},
    registration::Service{"deepseek", kDeepSeekVariables, deepseek, nullptr},
    registration::Service{"cerebras", kCerebrasVariables, text_only<Cerebras>, nullptr},
    registration::Service{"fireworks", kFireworksVariables, text_only<Fireworks>, nullptr},
    registration::Service{"sambanova", kSambaNovaVariables, text_only<SambaNova>, nullptr},
    registration::Service{"openrouter", kOpenRouterVariables, openrouter, nullptr},
    registration::Service{"groq", kGroqVariables, groq, nullptr},
    registration::Service{"mistral", kMistralVariables, mistral, nullptr},
    registration::Service{"cohere", kCohereVariables, cohere, cohere_from_env},
    registration::Service{"ai21", kAI21Variables, ai21, nullptr},
    registration::Service{"jina", kJinaVariables, jina, nullptr},
    registration::Service{"voyage", kVoyageVariables, voyage, nullptr},
    registration::Service{"stability", kStabilityVariables, stability, nullptr},
    registration::Service{"alibaba", kAlibabaVariables, alibaba, alibaba_from_env},
    registration::Service{"baidu", kBaiduVariables, nullptr, baidu_from_env},
    registration::Service{"huggingface", kHuggingFaceVariables, huggingface, huggingface_from_env},
    registration::Service{"replicate", kReplicateVariables, replicate, nullptr},
    // Built from an endpoint id and a key, not from settings: `with_runpod` registers it directly.
    registration::Service{"runpod", kRunPodVariables, nullptr, runpod_from_env},
    registration::Service{"google", kGoogleVariables, google, nullptr},
    registration::Service{"baseten", kBasetenVariables, chat_settings<BasetenProvider::create>,
                          chat_env<BasetenProvider::from_env>},
    registration::Service{"datarobot", kDataRobotVariables, chat_settings<DataRobotProvider::create>,
                          chat_env<DataRobotProvider::from_env>},
    registration::Service{"maritaca", kMaritacaVariables, chat_settings<MaritacaProvider::create>,
                          chat_env<MaritacaProvider::from_env>},
    registration::Service{"watsonx", kWatsonxVariables, nullptr, chat_env<WatsonxProvider::from_env>},
    registration::Service{"databricks", kDatabricksVariables, nullptr, chat_env<DatabricksProvider::from_env>},
    registration::Service{"cloudflare", kCloudflareVariables, nullptr, chat_env<CloudflareProvider::from_env>},
};

}  // namespace

// The span views the namespace-scope array, so it stays valid for the whole program and copies
// nothing.
std::span<const registration::Service> registration::services() { return kServices; }

const registration::Service* registration::find_service(std::string_view name) {
  // A linear scan in table order. The first row whose name equals name wins, and an unknown name
  // yields nullptr.
  auto it = std::find_if(kServices.begin(), kServices.end(), [name](const Service& s) { return s.name == name; });
  // The returned pointer refers into the static array and never dangles.
  return it == kServices.end() ? nullptr : &*it;
}

// Every registration path ends here. On an adapter error, that error is returned and the builder
// passed in, which callers move from *this, is discarded with it.
Result<ClientBuilder> Registration::register_built(ClientBuilder builder, std::string name,
                                                   Result<registration::Adapter> adapter) {
  if (!adapter) return std::unexpected(std::move(adapter).error());
  // The embedding entry is added first, under the still-intact name. The chat call that follows
  // moves name away. Adapters with no embedding part touch only the chat map.
  if (adapter->embedding) builder = std::move(builder).with_embedding_provider(name, std::move(adapter->embedding));
  return std::move(builder).with_provider(std::move(name), std::move(adapter->chat));
}

Result<ClientBuilder> Registration::register_keyed(ClientBuilder builder, std::string_view name,
                                                   std::string api_key) {
  // Precondition: name must be a row of kServices whose from_settings is non-null, because both
  // the lookup result and that pointer are used without a check.
  const registration::Service* service = registration::find_service(name);
  // Only the key becomes settings. For example, with_openai("k") runs openai on
  // ProviderConfig::with_key("k").
  return register_built(std::move(builder), std::string(name),
                        service->from_settings(ProviderConfig::with_key(std::move(api_key))));
}

ClientBuilder Registration::register_from_env(ClientBuilder builder, std::string_view name) {
  // Name must be in the table. Every row has at least one non-null factory, so one branch of the
  // choice below is always callable.
  const registration::Service* service = registration::find_service(name);
  // A row's own from_env is preferred. Otherwise from_settings runs on the first listed variable;
  // for groq that is GROQ_API_KEY.
  Result<registration::Adapter> adapter = service->from_env
                                              ? service->from_env()
                                              : service->from_settings(ProviderConfig::from_env(service->variables[0]));
  if (!adapter) return builder;  // the reason is dropped: the service is simply absent
  // The dereference relies on the check above. register_built's only explicit error return is an
  // adapter error, and that has been ruled out.
  return *register_built(std::move(builder), std::string(name), std::move(adapter));
}

// ---- Methods without an adapter of their own.

ClientBuilder ClientBuilder::with_bedrock_region(std::string region) && {
  // This only queues an entry named "bedrock". No provider is built and nothing can fail, hence
  // the plain builder return. Each call appends one more entry.
  pending_bedrock_.emplace_back("bedrock", PendingBedrockConfig{std::move(region)});
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_vertex(std::string project, std::string location) && {
  // Project and location are both fixed here. The from_env form below queues an empty config
  // instead.
  pending_vertex_.emplace_back("vertex", PendingVertexConfig{std::move(project), std::move(location)});
  return std::move(*this);
}

// Always returns a configuration error. The key parameter is unnamed and never read.
Result<ClientBuilder> ClientBuilder::with_lighton(std::string) && {
  return std::unexpected(Error::configuration(
      "LightOn API access requires partnership approval. Contact LightOn via " + std::string(kLightOnContact)));
}

// The empty config leaves project and location for create_vertex to fill from the environment when
// the build runs.
ClientBuilder ClientBuilder::with_vertex_from_env() && {
  pending_vertex_.emplace_back("vertex", PendingVertexConfig{});
  return std::move(*this);
}

// With no region set, bedrock_region falls back to the environment and then its default at build
// time.
ClientBuilder ClientBuilder::with_bedrock_from_env() && {
  pending_bedrock_.emplace_back("bedrock", PendingBedrockConfig{});
  return std::move(*this);
}

// Registers nothing and cannot fail. The builder comes back unchanged, so a chain that includes it
// keeps its other services.
ClientBuilder ClientBuilder::with_lighton_from_env() && { return std::move(*this); }

// ---- Services from the table (one pair of one-line methods per row).

Result<ClientBuilder> ClientBuilder::with_openai(std::string api_key) && {
  // Keyed methods return the Result, so a failing create reaches the caller. The _from_env twins
  // return a plain builder and simply omit the service.
  return Registration::register_keyed(std::move(*this), "openai", std::move(api_key));
}
ClientBuilder ClientBuilder::with_openai_from_env() && { return Registration::register_from_env(std::move(*this), "openai"); }

Result<ClientBuilder> ClientBuilder::with_anthropic(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "anthropic", std::move(api_key));
}
ClientBuilder ClientBuilder::with_anthropic_from_env() && {
  return Registration::register_from_env(std::move(*this), "anthropic");
}


// The eleven preset methods differ only in the name. The table maps that name to
// compatible_preset_adapter with the same literal.
Result<ClientBuilder> ClientBuilder::with_xai(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "xai", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_lambda(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "lambda", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_novita(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "novita", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_anyscale(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "anyscale", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_friendli(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "friendli", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_nvidia_nim(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "nvidia_nim", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_together(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "together", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_deepinfra(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "deepinfra", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_hyperbolic(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "hyperbolic", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_perplexity(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "perplexity", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_volcengine(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "volcengine", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_openai_compatible(std::string name, std::string base_url,
                                                            std::optional<std::string> api_key) && {
  // The copy is taken before name is moved into custom. The order in which the two arguments are
  // evaluated is unspecified, so the key must not depend on it.
  std::string key = name;
  // Registered under the caller's own name rather than a table row, so find_service never sees
  // custom services.
  return Registration::register_built(
      std::move(*this), std::move(key),
      registration::chat_only(OpenAICompatibleProvider::custom(std::move(name), std::move(base_url), std::move(api_key))));
}
Result<ClientBuilder> ClientBuilder::with_azure(AzureConfig config) && {
  // A ready AzureConfig bypasses the table. The azure row's from_settings is null, so
  // register_keyed must not be used for it.
  return Registration::register_built(std::move(*this), "azure",
                                      registration::chat_only(AzureOpenAIProvider::create(std::move(config))));
}

// Each preset twin reads the single variable of its row; for xai that is XAI_API_KEY, read through
// the null-from_env branch.
ClientBuilder ClientBuilder::with_xai_from_env() && { return Registration::register_from_env(std::move(*this), "xai"); }
ClientBuilder ClientBuilder::with_lambda_from_env() && {
  return Registration::register_from_env(std::move(*this), "lambda");
}
ClientBuilder ClientBuilder::with_novita_from_env() && {
  return Registration::register_from_env(std::move(*this), "novita");
}
ClientBuilder ClientBuilder::with_anyscale_from_env() && {
  return Registration::register_from_env(std::move(*this), "anyscale");
}
ClientBuilder ClientBuilder::with_friendli_from_env() && {
  return Registration::register_from_env(std::move(*this), "friendli");
}
ClientBuilder ClientBuilder::with_nvidia_nim_from_env() && {
  return Registration::register_from_env(std::move(*this), "nvidia_nim");
}
ClientBuilder ClientBuilder::with_together_from_env() && {
  return Registration::register_from_env(std::move(*this), "together");
}
ClientBuilder ClientBuilder::with_deepinfra_from_env() && {
  return Registration::register_from_env(std::move(*this), "deepinfra");
}
ClientBuilder ClientBuilder::with_hyperbolic_from_env() && {
  return Registration::register_from_env(std::move(*this), "hyperbolic");
}
ClientBuilder ClientBuilder::with_perplexity_from_env() && {
  return Registration::register_from_env(std::move(*this), "perplexity");
}
ClientBuilder ClientBuilder::with_volcengine_from_env() && {
  return Registration::register_from_env(std::move(*this), "volcengine");
}
ClientBuilder ClientBuilder::with_azure_from_env() && {
  // This goes through azure_from_env. A config that fails to load leaves azure out instead of
  // reporting an error.
  return Registration::register_from_env(std::move(*this), "azure");
}

Result<ClientBuilder> ClientBuilder::with_deepseek(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "deepseek", std::move(api_key));
}
ClientBuilder ClientBuilder::with_deepseek_from_env() && {
  return Registration::register_from_env(std::move(*this), "deepseek");
}
// Cerebras, fireworks and sambanova all reach text_only through the table, each with its own tag
// type.
Result<ClientBuilder> ClientBuilder::with_cerebras(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "cerebras", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_fireworks(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "fireworks", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_sambanova(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "sambanova", std::move(api_key));
}
ClientBuilder ClientBuilder::with_cerebras_from_env() && {
  return Registration::register_from_env(std::move(*this), "cerebras");
}
ClientBuilder ClientBuilder::with_fireworks_from_env() && {
  return Registration::register_from_env(std::move(*this), "fireworks");
}
ClientBuilder ClientBuilder::with_sambanova_from_env() && {
  return Registration::register_from_env(std::move(*this), "sambanova");
}

Result<ClientBuilder> ClientBuilder::with_openrouter(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "openrouter", std::move(api_key));
}
ClientBuilder ClientBuilder::with_openrouter_from_env() && {
  return Registration::register_from_env(std::move(*this), "openrouter");
}

Result<ClientBuilder> ClientBuilder::with_groq(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "groq", std::move(api_key));
}
ClientBuilder ClientBuilder::with_groq_from_env() && { return Registration::register_from_env(std::move(*this), "groq"); }

Result<ClientBuilder> ClientBuilder::with_mistral(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "mistral", std::move(api_key));
}
ClientBuilder ClientBuilder::with_mistral_from_env() && {
  return Registration::register_from_env(std::move(*this), "mistral");
}

Result<ClientBuilder> ClientBuilder::with_cohere(std::string api_key) && {
  // Keyed cohere still fills both maps, as its factory is chat_and_embedding.
  return Registration::register_keyed(std::move(*this), "cohere", std::move(api_key));
}
ClientBuilder ClientBuilder::with_cohere_from_env() && {
  // This uses cohere_from_env, not the first-variable fallback, because the row lists two
  // variables.
  return Registration::register_from_env(std::move(*this), "cohere");
}

Result<ClientBuilder> ClientBuilder::with_ai21(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "ai21", std::move(api_key));
}
ClientBuilder ClientBuilder::with_ai21_from_env() && { return Registration::register_from_env(std::move(*this), "ai21"); }
Result<ClientBuilder> ClientBuilder::with_jina(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "jina", std::move(api_key));
}
ClientBuilder ClientBuilder::with_jina_from_env() && { return Registration::register_from_env(std::move(*this), "jina"); }

Result<ClientBuilder> ClientBuilder::with_voyage(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "voyage", std::move(api_key));
}
ClientBuilder ClientBuilder::with_voyage_from_env() && {
  return Registration::register_from_env(std::move(*this), "voyage");
}

Result<ClientBuilder> ClientBuilder::with_stability(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "stability", std::move(api_key));
}
ClientBuilder ClientBuilder::with_stability_from_env() && {
  return Registration::register_from_env(std::move(*this), "stability");
}

Result<ClientBuilder> ClientBuilder::with_alibaba(std::string api_key) && {
  // Goes through the alibaba factory, which hands only the key to AlibabaProvider::create.
  return Registration::register_keyed(std::move(*this), "alibaba", std::move(api_key));
}
ClientBuilder ClientBuilder::with_alibaba_from_env() && {
  return Registration::register_from_env(std::move(*this), "alibaba");
}

Result<ClientBuilder> ClientBuilder::with_baidu(std::string api_key, std::string secret_key) && {
  // Two credentials do not fit ProviderConfig::with_key. So the adapter is built here, and the
  // baidu row serves only the environment twin.
  return Registration::register_built(std::move(*this), "baidu",
                                      registration::chat_only(BaiduProvider::create(std::move(api_key), std::move(secret_key))));
}
ClientBuilder ClientBuilder::with_baidu_from_env() && { return Registration::register_from_env(std::move(*this), "baidu"); }

Result<ClientBuilder> ClientBuilder::with_huggingface(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "huggingface", std::move(api_key));
}
ClientBuilder ClientBuilder::with_huggingface_from_env() && {
  return Registration::register_from_env(std::move(*this), "huggingface");
}

Result<ClientBuilder> ClientBuilder::with_replicate(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "replicate", std::move(api_key));
}
ClientBuilder ClientBuilder::with_replicate_from_env() && {
  return Registration::register_from_env(std::move(*this), "replicate");
}

Result<ClientBuilder> ClientBuilder::with_runpod(std::string endpoint_id, std::string api_key) && {
  // The endpoint id comes first, then the key, and both go to RunPodProvider::create in that
  // order.
  return Registration::register_built(
      std::move(*this), "runpod", registration::chat_only(RunPodProvider::create(std::move(endpoint_id), std::move(api_key))));
}
ClientBuilder ClientBuilder::with_runpod_from_env() && { return Registration::register_from_env(std::move(*this), "runpod"); }
Result<ClientBuilder> ClientBuilder::with_baseten(std::string api_key) && {
  // Keyed baseten carries only the key, through the row's chat_settings<BasetenProvider::create>.
  return Registration::register_keyed(std::move(*this), "baseten", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_maritaca(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "maritaca", std::move(api_key));
}
Result<ClientBuilder> ClientBuilder::with_watsonx(std::string api_key, std::string project_id) && {
  // WATSONX_URL, the row's third variable, has no argument here.
  return Registration::register_built(
      std::move(*this), "watsonx", registration::chat_only(WatsonxProvider::create(std::move(api_key), std::move(project_id))));
}
Result<ClientBuilder> ClientBuilder::with_databricks(std::string host, std::string token) && {
  // Host comes before token here, while the variable list names the token first. Callers must
  // follow this argument order.
  return Registration::register_built(
      std::move(*this), "databricks", registration::chat_only(DatabricksProvider::create(std::move(host), std::move(token))));
}
Result<ClientBuilder> ClientBuilder::with_cloudflare(std::string account_id, std::string api_token) && {
  // Account id, then token, passed to CloudflareProvider::create in that order.
  return Registration::register_built(std::move(*this), "cloudflare",
                                      registration::chat_only(CloudflareProvider::create(std::move(account_id),
                                                                                         std::move(api_token))));
}
ClientBuilder ClientBuilder::with_baseten_from_env() && {
  // These six twins all run through chat_env wrappers, because each row sets its own from_env.
  return Registration::register_from_env(std::move(*this), "baseten");
}
ClientBuilder ClientBuilder::with_datarobot_from_env() && {
  return Registration::register_from_env(std::move(*this), "datarobot");
}
ClientBuilder ClientBuilder::with_maritaca_from_env() && {
  return Registration::register_from_env(std::move(*this), "maritaca");
}
ClientBuilder ClientBuilder::with_watsonx_from_env() && {
  return Registration::register_from_env(std::move(*this), "watsonx");
}
ClientBuilder ClientBuilder::with_databricks_from_env() && {
  // The databricks row has a null from_settings, so this twin is its only table-driven path.
  return Registration::register_from_env(std::move(*this), "databricks");
}
ClientBuilder ClientBuilder::with_cloudflare_from_env() && {
  return Registration::register_from_env(std::move(*this), "cloudflare");
}

Result<ClientBuilder> ClientBuilder::with_google(std::string api_key) && {
  // A single key, passed to GoogleProvider::create inside ProviderConfig::with_key.
  return Registration::register_keyed(std::move(*this), "google", std::move(api_key));
}
ClientBuilder ClientBuilder::with_google_from_env() && {
  // The row has no from_env, so GOOGLE_API_KEY is read through ProviderConfig::from_env.
  return Registration::register_from_env(std::move(*this), "google");
}

}  // namespace ombrix
