/*
 * Builds plain-dialect requests, classifies error replies by HTTP status, and turns line-framed
 * streams into deltas. PlainStreamHooks keeps two pieces of state across lines. One is the current
 * event name, which a blank line clears. The other is a running count that numbers every delta it
 * pushes. The service's own reader decides what a data payload holds, and this code only routes
 * the result.
 */
#include "adapters/plain/plain_dialect.hpp"

#include <utility>

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Requests.

std::vector<PlainMessage> plain_messages(const CompletionRequest& request) {
  std::vector<PlainMessage> out;
  // One extra slot leaves room for the system message.
  out.reserve(request.messages.size() + 1);
  if (request.system) out.push_back({"system", *request.system});
  for (const Message& message : request.messages) {
    out.push_back({std::string(role_name(message.role)), join_text_parts(message.content)});
  }
  return out;
}

std::string join_texts(const std::vector<ContentBlock>& blocks, std::string_view separator) {
  std::string out;
  // `first` puts the separator only between texts, so skipped blocks add none: "a", an image, "b"
  // with ", " give "a, b".
  bool first = true;
  for (const ContentBlock& block : blocks) {
    const auto* text = block.get_if<ContentBlock::Text>();
    if (!text) continue;
    if (!first) out += separator;
    out += text->text;
    first = false;
  }
  return out;
}

PlainRequest plain_request(const CompletionRequest& request) {
  PlainRequest wire;
  wire.model = request.model;
  wire.messages = plain_messages(request);
  copy_sampling_fields(request, wire);
  return wire;
}

// ---------------------------------------------------------------------------------------------
// Replies and errors.

StopReason plain_stop_reason(std::optional<std::string_view> finish_reason, bool tool_calls_stop) {
  // A missing reason compares unequal to both strings and falls through to EndTurn.
  if (finish_reason == "length") return StopReason::MaxTokens;
  if (tool_calls_stop && finish_reason == "tool_calls") return StopReason::ToolUse;
  return StopReason::EndTurn;
}

Error plain_error_from_reply(int status, std::string_view body) {
  // Narrowed to the 16-bit status type that Error::server takes.
  const auto http_status = static_cast<std::uint16_t>(status);
  auto reply = json::read<PlainErrorResponse>(body);
  // An unreadable body is a Server error whatever the status, 4xx included.
  if (!reply) {
    return Error::server(http_status, "HTTP " + std::to_string(status) + " " + std::string(http_reason_phrase(status)) +
                                          ": " + std::string(body));
  }
  // A body that parses but carries no error object gets "Unknown error".
  std::string message = reply->error ? std::move(reply->error->message) : std::string("Unknown error");
  if (status == 401 || status == 403) return Error::authentication(std::move(message));
  if (status == 404) return Error::model_not_found(std::move(message));
  if (status == 429) return Error::rate_limited(std::move(message));
  if (status >= 500 && status <= 599) return Error::server(http_status, std::move(message));
  return Error::other(std::move(message));
}

Error plain_parse_error(const Error& reader_error, std::string_view body) {
  return Error::json("Failed to parse response: " + reader_error.message() + " - " + std::string(body));
}

// ---------------------------------------------------------------------------------------------
// The event stream.

void PlainStreamHooks::push_delta(ContentDelta delta, StreamOut& out) {
  StreamChunk chunk = StreamChunk::of(StreamEventType::ContentBlockDelta);
  chunk.index = deltas_++;
  chunk.delta = std::move(delta);
  out.push(std::move(chunk));
}

namespace {

std::string_view trim_space(std::string_view s) {
  constexpr std::string_view kSpace = " \t\v\f\r\n";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Both ends are trimmed: "  data: x\r" becomes "data: x".
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

void PlainStreamHooks::on_payload(std::string_view line, StreamOut& out) {
  line = trim_space(line);
  // A blank line ends the event, so its name does not carry over to the next event.
  if (line.empty()) {
    event_.clear();
    return;
  }
  if (auto name = line_field(line, "event")) {
    event_ = *name;
    return;
  }
  auto payload = line_field(line, "data");
  if (!payload) return;
  // The stream is not ended here, so lines after "[DONE]" are still read.
  if (*payload == "[DONE]") {
    out.push(StreamChunk::of(StreamEventType::MessageStop));
    return;
  }
  // After "event: error" the reader is bypassed, and the payload goes straight to
  // stream_error_from_event.
  auto delta = event_ == "error" ? std::nullopt : read_(*payload);
  if (!delta) {
    // A payload that is neither a delta nor an error is dropped.
    if (auto error = stream_error_from_event(event_, *payload)) out.fail(std::move(*error));
    return;
  }
  // Reasoning is always pushed before answer text from the same event.
  if (!delta->reasoning.empty()) push_delta(ContentDelta::thinking(std::move(delta->reasoning)), out);
  if (!delta->text.empty()) push_delta(ContentDelta::text(std::move(delta->text)), out);
}

// The single explicit instantiation, matching the extern declaration in the header.
template class StreamShell<LineFraming, PlainStreamHooks>;

}  // namespace ombrix
