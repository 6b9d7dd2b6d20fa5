// The JavaScript face of the compiled-in model catalog: the catalog functions, the string
// enums JsProvider and JsModelStatus, and JsModelInfo, a read-only view of one entry.
#pragma once
#include "models/model_info.hpp"
#include "models/provider.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

// Holds a pointer to a catalog entry of the process-wide registry, which outlives every
// instance; nothing of the entry is copied.
struct JsModelInfo : ValueClass<JsModelInfo, const ombrix::models::ModelInfo*> {
  static constexpr ClassInfo info = class_info("JsModelInfo", "ombrix_node::models::JsModelInfo");
  static void members(ClassBuilder<JsModelInfo>& c);
};

// The JsProvider text of a provider: its member name ("OpenAI", "WatsonX", ...).
napi_value provider_to_js(napi_env env, ombrix::models::Provider provider);
// A JsProvider text, matched exactly; anything else is refused naming the enum.
ombrix::models::Provider read_provider(napi_env env, napi_value value);

}  // namespace ombrix_node
