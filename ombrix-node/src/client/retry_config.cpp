/*
 * Exposes the core RetryConfig to JavaScript. The constructor reads an optional options object one
 * field at a time over the core defaults. Three static methods wrap the core presets. Getters read
 * the fields back, with delays given in whole milliseconds.
 */
#include "client/retry_config.hpp"

#include <optional>

namespace ombrix_node {
namespace {

using ombrix::Duration;
using ombrix::RetryConfig;

// Delays are read back in the same unit that the options take, so a value read from one config can
// be passed straight to another constructor.
napi_value ms_to_js(napi_env env, Duration d) { return js_u32(env, static_cast<std::uint32_t>(d.as_millis())); }

// One field of the options: none when missing or undefined; a value of the wrong type (null
// included) fails naming the field.
template <typename Read>
auto option(napi_env env, napi_value options, const char* field, Read read) {
  return read_field(env, options, "RetryConfigOptions", field, read);
}

RetryConfig from_options(napi_env env, napi_value options) {
  RetryConfig config;
  // Null or undefined options, or a missing argument, keep every core default.
  if (is_nullish(env, options)) return config;
  // Each field that is missing leaves its default as it is: { maxRetries: 5 } changes only
  // max_retries, and the delays, multiplier and jitter stay at the core defaults.
  if (auto n = option(env, options, "maxRetries", read_u32)) config.max_retries = *n;
  if (auto ms = option(env, options, "initialDelayMs", read_u32)) config.initial_delay = Duration::from_millis(*ms);
  if (auto ms = option(env, options, "maxDelayMs", read_u32)) config.max_delay = Duration::from_millis(*ms);
  if (auto m = option(env, options, "backoffMultiplier", read_f64)) config.backoff_multiplier = *m;
  if (auto j = option(env, options, "jitter", read_bool)) config.jitter = *j;
  return config;
}

}  // namespace

void JsRetryConfig::members(ClassBuilder<JsRetryConfig>& c) {
  // Whatever from_options returns becomes the value that the new instance holds.
  c.constructor([](CallContext& ctx) { return from_options(ctx.env(), ctx.arg(0)); });
  c.static_method("none", [](CallContext& ctx) { return make(ctx, RetryConfig::none()); });
  c.static_method("production", [](CallContext& ctx) { return make(ctx, RetryConfig::production()); });
  c.static_method("conservative", [](CallContext& ctx) { return make(ctx, RetryConfig::conservative()); });
  c.getter("maxRetries", [](CallContext& ctx, const RetryConfig& r) { return js_u32(ctx.env(), r.max_retries); });
  c.getter("initialDelayMs", [](CallContext& ctx, const RetryConfig& r) { return ms_to_js(ctx.env(), r.initial_delay); });
  c.getter("maxDelayMs", [](CallContext& ctx, const RetryConfig& r) { return ms_to_js(ctx.env(), r.max_delay); });
  c.getter("backoffMultiplier",
           [](CallContext& ctx, const RetryConfig& r) { return js_number(ctx.env(), r.backoff_multiplier); });
  c.getter("jitter", [](CallContext& ctx, const RetryConfig& r) { return js_bool(ctx.env(), r.jitter); });
}

OMBRIX_CLASS(JsRetryConfig);

}  // namespace ombrix_node
