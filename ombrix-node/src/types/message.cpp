/*
 * Defines the JavaScript surface for chat messages, content blocks, cache breakpoints, thinking
 * settings and structured-output settings over the core records. Static factories read their
 * arguments through CallContext, build a core value and wrap it with make. Getters and methods
 * read the wrapped value and convert it to JavaScript values. Content returned as blocks comes
 * back as new JsContentBlock instances, while asToolUse and asToolResult return plain objects
 * instead of class instances.
 */
#include "types/message.hpp"

#include "types/enums.hpp"

namespace ombrix_node {

using ombrix::ContentBlock;
using ombrix::Message;

void JsMessage::members(ClassBuilder<JsMessage>& c) {
  c.static_method("user", [](CallContext& ctx) { return make(ctx, Message::user(ctx.string(0))); });
  c.static_method("system", [](CallContext& ctx) { return make(ctx, Message::system(ctx.string(0))); });
  c.static_method("assistant", [](CallContext& ctx) { return make(ctx, Message::assistant(ctx.string(0))); });
  c.static_method("userWithContent", [](CallContext& ctx) {
    // Argument 0 is read as an array of JsContentBlock instances, and the resulting core blocks
    // become the message content.
    return make(ctx, Message::user_with_content(JsContentBlock::copy_array(ctx.env(), ctx.arg(0))));
  });
  c.static_method("assistantWithContent", [](CallContext& ctx) {
    return make(ctx, Message::assistant_with_content(JsContentBlock::copy_array(ctx.env(), ctx.arg(0))));
  });
  c.static_method("toolResults", [](CallContext& ctx) {
    return make(ctx, Message::tool_results(JsContentBlock::copy_array(ctx.env(), ctx.arg(0))));
  });
  // The role comes back as its JsRole number, e.g. 1 for a message built with user.
  c.getter("role", [](CallContext& ctx, const Message& m) { return enum_to_js(ctx.env(), m.role); });
  // Each read builds a new array of new instances, so two reads of content give distinct objects.
  c.getter("content", [](CallContext& ctx, const Message& m) { return content_blocks_to_js(ctx.env(), m.content); });
  c.method("textContent", [](CallContext& ctx, const Message& m) { return js_string(ctx.env(), m.text_content()); });
  c.method("hasToolUse", [](CallContext& ctx, const Message& m) { return js_bool(ctx.env(), m.has_tool_use()); });
  c.method("toolUses",
           [](CallContext& ctx, const Message& m) { return tool_use_blocks_to_js(ctx.env(), m.tool_uses()); });
}

void JsContentBlock::members(ClassBuilder<JsContentBlock>& c) {
  c.static_method("text", [](CallContext& ctx) { return make(ctx, ContentBlock::text(ctx.string(0))); });
  c.static_method("textCached", [](CallContext& ctx) {
    // The cache level is fixed at Ephemeral; JavaScript cannot choose Extended through this
    // factory.
    return make(ctx, ContentBlock::text_cached(ctx.string(0), ombrix::CacheControl::Ephemeral));
  });
  c.static_method("image", [](CallContext& ctx) {
    // The media type is read into a local so that argument 0 is read before argument 1, whose
    // evaluation order would otherwise be unspecified.
    auto media_type = ctx.string(0);
    return make(ctx, ContentBlock::image(std::move(media_type), ctx.string(1)));
  });
  c.static_method("imageUrl", [](CallContext& ctx) { return make(ctx, ContentBlock::image_url(ctx.string(0))); });
  c.static_method("pdf", [](CallContext& ctx) {
    return make(ctx, ContentBlock::document(ombrix::DocumentSource::pdf(ctx.string(0))));
  });
  c.static_method("toolUse", [](CallContext& ctx) {
    auto id = ctx.string(0);
    auto name = ctx.string(1);
    // id and name are read first for the same ordering reason; argument 2 is read as JSON and
    // becomes the tool input.
    return make(ctx, ContentBlock::tool_use(std::move(id), std::move(name), ctx.json(2)));
  });
  c.static_method("toolResult", [](CallContext& ctx) {
    auto id = ctx.string(0);
    auto content = ctx.string(1);
    // When argument 2 gives no boolean, the result is not marked as an error.
    bool is_error = ctx.optional_boolean(2).value_or(false);
    return make(ctx, ContentBlock::tool_result(std::move(id), std::move(content), is_error));
  });
  c.static_method("thinking", [](CallContext& ctx) { return make(ctx, ContentBlock::thinking(ctx.string(0))); });

  // A templated lambda that yields a getter, true when the block holds any of the listed
  // alternatives. Through the fold, isText covers both Text and TextCached, and isImage covers
  // both Image and ImageUrl.
  auto is = []<typename... A>() {
    return [](CallContext& ctx, const ContentBlock& b) { return js_bool(ctx.env(), (b.is<A>() || ...)); };
  };
  c.getter("isText", is.operator()<ContentBlock::Text, ContentBlock::TextCached>());
  c.getter("isImage", is.operator()<ContentBlock::Image, ContentBlock::ImageUrl>());
  c.getter("isDocument", is.operator()<ContentBlock::Document>());
  c.getter("isToolUse", is.operator()<ContentBlock::ToolUse>());
  c.getter("isToolResult", is.operator()<ContentBlock::ToolResult>());
  c.getter("isThinking", is.operator()<ContentBlock::Thinking>());
  c.getter("textValue", [](CallContext& ctx, const ContentBlock& b) {
    // text_part is optional; a block without a text part, such as a tool use, gives null.
    auto text = b.text_part();
    return text ? js_string(ctx.env(), *text) : js_null(ctx.env());
  });
  c.getter("thinkingContent", [](CallContext& ctx, const ContentBlock& b) {
    // get_if gives a null pointer for every other block kind, which becomes JavaScript null.
    auto* t = b.get_if<ContentBlock::Thinking>();
    return t ? js_string(ctx.env(), t->thinking) : js_null(ctx.env());
  });
  c.method("asToolUse", [](CallContext& ctx, const ContentBlock& b) {
    auto* t = b.get_if<ContentBlock::ToolUse>();
    return t ? tool_use_info_to_js(ctx.env(), *t) : js_null(ctx.env());
  });
  c.method("asToolResult", [](CallContext& ctx, const ContentBlock& b) {
    auto* t = b.get_if<ContentBlock::ToolResult>();
    return t ? tool_result_info_to_js(ctx.env(), *t) : js_null(ctx.env());
  });
}

void JsCacheBreakpoint::members(ClassBuilder<JsCacheBreakpoint>& c) {
  // JsCacheBreakpoint wraps nothing but the CacheControl value, so each factory just picks one
  // level.
  c.static_method("ephemeral", [](CallContext& ctx) { return make(ctx, ombrix::CacheControl::Ephemeral); });
  c.static_method("extended", [](CallContext& ctx) { return make(ctx, ombrix::CacheControl::Extended); });
  c.getter("cacheControl",
           [](CallContext& ctx, const ombrix::CacheControl& cc) { return enum_to_js(ctx.env(), cc); });
}

void JsThinkingConfig::members(ClassBuilder<JsThinkingConfig>& c) {
  using ombrix::ThinkingConfig;
  using ombrix::ThinkingEffort;
  // The budget is read from argument 0 as a u32.
  c.static_method("enabled", [](CallContext& ctx) { return make(ctx, ThinkingConfig::enabled(ctx.u32(0))); });
  c.static_method("disabled", [](CallContext& ctx) { return make(ctx, ThinkingConfig::disabled()); });
  c.static_method("withEffort", [](CallContext& ctx) {
    return make(ctx, ThinkingConfig::with_effort(read_enum<ThinkingEffort>(ctx.env(), ctx.arg(0))));
  });
  c.static_method("withEffortAndBudget", [](CallContext& ctx) {
    auto effort = read_enum<ThinkingEffort>(ctx.env(), ctx.arg(0));  // before the budget
    return make(ctx, ThinkingConfig::with_effort_and_budget(effort, ctx.u32(1)));
  });
  c.getter("budgetTokens", [](CallContext& ctx, const ThinkingConfig& t) {
    // Null when the config holds no budget.
    return t.budget_tokens ? js_u32(ctx.env(), *t.budget_tokens) : js_null(ctx.env());
  });
  c.getter("thinkingType", [](CallContext& ctx, const ThinkingConfig& t) { return enum_to_js(ctx.env(), t.thinking_type); });
  c.getter("isEnabled", [](CallContext& ctx, const ThinkingConfig& t) {
    // Only the type is compared, so a Disabled config reports false whatever budget it carries.
    return js_bool(ctx.env(), t.thinking_type == ombrix::ThinkingType::Enabled);
  });
  c.getter("effort", [](CallContext& ctx, const ThinkingConfig& t) {
    return t.effort ? enum_to_js(ctx.env(), *t.effort) : js_null(ctx.env());
  });
  c.getter("excludeFromResponse",
           [](CallContext& ctx, const ThinkingConfig& t) { return js_bool(ctx.env(), t.exclude_from_response); });
}

void JsStructuredOutput::members(ClassBuilder<JsStructuredOutput>& c) {
  using ombrix::OutputFormatType;
  using ombrix::StructuredOutput;
  c.static_method("text", [](CallContext& ctx) { return make(ctx, StructuredOutput::text()); });
  c.static_method("jsonObject", [](CallContext& ctx) { return make(ctx, StructuredOutput::json_object()); });
  c.static_method("jsonSchema", [](CallContext& ctx) {
    auto name = ctx.string(0);
    return make(ctx, StructuredOutput::json_schema_of(std::move(name), ctx.json(1)));
  });
  // Returns a getter that compares format_type with the captured type, so each of the three
  // getters tests for one format.
  auto format_is = [](OutputFormatType type) {
    return [type](CallContext& ctx, const StructuredOutput& s) { return js_bool(ctx.env(), s.format_type == type); };
  };
  c.getter("isTextOutput", format_is(OutputFormatType::Text));
  c.getter("isJsonObject", format_is(OutputFormatType::JsonObject));
  c.getter("isJsonSchema", format_is(OutputFormatType::JsonSchema));
}

napi_value content_blocks_to_js(napi_env env, const std::vector<ContentBlock>& blocks) {
  return js_array(env, blocks, [](napi_env env, const ContentBlock& b) { return JsContentBlock::to_js(env, b); });
}

napi_value tool_use_blocks_to_js(napi_env env, const std::vector<const ContentBlock::ToolUse*>& tool_uses) {
  // A ContentBlock is built from each ToolUse pointer so it can be wrapped as a JsContentBlock,
  // like the blocks from content_blocks_to_js.
  return js_array(env, tool_uses,
                  [](napi_env env, const ContentBlock::ToolUse* t) { return JsContentBlock::to_js(env, ContentBlock(*t)); });
}

napi_value tool_use_info_to_js(napi_env env, const ContentBlock::ToolUse& tool_use) {
  napi_value object = js_new_object(env);
  js_set_property(env, object, "id", js_string(env, tool_use.id));
  js_set_property(env, object, "name", js_string(env, tool_use.name));
  // The tool input is JSON and is converted into a JavaScript value instead of being passed as a
  // string.
  js_set_property(env, object, "input", json_to_js(env, tool_use.input));
  return object;
}

napi_value tool_result_info_to_js(napi_env env, const ContentBlock::ToolResult& tool_result) {
  napi_value object = js_new_object(env);
  // Property names are camelCase, unlike the core field names.
  js_set_property(env, object, "toolUseId", js_string(env, tool_result.tool_use_id));
  js_set_property(env, object, "content", js_string(env, tool_result.content));
  js_set_property(env, object, "isError", js_bool(env, tool_result.is_error));
  return object;
}

OMBRIX_CLASS(JsMessage);
OMBRIX_CLASS(JsContentBlock);
OMBRIX_CLASS(JsCacheBreakpoint);
OMBRIX_CLASS(JsThinkingConfig);
OMBRIX_CLASS(JsStructuredOutput);

}  // namespace ombrix_node
