// The closed set of providers that catalog models belong to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrix::models {

// A catalog provider. Wraps the enumeration so that the member operations read as
// `Provider::from_prefix(...)`, `p.prefix()`; it converts to and from `Provider::Kind`
// implicitly, so `p == Provider::OpenAI` and `switch (p)` work. The member's number
// (`index()`) is its identity wherever it is stored or passed, the binding included.
class Provider {
 public:
  enum Kind : std::uint8_t {
    Anthropic, OpenAI, Google, Mistral, Groq, DeepSeek, Cohere, Bedrock, AzureOpenAI, VertexAI,
    TogetherAI, OpenRouter, Cerebras, SambaNova, Fireworks, AI21, HuggingFace, Replicate,
    Cloudflare, Databricks, Writer, Maritaca, NaverClova, Yandex, GigaChat, Upstage, SeaLion,
    Alibaba, AlephAlpha, Baidu, Baseten, DataRobot, LightOn, NLPCloud, Oracle, Perplexity,
    RunPod, SapAICore, Snowflake, Vllm, WatsonX, Xai, DeepInfra, NvidiaNIM, Ollama, Anyscale,
    GitHubModels, FriendliAI, Hyperbolic, LambdaLabs, Novita, Nebius, Lepton, Stability, Voyage,
    Jina, Deepgram, ElevenLabs, GPT4All, Hunyuan, MiniMax, Moonshot, Zhipu, Volcengine,
    Baichuan, Stepfun, Yi, Spark, LMStudio, Llamafile, Xinference, LocalAI, Jan, Petals, Tgi,
    Predibase, OctoAI, Featherless, OVHCloud, Scaleway, Crusoe, Cerebrium, Lightning,
    AssemblyAI, RunwayML, Kakao, LGExaone, PLaMo, Sarvam, Krutrim, NttTsuzumi,
    SoftBankSarashina, Ionos, Tilde, SiloAI, SwissAI, Unify, Martian, Portkey, Helicone,
    SiliconFlow, Pika, Luma, Kling, HeyGen, DId, TwelveLabs, RevAI, Speechmatics, PlayHT,
    Resemble, Leonardo, Ideogram, BlackForestLabs, Clarifai, Fal, Recraft, Modal, Beam, Nscale,
    Runware, AI71, Local, Custom,
  };
  static constexpr std::size_t count = static_cast<std::size_t>(Custom) + 1;

  constexpr Provider(Kind kind = Custom) noexcept : kind_(kind) {}
  constexpr operator Kind() const noexcept { return kind_; }
  constexpr std::size_t index() const noexcept { return kind_; }
  // The member with that number, or none when the number is 124 or more.
  static constexpr std::optional<Provider> from_index(std::size_t index) noexcept {
    if (index >= count) return std::nullopt;
    return Provider(static_cast<Kind>(index));
  }

  // The member's id prefix in catalog ids: "openai", "sea-lion", "bfl", ...
  std::string_view prefix() const noexcept;
  // The environment variable that holds the member's API key; none for local runtimes.
  std::optional<std::string_view> api_key_env_var() const noexcept;
  // The member's name as written above: "OpenAI", "WatsonX", "DId", ...
  std::string_view name() const noexcept;

  // Maps a prefix in any accepted spelling, compared whole after lower-casing, to its
  // member; anything else gives `Custom`.
  static Provider from_prefix(std::string_view text);
  // The member whose name is exactly `name` (case-sensitive), or none.
  static std::optional<Provider> from_name(std::string_view name);

  // Whether the member's credentials are in the environment (read at every call).
  bool is_available() const;

 private:
  Kind kind_;
};

}  // namespace ombrix::models
