// Gathers providers, a default provider name and a retry policy, and builds the client.
//
//   auto built = co_await ClientBuilder()
//                    .with_provider("mine", provider)
//                    .with_default_retry()
//                    .build();
//
// Every method consumes the builder and hands it back (call on an rvalue: std::move(b).with_...).
// Methods that build an adapter from a key return Result<ClientBuilder>: on failure the builder,
// with everything registered in it, is gone. Methods that read the environment never fail: they
// hand the builder back unchanged when a required variable is missing or the adapter cannot be
// built. Vertex and Bedrock entries are only queued; build() creates them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.hpp"
#include "client/retry.hpp"
#include "core/error.hpp"
#include "io/asio.hpp"

namespace ombrix {

struct AzureConfig;  // adapters/openai/azure.hpp

// A queued Vertex AI provider. A project or location given here is used as it is; an absent one
// is read from the environment when build() runs.
struct PendingVertexConfig {
  std::optional<std::string> project;
  std::optional<std::string> location;
  friend bool operator==(const PendingVertexConfig&, const PendingVertexConfig&) = default;
};

// A queued Bedrock provider; without a region, build() takes AWS_REGION, else AWS_DEFAULT_REGION,
// else "us-east-1".
struct PendingBedrockConfig {
  std::optional<std::string> region;
  friend bool operator==(const PendingBedrockConfig&, const PendingBedrockConfig&) = default;
};

class ClientBuilder {
 public:
  ClientBuilder() = default;

  // Registers a chat provider, replacing one of the same name. The first name ever registered
  // becomes the default provider unless a default is already set.
  ClientBuilder with_provider(std::string name, ProviderPtr provider) &&;
  ClientBuilder with_default_provider(std::string name) &&;
  // Register a provider of another kind, replacing one of the same name. The library's own
  // registration methods fill only the chat map (and the embedding map for OpenAI and Cohere);
  // these serve implementations written outside it.
  ClientBuilder with_embedding_provider(std::string name, EmbeddingProviderPtr provider) &&;
  ClientBuilder with_speech_provider(std::string name, SpeechProviderPtr provider) &&;
  ClientBuilder with_transcription_provider(std::string name, TranscriptionProviderPtr provider) &&;
  ClientBuilder with_image_provider(std::string name, ImageProviderPtr provider) &&;
  ClientBuilder with_video_provider(std::string name, VideoProviderPtr provider) &&;
  ClientBuilder with_ranking_provider(std::string name, RankingProviderPtr provider) &&;
  ClientBuilder with_moderation_provider(std::string name, ModerationProviderPtr provider) &&;
  ClientBuilder with_classification_provider(std::string name, ClassificationProviderPtr provider) &&;
  ClientBuilder with_retry(RetryConfig config) &&;
  // 10 retries, 1 s initial delay, 300 s maximum delay, multiplier 2.0, jitter on.
  ClientBuilder with_default_retry() &&;

  // Creates the queued Vertex, then Bedrock entries one at a time (an entry that cannot be
  // created is dropped silently), fails with Error::Configuration "No providers configured" when
  // no chat provider exists, and wraps every chat provider in a DynamicRetryingProvider when a
  // retry policy is set. Embedding and media providers are never wrapped.
  asio::awaitable<Result<OmbrixClient>> build() &&;

  // ---- Registration with credentials (definitions and the service table: registration.cpp).
  // Each service's adapter issue adds its methods here and its row to the table.

  // OpenAI: chat and embedding maps, the same adapter in both.
  Result<ClientBuilder> with_openai(std::string api_key) &&;
  // "anthropic": chat map only.
  Result<ClientBuilder> with_anthropic(std::string api_key) &&;

  // Queues a Bedrock provider for `region`; never fails.
  ClientBuilder with_bedrock_region(std::string region) &&;
  // Queues a Vertex AI provider for `project` in `location`; never fails.
  ClientBuilder with_vertex(std::string project, std::string location) &&;
  // Always fails: LightOn access needs a partnership; no adapter exists.
  Result<ClientBuilder> with_lighton(std::string api_key) &&;

  // OpenAI-compatible presets (adapters/openai/openai_compatible.hpp): the preset's base URL and
  // the key. The NVIDIA NIM preset is registered as "nvidia_nim" and names itself "nvidia".
  Result<ClientBuilder> with_xai(std::string api_key) &&;
  Result<ClientBuilder> with_lambda(std::string api_key) &&;
  Result<ClientBuilder> with_novita(std::string api_key) &&;
  Result<ClientBuilder> with_anyscale(std::string api_key) &&;
  Result<ClientBuilder> with_friendli(std::string api_key) &&;
  Result<ClientBuilder> with_nvidia_nim(std::string api_key) &&;
  Result<ClientBuilder> with_together(std::string api_key) &&;
  Result<ClientBuilder> with_deepinfra(std::string api_key) &&;
  Result<ClientBuilder> with_hyperbolic(std::string api_key) &&;
  Result<ClientBuilder> with_perplexity(std::string api_key) &&;
  Result<ClientBuilder> with_volcengine(std::string api_key) &&;
  // Any OpenAI-compatible endpoint, registered and named `name`; without a key its requests go
  // out without credentials.
  Result<ClientBuilder> with_openai_compatible(std::string name, std::string base_url,
                                               std::optional<std::string> api_key) &&;
  // Azure OpenAI (adapters/openai/azure.hpp), registered as "azure".
  Result<ClientBuilder> with_azure(AzureConfig config) &&;
  // DeepSeek (adapters/plain/deepseek.hpp), registered as "deepseek"; without a key its requests
  // go out without credentials.
  Result<ClientBuilder> with_deepseek(std::string api_key) &&;
  // The text-only adapters (adapters/plain/cerebras.hpp, fireworks.hpp, sambanova.hpp), registered
  // as "cerebras", "fireworks" and "sambanova"; an empty key is sent as it is.
  Result<ClientBuilder> with_cerebras(std::string api_key) &&;
  Result<ClientBuilder> with_fireworks(std::string api_key) &&;
  Result<ClientBuilder> with_sambanova(std::string api_key) &&;
  // OpenRouter (adapters/openai/openrouter.hpp), registered as "openrouter".
  Result<ClientBuilder> with_openrouter(std::string api_key) &&;
  // Groq (adapters/openai/groq.hpp), registered as "groq".
  Result<ClientBuilder> with_groq(std::string api_key) &&;
  // Mistral (adapters/mistral/mistral.hpp), registered as "mistral", on its global host.
  Result<ClientBuilder> with_mistral(std::string api_key) &&;
  // Cohere (adapters/cohere/cohere.hpp), registered as "cohere" for chat and embeddings.
  Result<ClientBuilder> with_cohere(std::string api_key) &&;
  // AI21 (adapters/ai21/ai21.hpp), registered as "ai21".
  Result<ClientBuilder> with_ai21(std::string api_key) &&;
  // Jina and Voyage (adapters/embedding/), registered as "jina" and "voyage" in the chat map only.
  Result<ClientBuilder> with_jina(std::string api_key) &&;
  Result<ClientBuilder> with_voyage(std::string api_key) &&;
  // Stability image generation (adapters/image/stability.hpp), registered as "stability".
  Result<ClientBuilder> with_stability(std::string api_key) &&;
  // Alibaba DashScope (adapters/alibaba/alibaba.hpp), registered as "alibaba"; the key is not
  // checked until a request is made.
  Result<ClientBuilder> with_alibaba(std::string api_key) &&;
  // Baidu (adapters/baidu/baidu.hpp), registered as "baidu"; neither key is checked here.
  Result<ClientBuilder> with_baidu(std::string api_key, std::string secret_key) &&;
  // Hugging Face (adapters/plain/huggingface.hpp), registered as "huggingface".
  Result<ClientBuilder> with_huggingface(std::string api_key) &&;
  // Replicate (adapters/jobs/replicate.hpp), registered as "replicate".
  Result<ClientBuilder> with_replicate(std::string api_key) &&;
  // RunPod (adapters/jobs/runpod.hpp) for one serverless endpoint, registered as "runpod".
  Result<ClientBuilder> with_runpod(std::string endpoint_id, std::string api_key) &&;
  // The Gemini API (adapters/google/gemini.hpp), registered as "google"; the key is not checked
  // here (it travels percent-encoded in the query).
  Result<ClientBuilder> with_google(std::string api_key) &&;
  // The services with wire formats of their own (adapters/chat/): "baseten" (no model id),
  // "maritaca", "watsonx" (key, project id), "databricks" (workspace host, token) and
  // "cloudflare" (account id, API token).
  Result<ClientBuilder> with_baseten(std::string api_key) &&;
  Result<ClientBuilder> with_maritaca(std::string api_key) &&;
  Result<ClientBuilder> with_watsonx(std::string api_key, std::string project_id) &&;
  Result<ClientBuilder> with_databricks(std::string host, std::string token) &&;
  Result<ClientBuilder> with_cloudflare(std::string account_id, std::string api_token) &&;

  // ---- Registration from the environment (never fails).

  // OPENAI_API_KEY (registered without a key when it is unset).
  ClientBuilder with_openai_from_env() &&;
  // ANTHROPIC_API_KEY (registered without a key when it is unset).
  ClientBuilder with_anthropic_from_env() &&;

  // Queue an entry whatever the environment holds; build() reads the settings.
  ClientBuilder with_vertex_from_env() &&;
  ClientBuilder with_bedrock_from_env() &&;
  // Leaves the builder unchanged.
  ClientBuilder with_lighton_from_env() &&;

  // The presets with the key from their variable (XAI_API_KEY, ...); registered also when it is
  // unset, each request then failing with "API key is required".
  ClientBuilder with_xai_from_env() &&;
  ClientBuilder with_lambda_from_env() &&;
  ClientBuilder with_novita_from_env() &&;
  ClientBuilder with_anyscale_from_env() &&;
  ClientBuilder with_friendli_from_env() &&;
  ClientBuilder with_nvidia_nim_from_env() &&;
  ClientBuilder with_together_from_env() &&;
  ClientBuilder with_deepinfra_from_env() &&;
  ClientBuilder with_hyperbolic_from_env() &&;
  ClientBuilder with_perplexity_from_env() &&;
  ClientBuilder with_volcengine_from_env() &&;
  // AzureConfig::from_env; unchanged when a required variable is missing.
  ClientBuilder with_azure_from_env() &&;
  // DEEPSEEK_API_KEY (registered without a key when it is unset).
  ClientBuilder with_deepseek_from_env() &&;
  // CEREBRAS_API_KEY, FIREWORKS_API_KEY, SAMBANOVA_API_KEY; registered also when the variable is
  // unset, the requests then going out without credentials.
  ClientBuilder with_cerebras_from_env() &&;
  ClientBuilder with_fireworks_from_env() &&;
  ClientBuilder with_sambanova_from_env() &&;
  // OPENROUTER_API_KEY (registered without a key when it is unset).
  ClientBuilder with_openrouter_from_env() &&;
  // GROQ_API_KEY (registered without a key when it is unset; requests then go out without one).
  ClientBuilder with_groq_from_env() &&;
  // MISTRAL_API_KEY (registered without a key when it is unset; requests then go out without one).
  ClientBuilder with_mistral_from_env() &&;
  // COHERE_API_KEY, else CO_API_KEY (registered without a key when both are unset; calls then
  // fail with "API key is required").
  ClientBuilder with_cohere_from_env() &&;
  // AI21_API_KEY (registered without a key when it is unset; calls then fail with "API key is
  // required").
  ClientBuilder with_ai21_from_env() &&;
  // JINA_API_KEY, VOYAGE_API_KEY (registered without a key when it is unset).
  ClientBuilder with_jina_from_env() &&;
  ClientBuilder with_voyage_from_env() &&;
  // STABILITY_API_KEY (registered without a key when it is unset).
  ClientBuilder with_stability_from_env() &&;
  // ALIBABA_API_KEY; BAIDU_API_KEY and BAIDU_SECRET_KEY: unchanged when one is missing.
  ClientBuilder with_alibaba_from_env() &&;
  ClientBuilder with_baidu_from_env() &&;
  // HUGGINGFACE_API_KEY, else HF_TOKEN (registered without a key when both are unset).
  ClientBuilder with_huggingface_from_env() &&;
  // REPLICATE_API_TOKEN (registered without a key when it is unset).
  ClientBuilder with_replicate_from_env() &&;
  // RUNPOD_ENDPOINT_ID (unchanged when it is unset) and RUNPOD_API_KEY (optional).
  ClientBuilder with_runpod_from_env() &&;
  // GOOGLE_API_KEY (registered without a key when it is unset; requests then fail with "API key
  // is required").
  ClientBuilder with_google_from_env() &&;
  // BASETEN_API_KEY and BASETEN_MODEL_ID (both optional); DATAROBOT_API_KEY (optional);
  // MARITALK_API_KEY (required); WATSONX_PROJECT_ID (required) with WATSONX_API_KEY and
  // WATSONX_URL; DATABRICKS_HOST (required) with DATABRICKS_TOKEN; CLOUDFLARE_ACCOUNT_ID
  // (required) with CLOUDFLARE_API_TOKEN. Unchanged when a required variable is unset.
  ClientBuilder with_baseten_from_env() &&;
  ClientBuilder with_datarobot_from_env() &&;
  ClientBuilder with_maritaca_from_env() &&;
  ClientBuilder with_watsonx_from_env() &&;
  ClientBuilder with_databricks_from_env() &&;
  ClientBuilder with_cloudflare_from_env() &&;

  // ---- What the builder holds.
  const std::optional<std::string>& default_provider() const { return default_provider_; }
  const std::optional<RetryConfig>& retry_config() const { return retry_config_; }
  const ProviderMaps& maps() const { return maps_; }
  const std::vector<std::pair<std::string, PendingVertexConfig>>& pending_vertex() const { return pending_vertex_; }
  const std::vector<std::pair<std::string, PendingBedrockConfig>>& pending_bedrock() const {
    return pending_bedrock_;
  }

 private:
  static asio::awaitable<Result<OmbrixClient>> build_client(ClientBuilder builder);
  template <class P>
  ClientBuilder put(ProviderMap<P> ProviderMaps::*map, std::string name, std::shared_ptr<P> provider) &&;

  std::vector<std::pair<std::string, PendingVertexConfig>> pending_vertex_;
  std::vector<std::pair<std::string, PendingBedrockConfig>> pending_bedrock_;
  std::optional<std::string> default_provider_;
  std::optional<RetryConfig> retry_config_;
  ProviderMaps maps_;
};

}  // namespace ombrix
