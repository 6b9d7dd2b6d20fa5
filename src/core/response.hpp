// What providers give back: completion responses, stream chunks, token counts, batch records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/request.hpp"

namespace ombrix {

// Explicit values fix each reason's number. CompletionResponse starts at EndTurn, so a response
// whose reason is never set reads as a normal end of turn.
enum class StopReason : std::uint8_t {
  EndTurn = 0,
  MaxTokens = 1,
  ToolUse = 2,
  StopSequence = 3,
  ContentFilter = 4,
};

// Every count starts at zero, so a provider that reports nothing leaves all four at zero; equality
// compares all four.
struct Usage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_creation_input_tokens = 0;
  std::uint32_t cache_read_input_tokens = 0;
  friend bool operator==(const Usage&, const Usage&) = default;
};

struct CompletionResponse {
  std::string id;
  std::string model;
  std::vector<ContentBlock> content;
  StopReason stop_reason = StopReason::EndTurn;
  Usage usage;

  // Text and TextCached blocks joined with nothing between them; thinking is left out.
  std::string text_content() const { return join_text_parts(content); }
  // Returns pointers to ToolUse blocks rather than copies, so use them only while this response is
  // alive and its content unchanged.
  std::vector<const ContentBlock::ToolUse*> tool_uses() const { return collect_tool_uses(content); }
  // True when the stop reason is ToolUse, else when any block is a ToolUse.
  bool has_tool_use() const;

  friend bool operator==(const CompletionResponse&, const CompletionResponse&) = default;
};

enum class StreamEventType : std::uint8_t {
  MessageStart = 0,
  ContentBlockStart = 1,
  ContentBlockDelta = 2,
  ContentBlockStop = 3,
  MessageDelta = 4,
  MessageStop = 5,
  Ping = 6,
  Error = 7,
};

struct ContentDelta {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  // All three fields are optional, so one delta may carry only an id and a name, or only a piece
  // of argument text.
  struct ToolUse {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> input_json_delta;  // a piece of the arguments' JSON text
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
  };
  struct Thinking {
    std::string thinking;
    friend bool operator==(const Thinking&, const Thinking&) = default;
  };
  using Variant = std::variant<Text, ToolUse, Thinking>;
  // A default-constructed ContentDelta holds an empty Text, because a variant starts as its first
  // alternative.
  Variant value;

  ContentDelta() = default;
  // The constraint leaves ContentDelta itself out, so copies and moves use the defaulted
  // constructors. Being implicit lets the factories below return a bare Text, ToolUse or Thinking.
  template <class A>
    requires(!std::is_same_v<std::remove_cvref_t<A>, ContentDelta> &&
             std::is_constructible_v<Variant, A &&>)
  ContentDelta(A&& alternative) : value(std::forward<A>(alternative)) {}  // NOLINT: implicit on purpose

  static ContentDelta text(std::string text) { return Text{std::move(text)}; }
  static ContentDelta tool_use(std::optional<std::string> id, std::optional<std::string> name,
                               std::optional<std::string> input_json_delta) {
    return ToolUse{std::move(id), std::move(name), std::move(input_json_delta)};
  }
  static ContentDelta thinking(std::string thinking) { return Thinking{std::move(thinking)}; }

  // Follows the order of Variant: 0 is Text, 1 is ToolUse and 2 is Thinking. Reordering the
  // alternatives changes these numbers.
  std::size_t index() const { return value.index(); }
  template <class A>
  bool is() const { return std::holds_alternative<A>(value); }
  // Yields nullptr when value holds another alternative.
  template <class A>
  const A* get_if() const { return std::get_if<A>(&value); }

  friend bool operator==(const ContentDelta&, const ContentDelta&) = default;
};

// Which optionals are set depends on the event. text_delta sets index and delta, of sets none of
// them, and the default event is Ping.
struct StreamChunk {
  StreamEventType event_type = StreamEventType::Ping;
  std::optional<std::size_t> index;
  std::optional<ContentDelta> delta;
  std::optional<StopReason> stop_reason;
  std::optional<Usage> usage;

  // Builds a chunk of the given type with index, delta, stop_reason and usage all left empty.
  static StreamChunk of(StreamEventType type) { return StreamChunk{type, {}, {}, {}, {}}; }
  // A ContentBlockDelta chunk carrying a text piece.
  static StreamChunk text_delta(std::string text, std::optional<std::size_t> index = std::nullopt);

  friend bool operator==(const StreamChunk&, const StreamChunk&) = default;
};

struct TokenCountResult {
  std::uint32_t input_tokens = 0;
  friend bool operator==(const TokenCountResult&, const TokenCountResult&) = default;
};

// is_terminal compares with >=, so Completed (3) and every value after it count as ended. A new
// running state must be numbered below Completed.
enum class BatchStatus : std::uint8_t {
  Validating = 0,
  InProgress = 1,
  Finalizing = 2,
  Completed = 3,
  Failed = 4,
  Expired = 5,
  Cancelled = 6,
};

// The first three states are running states, the last four end states.
inline bool is_terminal(BatchStatus s) { return s >= BatchStatus::Completed; }

struct BatchRequest {
  std::string custom_id;
  CompletionRequest request;
  friend bool operator==(const BatchRequest&, const BatchRequest&) = default;
};

struct BatchRequestCounts {
  std::uint32_t total = 0;
  std::uint32_t succeeded = 0;
  std::uint32_t failed = 0;
  std::uint32_t pending = 0;
  friend bool operator==(const BatchRequestCounts&, const BatchRequestCounts&) = default;
};

// Timestamps stay optional strings and are not parsed here. Status starts at Validating and
// request_counts at all zeros.
struct BatchJob {
  std::string id;
  BatchStatus status = BatchStatus::Validating;
  std::optional<std::string> created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> error;
  BatchRequestCounts request_counts;
  friend bool operator==(const BatchJob&, const BatchJob&) = default;
};

struct BatchError {
  std::string error_type;
  std::string message;
  friend bool operator==(const BatchError&, const BatchError&) = default;
};

// Both response and error are optional, so a reader checks each one rather than assuming that one
// of them is set.
struct BatchResult {
  std::string custom_id;
  std::optional<CompletionResponse> response;
  std::optional<BatchError> error;
  friend bool operator==(const BatchResult&, const BatchResult&) = default;
};

}  // namespace ombrix
