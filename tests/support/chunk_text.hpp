// Stream items as short text, so that tests compare whole item sequences as tables:
//   "MessageStart", "ContentBlockDelta 0 text:Hi", "ContentBlockDelta 1 tool:call_1|get|{\"",
//   "MessageDelta stop:ToolUse", "MessageDelta usage:16,300,0,0", "MessageStop",
//   "error:Stream error: overloaded".  Absent tool fields show as "~".
#pragma once
#include <string>
#include <vector>

#include "error.hpp"
#include "response.hpp"

namespace ombrix::test {

std::string chunk_text(const StreamChunk& chunk);
std::string item_text(const Result<StreamChunk>& item);

}  // namespace ombrix::test
