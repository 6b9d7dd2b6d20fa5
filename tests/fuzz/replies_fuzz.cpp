// The strict JSON record reader on every adapter's reply records: a whole reply body read as the
// service's record and converted, and an error reply through the service's error table.
#include "adapters/ai21/ai21.hpp"
#include "adapters/alibaba/alibaba.hpp"
#include "adapters/anthropic/anthropic.hpp"
#include "adapters/baidu/baidu.hpp"
#include "adapters/bedrock/bedrock_converse.hpp"
#include "adapters/chat/baseten.hpp"
#include "adapters/chat/cloudflare.hpp"
#include "adapters/chat/databricks.hpp"
#include "adapters/chat/datarobot.hpp"
#include "adapters/chat/maritaca.hpp"
#include "adapters/chat/watsonx.hpp"
#include "adapters/cohere/cohere.hpp"
#include "adapters/embedding/jina.hpp"
#include "adapters/embedding/voyage.hpp"
#include "adapters/google/generate_content.hpp"
#include "adapters/image/stability.hpp"
#include "adapters/jobs/replicate.hpp"
#include "adapters/jobs/runpod.hpp"
#include "adapters/mistral/mistral.hpp"
#include "adapters/openai/azure.hpp"
#include "adapters/openai/groq.hpp"
#include "adapters/openai/openai.hpp"
#include "adapters/openai/openai_dialect.hpp"
#include "adapters/openai/openrouter.hpp"
#include "adapters/plain/cerebras.hpp"
#include "adapters/plain/deepseek.hpp"
#include "adapters/plain/huggingface.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "fuzz/fuzz.hpp"
#include "json/reader.hpp"

namespace {

using namespace ombrix;
using namespace ombrix::fuzz;

// Reads `body` as Record; when it reads, checks that it writes back stably and converts it.
template <class Record, auto Convert>
void read_as(std::string_view body) {
  // Any failure to read must be a JSON error; a read failure of another kind breaks the invariant.
  auto record = json::read<Record>(body);
  if (!record) {
    check(record.error().kind() == Error::Json, "a record that does not read is no JSON error");
    return;
  }
  // Reply records are only read: the catch-all alternative of a tagged variant (an unknown block
  // type) may write text the reader refuses; text that reads back must not change.
  const std::string text = json::write(*record);
  // Round trip: the record is written, read back and written again, and the two texts must match
  // byte for byte.
  if (auto again = json::read<Record>(text)) check(json::write(*again) == text, "a record's text changes when read back");
  // The conversion runs on the record as first read, so a converter sees anything the reader
  // accepted; a crash or sanitizer report there fails the target.
  Convert(std::move(*record));
}

// A conversion that does nothing, for records that have only a reader to exercise.
template <class Record>
void ignore(Record&&) {}

// For services read by one function from text straight to a completion instead of a record type
// and a converter; the reply itself is discarded.
template <Result<CompletionResponse> (*Read)(std::string_view)>
void read_with(std::string_view body) {
  auto reply = Read(body);
  // A reply that reads is not checked any further.
  if (!reply) check(reply.error().kind() == Error::Json, "an unreadable reply is no JSON error");
}

// A single value shared by the gemini entry's reply reader and its error function.
constexpr GeminiService kGeminiService{"gemini", ". Check the key."};

// One fuzzed service: a reader for success bodies, a mapping from an error status and body to an
// Error, and the recorded folders that seed it.
struct Entry {
  const char* name;
  void (*read)(std::string_view body);             // a 2xx body
  Error (*error_of)(int status, std::string_view);  // any other
  // Folders under the recorded traffic; an empty list leaves the entry with only the built-in
  // seeds.
  std::initializer_list<const char*> recorded;
};

// The selector indexes this table, so adding or reordering entries changes which entry a saved
// failure file or seed reaches.
const Entry kEntries[] = {
    {"openai", read_with<read_openai_reply>, openai_error_from_reply, {"openai", "together", "xai", "perplexity"}},
    {"openai-embedding", read_as<OpenAIEmbeddingResponse, convert_embedding_response>, openai_error_from_reply, {"openai"}},
    {"azure", read_with<read_openai_reply>, azure_error_from_reply, {"azure"}},
    {"groq", read_as<GroqResponse, [](GroqResponse r) { convert_response(std::move(r)); }>, groq_error_from_reply, {"groq"}},
    {"openrouter", read_with<read_openrouter_reply>, openrouter_error_from_reply, {"openrouter"}},
    {"anthropic", read_as<AnthropicResponse, AnthropicProvider::convert_response>, anthropic_error_from_reply,
     {"anthropic"}},
    {"anthropic-count", read_as<AnthropicTokenCountResponse, ignore<AnthropicTokenCountResponse>>,
     anthropic_error_from_reply, {"anthropic"}},
    {"gemini", [](std::string_view body) { (void)read_gemini_reply(body, kGeminiService); },
     [](int status, std::string_view body) { return gemini_error(status, body, kGeminiService); }, {"gemini", "vertex"}},
    {"bedrock", read_as<BRConverseResponse, [](BRConverseResponse r) { (void)convert_converse_response(std::move(r), "m"); }>,
     [](int status, std::string_view body) { return Error::server(static_cast<std::uint16_t>(status), std::string(body)); },
     {"bedrock"}},
    {"bedrock-qwen", [](std::string_view body) { (void)parse_qwen_response(body, "qwen"); },
     [](int status, std::string_view body) { return Error::server(static_cast<std::uint16_t>(status), std::string(body)); },
     {"bedrock"}},
    {"mistral", read_as<MistralResponse, convert_mistral_response>, mistral_error_from_reply, {"mistral"}},
    {"cohere", read_as<CohereResponse, convert_cohere_response>, cohere_error_from_reply, {"cohere"}},
    {"cohere-embed", read_as<CohereEmbedResponse, ignore<CohereEmbedResponse>>, cohere_error_from_reply, {"cohere"}},
    {"ai21", read_as<OpenAIResponse, convert_ai21_response>, ai21_error_from_reply, {"openai"}},
    {"watsonx", read_as<WatsonxResponse, convert_watsonx_response>, watsonx_error_from_reply, {"watsonx"}},
    {"databricks", read_as<DBResponse, convert_databricks_response>, databricks_error_from_reply, {"openai"}},
    {"cloudflare", read_as<CFResponse, [](CFResponse r) { (void)convert_cloudflare_response(std::move(r)); }>,
     cloudflare_error_from_reply, {"openai"}},
    {"baseten", read_as<BasetenResponse, convert_baseten_response>, baseten_error_from_reply, {"openai"}},
    {"datarobot", read_as<DataRobotResponse, convert_datarobot_response>, datarobot_error_from_reply, {"openai"}},
    {"maritaca", read_as<MaritacaResponse, ignore<MaritacaResponse>>, maritaca_error_from_reply, {"openai"}},
    {"deepseek", read_as<DSResponse, convert_deepseek_response>, plain_error_from_reply, {"deepseek"}},
    {"text-only", read_with<CerebrasProvider::read_reply>, plain_error_from_reply, {"cerebras", "sambanova"}},
    {"huggingface", read_as<HFResponse, convert_huggingface_response>, huggingface_error_from_reply, {"huggingface"}},
    {"baidu", read_as<BaiduChatResponse, [](BaiduChatResponse r) { (void)convert_baidu_response(std::move(r), "m"); }>,
     plain_error_from_reply, {}},
    {"alibaba",
     read_as<AlibabaTextGenResponse, [](AlibabaTextGenResponse r) { (void)convert_alibaba_response(std::move(r), "m"); }>,
     plain_error_from_reply, {"alibaba"}},
    {"jina-embed", read_as<JinaEmbedResponse, ignore<JinaEmbedResponse>>, plain_error_from_reply, {}},
    {"jina-rerank", read_as<JinaRerankResponse, ignore<JinaRerankResponse>>, plain_error_from_reply, {}},
    {"voyage-embed", read_as<VoyageEmbedResponse, ignore<VoyageEmbedResponse>>, plain_error_from_reply, {"voyage"}},
    {"voyage-rerank", read_as<VoyageRerankResponse, ignore<VoyageRerankResponse>>, plain_error_from_reply, {"voyage"}},
    {"stability", read_as<StabilityResponse, convert_stability_response>, stability_error_from_reply, {}},
    {"replicate", read_as<ReplicatePrediction, convert_replicate_prediction>, replicate_error_from_reply, {"replicate"}},
    {"runpod", read_as<RunPodJobResponse, [](RunPodJobResponse r) { convert_runpod_job(std::move(r), "e"); }>,
     runpod_error_from_reply, {}},
};
// The selector is taken modulo this count, so every byte value picks some entry.
constexpr std::size_t kCount = std::size(kEntries);

// cut % 16 picks the status: cut 9 gives 429, and cut 16 wraps to 400.
constexpr int kStatuses[] = {400, 401, 403, 404, 408, 409, 413, 422, 424, 429, 500, 502, 503, 504, 529, 418};

// Selector: the entry (modulo their count). The cut bytes: 0 a 2xx body, else the error status
// (one of kStatuses by the low bits).
void run(std::string_view data) {
  // Here the cut bytes are never used to cut the body; they choose between the success path and
  // the error path.
  const Input in = split_input(data);
  const Entry& entry = kEntries[in.select % kCount];
  // Only cut 0 goes to the success reader; every nonzero cut goes to the error mapping.
  if (in.cut == 0) return entry.read(in.body);
  (void)entry.error_of(kStatuses[in.cut % std::size(kStatuses)], in.body);
}

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  const std::string_view builtin[] = {
      "{\"id\":\"r\",\"model\":\"m\",\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":\"Hi\"},"
      "\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2,\"total_tokens\":3}}",
      "{\"error\":{\"message\":\"Rate limit\",\"type\":\"rate_limit_error\",\"code\":\"429\"}}",
      "{\"id\":\"m\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"c\",\"content\":[{\"type\":\"text\","
      "\"text\":\"x\"}],\"stop_reason\":\"end_turn\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}",
      "[{\"a\":1}, null, true, 1.5e3, \"\\ud83d\\ude00\"]",
  };
  // Each entry gets every built-in body as a success (cut 0) and as an error with status 401 (cut
  // 1), so off-schema bodies reach every reader.
  for (std::size_t i = 0; i < kCount; ++i) {
    // The index is cast to a byte, so each seed reaches its own entry only while the table stays
    // under 256 entries.
    const auto select = static_cast<std::uint8_t>(i);
    for (auto body : builtin) {
      out.push_back(make_input(select, 0, body));
      out.push_back(make_input(select, 1, body));
    }
    for (const char* provider : kEntries[i].recorded) {
      // Up to six recorded non-error whole bodies per folder, fed as successes.
      for (auto body : recorded(provider, RecordedBody::Kind::Whole, 6)) out.push_back(make_input(select, 0, body));
      // Up to three recorded error bodies per folder, fed with cut 9, which is status 429.
      for (auto body : recorded(provider, RecordedBody::Kind::Whole, 3, true)) out.push_back(make_input(select, 9, body));
    }
  }
  return out;
}

}  // namespace

// Registers with the replay runner, or defines the libFuzzer entry points when built for
// libFuzzer.
OMBRIX_FUZZ_TARGET(replies, run, seeds)
