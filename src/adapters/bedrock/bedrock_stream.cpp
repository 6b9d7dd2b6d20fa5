/*
 * Turns decoded AWS event-stream frames into chunks for the two Bedrock streams. Every frame first
 * goes through frame_failure, which turns exception and error frames into one classified error.
 * Only frames whose message type is "event" (or that have no such header) go further.
 * ConverseStreamHooks reads each event type's JSON payload into the private records below and
 * pushes chunks in arrival order, except that it holds the MessageStop chunk in held_stop_ until a
 * metadata event, another event or on_end releases it. QwenStreamHooks decodes the Base64 payload
 * of each chunk event into OpenAI-style choices, and skips unreadable pieces instead of failing
 * the stream.
 */
#include "adapters/bedrock/bedrock_stream.hpp"

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "adapters/bedrock/bedrock_converse.hpp"
#include "json/reader.hpp"
#include "util/base64.hpp"

namespace ombrix {
namespace {

// Passed to bedrock_service_error for every frame failure, so a stream refusal reads "Stream
// error: service error: <type>: <message>".
constexpr std::string_view kStreamPrefix = "Stream error: ";

// ---- ConverseStream event payloads -----------------------------------------------------------

struct BRToolStart {
  std::string toolUseId;
  std::string name;
  static constexpr std::string_view json_name = "BRToolStart";
  static constexpr auto json_fields() {
    return std::tuple{json::field("toolUseId", &BRToolStart::toolUseId), json::field("name", &BRToolStart::name)};
  }
};
struct BRBlockStart {
  // Set only when the block being started is a tool use; the start of a text block leaves it
  // empty, and its chunk then carries no delta.
  std::optional<BRToolStart> toolUse;
  static constexpr std::string_view json_name = "BRBlockStart";
  static constexpr auto json_fields() { return std::tuple{json::field("toolUse", &BRBlockStart::toolUse)}; }
};
struct BRBlockStartEvent {
  std::uint32_t contentBlockIndex = 0;
  std::optional<BRBlockStart> start;
  static constexpr std::string_view json_name = "BRBlockStartEvent";
  static constexpr auto json_fields() {
    return std::tuple{json::field("contentBlockIndex", &BRBlockStartEvent::contentBlockIndex),
                      json::field("start", &BRBlockStartEvent::start)};
  }
};

struct BRToolDelta {
  std::string input;
  static constexpr std::string_view json_name = "BRToolDelta";
  static constexpr auto json_fields() { return std::tuple{json::field("input", &BRToolDelta::input)}; }
};
struct BRDelta {
  std::optional<std::string> text;
  std::optional<BRToolDelta> toolUse;
  static constexpr std::string_view json_name = "BRDelta";
  static constexpr auto json_fields() {
    return std::tuple{json::field("text", &BRDelta::text), json::field("toolUse", &BRDelta::toolUse)};
  }
};
struct BRBlockDeltaEvent {
  std::uint32_t contentBlockIndex = 0;
  std::optional<BRDelta> delta;
  static constexpr std::string_view json_name = "BRBlockDeltaEvent";
  static constexpr auto json_fields() {
    return std::tuple{json::field("contentBlockIndex", &BRBlockDeltaEvent::contentBlockIndex),
                      json::field("delta", &BRBlockDeltaEvent::delta)};
  }
};

struct BRMessageStopEvent {
  std::optional<std::string> stopReason;
  static constexpr std::string_view json_name = "BRMessageStopEvent";
  static constexpr auto json_fields() { return std::tuple{json::field("stopReason", &BRMessageStopEvent::stopReason)}; }
};

struct BRMetadataEvent {
  std::optional<BRUsage> usage;
  static constexpr std::string_view json_name = "BRMetadataEvent";
  static constexpr auto json_fields() { return std::tuple{json::field("usage", &BRMetadataEvent::usage)}; }
};

// ---- InvokeModel stream payloads -------------------------------------------------------------

struct BRPayloadPart {
  std::optional<std::string> bytes;  // Base64
  static constexpr std::string_view json_name = "BRPayloadPart";
  static constexpr auto json_fields() { return std::tuple{json::field("bytes", &BRPayloadPart::bytes)}; }
};

struct QwenStreamDelta {
  std::optional<std::string> content;
  static constexpr std::string_view json_name = "QwenStreamDelta";
  static constexpr auto json_fields() { return std::tuple{json::field("content", &QwenStreamDelta::content)}; }
};
struct QwenStreamChoice {
  std::optional<QwenStreamDelta> delta;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "QwenStreamChoice";
  static constexpr auto json_fields() {
    return std::tuple{json::field("delta", &QwenStreamChoice::delta),
                      json::field("finish_reason", &QwenStreamChoice::finish_reason)};
  }
};
struct QwenStreamEvent {
  std::optional<std::vector<QwenStreamChoice>> choices;
  static constexpr std::string_view json_name = "QwenStreamEvent";
  static constexpr auto json_fields() { return std::tuple{json::field("choices", &QwenStreamEvent::choices)}; }
};

// ---- shared ----------------------------------------------------------------------------------

// The error of an exception or error frame; none for an event.
std::optional<Error> frame_failure(const aws::EventMessage& message) {
  // A frame without ":message-type" counts as an event, so it is neither an exception nor an
  // error.
  const auto kind = message.string_header(":message-type").value_or("event");
  if (kind == "exception") {
    // A status of 0 makes bedrock_service_error take the status that belongs to the error name.
    // The message is the payload's "message"/"Message", first line only.
    return bedrock_service_error(kStreamPrefix, 0, message.string_header(":exception-type").value_or(""),
                                 service_error_message(message.payload));
  }
  if (kind == "error") {
    std::string text(message.string_header(":error-message").value_or(""));
    // The header text is cut at its first CR or LF, the same first-line rule that
    // service_error_message applies to payloads: "Bad input\nDetail" becomes "Bad input".
    if (auto newline = text.find_first_of("\r\n"); newline != std::string::npos) text.erase(newline);
    return bedrock_service_error(kStreamPrefix, 0, message.string_header(":error-code").value_or(""), text);
  }
  return std::nullopt;
}

// Uses the same default as frame_failure, so callers silently drop any message type other than
// "event" that frame_failure did not reject.
bool is_event(const aws::EventMessage& message) {
  return message.string_header(":message-type").value_or("event") == "event";
}

// Used for block starts and tool-input deltas. Text deltas come from StreamChunk::text_delta
// instead, and contentBlockStop chunks carry no index.
StreamChunk chunk_at(StreamEventType type, std::size_t index) {
  StreamChunk chunk = StreamChunk::of(type);
  chunk.index = index;
  return chunk;
}

// An event whose payload cannot be read ends the stream: its meaning is unknown.
template <class Event>
std::optional<Event> read_event(const aws::EventMessage& message, StreamOut& out) {
  // On failure the stream ends with a message naming the event type, for example "response error:
  // unreadable messageStop event: <reader text>". The caller gets nullopt and returns without
  // pushing anything.
  auto event = json::read<Event>(message.payload);
  if (!event) {
    out.fail(Error::stream("response error: unreadable " + std::string(message.string_header(":event-type").value_or("")) +
                           " event: " + event.error().message()));
    return std::nullopt;
  }
  return std::move(*event);
}

}  // namespace

void ConverseStreamHooks::release_stop(StreamOut& out) {
  // std::exchange empties held_stop_ before the push, so a stop goes out at most once even when
  // on_end calls this again later.
  if (held_stop_) out.push(*std::exchange(held_stop_, std::nullopt));
}

// A body that ends with no metadata event still delivers the held stop.
void ConverseStreamHooks::on_end(StreamOut& out) { release_stop(out); }

void ConverseStreamHooks::on_payload(aws::EventMessage& message, StreamOut& out) {
  if (auto failure = frame_failure(message)) return out.fail(std::move(*failure));
  if (!is_event(message)) return;
  const std::string_view type = message.string_header(":event-type").value_or("");
  // Metadata is handled before the general release below, so its usage chunk goes out ahead of the
  // held stop: messageStop followed by metadata yields MessageDelta(usage) and then MessageStop.
  if (type == "metadata") {
    auto event = read_event<BRMetadataEvent>(message, out);
    if (!event) return;
    if (event->usage) {
      StreamChunk chunk = StreamChunk::of(StreamEventType::MessageDelta);
      // Converse usage has no cache counts, so the last two fields are 0.
      chunk.usage = Usage{static_cast<std::uint32_t>(event->usage->inputTokens),
                          static_cast<std::uint32_t>(event->usage->outputTokens), 0, 0};
      out.push(std::move(chunk));
    }
    return release_stop(out);
  }
  // Any other event type (unknown ones too) releases a held stop first, so the stop keeps its
  // place ahead of whatever follows it.
  release_stop(out);
  if (type == "messageStart") {
    // started_ lets only the first messageStart produce MessageStart; later ones push nothing.
    if (!std::exchange(started_, true)) out.push(StreamChunk::of(StreamEventType::MessageStart));
  } else if (type == "contentBlockStart") {
    auto event = read_event<BRBlockStartEvent>(message, out);
    if (!event) return;
    StreamChunk chunk = chunk_at(StreamEventType::ContentBlockStart, event->contentBlockIndex);
    if (event->start && event->start->toolUse) {
      chunk.delta = ContentDelta::tool_use(std::move(event->start->toolUse->toolUseId),
                                           std::move(event->start->toolUse->name), std::nullopt);
    }
    out.push(std::move(chunk));
  } else if (type == "contentBlockDelta") {
    auto event = read_event<BRBlockDeltaEvent>(message, out);
    // A missing delta, or one that is neither text nor tool input, pushes nothing.
    if (!event || !event->delta) return;
    if (event->delta->text) {
      out.push(StreamChunk::text_delta(std::move(*event->delta->text), event->contentBlockIndex));
    } else if (event->delta->toolUse) {
      StreamChunk chunk = chunk_at(StreamEventType::ContentBlockDelta, event->contentBlockIndex);
      // Tool input arrives as a fragment of JSON text. The id and name are empty here because the
      // block's start chunk already carried them.
      chunk.delta = ContentDelta::tool_use(std::nullopt, std::nullopt, std::move(event->delta->toolUse->input));
      out.push(std::move(chunk));
    }
  } else if (type == "contentBlockStop") {
    out.push(StreamChunk::of(StreamEventType::ContentBlockStop));
  } else if (type == "messageStop") {
    auto event = read_event<BRMessageStopEvent>(message, out);
    if (!event) return;
    StreamChunk chunk = StreamChunk::of(StreamEventType::MessageStop);
    // A missing stopReason becomes "", which bedrock_stop_reason maps to EndTurn.
    chunk.stop_reason = bedrock_stop_reason(event->stopReason.value_or(""));
    // The release at the top of this branch has already emptied held_stop_, so storing this chunk
    // never drops an earlier stop.
    held_stop_ = std::move(chunk);
  }
}

void QwenStreamHooks::on_payload(aws::EventMessage& message, StreamOut& out) {
  if (auto failure = frame_failure(message)) return out.fail(std::move(*failure));
  // Comparing the optional header with "chunk" is false when the header is absent, so only chunk
  // events carry on.
  if (!is_event(message) || message.string_header(":event-type") != "chunk") return;
  auto part = json::read<BRPayloadPart>(message.payload);
  // A part that is unreadable, has no bytes or has empty bytes is dropped before MessageStart, so
  // it cannot start the message.
  if (!part || !part->bytes || part->bytes->empty()) return;
  // MessageStart goes out before the bytes are decoded, so a payload that fails Base64 or JSON
  // reading still opens the message.
  if (!std::exchange(started_, true)) out.push(StreamChunk::of(StreamEventType::MessageStart));
  auto bytes = io::base64_decode(*part->bytes);
  if (!bytes) return;
  auto event = json::read<QwenStreamEvent>(*bytes);
  if (!event || !event->choices) return;
  for (QwenStreamChoice& choice : *event->choices) {
    // This stream has a single text block, so every text delta uses index 0.
    if (choice.delta && choice.delta->content) out.push(StreamChunk::text_delta(std::move(*choice.delta->content), 0));
    if (choice.finish_reason) {
      StreamChunk chunk = StreamChunk::of(StreamEventType::MessageDelta);
      // Only "length" maps to MaxTokens. "stop" and any other reason give EndTurn.
      chunk.stop_reason = *choice.finish_reason == "length" ? StopReason::MaxTokens : StopReason::EndTurn;
      out.push(std::move(chunk));
    }
  }
}

}  // namespace ombrix
