// Throughput of the record reader on typical OpenAI stream chunks.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"

using namespace ombrix;

namespace {

// The record types map only the fields used here; every other key in the sample texts must be
// accepted by the reader for the run to exit 0.
struct StreamFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
  // Pairs each JSON key with its member, as a compile-time tuple the reader walks.
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &StreamFunction::name), json::field("arguments", &StreamFunction::arguments)};
  }
};
struct StreamToolCall {
  std::optional<std::uint64_t> index;
  std::optional<std::string> id;
  std::optional<StreamFunction> function;
  static constexpr auto json_fields() {
    return std::tuple{json::field("index", &StreamToolCall::index), json::field("id", &StreamToolCall::id),
                      json::field("function", &StreamToolCall::function)};
  }
};
struct Delta {
  std::optional<std::string> content;
  std::optional<std::vector<StreamToolCall>> tool_calls;
  static constexpr auto json_fields() {
    return std::tuple{json::field("content", &Delta::content), json::field("tool_calls", &Delta::tool_calls)};
  }
};
struct Choice {
  Delta delta;
  // Every sample text has a null finish_reason, which lands in this optional.
  std::optional<std::string> finish_reason;
  static constexpr auto json_fields() {
    return std::tuple{json::field("delta", &Choice::delta), json::field("finish_reason", &Choice::finish_reason)};
  }
};
struct Usage {
  // total_tokens in the texts has no field here.
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  static constexpr auto json_fields() {
    return std::tuple{json::field("prompt_tokens", &Usage::prompt_tokens),
                      json::field("completion_tokens", &Usage::completion_tokens)};
  }
};
struct Chunk {
  std::vector<Choice> choices;
  // Only the fourth text carries usage, and it has an empty choices array.
  std::optional<Usage> usage;
  static constexpr auto json_fields() {
    return std::tuple{json::field("choices", &Chunk::choices), json::field("usage", &Chunk::usage)};
  }
};

}  // namespace

int main() {
  // Four shapes: a first delta with role and empty content, a text delta, a tool-call argument
  // piece, and a usage-only final chunk.
  const std::vector<std::string> chunks = {
      R"({"id":"chatcmpl-DPTDjy1I4VCisvy6st32Oi1jiKniH","object":"chat.completion.chunk","created":1774962895,"model":"gpt-3.5-turbo-0125","service_tier":"default","system_fingerprint":null,"choices":[{"index":0,"delta":{"role":"assistant","content":"","refusal":null},"logprobs":null,"finish_reason":null}],"obfuscation":"8e2j9"})",
      R"({"id":"chatcmpl-DPTDjy1I4VCisvy6st32Oi1jiKniH","object":"chat.completion.chunk","created":1774962895,"model":"gpt-3.5-turbo-0125","service_tier":"default","system_fingerprint":null,"choices":[{"index":0,"delta":{"content":" scientists"},"logprobs":null,"finish_reason":null}],"obfuscation":"c0nQ"})",
      R"({"id":"chatcmpl-DPTDjy1I4VCisvy6st32Oi1jiKniH","object":"chat.completion.chunk","created":1774962895,"model":"gpt-3.5-turbo-0125","service_tier":"default","system_fingerprint":null,"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"location\":"}}]},"logprobs":null,"finish_reason":null}]})",
      R"({"id":"chatcmpl-DPTDjy1I4VCisvy6st32Oi1jiKniH","object":"chat.completion.chunk","created":1774962895,"model":"gpt-3.5-turbo-0125","service_tier":"default","system_fingerprint":null,"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":30,"total_tokens":42}})",
  };
  std::size_t bytes = 0;
  std::size_t ok = 0;
  const int rounds = 400000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    // Cycles through the texts, so each is read 100,000 times.
    const std::string& text = chunks[static_cast<std::size_t>(i) % chunks.size()];
    auto r = json::read<Chunk>(text);
    // Bytes count every input, read or not.
    ok += r.has_value();
    bytes += text.size();
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Example: 400,000 chunks in 0.2 s give 500 ns per chunk.
  std::printf("record reader: %zu chunks (%zu read), %.1f MB/s, %.0f ns/chunk\n", static_cast<std::size_t>(rounds), ok,
              static_cast<double>(bytes) / secs / 1e6, secs * 1e9 / rounds);
  // Exits 1 if any chunk fails to read, so a reader regression shows beyond the timing.
  return ok == static_cast<std::size_t>(rounds) ? 0 : 1;
}
