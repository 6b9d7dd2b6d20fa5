/*
 * Registers JsToolDefinition as a JavaScript class, with no members added here.
 */
#include "tools.hpp"

namespace ombrix_node {

void JsToolDefinition::members(ClassBuilder<JsToolDefinition>&) {}

OMBRIX_CLASS(JsToolDefinition);

}  // namespace ombrix_node
