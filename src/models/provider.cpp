/*
 * Maps between provider kinds and their texts. One constexpr table, indexed by kind, supplies each
 * kind's display name, id prefix and key variable. Two lookup maps are built lazily from that
 * table for the reverse direction: one for case-insensitive prefixes and aliases, one for exact
 * display names. from_prefix lower-cases its input first and treats anything that cannot be
 * lowered to ASCII as unknown, so both unknown and odd input give Custom rather than an error.
 */
#include "models/provider.hpp"

#include "util/env.hpp"

#include <array>
#include <string>
#include <unordered_map>

namespace ombrix::models {
namespace {

// One row per kind. Every text is a string_view of a literal, so the table is constexpr and needs
// no set-up at run time.
struct Member {
  // Exact, case-sensitive text that name returns and from_name accepts.
  std::string_view name;
  // Lower-case text that prefix returns and that from_prefix accepts after lower-casing its input.
  std::string_view prefix;
  std::string_view key_var;  // empty: no key variable
  // Empty slots are skipped when the maps are built.
  std::array<std::string_view, 4> also;  // further texts that from_prefix accepts
};

// In member order. A member without a key variable is always available.
constexpr std::array<Member, Provider::count> members{{
    {"Anthropic", "anthropic", "ANTHROPIC_API_KEY", {}},
    {"OpenAI", "openai", "OPENAI_API_KEY", {}},
    {"Google", "google", "GOOGLE_API_KEY", {"gemini"}},
    {"Mistral", "mistral", "MISTRAL_API_KEY", {"mistralai"}},
    {"Groq", "groq", "GROQ_API_KEY", {}},
    {"DeepSeek", "deepseek", "DEEPSEEK_API_KEY", {}},
    {"Cohere", "cohere", "COHERE_API_KEY", {}},
    {"Bedrock", "bedrock", "AWS_ACCESS_KEY_ID", {}},
    {"AzureOpenAI", "azure", "AZURE_API_KEY", {}},
    {"VertexAI", "vertex_ai", "GOOGLE_APPLICATION_CREDENTIALS", {"vertex"}},
    {"TogetherAI", "together_ai", "TOGETHER_API_KEY", {"together"}},
    {"OpenRouter", "openrouter", "OPENROUTER_API_KEY", {}},
    {"Cerebras", "cerebras", "CEREBRAS_API_KEY", {}},
    {"SambaNova", "sambanova", "SAMBANOVA_API_KEY", {}},
    {"Fireworks", "fireworks", "FIREWORKS_API_KEY", {"fireworks_ai"}},
    {"AI21", "ai21", "AI21_API_KEY", {}},
    {"HuggingFace", "huggingface", "HUGGINGFACE_API_KEY", {"hf"}},
    {"Replicate", "replicate", "REPLICATE_API_TOKEN", {}},
    {"Cloudflare", "cloudflare", "CLOUDFLARE_API_TOKEN", {"cf"}},
    {"Databricks", "databricks", "DATABRICKS_TOKEN", {}},
    {"Writer", "writer", "WRITER_API_KEY", {}},
    {"Maritaca", "maritaca", "MARITALK_API_KEY", {"maritalk"}},
    {"NaverClova", "naver_clova", "CLOVASTUDIO_API_KEY", {"clova", "hyperclova", "hyperclova_x", "naver"}},
    {"Yandex", "yandex", "YANDEX_API_KEY", {"yandexgpt"}},
    {"GigaChat", "gigachat", "GIGACHAT_API_KEY", {"sber"}},
    {"Upstage", "upstage", "UPSTAGE_API_KEY", {"solar"}},
    {"SeaLion", "sea-lion", "SEA_LION_API_KEY", {"aisingapore", "sealion"}},
    {"Alibaba", "alibaba", "DASHSCOPE_API_KEY", {"dashscope", "qwen"}},
    {"AlephAlpha", "aleph_alpha", "ALEPH_ALPHA_API_KEY", {"alephalpha", "luminous"}},
    {"Baidu", "baidu", "BAIDU_API_KEY", {"ernie", "wenxin"}},
    {"Baseten", "baseten", "BASETEN_API_KEY", {}},
    {"DataRobot", "datarobot", "DATAROBOT_API_KEY", {}},
    {"LightOn", "lighton", "LIGHTON_API_KEY", {}},
    {"NLPCloud", "nlp_cloud", "NLP_CLOUD_API_KEY", {"nlpcloud"}},
    {"Oracle", "oracle", "OCI_API_KEY", {"oci"}},
    {"Perplexity", "perplexity", "PERPLEXITY_API_KEY", {"pplx"}},
    {"RunPod", "runpod", "RUNPOD_API_KEY", {}},
    {"SapAICore", "sap_ai_core", "SAP_AI_CORE_API_KEY", {"sap"}},
    {"Snowflake", "snowflake", "SNOWFLAKE_API_KEY", {"cortex"}},
    {"Vllm", "vllm", "", {}},
    {"WatsonX", "watsonx", "WATSONX_API_KEY", {"ibm"}},
    {"Xai", "xai", "XAI_API_KEY", {"grok", "x-ai"}},
    {"DeepInfra", "deepinfra", "DEEPINFRA_API_KEY", {"deep_infra"}},
    {"NvidiaNIM", "nvidia", "NVIDIA_API_KEY", {"nim", "nvidia_nim"}},
    {"Ollama", "ollama", "", {}},
    {"Anyscale", "anyscale", "ANYSCALE_API_KEY", {}},
    {"GitHubModels", "github_models", "GITHUB_TOKEN", {"github"}},
    {"FriendliAI", "friendli", "FRIENDLI_TOKEN", {"friendliai"}},
    {"Hyperbolic", "hyperbolic", "HYPERBOLIC_API_KEY", {}},
    {"LambdaLabs", "lambdalabs", "LAMBDA_API_KEY", {"lambda", "lambda_labs"}},
    {"Novita", "novita", "NOVITA_API_KEY", {"novita_ai"}},
    {"Nebius", "nebius", "NEBIUS_API_KEY", {}},
    {"Lepton", "lepton", "LEPTON_API_KEY", {"lepton_ai"}},
    {"Stability", "stability", "STABILITY_API_KEY", {"stability_ai"}},
    {"Voyage", "voyage", "VOYAGE_API_KEY", {"voyage_ai", "voyageai"}},
    {"Jina", "jina", "JINA_API_KEY", {"jina_ai"}},
    {"Deepgram", "deepgram", "DEEPGRAM_API_KEY", {}},
    {"ElevenLabs", "elevenlabs", "ELEVENLABS_API_KEY", {"eleven_labs"}},
    {"GPT4All", "gpt4all", "", {}},
    {"Hunyuan", "hunyuan", "HUNYUAN_API_KEY", {"tencent"}},
    {"MiniMax", "minimax", "MINIMAX_API_KEY", {}},
    {"Moonshot", "moonshot", "MOONSHOT_API_KEY", {"kimi"}},
    {"Zhipu", "zhipu", "ZHIPU_API_KEY", {"chatglm", "glm"}},
    {"Volcengine", "volcengine", "VOLC_ACCESSKEY", {"bytedance", "volc"}},
    {"Baichuan", "baichuan", "BAICHUAN_API_KEY", {}},
    {"Stepfun", "stepfun", "STEPFUN_API_KEY", {}},
    {"Yi", "yi", "YI_API_KEY", {"lingyiwanwu"}},
    {"Spark", "spark", "SPARK_API_KEY", {"iflytek", "xunfei"}},
    {"LMStudio", "lm_studio", "", {"lm-studio", "lmstudio"}},
    {"Llamafile", "llamafile", "", {}},
    {"Xinference", "xinference", "", {"xorbits"}},
    {"LocalAI", "localai", "", {"local_ai"}},
    {"Jan", "jan", "", {}},
    {"Petals", "petals", "", {}},
    {"Tgi", "tgi", "", {"text_generation_inference"}},
    {"Predibase", "predibase", "PREDIBASE_API_KEY", {}},
    {"OctoAI", "octoai", "OCTOAI_API_KEY", {"octo_ai"}},
    {"Featherless", "featherless", "FEATHERLESS_API_KEY", {}},
    {"OVHCloud", "ovhcloud", "OVH_API_KEY", {"ovh"}},
    {"Scaleway", "scaleway", "SCALEWAY_API_KEY", {}},
    {"Crusoe", "crusoe", "CRUSOE_API_KEY", {}},
    {"Cerebrium", "cerebrium", "CEREBRIUM_API_KEY", {}},
    {"Lightning", "lightning", "LIGHTNING_API_KEY", {"lightning_ai"}},
    {"AssemblyAI", "assemblyai", "ASSEMBLYAI_API_KEY", {"assembly_ai"}},
    {"RunwayML", "runwayml", "RUNWAYML_API_KEY", {"runway"}},
    {"Kakao", "kakao", "KAKAO_API_KEY", {"kogpt"}},
    {"LGExaone", "lg_exaone", "LG_EXAONE_API_KEY", {"exaone", "lg"}},
    {"PLaMo", "plamo", "PLAMO_API_KEY", {"pfn", "preferred_networks"}},
    {"Sarvam", "sarvam", "SARVAM_API_KEY", {"sarvam_ai"}},
    {"Krutrim", "krutrim", "KRUTRIM_API_KEY", {"ola"}},
    {"NttTsuzumi", "ntt_tsuzumi", "NTT_TSUZUMI_API_KEY", {"ntt", "tsuzumi"}},
    {"SoftBankSarashina", "softbank_sarashina", "SOFTBANK_SARASHINA_API_KEY", {"sarashina", "softbank"}},
    {"Ionos", "ionos", "IONOS_API_KEY", {}},
    {"Tilde", "tilde", "TILDE_API_KEY", {}},
    {"SiloAI", "silo_ai", "SILOAI_API_KEY", {"silo", "siloai", "viking"}},
    {"SwissAI", "swiss_ai", "SWISSAI_API_KEY", {"apertus", "swiss", "swissai"}},
    {"Unify", "unify", "UNIFY_API_KEY", {"unify_ai"}},
    {"Martian", "martian", "MARTIAN_API_KEY", {"withmartian"}},
    {"Portkey", "portkey", "PORTKEY_API_KEY", {}},
    {"Helicone", "helicone", "HELICONE_API_KEY", {}},
    {"SiliconFlow", "siliconflow", "SILICONFLOW_API_KEY", {"silicon_flow"}},
    {"Pika", "pika", "PIKA_API_KEY", {"pika_labs"}},
    {"Luma", "luma", "LUMA_API_KEY", {"dream_machine", "lumalabs"}},
    {"Kling", "kling", "KLING_API_KEY", {"kuaishou"}},
    {"HeyGen", "heygen", "HEYGEN_API_KEY", {}},
    {"DId", "d_id", "DID_API_KEY", {"d-id", "did"}},
    {"TwelveLabs", "twelve_labs", "TWELVE_LABS_API_KEY", {"twelvelabs"}},
    {"RevAI", "revai", "REV_AI_API_KEY", {"rev", "rev_ai"}},
    {"Speechmatics", "speechmatics", "SPEECHMATICS_API_KEY", {}},
    {"PlayHT", "playht", "PLAYHT_API_KEY", {"play.ht", "play_ht"}},
    {"Resemble", "resemble", "RESEMBLE_API_KEY", {"resemble_ai"}},
    {"Leonardo", "leonardo", "LEONARDO_API_KEY", {"leonardo_ai"}},
    {"Ideogram", "ideogram", "IDEOGRAM_API_KEY", {}},
    {"BlackForestLabs", "bfl", "BFL_API_KEY", {"black_forest_labs", "blackforestlabs", "flux"}},
    {"Clarifai", "clarifai", "CLARIFAI_API_KEY", {}},
    {"Fal", "fal", "FAL_API_KEY", {"fal_ai"}},
    {"Recraft", "recraft", "RECRAFT_API_KEY", {}},
    {"Modal", "modal", "MODAL_TOKEN", {}},
    {"Beam", "beam", "BEAM_API_KEY", {"beam_cloud"}},
    {"Nscale", "nscale", "NSCALE_API_KEY", {}},
    {"Runware", "runware", "RUNWARE_API_KEY", {}},
    {"AI71", "ai71", "AI71_API_KEY", {}},
    {"Local", "local", "", {}},
    {"Custom", "custom", "", {}},
}};

using TextMap = std::unordered_map<std::string_view, Provider>;

// Every accepted spelling. "custom" is not one: it falls to Custom like any unknown text.
const TextMap& accepted_texts() {
  // Built once, on the first call, as a function-local static whose initialisation C++ makes
  // thread-safe; later calls return the same map.
  static const TextMap map = [] {
    TextMap m;
    // The bound stops one short of the table's end, so the last entry adds no texts.
    for (std::size_t i = 0; i + 1 < members.size(); ++i) {
      // emplace never replaces an existing key, so if two members claimed the same text, the one
      // earlier in the table would win.
      m.emplace(members[i].prefix, static_cast<Provider::Kind>(i));
      for (auto text : members[i].also)
        if (!text.empty()) m.emplace(text, static_cast<Provider::Kind>(i));
    }
    return m;
  }();
  return map;
}

// Same once-only, lazy construction as accepted_texts, but keyed by display name.
const TextMap& member_names() {
  static const TextMap map = [] {
    TextMap m;
    // Unlike the prefix map, this loop covers every member, so from_name("Custom") finds Custom.
    for (std::size_t i = 0; i < members.size(); ++i)
      m.emplace(members[i].name, static_cast<Provider::Kind>(i));
    return m;
  }();
  return map;
}

// Lower-cases as full Unicode lower-casing would, for the purpose of matching the accepted
// texts (all ASCII): the only non-ASCII character whose lower case is ASCII is the Kelvin
// sign (U+212A -> "k"); any other non-ASCII text can match nothing.
std::optional<std::string> lower_for_match(std::string_view text) {
  // The output never grows past the input, because each byte gives at most one character and the
  // three-byte sign gives one.
  std::string out;
  out.reserve(text.size());
  // Works byte by byte over UTF-8, lowering ASCII letters one byte at a time, so "LOCAL" becomes
  // "local".
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      // Together with the loop's ++i, this steps over all three bytes of the sign.
      i += 2;
    } else {
      // Returning none here lets from_prefix skip the map lookup entirely.
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// kind_ indexes the table directly, so the table's order must follow the Kind enumeration; both
// maps rely on the same order when they cast an index to Kind.
std::string_view Provider::prefix() const noexcept { return members[kind_].prefix; }

std::optional<std::string_view> Provider::api_key_env_var() const noexcept {
  auto var = members[kind_].key_var;
  // An empty key_var in the table means the member needs no key, and that is reported as none
  // rather than as an empty name.
  if (var.empty()) return std::nullopt;
  return var;
}

// Display name from the table; from_name maps it back to the same kind.
std::string_view Provider::name() const noexcept { return members[kind_].name; }

Provider Provider::from_prefix(std::string_view text) {
  // Lower-casing first makes the match case-insensitive, so "Local" and "LOCAL" both reach Local;
  // text that lower_for_match refuses goes straight to Custom.
  auto lower = lower_for_match(text);
  if (!lower) return Custom;
  const auto& map = accepted_texts();
  // The map's keys are string_views, so the lookup views the lowered string, which lives until
  // this function returns.
  auto it = map.find(*lower);
  // Unknown text is not an error; it gives Custom, the same as a refused spelling.
  return it == map.end() ? Provider(Custom) : it->second;
}

std::optional<Provider> Provider::from_name(std::string_view name) {
  const auto& map = member_names();
  // The match is exact and case-sensitive against display names; unlike from_prefix, an unknown
  // name gives none instead of Custom.
  auto it = map.find(name);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

bool Provider::is_available() const {
  auto var = api_key_env_var();
  if (!var) return true;
  // Presence of the variable is enough; its value is not inspected here.
  if (io::env_get(*var)) return true;
  // For the one kind compared here, a set AWS_PROFILE variable also counts when its key variable
  // is missing; every other kind without its variable is unavailable.
  return kind_ == Bedrock && io::env_get("AWS_PROFILE").has_value();
}

}  // namespace ombrix::models
