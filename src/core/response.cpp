/*
 * Implements the tool-use check on completion responses and the factory for text-delta stream
 * chunks.
 */
#include "core/response.hpp"

#include <algorithm>

namespace ombrix {

bool CompletionResponse::has_tool_use() const {
  // The stop reason alone settles it; content is scanned only when the reason is something other
  // than ToolUse.
  if (stop_reason == StopReason::ToolUse) return true;
  return std::ranges::any_of(content, [](const ContentBlock& b) { return b.is<ContentBlock::ToolUse>(); });
}

StreamChunk StreamChunk::text_delta(std::string text, std::optional<std::size_t> index) {
  StreamChunk chunk = of(StreamEventType::ContentBlockDelta);
  chunk.index = index;
  chunk.delta = ContentDelta::text(std::move(text));
  return chunk;
}

}  // namespace ombrix
