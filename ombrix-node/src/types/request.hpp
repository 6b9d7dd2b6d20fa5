// Completion requests, token counting and batch records.
#pragma once
#include "core/types.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

// Value class over ombrix::CompletionRequest; its JavaScript properties are the ones that members
// registers on the builder.
struct JsCompletionRequest : ValueClass<JsCompletionRequest, ombrix::CompletionRequest> {
  // The first name is the class name JavaScript sees; the second is its fully qualified name.
  static constexpr ClassInfo info =
      class_info("JsCompletionRequest", "ombrix_node::types::request::JsCompletionRequest");
  static void members(ClassBuilder<JsCompletionRequest>& c);
};

// Value class over ombrix::TokenCountRequest, built the same way as JsCompletionRequest.
struct JsTokenCountRequest : ValueClass<JsTokenCountRequest, ombrix::TokenCountRequest> {
  static constexpr ClassInfo info =
      class_info("JsTokenCountRequest", "ombrix_node::types::request::JsTokenCountRequest");
  static void members(ClassBuilder<JsTokenCountRequest>& c);
};

// Value class over ombrix::TokenCountResult; members decides which fields JavaScript can read.
struct JsTokenCountResult : ValueClass<JsTokenCountResult, ombrix::TokenCountResult> {
  static constexpr ClassInfo info =
      class_info("JsTokenCountResult", "ombrix_node::types::request::JsTokenCountResult");
  static void members(ClassBuilder<JsTokenCountResult>& c);
};

// Value class over ombrix::BatchRequest, named like the others in this header.
struct JsBatchRequest : ValueClass<JsBatchRequest, ombrix::BatchRequest> {
  static constexpr ClassInfo info = class_info("JsBatchRequest", "ombrix_node::types::request::JsBatchRequest");
  static void members(ClassBuilder<JsBatchRequest>& c);
};

// Value class over ombrix::BatchJob.
struct JsBatchJob : ValueClass<JsBatchJob, ombrix::BatchJob> {
  static constexpr ClassInfo info = class_info("JsBatchJob", "ombrix_node::types::request::JsBatchJob");
  static void members(ClassBuilder<JsBatchJob>& c);
};

// Value class over ombrix::BatchRequestCounts.
struct JsBatchRequestCounts : ValueClass<JsBatchRequestCounts, ombrix::BatchRequestCounts> {
  static constexpr ClassInfo info =
      class_info("JsBatchRequestCounts", "ombrix_node::types::request::JsBatchRequestCounts");
  static void members(ClassBuilder<JsBatchRequestCounts>& c);
};

// Value class over ombrix::BatchResult.
struct JsBatchResult : ValueClass<JsBatchResult, ombrix::BatchResult> {
  static constexpr ClassInfo info = class_info("JsBatchResult", "ombrix_node::types::request::JsBatchResult");
  static void members(ClassBuilder<JsBatchResult>& c);
};

// Value class over ombrix::BatchError.
struct JsBatchError : ValueClass<JsBatchError, ombrix::BatchError> {
  static constexpr ClassInfo info = class_info("JsBatchError", "ombrix_node::types::request::JsBatchError");
  static void members(ClassBuilder<JsBatchError>& c);
};

}  // namespace ombrix_node
