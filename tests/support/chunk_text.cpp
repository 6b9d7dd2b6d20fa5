/*
 * Renders stream chunks and results as one-line strings and pulls whole streams into vectors of
 * them, so tests compare item sequences. chunk_text appends only the fields that are set, in a
 * fixed order: event, index, delta, stop reason, usage. drain_items and stream_items run the
 * asynchronous stream to its end on io::block_on.
 */
#include "support/chunk_text.hpp"

#include "io/runtime.hpp"

namespace ombrix::test {

namespace {

const char* event_name(StreamEventType type) {
  switch (type) {
    case StreamEventType::MessageStart: return "MessageStart";
    case StreamEventType::ContentBlockStart: return "ContentBlockStart";
    case StreamEventType::ContentBlockDelta: return "ContentBlockDelta";
    case StreamEventType::ContentBlockStop: return "ContentBlockStop";
    case StreamEventType::MessageDelta: return "MessageDelta";
    case StreamEventType::MessageStop: return "MessageStop";
    case StreamEventType::Ping: return "Ping";
    case StreamEventType::Error: return "Error";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

const char* stop_name(StopReason reason) {
  switch (reason) {
    case StopReason::EndTurn: return "EndTurn";
    case StopReason::MaxTokens: return "MaxTokens";
    case StopReason::ToolUse: return "ToolUse";
    case StopReason::StopSequence: return "StopSequence";
    case StopReason::ContentFilter: return "ContentFilter";
  }
  return "?";
}

std::string or_absent(const std::optional<std::string>& s) { return s ? *s : "~"; }

}  // namespace

std::string chunk_text(const StreamChunk& chunk) {
  std::string out = event_name(chunk.event_type);
  if (chunk.index) out += " " + std::to_string(*chunk.index);
  if (chunk.delta) {
    // A delta of any other kind adds nothing after the event name and index.
    if (const auto* text = chunk.delta->get_if<ContentDelta::Text>()) {
      out += " text:" + text->text;
    } else if (const auto* tool = chunk.delta->get_if<ContentDelta::ToolUse>()) {
      out += " tool:" + or_absent(tool->id) + "|" + or_absent(tool->name) + "|" + or_absent(tool->input_json_delta);
    } else if (const auto* thinking = chunk.delta->get_if<ContentDelta::Thinking>()) {
      out += " thinking:" + thinking->thinking;
    }
  }
  if (chunk.stop_reason) out += std::string(" stop:") + stop_name(*chunk.stop_reason);
  if (chunk.usage) {
    const Usage& u = *chunk.usage;
    // Fields in the order input, output, cache creation, cache read, for example
    // "usage:16,300,0,0".
    out += " usage:" + std::to_string(u.input_tokens) + "," + std::to_string(u.output_tokens) + "," +
           std::to_string(u.cache_creation_input_tokens) + "," + std::to_string(u.cache_read_input_tokens);
  }
  return out;
}

std::string item_text(const Result<StreamChunk>& item) {
  return item ? chunk_text(*item) : "error:" + item.error().to_string();
}

std::vector<std::string> drain_items(StreamPtr stream) {
  // The stream is a coroutine parameter rather than a capture, so the coroutine frame owns it for
  // the whole run.
  return io::block_on([](StreamPtr s) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    while (auto item = co_await s->next()) out.push_back(item_text(*item));
    co_return out;
  }(std::move(stream)));
}

Result<std::vector<std::string>> stream_items(Provider& provider, CompletionRequest request) {
  auto opened = io::block_on(provider.complete_stream(std::move(request)));
  // Only a failed opening is an error here; errors inside the stream appear as items.
  if (!opened) return std::unexpected(opened.error());
  return drain_items(std::move(*opened));
}

}  // namespace ombrix::test
