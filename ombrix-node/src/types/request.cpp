/*
 * Defines the JavaScript classes for completion requests, token-count requests and results, and
 * the batch request, job, counts, result and error records. Completion-request builders go through
 * with: the wrapped request is copied, one change is applied to the copy, and the copy is returned
 * as a new JsCompletionRequest. Each builder therefore leaves its receiver unchanged and can be
 * chained. Builders that take arguments read them into locals before the copy is made. Token-count
 * builders follow the same copy-and-return pattern inline, and the batch classes only read their
 * records, apart from JsBatchRequest.create.
 */
#include "types/request.hpp"

#include "client/tools.hpp"
#include "types/enums.hpp"
#include "types/message.hpp"
#include "types/response.hpp"

namespace ombrix_node {

using ombrix::CompletionRequest;
using ombrix::TokenCountRequest;

namespace {

// Builds a new array of new JsMessage instances each time it is called.
napi_value messages_to_js(napi_env env, const std::vector<ombrix::Message>& messages) {
  return js_array(env, messages, [](napi_env env, const ombrix::Message& m) { return JsMessage::to_js(env, m); });
}

// A copy of `r` with one change, as a new instance.
template <typename F>
napi_value with(napi_env env, const CompletionRequest& r, F change) {
  // Copying first keeps the original instance unchanged; the copy is then moved into change, so a
  // change that takes R by value does not copy it again.
  CompletionRequest copy = r;
  return JsCompletionRequest::to_js(env, change(std::move(copy)));
}

}  // namespace

void JsCompletionRequest::members(ClassBuilder<JsCompletionRequest>& c) {
  using R = CompletionRequest;
  c.static_method("create", [](CallContext& ctx) {
    // The model is read before argument 1, the array of JsMessage instances, because C++ leaves
    // the evaluation order of function arguments unspecified.
    auto model = ctx.string(0);
    return make(ctx, R(std::move(model), JsMessage::copy_array(ctx.env(), ctx.arg(1))));
  });
  c.getter("model", [](CallContext& ctx, const R& r) { return js_string(ctx.env(), r.model); });
  c.getter("messages", [](CallContext& ctx, const R& r) { return messages_to_js(ctx.env(), r.messages); });
  c.getter("system", [](CallContext& ctx, const R& r) { return js_optional_string(ctx.env(), r.system); });
  c.getter("maxTokens", [](CallContext& ctx, const R& r) {
    // Null when no limit is set, which keeps an unset limit apart from an explicit 0.
    return r.max_tokens ? js_u32(ctx.env(), *r.max_tokens) : js_null(ctx.env());
  });
  c.getter("temperature", [](CallContext& ctx, const R& r) {
    // Temperature is stored as float, so 0.7 set through withTemperature reads back as
    // 0.699999988079071.
    return r.temperature ? js_number(ctx.env(), static_cast<double>(*r.temperature)) : js_null(ctx.env());
  });
  c.getter("stream", [](CallContext& ctx, const R& r) { return js_bool(ctx.env(), r.stream); });
  c.method("hasCaching", [](CallContext& ctx, const R& r) { return js_bool(ctx.env(), r.has_caching()); });
  c.method("hasThinking", [](CallContext& ctx, const R& r) {
    // True only when a thinking config is present and its type is Enabled; after withoutThinking
    // this gives false.
    return js_bool(ctx.env(), r.thinking && r.thinking->thinking_type == ombrix::ThinkingType::Enabled);
  });
  c.method("hasStructuredOutput",
           [](CallContext& ctx, const R& r) { return js_bool(ctx.env(), r.response_format.has_value()); });

  c.method("withSystem", [](CallContext& ctx, const R& r) {
    auto text = ctx.string(0);
    // text is captured by reference and moved into the copy; this is valid because with calls the
    // lambda before this handler returns.
    return with(ctx.env(), r, [&](R x) { return std::move(x).with_system(std::move(text)); });
  });
  c.method("withMaxTokens", [](CallContext& ctx, const R& r) {
    auto n = ctx.u32(0);
    return with(ctx.env(), r, [&](R x) { return std::move(x).with_max_tokens(n); });
  });
  c.method("withTemperature", [](CallContext& ctx, const R& r) {
    // The JavaScript number is narrowed to float, e.g. 0.1 is stored as 0.1f.
    auto t = static_cast<float>(ctx.f64(0));
    return with(ctx.env(), r, [&](R x) { return std::move(x).with_temperature(t); });
  });
  c.method("withTopP", [](CallContext& ctx, const R& r) {
    auto p = static_cast<float>(ctx.f64(0));
    return with(ctx.env(), r, [&](R x) { return std::move(x).with_top_p(p); });
  });
  c.method("withStopSequences", [](CallContext& ctx, const R& r) {
    auto stops = ctx.strings(0);
    return with(ctx.env(), r, [&](R x) { return std::move(x).with_stop_sequences(std::move(stops)); });
  });
  c.method("withTools", [](CallContext& ctx, const R& r) {
    // Argument 0 is read as an array of JsToolDefinition instances before the request is copied.
    auto tools = JsToolDefinition::copy_array(ctx.env(), ctx.arg(0));
    return with(ctx.env(), r, [&](R x) { return std::move(x).with_tools(std::move(tools)); });
  });
  c.method("withStreaming", [](CallContext& ctx, const R& r) {
    // Builders without arguments pass non-capturing lambdas.
    return with(ctx.env(), r, [](R x) { return std::move(x).with_streaming(); });
  });
  c.method("withThinking", [](CallContext& ctx, const R& r) {
    auto budget = ctx.u32(0);
    return with(ctx.env(), r, [&](R x) { return std::move(x).with_thinking(budget); });
  });
  c.method("withThinkingEffort", [](CallContext& ctx, const R& r) {
    auto effort = read_enum<ombrix::ThinkingEffort>(ctx.env(), ctx.arg(0));
    return with(ctx.env(), r, [&](R x) {
      // Replaces the whole thinking config with a fresh effort-only one, dropping any budget or
      // setting made earlier.
      x.thinking = ombrix::ThinkingConfig::with_effort(effort);
      return x;
    });
  });
  c.method("withThinkingConfig", [](CallContext& ctx, const R& r) {
    const auto& config = JsThinkingConfig::from_js(ctx.env(), ctx.arg(0));
    return with(ctx.env(), r, [&](R x) {
      // config refers to the value held by the argument's instance; assigning it copies that value
      // into the new request.
      x.thinking = config;  // as given: no budget floor
      return x;
    });
  });
  c.method("withoutThinking", [](CallContext& ctx, const R& r) {
    return with(ctx.env(), r, [](R x) {
      // Sets an explicit Disabled config instead of clearing the field, and hasThinking reports
      // false for it.
      x.thinking = ombrix::ThinkingConfig::disabled();
      return x;
    });
  });
  c.method("withInterleavedThinking", [](CallContext& ctx, const R& r) {
    return with(ctx.env(), r, [](R x) { return std::move(x).with_interleaved_thinking(); });
  });
  c.method("withExtendedOutput", [](CallContext& ctx, const R& r) {
    return with(ctx.env(), r, [](R x) { return std::move(x).with_extended_output(); });
  });
  c.method("withSystemCaching", [](CallContext& ctx, const R& r) {
    return with(ctx.env(), r, [](R x) {
      // Sets the Ephemeral level straight on the system cache field, while the extended variant
      // goes through the core builder.
      x.system_cache_control = ombrix::CacheControl::Ephemeral;
      return x;
    });
  });
  c.method("withSystemCachingExtended", [](CallContext& ctx, const R& r) {
    return with(ctx.env(), r, [](R x) { return std::move(x).with_system_caching_extended(); });
  });
  c.method("withPrediction", [](CallContext& ctx, const R& r) {
    auto text = ctx.string(0);
    return with(ctx.env(), r, [&](R x) { return std::move(x).with_prediction(std::move(text)); });
  });
  c.method("withJsonOutput", [](CallContext& ctx, const R& r) {
    return with(ctx.env(), r, [](R x) { return std::move(x).with_json_output(); });
  });
  c.method("withJsonSchema", [](CallContext& ctx, const R& r) {
    auto name = ctx.string(0);
    auto schema = ctx.json(1);
    // The name and schema (argument 1, read as JSON) are both read before the copy and moved into
    // it.
    return with(ctx.env(), r, [&](R x) { return std::move(x).with_json_schema(std::move(name), std::move(schema)); });
  });
  c.method("withResponseFormat", [](CallContext& ctx, const R& r) {
    const auto& format = JsStructuredOutput::from_js(ctx.env(), ctx.arg(0));
    // format refers to the value held by the argument's JsStructuredOutput instance.
    return with(ctx.env(), r, [&](R x) { return std::move(x).with_response_format(format); });
  });
  c.method("withExtra", [](CallContext& ctx, const R& r) {
    auto extra = ctx.json(0);
    // Argument 0 is read as JSON and handed to with_extra.
    return with(ctx.env(), r, [&](R x) { return std::move(x).with_extra(std::move(extra)); });
  });
}

void JsTokenCountRequest::members(ClassBuilder<JsTokenCountRequest>& c) {
  using T = TokenCountRequest;
  c.static_method("create", [](CallContext& ctx) {
    auto model = ctx.string(0);
    // Same argument order as JsCompletionRequest.create: the model string, then an array of
    // JsMessage instances.
    return make(ctx, T(std::move(model), JsMessage::copy_array(ctx.env(), ctx.arg(1))));
  });
  c.static_method("fromCompletionRequest", [](CallContext& ctx) {
    // Argument 0 is read as a JsCompletionRequest, and its wrapped request is passed to the core
    // conversion.
    return make(ctx, T::from_completion_request(JsCompletionRequest::from_js(ctx.env(), ctx.arg(0))));
  });
  c.getter("model", [](CallContext& ctx, const T& t) { return js_string(ctx.env(), t.model); });
  c.getter("messages", [](CallContext& ctx, const T& t) { return messages_to_js(ctx.env(), t.messages); });
  c.getter("system", [](CallContext& ctx, const T& t) { return js_optional_string(ctx.env(), t.system); });
  c.method("withSystem", [](CallContext& ctx, const T& t) {
    auto text = ctx.string(0);
    // T(t) copies the wrapped request, so the change lands on a new instance and this one is
    // unchanged.
    return to_js(ctx.env(), T(t).with_system(std::move(text)));
  });
  c.method("withTools", [](CallContext& ctx, const T& t) {
    auto tools = JsToolDefinition::copy_array(ctx.env(), ctx.arg(0));
    return to_js(ctx.env(), T(t).with_tools(std::move(tools)));
  });
}

void JsTokenCountResult::members(ClassBuilder<JsTokenCountResult>& c) {
  c.getter("inputTokens", [](CallContext& ctx, const ombrix::TokenCountResult& r) {
    return js_u32(ctx.env(), r.input_tokens);
  });
}

void JsBatchRequest::members(ClassBuilder<JsBatchRequest>& c) {
  c.static_method("create", [](CallContext& ctx) {
    auto custom_id = ctx.string(0);
    const auto& request = JsCompletionRequest::from_js(ctx.env(), ctx.arg(1));
    // The aggregate initialization copies the referenced completion request into the new batch
    // request.
    return make(ctx, ombrix::BatchRequest{std::move(custom_id), request});
  });
  c.getter("customId", [](CallContext& ctx, const ombrix::BatchRequest& b) { return js_string(ctx.env(), b.custom_id); });
}

void JsBatchJob::members(ClassBuilder<JsBatchJob>& c) {
  using J = ombrix::BatchJob;
  c.getter("id", [](CallContext& ctx, const J& j) { return js_string(ctx.env(), j.id); });
  c.getter("status", [](CallContext& ctx, const J& j) { return enum_to_js(ctx.env(), j.status); });
  c.getter("createdAt", [](CallContext& ctx, const J& j) { return js_optional_string(ctx.env(), j.created_at); });
  c.getter("startedAt", [](CallContext& ctx, const J& j) { return js_optional_string(ctx.env(), j.started_at); });
  c.getter("endedAt", [](CallContext& ctx, const J& j) { return js_optional_string(ctx.env(), j.ended_at); });
  c.getter("expiresAt", [](CallContext& ctx, const J& j) { return js_optional_string(ctx.env(), j.expires_at); });
  c.getter("error", [](CallContext& ctx, const J& j) { return js_optional_string(ctx.env(), j.error); });
  c.getter("requestCounts",
           [](CallContext& ctx, const J& j) { return JsBatchRequestCounts::to_js(ctx.env(), j.request_counts); });
  // Both methods test the same is_terminal result, so exactly one of isComplete and isInProgress
  // is true for any status.
  c.method("isComplete", [](CallContext& ctx, const J& j) { return js_bool(ctx.env(), ombrix::is_terminal(j.status)); });
  c.method("isInProgress",
           [](CallContext& ctx, const J& j) { return js_bool(ctx.env(), !ombrix::is_terminal(j.status)); });
}

void JsBatchRequestCounts::members(ClassBuilder<JsBatchRequestCounts>& c) {
  using N = ombrix::BatchRequestCounts;
  // Each count goes out as a u32.
  c.getter("total", [](CallContext& ctx, const N& n) { return js_u32(ctx.env(), n.total); });
  c.getter("succeeded", [](CallContext& ctx, const N& n) { return js_u32(ctx.env(), n.succeeded); });
  c.getter("failed", [](CallContext& ctx, const N& n) { return js_u32(ctx.env(), n.failed); });
  c.getter("pending", [](CallContext& ctx, const N& n) { return js_u32(ctx.env(), n.pending); });
}

void JsBatchResult::members(ClassBuilder<JsBatchResult>& c) {
  using B = ombrix::BatchResult;
  c.getter("customId", [](CallContext& ctx, const B& b) { return js_string(ctx.env(), b.custom_id); });
  c.getter("response", [](CallContext& ctx, const B& b) {
    // Null when the result holds no response.
    return b.response ? JsCompletionResponse::to_js(ctx.env(), *b.response) : js_null(ctx.env());
  });
  c.getter("error", [](CallContext& ctx, const B& b) {
    return b.error ? JsBatchError::to_js(ctx.env(), *b.error) : js_null(ctx.env());
  });
  // isSuccess and isError each check only their own field, independently of the other.
  c.method("isSuccess", [](CallContext& ctx, const B& b) { return js_bool(ctx.env(), b.response.has_value()); });
  c.method("isError", [](CallContext& ctx, const B& b) { return js_bool(ctx.env(), b.error.has_value()); });
}

void JsBatchError::members(ClassBuilder<JsBatchError>& c) {
  using E = ombrix::BatchError;
  // Both fields are returned as plain strings.
  c.getter("errorType", [](CallContext& ctx, const E& e) { return js_string(ctx.env(), e.error_type); });
  c.getter("message", [](CallContext& ctx, const E& e) { return js_string(ctx.env(), e.message); });
}

OMBRIX_CLASS(JsCompletionRequest);
OMBRIX_CLASS(JsTokenCountRequest);
OMBRIX_CLASS(JsTokenCountResult);
OMBRIX_CLASS(JsBatchRequest);
OMBRIX_CLASS(JsBatchJob);
OMBRIX_CLASS(JsBatchRequestCounts);
OMBRIX_CLASS(JsBatchResult);
OMBRIX_CLASS(JsBatchError);

}  // namespace ombrix_node
