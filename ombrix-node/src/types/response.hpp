// Completion responses and token usage.
#pragma once
#include "core/types.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

// Value class over ombrix::CompletionResponse; its getters and methods are registered in members.
struct JsCompletionResponse : ValueClass<JsCompletionResponse, ombrix::CompletionResponse> {
  static constexpr ClassInfo info =
      class_info("JsCompletionResponse", "ombrix_node::types::response::JsCompletionResponse");
  static void members(ClassBuilder<JsCompletionResponse>& c);
};

// Value class over ombrix::Usage; both the response's usage getter and a stream chunk's usage
// getter return it.
struct JsUsage : ValueClass<JsUsage, ombrix::Usage> {
  static constexpr ClassInfo info = class_info("JsUsage", "ombrix_node::types::response::JsUsage");
  static void members(ClassBuilder<JsUsage>& c);
};

}  // namespace ombrix_node
