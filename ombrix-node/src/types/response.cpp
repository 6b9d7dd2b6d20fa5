/*
 * Exposes a completion response and its token usage to JavaScript. The getters convert the native
 * field again on every property access. The methods compute derived values from the native record,
 * such as the joined text, the first thinking text, the tool uses and a token total.
 */
#include "types/response.hpp"

#include "types/enums.hpp"
#include "types/message.hpp"

namespace ombrix_node {

void JsCompletionResponse::members(ClassBuilder<JsCompletionResponse>& c) {
  using ombrix::CompletionResponse;
  // Each getter builds its JavaScript value from the native field when it is read, so repeated
  // reads convert again.
  c.getter("id", [](CallContext& ctx, const CompletionResponse& r) { return js_string(ctx.env(), r.id); });
  c.getter("model", [](CallContext& ctx, const CompletionResponse& r) { return js_string(ctx.env(), r.model); });
  c.getter("content",
           [](CallContext& ctx, const CompletionResponse& r) { return content_blocks_to_js(ctx.env(), r.content); });
  c.getter("stopReason",
           [](CallContext& ctx, const CompletionResponse& r) { return enum_to_js(ctx.env(), r.stop_reason); });
  c.getter("usage", [](CallContext& ctx, const CompletionResponse& r) { return JsUsage::to_js(ctx.env(), r.usage); });
  c.method("textContent",
           [](CallContext& ctx, const CompletionResponse& r) { return js_string(ctx.env(), r.text_content()); });
  // Scans the blocks in order and returns only the first Thinking block's text, ignoring any later
  // ones; null when no block is a Thinking block.
  c.method("thinkingContent", [](CallContext& ctx, const CompletionResponse& r) {
    for (const auto& block : r.content)
      if (auto* t = block.get_if<ombrix::ContentBlock::Thinking>()) return js_string(ctx.env(), t->thinking);
    return js_null(ctx.env());
  });
  c.method("toolUses",
           [](CallContext& ctx, const CompletionResponse& r) { return tool_use_blocks_to_js(ctx.env(), r.tool_uses()); });
  c.method("hasToolUse",
           [](CallContext& ctx, const CompletionResponse& r) { return js_bool(ctx.env(), r.has_tool_use()); });
}

void JsUsage::members(ClassBuilder<JsUsage>& c) {
  using ombrix::Usage;
  // The counters are 32-bit, so each one fits a JavaScript number exactly.
  c.getter("inputTokens", [](CallContext& ctx, const Usage& u) { return js_u32(ctx.env(), u.input_tokens); });
  c.getter("outputTokens", [](CallContext& ctx, const Usage& u) { return js_u32(ctx.env(), u.output_tokens); });
  c.getter("cacheCreationInputTokens",
           [](CallContext& ctx, const Usage& u) { return js_u32(ctx.env(), u.cache_creation_input_tokens); });
  c.getter("cacheReadInputTokens",
           [](CallContext& ctx, const Usage& u) { return js_u32(ctx.env(), u.cache_read_input_tokens); });
  // Only input and output tokens are added; the two cache counters are left out. The sum is below
  // 2^33, so the double holds it exactly: for example, 4,000,000,000 + 1,000,000,000 gives
  // 5,000,000,000, which is past the 32-bit limit of 4,294,967,295.
  c.method("totalTokens", [](CallContext& ctx, const Usage& u) {
    // In 64 bits: two 32-bit counters may together exceed 32 bits.
    return js_number(ctx.env(), static_cast<double>(std::uint64_t{u.input_tokens} + u.output_tokens));
  });
}

OMBRIX_CLASS(JsCompletionResponse);
OMBRIX_CLASS(JsUsage);

}  // namespace ombrix_node
