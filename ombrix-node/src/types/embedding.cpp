/*
 * Exposes the core embedding request, embedding vector, response and usage records to JavaScript
 * through ClassBuilder member tables. Request builders copy the wrapped request, apply one change
 * and return a new instance, so the receiver keeps its settings and calls can be chained. Vector
 * values are turned into JavaScript numbers one element at a time. The comparison methods read
 * their argument as another JsEmbedding. Each class is registered with OMBRIX_CLASS at the end.
 */
#include "types/embedding.hpp"

#include "types/enums.hpp"

namespace ombrix_node {

using ombrix::Embedding;
using ombrix::EmbeddingRequest;
using ombrix::EmbeddingResponse;

namespace {

// Each float is widened to double, so a stored 0.1f reads back in JavaScript as
// 0.10000000149011612, not 0.1.
napi_value values_to_js(napi_env env, const std::vector<float>& values) {
  return js_array(env, values, [](napi_env env, float v) { return js_number(env, static_cast<double>(v)); });
}

}  // namespace

void JsEmbeddingRequest::members(ClassBuilder<JsEmbeddingRequest>& c) {
  using R = EmbeddingRequest;
  c.constructor([](CallContext& ctx) {
    // The model is read into a local first because C++ leaves the evaluation order of function
    // arguments unspecified; this keeps argument 0 read before argument 1.
    auto model = ctx.string(0);
    return R(std::move(model), ctx.string(1));
  });
  c.static_method("batch", [](CallContext& ctx) {
    // Same ordering reason: the model string is read before the text array in argument 1.
    auto model = ctx.string(0);
    return make(ctx, R::batch(std::move(model), ctx.strings(1)));
  });
  c.getter("model", [](CallContext& ctx, const R& r) { return js_string(ctx.env(), r.model); });
  c.getter("dimensions", [](CallContext& ctx, const R& r) {
    // Gives null when no dimension count was set, instead of 0.
    return r.dimensions ? js_number(ctx.env(), static_cast<double>(*r.dimensions)) : js_null(ctx.env());
  });
  c.getter("textCount", [](CallContext& ctx, const R& r) {
    return js_number(ctx.env(), static_cast<double>(r.texts().size()));
  });
  c.method("texts", [](CallContext& ctx, const R& r) {
    return js_array(ctx.env(), r.texts(), [](napi_env env, std::string_view t) { return js_string(env, t); });
  });
  c.method("withDimensions", [](CallContext& ctx, const R& r) {
    // The argument is read before the copy; R(r) copies the wrapped request, so withDimensions
    // returns a new instance and this one is unchanged.
    auto n = ctx.u32(0);
    return to_js(ctx.env(), R(r).with_dimensions(n));
  });
  c.method("withInputType", [](CallContext& ctx, const R& r) {
    auto type = read_enum<ombrix::EmbeddingInputType>(ctx.env(), ctx.arg(0));
    return to_js(ctx.env(), R(r).with_input_type(type));
  });
  c.method("withEncodingFormat", [](CallContext& ctx, const R& r) {
    auto format = read_enum<ombrix::EncodingFormat>(ctx.env(), ctx.arg(0));
    return to_js(ctx.env(), R(r).with_encoding_format(format));
  });
}

void JsEmbedding::members(ClassBuilder<JsEmbedding>& c) {
  c.getter("index", [](CallContext& ctx, const Embedding& e) { return js_number(ctx.env(), static_cast<double>(e.index)); });
  c.getter("values", [](CallContext& ctx, const Embedding& e) { return values_to_js(ctx.env(), e.values); });
  c.getter("dimensionCount",
           [](CallContext& ctx, const Embedding& e) { return js_number(ctx.env(), static_cast<double>(e.values.size())); });
  // Turns a pointer to a comparison member into a method body, so the three metrics share one
  // path. That path reads argument 0 as an Embedding, calls the member on this vector, and widens
  // the float result to double.
  auto compare = [](float (Embedding::*op)(const Embedding&) const) {
    return [op](CallContext& ctx, const Embedding& e) {
      const Embedding& other = from_js(ctx.env(), ctx.arg(0));
      return js_number(ctx.env(), static_cast<double>((e.*op)(other)));
    };
  };
  c.method("dotProduct", compare(&Embedding::dot_product));
  c.method("cosineSimilarity", compare(&Embedding::cosine_similarity));
  c.method("euclideanDistance", compare(&Embedding::euclidean_distance));
}

void JsEmbeddingResponse::members(ClassBuilder<JsEmbeddingResponse>& c) {
  using R = EmbeddingResponse;
  c.getter("model", [](CallContext& ctx, const R& r) { return js_string(ctx.env(), r.model); });
  c.getter("embeddings", [](CallContext& ctx, const R& r) {
    return js_array(ctx.env(), r.embeddings, [](napi_env env, const Embedding& e) { return JsEmbedding::to_js(env, e); });
  });
  c.getter("usage", [](CallContext& ctx, const R& r) { return JsEmbeddingUsage::to_js(ctx.env(), r.usage); });
  c.getter("dimensionCount", [](CallContext& ctx, const R& r) {
    // Only the first vector's length is used: two embeddings of 1536 values give 1536, and an
    // empty response gives 0.
    return js_number(ctx.env(), r.embeddings.empty() ? 0.0 : static_cast<double>(r.embeddings.front().values.size()));
  });
  c.method("first", [](CallContext& ctx, const R& r) {
    // An empty response gives null instead of failing.
    return r.embeddings.empty() ? js_null(ctx.env()) : JsEmbedding::to_js(ctx.env(), r.embeddings.front());
  });
  c.method("values", [](CallContext& ctx, const R& r) {
    // Returns the values of the first embedding only, or null when there are none.
    return r.embeddings.empty() ? js_null(ctx.env()) : values_to_js(ctx.env(), r.embeddings.front().values);
  });
}

void JsEmbeddingUsage::members(ClassBuilder<JsEmbeddingUsage>& c) {
  using U = ombrix::EmbeddingUsage;
  // Token counts go out as u32 values.
  c.getter("promptTokens", [](CallContext& ctx, const U& u) { return js_u32(ctx.env(), u.prompt_tokens); });
  c.getter("totalTokens", [](CallContext& ctx, const U& u) { return js_u32(ctx.env(), u.total_tokens); });
}

OMBRIX_CLASS(JsEmbeddingRequest);
OMBRIX_CLASS(JsEmbedding);
OMBRIX_CLASS(JsEmbeddingResponse);
OMBRIX_CLASS(JsEmbeddingUsage);

}  // namespace ombrix_node
