/*
 * Implements the helpers of the request vocabulary: text and tool-use extraction over content
 * blocks, the message and thinking factories, and the rvalue builders. The extraction functions
 * all go through text_part, so Text and TextCached blocks are treated alike. Each builder changes
 * one field and moves the request out. The beta-feature builders all go through with_beta_feature,
 * which keeps that list free of duplicates.
 */
#include "core/request.hpp"

#include <algorithm>

namespace ombrix {

// The view points into this block and stays valid only while the block lives unchanged.
std::optional<std::string_view> ContentBlock::text_part() const {
  if (const auto* t = get_if<Text>()) return t->text;
  if (const auto* t = get_if<TextCached>()) return t->text;
  return std::nullopt;
}

// For [Text "a", Image, TextCached "b"] this gives ["a", "b"], views that borrow from the blocks,
// so the vector must outlive the result.
std::vector<std::string_view> collect_text_parts(const std::vector<ContentBlock>& blocks) {
  std::vector<std::string_view> parts;
  for (const auto& block : blocks) {
    if (auto text = block.text_part()) parts.push_back(*text);
  }
  return parts;
}

// For the same blocks this gives "ab"; an Image or ToolUse block adds nothing.
std::string join_text_parts(const std::vector<ContentBlock>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    if (auto text = block.text_part()) out += *text;
  }
  return out;
}

// The pointers point into the vector's elements and dangle once it reallocates or is destroyed.
std::vector<const ContentBlock::ToolUse*> collect_tool_uses(const std::vector<ContentBlock>& blocks) {
  std::vector<const ContentBlock::ToolUse*> uses;
  for (const auto& block : blocks) {
    if (const auto* use = block.get_if<ContentBlock::ToolUse>()) uses.push_back(use);
  }
  return uses;
}

// Each text factory wraps the text in a single Text block.
Message Message::user(std::string text) { return {Role::User, {ContentBlock::text(std::move(text))}}; }
Message Message::system(std::string text) { return {Role::System, {ContentBlock::text(std::move(text))}}; }
Message Message::assistant(std::string text) { return {Role::Assistant, {ContentBlock::text(std::move(text))}}; }
Message Message::user_with_content(std::vector<ContentBlock> blocks) { return {Role::User, std::move(blocks)}; }
Message Message::assistant_with_content(std::vector<ContentBlock> blocks) {
  return {Role::Assistant, std::move(blocks)};
}
// Role has no tool value, so the results travel in a User message.
Message Message::tool_results(std::vector<ContentBlock> blocks) { return {Role::User, std::move(blocks)}; }

// False on empty content; stops at the first ToolUse.
bool Message::has_tool_use() const {
  return std::ranges::any_of(content, [](const ContentBlock& b) { return b.is<ContentBlock::ToolUse>(); });
}

// std::max raises a small budget: 500 gives 1024, while 4096 stays 4096.
ThinkingConfig ThinkingConfig::enabled(std::uint32_t budget) {
  return {std::max(budget, min_budget), ThinkingType::Enabled, false, std::nullopt};
}
ThinkingConfig ThinkingConfig::disabled() { return {std::nullopt, ThinkingType::Disabled, false, std::nullopt}; }
ThinkingConfig ThinkingConfig::with_effort(ThinkingEffort effort) {
  return {std::nullopt, ThinkingType::Enabled, false, effort};
}
// Unlike enabled(500), which gives 1024, effort High with budget 500 keeps 500.
ThinkingConfig ThinkingConfig::with_effort_and_budget(ThinkingEffort effort, std::uint32_t budget) {
  return {budget, ThinkingType::Enabled, false, effort};
}

StructuredOutput StructuredOutput::json_schema_of(std::string name, nlohmann::json schema) {
  return {OutputFormatType::JsonSchema, JsonSchemaDefinition{std::move(name), std::nullopt, std::move(schema), true}};
}

// Every builder overwrites its field, so the last call wins.
CompletionRequest CompletionRequest::with_system(std::string text) && {
  system = std::move(text);
  return std::move(*this);
}
CompletionRequest CompletionRequest::with_max_tokens(std::uint32_t n) && {
  max_tokens = n;
  return std::move(*this);
}
CompletionRequest CompletionRequest::with_temperature(float t) && {
  temperature = t;
  return std::move(*this);
}
CompletionRequest CompletionRequest::with_top_p(float p) && {
  top_p = p;
  return std::move(*this);
}
CompletionRequest CompletionRequest::with_stop_sequences(std::vector<std::string> stops) && {
  stop_sequences = std::move(stops);
  return std::move(*this);
}
CompletionRequest CompletionRequest::with_tools(std::vector<ToolDefinition> list) && {
  tools = std::move(list);
  return std::move(*this);
}
CompletionRequest CompletionRequest::with_streaming() && {
  stream = true;
  return std::move(*this);
}
// Replaces any earlier thinking config, including one set with an effort.
CompletionRequest CompletionRequest::with_thinking(std::uint32_t budget) && {
  thinking = ThinkingConfig::enabled(budget);
  return std::move(*this);
}
CompletionRequest CompletionRequest::with_prediction(std::string text) && {
  prediction = std::move(text);
  return std::move(*this);
}
CompletionRequest CompletionRequest::with_system_caching() && {
  system_cache_control = CacheControl::Ephemeral;
  return std::move(*this);
}
// Sets the cache mark and adds the extended-caching feature; calling it twice still lists the
// feature once.
CompletionRequest CompletionRequest::with_system_caching_extended() && {
  system_cache_control = CacheControl::Extended;
  return std::move(*this).with_beta_feature(BetaFeature::extended_caching());
}
// The first call creates the list, and later calls compare kind and custom text:
// custom_feature("x") twice gives one entry, "x" then "y" gives two, in insertion order.
CompletionRequest CompletionRequest::with_beta_feature(BetaFeature feature) && {
  if (!beta_features) {
    beta_features.emplace().push_back(std::move(feature));
  } else if (std::ranges::find(*beta_features, feature) == beta_features->end()) {
    beta_features->push_back(std::move(feature));
  }
  return std::move(*this);
}
CompletionRequest CompletionRequest::with_extended_output() && {
  return std::move(*this).with_beta_feature(BetaFeature::extended_output());
}
CompletionRequest CompletionRequest::with_interleaved_thinking() && {
  return std::move(*this).with_beta_feature(BetaFeature::interleaved_thinking());
}
// Replaces any earlier format, including a schema set by with_json_schema.
CompletionRequest CompletionRequest::with_json_output() && {
  response_format = StructuredOutput::json_object();
  return std::move(*this);
}
CompletionRequest CompletionRequest::with_json_schema(std::string name, nlohmann::json schema) && {
  response_format = StructuredOutput::json_schema_of(std::move(name), std::move(schema));
  return std::move(*this);
}
CompletionRequest CompletionRequest::with_response_format(StructuredOutput format) && {
  response_format = std::move(format);
  return std::move(*this);
}
CompletionRequest CompletionRequest::with_extra(nlohmann::json value) && {
  extra = std::move(value);
  return std::move(*this);
}

// The system mark is checked first and returns before any scan; a Document counts only when its
// cache_control is set.
bool CompletionRequest::has_caching() const {
  if (system_cache_control) return true;
  for (const auto& message : messages) {
    for (const auto& block : message.content) {
      if (block.is<ContentBlock::TextCached>()) return true;
      if (const auto* doc = block.get_if<ContentBlock::Document>(); doc && doc->cache_control) return true;
    }
  }
  return false;
}

// Copies from the const source; stream, thinking, max_tokens and the other fields are dropped.
TokenCountRequest TokenCountRequest::from_completion_request(const CompletionRequest& request) {
  TokenCountRequest out(request.model, request.messages);
  out.system = request.system;
  out.tools = request.tools;
  return out;
}

// Replaces any system text copied by from_completion_request.
TokenCountRequest TokenCountRequest::with_system(std::string text) && {
  system = std::move(text);
  return std::move(*this);
}

TokenCountRequest TokenCountRequest::with_tools(std::vector<ToolDefinition> list) && {
  tools = std::move(list);
  return std::move(*this);
}

}  // namespace ombrix
