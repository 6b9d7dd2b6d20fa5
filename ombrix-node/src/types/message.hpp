// Messages, content blocks, cache breakpoints, thinking settings and structured-output settings.
#pragma once
#include "core/types.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

struct JsMessage : ValueClass<JsMessage, ombrix::Message> {
  static constexpr ClassInfo info = class_info("JsMessage", "ombrix_node::types::message::JsMessage");
  static void members(ClassBuilder<JsMessage>& c);
};

struct JsContentBlock : ValueClass<JsContentBlock, ombrix::ContentBlock> {
  static constexpr ClassInfo info = class_info("JsContentBlock", "ombrix_node::types::message::JsContentBlock");
  static void members(ClassBuilder<JsContentBlock>& c);
};

struct JsCacheBreakpoint : ValueClass<JsCacheBreakpoint, ombrix::CacheControl> {
  static constexpr ClassInfo info = class_info("JsCacheBreakpoint", "ombrix_node::types::message::JsCacheBreakpoint");
  static void members(ClassBuilder<JsCacheBreakpoint>& c);
};

struct JsThinkingConfig : ValueClass<JsThinkingConfig, ombrix::ThinkingConfig> {
  static constexpr ClassInfo info = class_info("JsThinkingConfig", "ombrix_node::types::message::JsThinkingConfig");
  static void members(ClassBuilder<JsThinkingConfig>& c);
};

struct JsStructuredOutput : ValueClass<JsStructuredOutput, ombrix::StructuredOutput> {
  static constexpr ClassInfo info =
      class_info("JsStructuredOutput", "ombrix_node::types::message::JsStructuredOutput");
  static void members(ClassBuilder<JsStructuredOutput>& c);
};

// Plain objects: {id, name, input} and {toolUseId, content, isError}.
napi_value tool_use_info_to_js(napi_env env, const ombrix::ContentBlock::ToolUse& tool_use);
napi_value tool_result_info_to_js(napi_env env, const ombrix::ContentBlock::ToolResult& tool_result);

// A new array of new JsContentBlock instances over copies of the blocks.
napi_value content_blocks_to_js(napi_env env, const std::vector<ombrix::ContentBlock>& blocks);
// The same for the tool-use blocks of a message or response.
napi_value tool_use_blocks_to_js(napi_env env, const std::vector<const ombrix::ContentBlock::ToolUse*>& tool_uses);

}  // namespace ombrix_node
