// The JavaScript class holding one core ToolDefinition. Request builders borrow it
// (`JsToolDefinition::from_js`); its members are added with the tool builder.
#pragma once
#include "classes.hpp"
#include "types.hpp"

namespace ombrix_node {

struct JsToolDefinition : ValueClass<JsToolDefinition, ombrix::ToolDefinition> {
  static constexpr ClassInfo info = class_info("JsToolDefinition", "ombrix_node::tools::JsToolDefinition");
  static void members(ClassBuilder<JsToolDefinition>& c);
};

}  // namespace ombrix_node
