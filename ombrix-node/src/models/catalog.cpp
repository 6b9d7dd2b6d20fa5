/*
 * Exposes the model catalog to JavaScript: two read-only string enums for providers and model
 * statuses, a JsModelInfo class over pointers to catalog entries, and free functions that query
 * the catalog. The functions return plain objects or arrays of JsModelInfo. Provider values cross
 * the boundary as their core names, via provider_to_js going out and read_provider coming in, both
 * keyed on the same name table. Every export is registered through OMBRIX_EXPORT or OMBRIX_CLASS
 * at the end of the file.
 */
#include "models/catalog.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/registry.hpp"

namespace ombrix_node {
namespace {

namespace cat = ombrix::models;
using cat::ModelInfo;
using cat::Provider;

constexpr const char* kProviderEnum = "JsProvider";

// Member i of the enum is provider kind i; the texts are the core's member names.
const std::array<std::string_view, Provider::count>& provider_names() {
  // Built once on first use. provider_to_js indexes this table with the provider's index, so entry
  // i must be the name of from_index(i).
  static const auto names = [] {
    std::array<std::string_view, Provider::count> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = Provider::from_index(i)->name();
    return out;
  }();
  return names;
}

const std::array<std::string_view, 3>& status_names() {
  // This order, current then legacy then deprecated, is the member order that JsModelStatus gets.
  static const std::array<std::string_view, 3> names{cat::status_name(cat::ModelStatus::Current),
                                                     cat::status_name(cat::ModelStatus::Legacy),
                                                     cat::status_name(cat::ModelStatus::Deprecated)};
  return names;
}

// A string enum: one read-only, non-enumerable, non-configurable property per member, whose
// value is its own name.
void define_string_enum(napi_env env, napi_value exports, const char* name, std::span<const std::string_view> members) {
  napi_value object = js_new_object(env);
  std::vector<napi_property_descriptor> properties;
  properties.reserve(members.size());
  for (std::string_view member : members) {
    napi_property_descriptor d{};
    d.name = js_string(env, member);
    // Name and value are the same JavaScript string, so each member reads back as its own name.
    d.value = d.name;
    d.attributes = napi_default;
    properties.push_back(d);
  }
  check(env, napi_define_properties(env, object, properties.size(), properties.data()), "Failed to define properties");
  check(env, napi_set_named_property(env, exports, name, object), "Failed to export an enum");
}

void init_provider_enum(Napi::Env env, Napi::Object exports) {
  define_string_enum(env, exports, kProviderEnum, provider_names());
}
void init_status_enum(Napi::Env env, Napi::Object exports) {
  define_string_enum(env, exports, "JsModelStatus", status_names());
}

std::optional<std::uint32_t> optional_u32(const CallContext& ctx, std::size_t i) {
  // A nullish argument means no value; any other argument must read as a u32.
  if (is_nullish(ctx.env(), ctx.arg(i))) return std::nullopt;
  return ctx.u32(i);
}

napi_value entry_to_js(napi_env env, const ModelInfo* entry) {
  // A null entry pointer becomes JavaScript null instead of a wrapper.
  return entry ? JsModelInfo::to_js(env, entry) : js_null(env);
}

napi_value entries_to_js(napi_env env, const cat::ModelList& list) {
  // Each entry becomes a JsModelInfo instance holding the entry pointer.
  return js_array(env, list, [](napi_env env, const ModelInfo* m) { return JsModelInfo::to_js(env, m); });
}

napi_value stats_to_js(napi_env env, const cat::RegistryStats& s) {
  napi_value out = js_new_object(env);
  // The counts are narrowed to 32 bits, keeping only their low 32 bits.
  js_set_property(env, out, "totalModels", js_u32(env, static_cast<std::uint32_t>(s.total_models)));
  js_set_property(env, out, "currentModels", js_u32(env, static_cast<std::uint32_t>(s.current_models)));
  js_set_property(env, out, "providers", js_u32(env, static_cast<std::uint32_t>(s.providers)));
  js_set_property(env, out, "availableModels", js_u32(env, static_cast<std::uint32_t>(s.available_models)));
  return out;
}

void init_functions(Napi::Env env, Napi::Object exports) {
  auto fn = [&](const char* name, FunctionBody body) { exports.Set(name, Napi::Value(env, js_function(env, name, body))); };
  fn("getAllModels", [](CallContext& c) { return entries_to_js(c.env(), cat::get_all_models()); });
  fn("getModelInfo", [](CallContext& c) { return entry_to_js(c.env(), cat::get_model_info(c.string(0))); });
  fn("listProviders", [](CallContext& c) { return js_array(c.env(), cat::list_providers(), provider_to_js); });
  fn("getCheapestModel", [](CallContext& c) {
    // Argument 0 may be nullish to set no minimum context; the vision and tools flags are read as
    // plain booleans.
    auto min_context = optional_u32(c, 0);
    bool vision = c.boolean(1);
    bool tools = c.boolean(2);
    return entry_to_js(c.env(), cat::get_cheapest_model(min_context, vision, tools));
  });
  fn("getCurrentModels", [](CallContext& c) { return entries_to_js(c.env(), cat::get_current_models()); });
  fn("getRegistryStats", [](CallContext& c) { return stats_to_js(c.env(), cat::get_registry_stats()); });
  fn("getAvailableModels", [](CallContext& c) { return entries_to_js(c.env(), cat::get_available_models()); });
  fn("getClassifierModels", [](CallContext& c) { return entries_to_js(c.env(), cat::get_classifier_models()); });
  fn("getModelsByProvider", [](CallContext& c) {
    // The provider argument must be one of the JsProvider names; read_provider throws otherwise.
    return entries_to_js(c.env(), cat::get_models_by_provider(read_provider(c.env(), c.arg(0))));
  });
  fn("getModelsWithCapability", [](CallContext& c) {
    // Each capability filter is read as an optional boolean and passed on as one.
    auto vision = c.optional_boolean(0);
    auto tools = c.optional_boolean(1);
    auto thinking = c.optional_boolean(2);
    return entries_to_js(c.env(), cat::get_models_with_capability(vision, tools, thinking));
  });
  fn("supportsStructuredOutput",
     [](CallContext& c) { return js_bool(c.env(), cat::supports_structured_output(c.string(0))); });
}

napi_value pricing_to_js(napi_env env, const cat::ModelPricing& p) {
  napi_value out = js_new_object(env);
  js_set_property(env, out, "inputPer1M", js_number(env, p.input));
  js_set_property(env, out, "outputPer1M", js_number(env, p.output));
  // cachedInputPer1M appears only when the model has a cached-input price.
  if (p.cached_input) js_set_property(env, out, "cachedInputPer1M", js_number(env, *p.cached_input));
  return out;
}

napi_value capabilities_to_js(napi_env env, const cat::ModelCapabilities& c) {
  napi_value out = js_new_object(env);
  js_set_property(env, out, "maxContext", js_u32(env, c.max_context));
  js_set_property(env, out, "maxOutput", js_u32(env, c.max_output));
  js_set_property(env, out, "vision", js_bool(env, c.vision));
  js_set_property(env, out, "tools", js_bool(env, c.tools));
  js_set_property(env, out, "streaming", js_bool(env, c.streaming));
  js_set_property(env, out, "jsonMode", js_bool(env, c.json_mode));
  js_set_property(env, out, "structuredOutput", js_bool(env, c.structured_output));
  js_set_property(env, out, "thinking", js_bool(env, c.thinking));
  js_set_property(env, out, "caching", js_bool(env, c.caching));
  return out;
}

napi_value benchmarks_to_js(napi_env env, const cat::ModelBenchmarks& b) {
  napi_value out = js_new_object(env);
  auto score = [&](const char* key, const std::optional<float>& v) {
    // Absent benchmarks are left off the object rather than set to null, so they read as
    // undefined.
    if (v) js_set_property(env, out, key, js_number(env, static_cast<double>(*v)));
  };
  auto count = [&](const char* key, const std::optional<std::uint32_t>& v) {
    if (v) js_set_property(env, out, key, js_u32(env, *v));
  };
  score("mmlu", b.mmlu);
  score("humaneval", b.humaneval);
  score("math", b.math);
  score("gpqa", b.gpqa);
  score("sweBench", b.swe_bench);
  score("ifeval", b.ifeval);
  score("mmmu", b.mmmu);
  score("mgsm", b.mgsm);
  count("ttftMs", b.ttft_ms);
  count("tokensPerSec", b.tokens_per_sec);
  return out;
}

// The price of one request: each count in millions times its price; cached input takes no part.
double estimate_cost(const ModelInfo& m, std::uint32_t input_tokens, std::uint32_t output_tokens) {
  // With 1,500,000 input tokens at 3 and 200,000 output tokens at 15 per million: 1.5 × 3 + 0.2 ×
  // 15 = 4.5 + 3 = 7.5.
  double input = static_cast<double>(input_tokens) / 1000000.0 * m.pricing.input;
  double output = static_cast<double>(output_tokens) / 1000000.0 * m.pricing.output;
  return input + output;
}

}  // namespace

napi_value provider_to_js(napi_env env, Provider provider) {
  // The index must be below Provider::count, the size of the name table.
  return js_string(env, provider_names()[provider.index()]);
}

Provider read_provider(napi_env env, napi_value value) {
  std::string text;
  try {
    text = read_string(env, value);
  } catch (const PendingJsException&) {
    throw;
  } catch (const BindingError& e) {
    throw enum_conversion_error(e, kProviderEnum);
  }
  // The text must be a name that from_name accepts; anything else raises a mismatch error naming
  // both the text and the enum.
  if (auto provider = Provider::from_name(text)) return *provider;
  throw enum_mismatch_error(text, kProviderEnum);
}

void JsModelInfo::members(ClassBuilder<JsModelInfo>& c) {
  using Entry = const ModelInfo*;
  c.getter("id", [](CallContext& ctx, const Entry& m) { return js_string(ctx.env(), m->id); });
  c.getter("name", [](CallContext& ctx, const Entry& m) { return js_string(ctx.env(), m->name); });
  c.getter("alias", [](CallContext& ctx, const Entry& m) {
    // A model without an alias reads null.
    return m->alias ? js_string(ctx.env(), *m->alias) : js_null(ctx.env());
  });
  c.getter("description", [](CallContext& ctx, const Entry& m) { return js_string(ctx.env(), m->description); });
  c.getter("status", [](CallContext& ctx, const Entry& m) { return js_string(ctx.env(), cat::status_name(m->status)); });
  c.getter("provider", [](CallContext& ctx, const Entry& m) { return provider_to_js(ctx.env(), m->provider); });
  c.getter("pricing", [](CallContext& ctx, const Entry& m) { return pricing_to_js(ctx.env(), m->pricing); });
  c.getter("capabilities",
           [](CallContext& ctx, const Entry& m) { return capabilities_to_js(ctx.env(), m->capabilities); });
  c.getter("benchmarks", [](CallContext& ctx, const Entry& m) { return benchmarks_to_js(ctx.env(), m->benchmarks); });
  c.getter("canClassify", [](CallContext& ctx, const Entry& m) { return js_bool(ctx.env(), m->can_classify); });
  c.method("estimateCost", [](CallContext& ctx, const Entry& m) {
    // Both token counts must read as u32; the cost comes from estimate_cost above.
    std::uint32_t input = ctx.u32(0);
    std::uint32_t output = ctx.u32(1);
    return js_number(ctx.env(), estimate_cost(*m, input, output));
  });
  c.method("qualityPerDollar",
           [](CallContext& ctx, const Entry& m) { return js_number(ctx.env(), m->quality_per_dollar()); });
  c.method("qualityScore", [](CallContext& ctx, const Entry& m) {
    // The benchmark quality score is widened to a JavaScript number.
    return js_number(ctx.env(), static_cast<double>(m->benchmarks.quality_score()));
  });
  c.method("rawId", [](CallContext& ctx, const Entry& m) { return js_string(ctx.env(), m->raw_id()); });
}

OMBRIX_EXPORT("JsProvider", &init_provider_enum);
OMBRIX_EXPORT("JsModelStatus", &init_status_enum);
OMBRIX_CLASS(JsModelInfo);
OMBRIX_EXPORT("catalog functions", &init_functions);

}  // namespace ombrix_node
