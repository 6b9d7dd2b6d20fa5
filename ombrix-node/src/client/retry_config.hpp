// The JavaScript retry policy: one core RetryConfig, delays given and read in whole milliseconds.
// The client constructor, fromEnv and the client builder's withRetry copy it out with
// `JsRetryConfig::from_js(env, value)`, which throws "Failed to recover `JsRetryConfig` type
// from napi value" for anything else.
#pragma once
#include "client/retry.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

struct JsRetryConfig : ValueClass<JsRetryConfig, ombrix::RetryConfig> {
  static constexpr ClassInfo info = class_info("JsRetryConfig", "ombrix_node::retry::JsRetryConfig");
  static void members(ClassBuilder<JsRetryConfig>& c);
};

}  // namespace ombrix_node
