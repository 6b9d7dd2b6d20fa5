// Chat requests, messages and content blocks: the one request vocabulary every adapter reads.
//
//   auto req = CompletionRequest("openai/gpt-4o", {Message::user("Hi")})
//                  .with_system("Be brief")
//                  .with_temperature(0.7f)
//                  .with_thinking(2048);
//
// Builders take the value by rvalue and return it changed; copy first to keep the original
// (`CompletionRequest(other).with_streaming()`).
//
// Content blocks are a std::variant inside ContentBlock; adapters switch with std::visit or
// `block.get_if<ContentBlock::Text>()`. The variant index is the block's number (0..7).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrix {

enum class Role : std::uint8_t { System = 0, User = 1, Assistant = 2 };

enum class CacheControl : std::uint8_t { Ephemeral = 0, Extended = 1 };

// Where a document block's bytes come from.
struct DocumentSource {
  struct Base64 {
    std::string media_type;
    std::string data;  // base64 text
    friend bool operator==(const Base64&, const Base64&) = default;
  };
  struct Url {
    std::string url;
    friend bool operator==(const Url&, const Url&) = default;
  };
  struct Other {
    std::string value;
    friend bool operator==(const Other&, const Other&) = default;
  };
  using Variant = std::variant<Base64, Url, Other>;
  Variant value;

  static DocumentSource base64(std::string media_type, std::string data) {
    return {Base64{std::move(media_type), std::move(data)}};
  }
  static DocumentSource url(std::string url) { return {Url{std::move(url)}}; }
  static DocumentSource pdf(std::string base64_data) {
    return base64("application/pdf", std::move(base64_data));
  }

  template <class A>
  const A* get_if() const { return std::get_if<A>(&value); }
  std::size_t index() const { return value.index(); }
  friend bool operator==(const DocumentSource&, const DocumentSource&) = default;
};

struct ContentBlock {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Image {
    std::string media_type;  // e.g. "image/png"
    std::string data;        // base64 text
    friend bool operator==(const Image&, const Image&) = default;
  };
  struct ImageUrl {
    std::string url;
    friend bool operator==(const ImageUrl&, const ImageUrl&) = default;
  };
  struct ToolUse {
    std::string id;
    std::string name;
    nlohmann::json input;  // the call's arguments
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
  };
  struct ToolResult {
    std::string tool_use_id;
    std::string content;
    bool is_error = false;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };
  struct Thinking {
    std::string thinking;
    // The service's seal on a whole reply's thinking (Anthropic): a later request must send the
    // block back with it, or the service refuses the conversation.
    std::optional<std::string> signature;
    friend bool operator==(const Thinking&, const Thinking&) = default;
  };
  struct Document {
    DocumentSource source;
    std::optional<CacheControl> cache_control;
    friend bool operator==(const Document&, const Document&) = default;
  };
  struct TextCached {
    std::string text;
    CacheControl cache_control = CacheControl::Ephemeral;
    friend bool operator==(const TextCached&, const TextCached&) = default;
  };
  // The order is the block numbering; never reorder.
  using Variant = std::variant<Text, Image, ImageUrl, ToolUse, ToolResult, Thinking, Document, TextCached>;

  Variant value;

  ContentBlock() = default;
  template <class A>
    requires(!std::is_same_v<std::remove_cvref_t<A>, ContentBlock> &&
             std::is_constructible_v<Variant, A &&>)
  ContentBlock(A&& alternative) : value(std::forward<A>(alternative)) {}  // NOLINT: implicit on purpose

  static ContentBlock text(std::string text) { return Text{std::move(text)}; }
  static ContentBlock image(std::string media_type, std::string data) {
    return Image{std::move(media_type), std::move(data)};
  }
  static ContentBlock image_url(std::string url) { return ImageUrl{std::move(url)}; }
  static ContentBlock tool_use(std::string id, std::string name, nlohmann::json input) {
    return ToolUse{std::move(id), std::move(name), std::move(input)};
  }
  static ContentBlock tool_result(std::string tool_use_id, std::string content, bool is_error = false) {
    return ToolResult{std::move(tool_use_id), std::move(content), is_error};
  }
  static ContentBlock thinking(std::string thinking, std::optional<std::string> signature = std::nullopt) {
    return Thinking{std::move(thinking), std::move(signature)};
  }
  static ContentBlock document(DocumentSource source,
                               std::optional<CacheControl> cache_control = std::nullopt) {
    return Document{std::move(source), cache_control};
  }
  static ContentBlock text_cached(std::string text, CacheControl cache_control) {
    return TextCached{std::move(text), cache_control};
  }

  std::size_t index() const { return value.index(); }
  template <class A>
  bool is() const { return std::holds_alternative<A>(value); }
  template <class A>
  const A* get_if() const { return std::get_if<A>(&value); }
  template <class A>
  A* get_if() { return std::get_if<A>(&value); }
  // The text of a Text or TextCached block, else none.
  std::optional<std::string_view> text_part() const;

  friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

// The texts of the Text and TextCached blocks, in block order, as views into the blocks.
std::vector<std::string_view> collect_text_parts(const std::vector<ContentBlock>& blocks);
// The same texts joined with nothing between them ("" when there are none).
std::string join_text_parts(const std::vector<ContentBlock>& blocks);
// The ToolUse blocks, in block order.
std::vector<const ContentBlock::ToolUse*> collect_tool_uses(const std::vector<ContentBlock>& blocks);

struct Message {
  Role role = Role::User;
  std::vector<ContentBlock> content;

  static Message user(std::string text);
  static Message system(std::string text);
  static Message assistant(std::string text);
  static Message user_with_content(std::vector<ContentBlock> blocks);
  static Message assistant_with_content(std::vector<ContentBlock> blocks);
  // A User message holding the blocks unchanged (they are not checked to be tool results).
  static Message tool_results(std::vector<ContentBlock> blocks);

  std::string text_content() const { return join_text_parts(content); }
  bool has_tool_use() const;
  std::vector<const ContentBlock::ToolUse*> tool_uses() const { return collect_tool_uses(content); }

  friend bool operator==(const Message&, const Message&) = default;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  nlohmann::json input_schema;  // a JSON-schema object
  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

enum class ThinkingType : std::uint8_t { Enabled = 0, Disabled = 1 };
enum class ThinkingEffort : std::uint8_t { Low = 0, Medium = 1, High = 2, Max = 3 };

struct ThinkingConfig {
  static constexpr std::uint32_t min_budget = 1024;

  std::optional<std::uint32_t> budget_tokens;
  ThinkingType thinking_type = ThinkingType::Enabled;
  bool exclude_from_response = false;
  std::optional<ThinkingEffort> effort;

  // Budget raised to at least 1024.
  static ThinkingConfig enabled(std::uint32_t budget);
  static ThinkingConfig disabled();
  static ThinkingConfig with_effort(ThinkingEffort effort);
  // Budget kept as given, no lower bound.
  static ThinkingConfig with_effort_and_budget(ThinkingEffort effort, std::uint32_t budget);

  friend bool operator==(const ThinkingConfig&, const ThinkingConfig&) = default;
};

enum class OutputFormatType : std::uint8_t { Text = 0, JsonObject = 1, JsonSchema = 2 };

struct JsonSchemaDefinition {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json schema;
  bool strict = false;
  friend bool operator==(const JsonSchemaDefinition&, const JsonSchemaDefinition&) = default;
};

struct StructuredOutput {
  OutputFormatType format_type = OutputFormatType::Text;
  std::optional<JsonSchemaDefinition> json_schema;

  static StructuredOutput text() { return {OutputFormatType::Text, std::nullopt}; }
  static StructuredOutput json_object() { return {OutputFormatType::JsonObject, std::nullopt}; }
  // {JsonSchema, {name, no description, schema, strict true}}
  static StructuredOutput json_schema_of(std::string name, nlohmann::json schema);

  friend bool operator==(const StructuredOutput&, const StructuredOutput&) = default;
};

struct BetaFeature {
  enum class Kind : std::uint8_t {
    ExtendedOutput = 0,
    ExtendedCaching = 1,
    InterleavedThinking = 2,
    TokenEfficientTools = 3,        // not created anywhere
    FineGrainedToolStreaming = 4,   // not created anywhere
    Custom = 5,
  };
  Kind kind = Kind::ExtendedOutput;
  std::string custom;  // the text of a Custom feature, empty otherwise

  static BetaFeature extended_output() { return {Kind::ExtendedOutput, {}}; }
  static BetaFeature extended_caching() { return {Kind::ExtendedCaching, {}}; }
  static BetaFeature interleaved_thinking() { return {Kind::InterleavedThinking, {}}; }
  static BetaFeature of(Kind kind) { return {kind, {}}; }
  static BetaFeature custom_feature(std::string name) { return {Kind::Custom, std::move(name)}; }

  // Same kind and, for Custom, the same text byte for byte.
  friend bool operator==(const BetaFeature&, const BetaFeature&) = default;
};

struct CompletionRequest {
  std::string model;
  std::vector<Message> messages;
  std::optional<std::string> system;
  std::optional<std::vector<ToolDefinition>> tools;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop_sequences;
  std::optional<ThinkingConfig> thinking;
  bool stream = false;
  std::optional<StructuredOutput> response_format;
  std::optional<std::string> prediction;
  std::optional<CacheControl> system_cache_control;
  std::optional<std::vector<BetaFeature>> beta_features;
  std::optional<nlohmann::json> extra;

  CompletionRequest() = default;
  CompletionRequest(std::string model, std::vector<Message> messages)
      : model(std::move(model)), messages(std::move(messages)) {}

  CompletionRequest with_system(std::string text) &&;
  CompletionRequest with_max_tokens(std::uint32_t n) &&;
  CompletionRequest with_temperature(float t) &&;
  CompletionRequest with_top_p(float p) &&;
  CompletionRequest with_stop_sequences(std::vector<std::string> stops) &&;
  CompletionRequest with_tools(std::vector<ToolDefinition> tools) &&;
  CompletionRequest with_streaming() &&;
  // thinking = ThinkingConfig::enabled(budget): the budget is raised to at least 1024.
  CompletionRequest with_thinking(std::uint32_t budget) &&;
  CompletionRequest with_prediction(std::string text) &&;
  CompletionRequest with_system_caching() &&;
  CompletionRequest with_system_caching_extended() &&;
  // Appends the feature unless an equal one is already listed.
  CompletionRequest with_beta_feature(BetaFeature feature) &&;
  CompletionRequest with_extended_output() &&;
  CompletionRequest with_interleaved_thinking() &&;
  CompletionRequest with_json_output() &&;
  CompletionRequest with_json_schema(std::string name, nlohmann::json schema) &&;
  CompletionRequest with_response_format(StructuredOutput format) &&;
  CompletionRequest with_extra(nlohmann::json extra) &&;

  // A cache mark on the system prompt, a TextCached block, or a Document with a cache mark.
  bool has_caching() const;

  friend bool operator==(const CompletionRequest&, const CompletionRequest&) = default;
};

struct TokenCountRequest {
  std::string model;
  std::vector<Message> messages;
  std::optional<std::string> system;
  std::optional<std::vector<ToolDefinition>> tools;

  TokenCountRequest() = default;
  TokenCountRequest(std::string model, std::vector<Message> messages)
      : model(std::move(model)), messages(std::move(messages)) {}
  // Model, messages, system and tools of the request; nothing else.
  static TokenCountRequest from_completion_request(const CompletionRequest& request);

  TokenCountRequest with_system(std::string text) &&;
  TokenCountRequest with_tools(std::vector<ToolDefinition> tools) &&;

  friend bool operator==(const TokenCountRequest&, const TokenCountRequest&) = default;
};

}  // namespace ombrix
