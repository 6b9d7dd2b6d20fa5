// Embedding requests, responses and vectors.
#pragma once
#include "core/types.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

// Wraps a core EmbeddingRequest by value. info pairs the JavaScript class name with a namespaced
// identifier, and members fills in the class's methods.
struct JsEmbeddingRequest : ValueClass<JsEmbeddingRequest, ombrix::EmbeddingRequest> {
  static constexpr ClassInfo info =
      class_info("JsEmbeddingRequest", "ombrix_node::types::embedding::JsEmbeddingRequest");
  static void members(ClassBuilder<JsEmbeddingRequest>& c);
};

// Wraps one embedding vector with its index and adds the comparison methods.
struct JsEmbedding : ValueClass<JsEmbedding, ombrix::Embedding> {
  static constexpr ClassInfo info = class_info("JsEmbedding", "ombrix_node::types::embedding::JsEmbedding");
  static void members(ClassBuilder<JsEmbedding>& c);
};

// Wraps a whole embedding response: model, vectors and usage.
struct JsEmbeddingResponse : ValueClass<JsEmbeddingResponse, ombrix::EmbeddingResponse> {
  static constexpr ClassInfo info =
      class_info("JsEmbeddingResponse", "ombrix_node::types::embedding::JsEmbeddingResponse");
  static void members(ClassBuilder<JsEmbeddingResponse>& c);
};

// Wraps the token usage reported with an embedding response.
struct JsEmbeddingUsage : ValueClass<JsEmbeddingUsage, ombrix::EmbeddingUsage> {
  static constexpr ClassInfo info = class_info("JsEmbeddingUsage", "ombrix_node::types::embedding::JsEmbeddingUsage");
  static void members(ClassBuilder<JsEmbeddingUsage>& c);
};

}  // namespace ombrix_node
