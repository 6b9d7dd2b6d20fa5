/*
 * Binds the core ToolBuilder and ToolDefinition to JavaScript. Each builder method copies the
 * receiver's ToolBuilder, applies one core call to the copy and wraps the result as a new
 * JsToolBuilder. The receiver therefore never changes, and any intermediate builder can be
 * extended in several directions. build turns a builder into a JsToolDefinition. A
 * JsToolDefinition can also be constructed directly, and its getters read back its name,
 * description and schema.
 */
#include "client/tools.hpp"

namespace ombrix_node {
namespace {

using ombrix::ToolBuilder;

// The last argument of every parameter method: absent (undefined or null) means required.
bool required_at(CallContext& ctx, std::size_t i) { return ctx.optional_boolean(i).value_or(true); }

// A parameter method of the four plain types: (name, description, required) on a copy of the
// receiver.
using TypedParam = ToolBuilder (ToolBuilder::*)(std::string, std::string, bool) &&;
// One body serves all four plain types because their core methods share one signature, and the
// member pointer picks which one runs. The copy of the receiver is needed because the core methods
// are rvalue-qualified and the receiver is const.
ClassBuilder<JsToolBuilder>::MemberBody typed_param(TypedParam declare) {
  return [declare](CallContext& ctx, const ToolBuilder& receiver) {
    auto name = ctx.string(0);
    auto description = ctx.string(1);
    // An undefined or null third argument means required: stringParam("q", "query") declares a
    // required q, while stringParam("q", "query", false) declares an optional one.
    bool required = required_at(ctx, 2);
    return JsToolBuilder::to_js(ctx.env(),
                                (ToolBuilder(receiver).*declare)(std::move(name), std::move(description), required));
  };
}

}  // namespace

void JsToolBuilder::members(ClassBuilder<JsToolBuilder>& c) {
  c.constructor([](CallContext& ctx) { return ToolBuilder(ctx.string(0)); });
  c.method("description", [](CallContext& ctx, const ToolBuilder& b) {
    return to_js(ctx.env(), ToolBuilder(b).description(ctx.string(0)));
  });
  c.method("stringParam", typed_param(&ToolBuilder::string_param));
  c.method("numberParam", typed_param(&ToolBuilder::number_param));
  c.method("integerParam", typed_param(&ToolBuilder::integer_param));
  c.method("booleanParam", typed_param(&ToolBuilder::boolean_param));
  // The values are read as a string array at index 2, so required moves to index 3.
  c.method("enumParam", [](CallContext& ctx, const ToolBuilder& b) {
    auto name = ctx.string(0);
    auto description = ctx.string(1);
    auto values = ctx.strings(2);
    bool required = required_at(ctx, 3);
    return to_js(ctx.env(),
                 ToolBuilder(b).enum_param(std::move(name), std::move(description), std::move(values), required));
  });
  c.method("arrayParam", [](CallContext& ctx, const ToolBuilder& b) {
    auto name = ctx.string(0);
    auto description = ctx.string(1);
    auto item_type = ctx.string(2);
    bool required = required_at(ctx, 3);
    return to_js(ctx.env(),
                 ToolBuilder(b).array_param(std::move(name), std::move(description), std::move(item_type), required));
  });
  // This method takes no description: argument 1 is a JSON schema, and required sits at index 2.
  c.method("customParam", [](CallContext& ctx, const ToolBuilder& b) {
    auto name = ctx.string(0);
    auto schema = ctx.json(1);
    bool required = required_at(ctx, 2);
    return to_js(ctx.env(), ToolBuilder(b).custom_param(std::move(name), std::move(schema), required));
  });
  // build also works on a copy, so the same builder can be built again or extended afterwards.
  c.method("build", [](CallContext& ctx, const ToolBuilder& b) {
    return JsToolDefinition::to_js(ctx.env(), ToolBuilder(b).build());
  });
}

void JsToolDefinition::members(ClassBuilder<JsToolDefinition>& c) {
  // This builds a definition without the builder, from a name, a description and a JSON input
  // schema given in that order.
  c.constructor([](CallContext& ctx) {
    auto name = ctx.string(0);
    auto description = ctx.string(1);
    return ombrix::ToolDefinition{std::move(name), std::move(description), ctx.json(2)};
  });
  c.getter("name", [](CallContext& ctx, const ombrix::ToolDefinition& t) { return js_string(ctx.env(), t.name); });
  c.getter("description",
           [](CallContext& ctx, const ombrix::ToolDefinition& t) { return js_string(ctx.env(), t.description); });
  c.getter("inputSchema",
           [](CallContext& ctx, const ombrix::ToolDefinition& t) { return json_to_js(ctx.env(), t.input_schema); });
}

OMBRIX_CLASS(JsToolBuilder);
OMBRIX_CLASS(JsToolDefinition);

}  // namespace ombrix_node
