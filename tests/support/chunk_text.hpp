// Stream items as short text, so that tests compare whole item sequences as tables:
//   "MessageStart", "ContentBlockDelta 0 text:Hi", "ContentBlockDelta 1 tool:call_1|get|{\"",
//   "MessageDelta stop:ToolUse", "MessageDelta usage:16,300,0,0", "MessageStop",
//   "error:Stream error: overloaded".  Absent tool fields show as "~".
#pragma once
#include <string>
#include <vector>

#include "error.hpp"
#include "provider/provider.hpp"
#include "response.hpp"

namespace ombrix::test {

std::string chunk_text(const StreamChunk& chunk);
std::string item_text(const Result<StreamChunk>& item);

// Every item of `stream` as text, pulled to its end on the runtime.
std::vector<std::string> drain_items(StreamPtr stream);
// Opens the provider's stream for `request` and drains it; a failed opening is the error.
Result<std::vector<std::string>> stream_items(Provider& provider, CompletionRequest request);

}  // namespace ombrix::test
