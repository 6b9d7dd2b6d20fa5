// The Anthropic event stream: events to chunks, and the incremental parser over a body.
#include <limits>
#include <utility>

#include "adapters/anthropic/anthropic.hpp"

namespace ombrix {

namespace {

// Gives a pointer to the member under `key`, or nullptr when the key is absent or `object` is not
// a JSON object. Callers can therefore probe any value without a type check of their own. The
// pointer is valid only as long as `object` is.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Yields the member only when it is a JSON string; a missing key, a number or a null under the key
// all give nullopt.
std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A non-negative integer of any width (floats such as 1.0 do not count).
std::optional<std::uint64_t> count_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (!value) return std::nullopt;
  // Unsigned values are tried first. A signed value such as -3 fails the check below and gives
  // nullopt rather than wrapping to a huge count.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// Clamps a count to 32 bits instead of truncating it: 5000000000 becomes 4294967295, while 42
// passes through unchanged.
std::uint32_t saturate(std::uint64_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

// An absent, negative or non-integer count reads as 0.
std::uint32_t count_or_zero(const nlohmann::json& object, std::string_view key) {
  return saturate(count_member(object, key).value_or(0));
}

StreamChunk chunk_of(StreamEventType type, std::optional<std::size_t> index = std::nullopt) {
  StreamChunk chunk = StreamChunk::of(type);
  chunk.index = index;
  return chunk;
}

// The index must be a non-negative integer that fits size_t. The upper check matters only where
// size_t is narrower than 64 bits.
std::optional<std::size_t> index_of(const nlohmann::json& data) {
  auto index = count_member(data, "index");
  if (!index || *index > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(*index);
}

// A starting text block carries its initial text, and a tool_use block its id and name with no
// input yet. A thinking block starts with empty text, and any other block type gives no delta.
std::optional<ContentDelta> block_start_delta(const nlohmann::json& block, std::string_view type) {
  if (type == "text") return ContentDelta::text(string_member(block, "text").value_or(""));
  if (type == "tool_use") return ContentDelta::tool_use(string_member(block, "id"), string_member(block, "name"), std::nullopt);
  if (type == "thinking") return ContentDelta::thinking("");
  return std::nullopt;
}

// A text_delta adds text, an input_json_delta adds a piece of tool input JSON that is kept as a
// string, and a thinking_delta adds thinking text. An unknown type gives no delta.
std::optional<ContentDelta> block_delta(const nlohmann::json& delta, std::string_view type) {
  if (type == "text_delta") return ContentDelta::text(string_member(delta, "text").value_or(""));
  if (type == "input_json_delta") {
    return ContentDelta::tool_use(std::nullopt, std::nullopt, string_member(delta, "partial_json"));
  }
  if (type == "thinking_delta") return ContentDelta::thinking(string_member(delta, "thinking").value_or(""));
  return std::nullopt;
}

// The service's text for an "error" event: its error message, else the data as sent.
std::string error_event_message(const nlohmann::json& data, std::string_view raw) {
  if (const nlohmann::json* error = member(data, "error")) {
    if (auto message = string_member(*error, "message")) return *message;
  }
  return std::string(raw);
}

}  // namespace

// Usage counts only when input_tokens is present. The other three counts default to 0, and every
// count is clamped to 32 bits.
std::optional<Usage> parse_usage(const nlohmann::json& usage) {
  auto input = count_member(usage, "input_tokens");
  if (!input) return std::nullopt;
  return Usage{saturate(*input), count_or_zero(usage, "output_tokens"),
               count_or_zero(usage, "cache_creation_input_tokens"), count_or_zero(usage, "cache_read_input_tokens")};
}

// Turns one named event and its JSON data into a chunk. It gives nullopt for an unknown event
// name, or for a block or message_delta event that lacks a required member.
std::optional<StreamChunk> parse_anthropic_event(std::string_view event, const nlohmann::json& data) {
  if (event == "message_start") {
    StreamChunk chunk = chunk_of(StreamEventType::MessageStart);
    if (const nlohmann::json* message = member(data, "message")) {
      if (const nlohmann::json* usage = member(*message, "usage")) chunk.usage = parse_usage(*usage);
    }
    return chunk;
  }
  // Both block events need an index and a typed body, "content_block" for a start and "delta" for
  // a delta. A body of an unknown type still yields a chunk, just without a delta.
  if (event == "content_block_start" || event == "content_block_delta") {
    const bool start = event == "content_block_start";
    auto index = index_of(data);
    const nlohmann::json* body = member(data, start ? "content_block" : "delta");
    if (!index || !body) return std::nullopt;
    auto type = string_member(*body, "type");
    if (!type) return std::nullopt;
    StreamChunk chunk = chunk_of(start ? StreamEventType::ContentBlockStart : StreamEventType::ContentBlockDelta, index);
    chunk.delta = start ? block_start_delta(*body, *type) : block_delta(*body, *type);
    return chunk;
  }
  if (event == "content_block_stop") {
    auto index = index_of(data);
    if (!index) return std::nullopt;
    return chunk_of(StreamEventType::ContentBlockStop, index);
  }
  if (event == "message_delta") {
    const nlohmann::json* delta = member(data, "delta");
    if (!delta) return std::nullopt;
    StreamChunk chunk = chunk_of(StreamEventType::MessageDelta);
    if (auto stop = string_member(*delta, "stop_reason")) chunk.stop_reason = anthropic_stop_reason(*stop);
    // This usage sits beside "delta" in the data, not inside it.
    if (const nlohmann::json* usage = member(data, "usage")) chunk.usage = parse_usage(*usage);
    return chunk;
  }
  if (event == "message_stop") return chunk_of(StreamEventType::MessageStop);
  if (event == "ping") return chunk_of(StreamEventType::Ping);
  // The error chunk carries no text; on_payload builds the message from the event data.
  if (event == "error") return chunk_of(StreamEventType::Error);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The stream hooks.

void AnthropicStreamHooks::on_payload(io::SseEvent& event, StreamOut& out) {
  // Of several data lines in one event the last counts; they are not one JSON text joined.
  std::string_view text = event.data;
  // Without a newline, rfind returns npos and npos + 1 wraps to 0, so nothing is removed; for
  // "a\nb" only "b" is kept.
  text.remove_prefix(text.rfind('\n') + 1);
  // Empty data and the "[DONE]" marker end here and produce no chunk.
  if (text.empty() || text == "[DONE]") return;
  auto data = json::parse(text);
  // Data that parses as JSON but names an unknown event is also dropped, at the check below.
  if (!data) return;  // not JSON: skipped
  std::optional<StreamChunk> chunk = parse_anthropic_event(event.event, *data);
  if (!chunk) return;
  switch (chunk->event_type) {
    case StreamEventType::Error:
      // An error event fails the output and is not pushed as a chunk.
      out.fail(Error::stream(error_event_message(*data, text)));
      return;
    case StreamEventType::MessageStart:
      // Kept so that a later message_delta can complete its usage.
      if (chunk->usage) start_usage_ = chunk->usage;
      break;
    case StreamEventType::MessageDelta:
      // A message_delta usage without input_tokens gives nothing from parse_usage, so it is
      // rebuilt from the start usage. For example, a start usage of {10 in, 1 out, 0, 0} and a
      // delta usage of {output_tokens: 25} give {10, 25, 0, 0}.
      if (!chunk->usage && start_usage_) {
        // Only the output count is final here; the rest stands in the message_start usage.
        const nlohmann::json* usage_data = member(*data, "usage");
        if (auto output = usage_data ? count_member(*usage_data, "output_tokens") : std::nullopt) {
          Usage usage = *start_usage_;
          usage.output_tokens = saturate(*output);
          chunk->usage = usage;
        }
      }
      break;
    default:
      break;
  }
  out.push(std::move(*chunk));
}

// Explicit instantiation: StreamShell's members for SSE framing with these hooks are compiled in
// this file.
template class StreamShell<SseFraming, AnthropicStreamHooks>;

}  // namespace ombrix
