// Tool descriptions for chat requests: JsToolDefinition holds one core ToolDefinition (request
// builders copy it out with `JsToolDefinition::copy_array`); JsToolBuilder is an immutable
// builder over the core ToolBuilder whose every method returns a new builder.
#pragma once
#include "core/tool_builder.hpp"
#include "core/types.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

struct JsToolDefinition : ValueClass<JsToolDefinition, ombrix::ToolDefinition> {
  static constexpr ClassInfo info = class_info("JsToolDefinition", "ombrix_node::tools::JsToolDefinition");
  static void members(ClassBuilder<JsToolDefinition>& c);
};

struct JsToolBuilder : ValueClass<JsToolBuilder, ombrix::ToolBuilder> {
  static constexpr ClassInfo info = class_info("JsToolBuilder", "ombrix_node::tools::JsToolBuilder");
  static void members(ClassBuilder<JsToolBuilder>& c);
};

}  // namespace ombrix_node
