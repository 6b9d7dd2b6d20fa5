// Every adapter's stream parser, driven as a streamed reply drives it: pieces fed one by one,
// the items drained after each, then the body's end (or its failure). Any cut of a body gives the
// items the whole body gives; an error item is the last item; an ended stream stays ended.
#include <functional>
#include <span>

#include "adapters/ai21/ai21.hpp"
#include "adapters/anthropic/anthropic.hpp"
#include "adapters/bedrock/bedrock_stream.hpp"
#include "adapters/chat/baseten.hpp"
#include "adapters/chat/cloudflare.hpp"
#include "adapters/chat/databricks.hpp"
#include "adapters/chat/maritaca.hpp"
#include "adapters/chat/watsonx.hpp"
#include "adapters/cohere/cohere.hpp"
#include "adapters/google/generate_content.hpp"
#include "adapters/jobs/replicate.hpp"
#include "adapters/jobs/runpod.hpp"
#include "adapters/mistral/mistral.hpp"
#include "adapters/openai/groq.hpp"
#include "adapters/openai/openai_dialect.hpp"
#include "adapters/openai/openrouter.hpp"
#include "adapters/plain/cerebras.hpp"
#include "adapters/plain/deepseek.hpp"
#include "adapters/plain/fireworks.hpp"
#include "adapters/plain/huggingface.hpp"
#include "adapters/plain/sambanova.hpp"
#include "fuzz/fuzz.hpp"
#include "support/chunk_text.hpp"

namespace {

using namespace ombrix;
using namespace ombrix::fuzz;

// Each item starts a new line indented by two spaces and is cut to its first 300 characters, so
// long items cannot swamp a failure message.
std::string shown(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += "\n  " + item.substr(0, 300);
  return out;
}

// Selector bit 5 picks the ending: Finish calls the parser's finish(), Fail hands fail() a network
// error as a broken body would.
enum class Ending : std::uint8_t { Finish, Fail };

// The items of `body` cut into `cut`, as text, checking the stream's rules on the way.
template <class Parser>
std::vector<std::string> drive(Parser parser, std::span<const std::string_view> cut, Ending ending, bool html) {
  // The requires-expression drops this call at compile time for parsers without set_content_type,
  // so only those that declare it are told the reply's type.
  if constexpr (requires { parser.set_content_type(std::string_view{}); }) {
    parser.set_content_type(html ? "text/html" : "text/event-stream");
  }
  std::vector<std::string> items;
  bool error_seen = false;
  // Pops until pop() comes back empty. An item holding no value is an error item, and error_seen
  // carries across every drain, so any item popped after one is reported.
  auto drain = [&] {
    while (auto item = parser.pop()) {
      items.push_back(test::item_text(*item));
      if (error_seen) broken("an item after an error item: " + shown(items));
      error_seen = !item->has_value();
    }
  };
  // Draining after each piece takes every item at the point a live reply would take it, not only
  // once the body is complete.
  for (auto piece : cut) {
    parser.feed(piece);
    drain();
  }
  if (ending == Ending::Finish) {
    parser.finish();
  } else {
    parser.fail(Error::network("request or response body error for url (https://example.test/v1)"));
  }
  drain();
  // Whichever ending was chosen, the parser must report itself ended and must have produced at
  // least one item, even for an empty body.
  check(parser.ended(), "the stream has not ended after its body did");
  check(!items.empty(), "a stream ended without an item");
  // A fresh event and a second finish after the end must yield nothing: an ended parser ignores
  // further input.
  parser.feed("data: {\"choices\":[]}\n\n");
  parser.finish();
  check(!parser.pop().has_value(), "an item after the end");
  return items;
}

struct Entry {
  const char* name;
  // A pointer to an items_of instantiation, so every row has the same type whatever its parser's
  // type is.
  std::vector<std::string> (*items)(std::span<const std::string_view> cut, Ending ending, bool html);
  std::initializer_list<const char*> recorded;  // provider folders its seeds come from
  // When true, run passes the body through repair_event_stream before cutting it, and seeds draws
  // recorded bodies of the EventStream kind.
  bool frames = false;                          // AWS event-stream frames: checksums repaired
};

// Make is a captureless lambda passed as a template argument. Each call builds a fresh parser, so
// the cut run and the whole run share no state.
template <auto Make>
std::vector<std::string> items_of(std::span<const std::string_view> cut, Ending ending, bool html) {
  return drive(Make(), cut, ending, html);
}

// Has static storage, so the pointer given to GeminiStreamHooks outlives every parser made from
// it.
constexpr GeminiService kGeminiService{"gemini"};

// Row order is part of the input format: seeds picks entry i with selector i, so reordering rows
// changes which parser an existing seed drives. Rows without recordings of their own reuse the
// openai folder.
const Entry kEntries[] = {
    {"openai", items_of<[] { return OpenAIStreamParser(); }>, {"openai", "azure", "together", "xai", "perplexity"}},
    {"groq", items_of<[] { return OpenAIStreamParser(kGroqStreamDialect); }>, {"groq"}},
    {"openrouter", items_of<[] { return OpenAIStreamParser(kOpenRouterStreamDialect); }>, {"openrouter"}},
    {"anthropic", items_of<[] { return AnthropicStreamParser(); }>, {"anthropic"}},
    {"gemini", items_of<[] { return GeminiStreamParser(GeminiStreamHooks(&kGeminiService)); }>, {"gemini", "vertex"}},
    {"bedrock-converse", items_of<[] { return ConverseStreamParser(); }>, {"bedrock"}, true},
    {"bedrock-invoke", items_of<[] { return QwenStreamParser(); }>, {"bedrock"}, true},
    {"mistral", items_of<[] { return MistralStreamParser(); }>, {"mistral"}},
    {"cohere", items_of<[] { return CohereStreamParser(); }>, {"cohere"}},
    {"ai21", items_of<[] { return AI21StreamParser(); }>, {"openai"}},
    {"watsonx", items_of<[] { return WatsonxStreamParser(); }>, {"watsonx"}},
    {"databricks", items_of<[] { return DatabricksStreamParser(); }>, {"openai"}},
    {"cloudflare", items_of<[] { return CloudflareStreamParser(); }>, {"openai"}},
    {"baseten", items_of<[] { return BasetenStreamParser(); }>, {"openai"}},
    {"maritaca", items_of<[] { return MaritacaStreamParser(); }>, {"openai"}},
    {"deepseek", items_of<[] { return PlainStreamParser(read_plain_delta<DSStreamChunk>); }>, {"deepseek"}},
    {"cerebras", items_of<[] { return PlainStreamParser(read_plain_delta<Cerebras::Records::StreamChunk>); }>,
     {"cerebras"}},
    {"fireworks", items_of<[] { return PlainStreamParser(read_plain_delta<Fireworks::Records::StreamChunk>); }>,
     {"fireworks"}},
    {"sambanova", items_of<[] { return PlainStreamParser(read_plain_delta<SambaNova::Records::StreamChunk>); }>,
     {"sambanova"}},
    {"huggingface", items_of<[] { return HuggingFaceStreamParser(); }>, {"huggingface"}},
    {"replicate", items_of<[] { return ReplicateStreamParser(); }>, {"replicate"}},
    {"runpod", items_of<[] { return RunPodStreamParser(); }>, {"openai"}},
};
// Only 5 selector bits choose an entry, so with more than 32 rows the later ones could never be
// reached.
constexpr std::size_t kCount = std::size(kEntries);

// Selector: the entry (modulo their count) in bits 0-4, bit 5 the body fails instead of ending,
// bit 6 the reply's content type is an HTML page's.
void run(std::string_view data) {
  const Input in = split_input(data);
  // With 22 rows, a selector whose low bits are 27 gives 27 % 22 = 5, the bedrock-converse row.
  const Entry& entry = kEntries[(in.select & 31) % kCount];
  const Ending ending = (in.select & 32) ? Ending::Fail : Ending::Finish;
  const bool html = (in.select & 64) != 0;
  // The body lives in this string for the whole call, because both cut and whole hold views into
  // it.
  const std::string body = entry.frames ? repair_event_stream(in.body) : std::string(in.body);
  const auto cut = pieces(body, in.cut);
  // The same body as a single piece: the reference the cut run must match item for item.
  const std::vector<std::string_view> whole{body};
  const auto from_cut = entry.items(cut, ending, html);
  const auto from_whole = entry.items(whole, ending, html);
  if (from_cut != from_whole) {
    broken(std::string(entry.name) + ": items differ between the cut body and the whole:" + shown(from_cut) +
           "\nwhole:" + shown(from_whole));
  }
}

// Seeds every entry with the builtin bodies, then with its recorded bodies.
std::vector<std::string> seeds() {
  std::vector<std::string> out;
  const std::string_view builtin[] = {
      "data: {\"id\":\"1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hi\"}}]}\n\ndata: [DONE]\n\n",
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"model\":\"c\","
      "\"usage\":{\"input_tokens\":1,\"output_tokens\":0}}}\n\nevent: content_block_delta\ndata: "
      "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n\n",
      "{\"type\":\"content-delta\",\"delta\":{\"message\":{\"content\":{\"text\":\"a\"}}}}\n{\"is_finished\":true}\n",
      "[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a\"}]},\"finishReason\":\"STOP\"}]}]",
      "data: {\"error\":{\"message\":\"overloaded\"}}\n\n",
      "<html><body>Bad gateway</body></html>",
  };
  for (std::size_t i = 0; i < kCount; ++i) {
    // Bits 5 and 6 are clear, so these seeds finish normally and declare an event-stream content
    // type.
    const auto select = static_cast<std::uint8_t>(i);
    for (auto body : builtin) add_seeds(out, select, body);
    for (const char* provider : kEntries[i].recorded) {
      const auto kind = kEntries[i].frames ? RecordedBody::Kind::EventStream : RecordedBody::Kind::Stream;
      for (auto body : recorded(provider, kind, 6)) {
        add_seeds(out, select, body);
        // The same recorded body again with bit 5 set, so it is also tried with a failing ending.
        out.push_back(make_input(static_cast<std::uint8_t>(select | 32), 2, body));
      }
    }
  }
  return out;
}

}  // namespace

OMBRIX_FUZZ_TARGET(streams, run, seeds)
