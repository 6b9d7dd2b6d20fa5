// Stream items as short text, so that tests compare whole item sequences as tables:
//   "MessageStart", "ContentBlockDelta 0 text:Hi", "ContentBlockDelta 1 tool:call_1|get|{\"",
//   "MessageDelta stop:ToolUse", "MessageDelta usage:16,300,0,0", "MessageStop",
//   "error:Stream error: overloaded".  Absent tool fields show as "~".
#pragma once
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/provider.hpp"
#include "core/response.hpp"

namespace ombrix::test {

std::string chunk_text(const StreamChunk& chunk);
std::string item_text(const Result<StreamChunk>& item);

// Feeds the pieces to a pure stream parser (feed/finish/pop), then ends the body; every item as text.
template <class Parser, class Pieces>
std::vector<std::string> parsed_items(Parser& parser, const Pieces& pieces) {
  std::vector<std::string> out;
  auto drain = [&] {
    while (auto item = parser.pop()) out.push_back(item_text(*item));
  };
  for (const auto& piece : pieces) {
    parser.feed(piece);
    drain();
  }
  parser.finish();
  drain();
  return out;
}

// Every item of `stream` as text, pulled to its end on the runtime.
std::vector<std::string> drain_items(StreamPtr stream);
// Opens the provider's stream for `request` and drains it; a failed opening is the error.
Result<std::vector<std::string>> stream_items(Provider& provider, CompletionRequest request);

}  // namespace ombrix::test
