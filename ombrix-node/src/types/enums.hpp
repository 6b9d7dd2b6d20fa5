// The numeric enums JavaScript sees: each mirrors a core enum, member value = variant index.
#pragma once
#include <array>

#include "core/types.hpp"  // the core records (src/types.hpp)
#include "napi/classes.hpp"

namespace ombrix_node {

// Each specialization gives the JavaScript object name and the member names in order. Because a
// member's number is its position, this array must follow the core enum's variant order. Inserting
// or reordering an entry shifts the numbers that scripts pass in and read back.
template <>
struct JsEnum<ombrix::Role> {
  static constexpr const char* name = "JsRole";
  // System is 0, User 1 and Assistant 2; the JsMessage role getter returns these numbers.
  static constexpr std::array<const char*, 3> members{"System", "User", "Assistant"};
};
template <>
struct JsEnum<ombrix::StopReason> {
  static constexpr const char* name = "JsStopReason";
  // ContentFilter is at index 4, the last of five.
  static constexpr std::array<const char*, 5> members{"EndTurn", "MaxTokens", "ToolUse", "StopSequence",
                                                      "ContentFilter"};
};
template <>
struct JsEnum<ombrix::BatchStatus> {
  static constexpr const char* name = "JsBatchStatus";
  // Completed through Cancelled sit at indices 3 to 6. JsBatchJob.isComplete does not use these
  // positions; it asks ombrix::is_terminal instead.
  static constexpr std::array<const char*, 7> members{"Validating", "InProgress", "Finalizing", "Completed",
                                                      "Failed",     "Expired",    "Cancelled"};
};
template <>
struct JsEnum<ombrix::CacheControl> {
  static constexpr const char* name = "JsCacheControl";
  // Ephemeral is 0 and Extended is 1. JsContentBlock.textCached and
  // JsCompletionRequest.withSystemCaching use Ephemeral.
  static constexpr std::array<const char*, 2> members{"Ephemeral", "Extended"};
};
template <>
struct JsEnum<ombrix::ThinkingType> {
  static constexpr const char* name = "JsThinkingType";
  static constexpr std::array<const char*, 2> members{"Enabled", "Disabled"};
};
template <>
struct JsEnum<ombrix::ThinkingEffort> {
  static constexpr const char* name = "JsThinkingEffort";
  // Low is 0 and Max is 3. withThinkingEffort and the JsThinkingConfig factories read an effort
  // from this set.
  static constexpr std::array<const char*, 4> members{"Low", "Medium", "High", "Max"};
};
template <>
struct JsEnum<ombrix::StreamEventType> {
  static constexpr const char* name = "JsStreamEventType";
  // Eight event kinds, from MessageStart at 0 to Error at 7.
  static constexpr std::array<const char*, 8> members{"MessageStart",      "ContentBlockStart", "ContentBlockDelta",
                                                      "ContentBlockStop",  "MessageDelta",      "MessageStop",
                                                      "Ping",              "Error"};
};
template <>
struct JsEnum<ombrix::EncodingFormat> {
  static constexpr const char* name = "JsEncodingFormat";
  // Read by JsEmbeddingRequest.withEncodingFormat: Float is 0 and Base64 is 1.
  static constexpr std::array<const char*, 2> members{"Float", "Base64"};
};
template <>
struct JsEnum<ombrix::EmbeddingInputType> {
  static constexpr const char* name = "JsEmbeddingInputType";
  // Read by JsEmbeddingRequest.withInputType: Query is 0 and Document is 1.
  static constexpr std::array<const char*, 2> members{"Query", "Document"};
};

}  // namespace ombrix_node
