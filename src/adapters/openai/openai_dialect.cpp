/*
 * Turns a CompletionRequest into the chat-completions wire records, turns reply records back into
 * a CompletionResponse, maps error bodies onto Error kinds and parses the event stream.
 * convert_messages walks the conversation once, sending each role to its own converter, and all of
 * them append to one output vector. read_openai_reply reads the reply record and converts it.
 * openai_error_from_reply may read the body twice, first as the strict error record and then as a
 * loose code record, and both lookups go through one table. On the stream side, on_payload hands
 * each event to on_data, which tells "[DONE]", readable records, in-stream errors and multi-line
 * payloads apart; started_ keeps MessageStart to one per stream.
 */
#include "adapters/openai/openai_dialect.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "json/writer.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Request conversion.

namespace {

// Content is the plain-string alternative of OpenAIContent, so the message is written as a bare
// JSON string rather than a list of parts.
OpenAIMessage text_message(std::string role, std::string text) {
  OpenAIMessage m;
  m.role = std::move(role);
  m.content = OpenAIContent(std::in_place_index<0>, std::move(text));
  return m;
}

// A user message that holds any tool result becomes one "tool" message per result, in block order.
// For example, [Text "hi", ToolResult r1] gives one tool message for r1, and "hi" is lost. Any
// other user message becomes a list of text and image parts.
void convert_user(const Message& message, MessageOptions options, std::vector<OpenAIMessage>& out) {
  bool has_tool_results = false;
  for (const ContentBlock& block : message.content) {
    if (block.is<ContentBlock::ToolResult>()) {
      has_tool_results = true;
      break;
    }
  }
  if (has_tool_results) {
    // Every other block of such a message is dropped; the error flag is not sent.
    for (const ContentBlock& block : message.content) {
      if (const auto* result = block.get_if<ContentBlock::ToolResult>()) {
        OpenAIMessage m = text_message("tool", result->content);
        m.tool_call_id = result->tool_use_id;
        out.push_back(std::move(m));
      }
    }
    return;
  }
  std::vector<OpenAIContentPart> parts;
  for (const ContentBlock& block : message.content) {
    if (const auto* text = block.get_if<ContentBlock::Text>()) {
      parts.push_back({OpenAITextPart{text->text}});
    } else if (const auto* image = block.get_if<ContentBlock::Image>()) {
      if (options.vision) {
        // Inline images go out as data URLs: media type "image/png" with data "AAA" gives
        // "data:image/png;base64,AAA".
        parts.push_back({OpenAIImagePart{{"data:" + image->media_type + ";base64," + image->data}}});
      }
    } else if (const auto* url = block.get_if<ContentBlock::ImageUrl>()) {
      if (options.vision) parts.push_back({OpenAIImagePart{{url->url}}});
    }
  }
  // A message with nothing left, such as images only with vision off, adds no message at all, so
  // the conversation simply skips it.
  if (parts.empty()) return;
  // A lone text part goes out as a plain string; a lone image keeps the list form.
  if (parts.size() == 1) {
    if (auto* only = std::get_if<OpenAITextPart>(&parts.front().value)) {
      out.push_back(text_message("user", std::move(only->text)));
      return;
    }
  }
  OpenAIMessage m;
  m.role = "user";
  m.content = OpenAIContent(std::in_place_index<1>, std::move(parts));
  out.push_back(std::move(m));
}

// Always pushes one assistant message. Content is left out when the joined text is empty, and
// tool_calls when there are no tool uses, so a message with neither still appears with only its
// role.
void convert_assistant(const Message& message, std::vector<OpenAIMessage>& out) {
  OpenAIMessage m;
  m.role = "assistant";
  std::string text = join_text_parts(message.content);
  if (!text.empty()) m.content = OpenAIContent(std::in_place_index<0>, std::move(text));
  std::vector<OpenAIToolCall> calls;
  for (const ContentBlock::ToolUse* use : collect_tool_uses(message.content)) {
    // Tool inputs are dumped back to JSON text because the dialect carries arguments as a string.
    calls.push_back({use->id, "function", {use->name, json::dump(use->input)}});
  }
  if (!calls.empty()) m.tool_calls = std::move(calls);
  out.push_back(std::move(m));
}

}  // namespace

std::vector<OpenAIMessage> convert_messages(const CompletionRequest& request, MessageOptions options) {
  std::vector<OpenAIMessage> out;
  // One extra slot for the system prompt that may come first.
  out.reserve(request.messages.size() + 1);
  // The system prompt is sent whenever it is set, even when empty, and always before the
  // conversation.
  if (request.system) out.push_back(text_message("system", *request.system));
  for (const Message& message : request.messages) {
    switch (message.role) {
      case Role::System: {
        // Conversation messages with the System role stay in place as system messages; one whose
        // joined text is empty is dropped.
        std::string text = join_text_parts(message.content);
        if (!text.empty()) out.push_back(text_message("system", std::move(text)));
        break;
      }
      case Role::User:
        convert_user(message, options, out);
        break;
      case Role::Assistant:
        convert_assistant(message, out);
        break;
    }
  }
  return out;
}

std::vector<OpenAITool> convert_tools(const std::vector<ToolDefinition>& tools) {
  std::vector<OpenAITool> out;
  out.reserve(tools.size());
  for (const ToolDefinition& tool : tools) {
    // Each definition is wrapped as a "function" tool, with its input schema used as the
    // parameters.
    out.push_back({"function", {tool.name, tool.description, tool.input_schema}});
  }
  return out;
}

std::optional<std::vector<std::string>> dialect_stop(const std::optional<std::vector<std::string>>& stop_sequences) {
  // A missing list and an empty list both give no "stop" field.
  if (!stop_sequences || stop_sequences->empty()) return std::nullopt;
  return stop_sequences;
}

OpenAIResponseFormat convert_response_format(const StructuredOutput& format) {
  switch (format.format_type) {
    case OutputFormatType::Text:
      return {OpenAIFormatText{}};
    case OutputFormatType::JsonObject:
      return {OpenAIFormatJsonObject{}};
    case OutputFormatType::JsonSchema:
      break;
  }
  // Reached only for JsonSchema. Without a schema definition the format falls back to json_object
  // rather than writing an empty schema.
  if (!format.json_schema) return {OpenAIFormatJsonObject{}};
  const JsonSchemaDefinition& def = *format.json_schema;
  return {OpenAIFormatJsonSchema{{def.name, def.description, def.schema, def.strict}}};
}

// ---------------------------------------------------------------------------------------------
// Replies and errors.

StopReason openai_stop_reason(std::optional<std::string_view> finish_reason) {
  // "stop", a missing reason and any unknown value all end as EndTurn.
  if (!finish_reason) return StopReason::EndTurn;
  if (*finish_reason == "length") return StopReason::MaxTokens;
  if (*finish_reason == "tool_calls") return StopReason::ToolUse;
  if (*finish_reason == "content_filter") return StopReason::ContentFilter;
  return StopReason::EndTurn;
}

// Reads only the first choice. With no choices, the content stays empty and the stop reason keeps
// its default.
CompletionResponse convert_response(OpenAIResponse reply, const OpenAIReplyDialect& dialect) {
  CompletionResponse out;
  out.id = std::move(reply.id);
  out.model = std::move(reply.model);
  if (!reply.choices.empty()) {
    OpenAIChoice& choice = reply.choices.front();
    if (choice.message.content) out.content.push_back(ContentBlock::text(std::move(*choice.message.content)));
    if (choice.message.tool_calls) {
      for (OpenAIToolCall& call : *choice.message.tool_calls) {
        auto input = json::parse(call.function.arguments);
        // Unreadable arguments such as "{bad" become an empty object, or null when the dialect
        // asks for it, so one bad call never fails the whole reply.
        if (!input) input = dialect.unreadable_arguments_as_null ? nlohmann::json() : nlohmann::json::object();
        out.content.push_back(
            ContentBlock::tool_use(std::move(call.id), std::move(call.function.name), std::move(*input)));
      }
    }
    // The dialect override applies only when the finish reason is missing and a tool_calls list is
    // present, even an empty one; any finish reason that is given always wins.
    out.stop_reason = !choice.finish_reason && choice.message.tool_calls && dialect.tool_calls_imply_tool_use
                          ? StopReason::ToolUse
                          : openai_stop_reason(choice.finish_reason);
  }
  // Without usage, both token counts keep their defaults.
  if (reply.usage) {
    out.usage.input_tokens = reply.usage->prompt_tokens;
    out.usage.output_tokens = reply.usage->completion_tokens;
  }
  return out;
}

namespace {

// `code` is not part of the error record: services put strings, numbers or null there, and a
// value of another type must not make the whole body unreadable.
struct OpenAIErrorCode {
  std::optional<nlohmann::json> code;
  static constexpr auto json_fields() { return std::tuple{json::field("code", &OpenAIErrorCode::code)}; }
};
struct OpenAIErrorCodeBody {
  std::optional<OpenAIErrorCode> error;
  static constexpr auto json_fields() { return std::tuple{json::field("error", &OpenAIErrorCodeBody::error)}; }
};

// The message is taken by reference and moved only when a key matches, so after a miss it is still
// intact for the code lookup and the status fallback.
std::optional<Error> error_from_table(std::string_view key, std::string& message) {
  if (key == "server_error") return Error::server(500, std::move(message));
  if (key == "invalid_api_key" || key == "authentication_error") return Error::authentication(std::move(message));
  if (key == "model_not_found") return Error::model_not_found(std::move(message));
  if (key == "rate_limit_exceeded") return Error::rate_limited(std::move(message));
  if (key == "invalid_request_error") return Error::invalid_request(std::move(message));
  if (key == "context_length_exceeded") return Error::context_length_exceeded(std::move(message));
  return std::nullopt;
}

}  // namespace

Result<CompletionResponse> read_openai_reply(std::string_view body) {
  auto parsed = json::read<OpenAIResponse>(body);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  // Uses the reference reply dialect (the default OpenAIReplyDialect).
  return convert_response(std::move(*parsed));
}

Error openai_error_from_reply(int status, std::string_view body) {
  // Converted once, so every Server error below carries the same status value.
  const auto http_status = static_cast<std::uint16_t>(status);
  auto reply = json::read<OpenAIErrorResponse>(body);
  // A body that is not the error record gives Server with the reply's status and "Unknown error".
  if (!reply) return Error::server(http_status, "Unknown error");
  std::string message = std::move(reply->error.message);
  // A missing type is looked up as "unknown", which matches no key, so the code lookup runs next.
  if (auto e = error_from_table(reply->error.type.value_or("unknown"), message)) return std::move(*e);
  // Second, looser read: only a string code is looked up. For example,
  // {"error":{"message":"m","code":"invalid_api_key"}} with status 400 gives Authentication "m".
  if (auto codes = json::read<OpenAIErrorCodeBody>(body); codes && codes->error && codes->error->code &&
                                                           codes->error->code->is_string()) {
    if (auto e = error_from_table(codes->error->code->get_ref<const std::string&>(), message)) return std::move(*e);
  }
  // Status decides only when neither type nor code matched a table entry.
  if (status == 401 || status == 403) return Error::authentication(std::move(message));
  if (status == 429) return Error::rate_limited(std::move(message));
  return Error::server(http_status, std::move(message));
}

// ---------------------------------------------------------------------------------------------
// The event stream.

namespace {

// {"error": ...} as sent inside a stream; `choices` tells a chunk that merely mentions an error.
struct StreamErrorPayload {
  std::optional<nlohmann::json> error;
  std::optional<nlohmann::json> choices;
  static constexpr auto json_fields() {
    return std::tuple{json::field("error", &StreamErrorPayload::error),
                      json::field("choices", &StreamErrorPayload::choices)};
  }
};

// A string error is the message itself, and an object gives its string "message"; anything else,
// including a number or an object without a message, gives the fallback, which is the whole
// payload text.
std::string error_message_of(const nlohmann::json& error, std::string_view fallback) {
  if (error.is_string()) return error.get<std::string>();
  if (error.is_object()) {
    auto it = error.find("message");
    if (it != error.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

}  // namespace

std::optional<Error> stream_error_from_event(std::string_view event, std::string_view data) {
  auto payload = json::read<StreamErrorPayload>(data);
  // Only an error that is present and non-null, in a payload without choices, counts here; a chunk
  // with choices is left to error_in_chunk.
  if (payload && payload->error && !payload->error->is_null() && !payload->choices) {
    return Error::stream(error_message_of(*payload->error, data));
  }
  // An event named "error" is an error whatever its data, even data that is not JSON.
  if (event == "error") return Error::stream(std::string(data));
  return std::nullopt;
}

namespace {

// The error of a readable chunk that carries a non-null `error` member beside its choices.
std::optional<Error> error_in_chunk(std::string_view data) {
  // A cheap substring test spares a second parse of the usual chunk, which never mentions "error".
  if (data.find("\"error\"") == std::string_view::npos) return std::nullopt;  // the common case, unparsed
  auto payload = json::read<StreamErrorPayload>(data);
  if (!payload || !payload->error || payload->error->is_null()) return std::nullopt;
  return Error::stream(error_message_of(*payload->error, data));
}

}  // namespace

namespace {

// Strips only spaces and tabs, so "[DONE] " still counts as the end marker.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Passes whole_event true, so the per-line split below can run once for this event.
void OpenAIStreamHooks::on_payload(io::SseEvent& event, StreamOut& out) { on_data(event.event, event.data, true, out); }

void OpenAIStreamHooks::on_data(std::string_view event, std::string_view data, bool whole_event, StreamOut& out) {
  if (out.ended()) return;  // nothing after an error item
  // MessageStop is pushed even when no record came before, so it may arrive without a
  // MessageStart.
  if (trim_blanks(data) == "[DONE]") {
    out.push(StreamChunk::of(StreamEventType::MessageStop));
    return;
  }
  auto record = json::read<OpenAIStreamResponse>(data);
  // With delta_required, a single choice without delta makes the whole record unreadable. It then
  // goes through the error checks and the line split like any unparsable data.
  if (record && dialect_.delta_required) {
    for (const OpenAIStreamChoice& choice : record->choices) {
      if (!choice.delta) {
        record = std::unexpected(Error::json("missing field `delta`"));
        break;
      }
    }
  }
  // A readable record under the event name "error" is not treated as content; it falls through to
  // stream_error_from_event.
  if (record && event != "error") {
    if (auto error = dialect_.error_in_chunk ? error_in_chunk(data) : std::nullopt) {
      out.fail(std::move(*error));
      return;
    }
    on_record(*record, out);
    return;
  }
  // Reached for unreadable data and for "error" events alike.
  if (auto error = stream_error_from_event(event, data)) {
    out.fail(std::move(*error));
    return;
  }
  // Several data lines of one event that are no JSON text together: some services send one
  // payload per line without the blank line between events.
  if (whole_event && data.find('\n') != std::string_view::npos) {
    // at <= size lets the last segment run even when it is empty. For "a\nb", the loop handles "a"
    // (0 to 1), then "b" (2 to 3), then stops at 4. The recursive calls pass false, so a line is
    // never split again.
    std::size_t at = 0;
    while (at <= data.size()) {
      std::size_t end = std::min(data.find('\n', at), data.size());
      on_data(event, data.substr(at, end - at), false, out);
      at = end + 1;
    }
  }
  // Any other unreadable event is skipped.
}

void OpenAIStreamHooks::on_record(OpenAIStreamResponse& record, StreamOut& out) {
  // The first readable record starts the message, even one that has no choices.
  if (!started_) {
    out.push(StreamChunk::of(StreamEventType::MessageStart));
    started_ = true;
  }
  for (OpenAIStreamChoice& choice : record.choices) {
    if (choice.delta) {
      OpenAIStreamDelta& delta = *choice.delta;
      if (delta.content) {
        StreamChunk chunk = StreamChunk::of(StreamEventType::ContentBlockDelta);
        // Text always goes to block 0, so the text of several choices lands in the same block.
        chunk.index = 0;
        chunk.delta = ContentDelta::text(std::move(*delta.content));
        out.push(std::move(chunk));
      }
      if (delta.tool_calls) {
        for (OpenAIStreamToolCall& call : *delta.tool_calls) {
          StreamChunk chunk = StreamChunk::of(StreamEventType::ContentBlockDelta);
          if (dialect_.fixed_tool_index) {
            chunk.index = *dialect_.fixed_tool_index;
          } else {
            // Block 0 is the text; the largest index saturates instead of wrapping onto it.
            std::uint64_t index = call.index.value_or(0);
            // Index 0 and a missing index both map to block 1.
            chunk.index = index == UINT64_MAX ? SIZE_MAX : static_cast<std::size_t>(index) + 1;
          }
          std::optional<std::string> name;
          std::optional<std::string> arguments;
          // A piece without function still gives a tool-use delta, carrying only its id.
          if (call.function) {
            name = std::move(call.function->name);
            arguments = std::move(call.function->arguments);
          }
          chunk.delta = ContentDelta::tool_use(std::move(call.id), std::move(name), std::move(arguments));
          out.push(std::move(chunk));
        }
      }
    }
    // Each choice's finish reason is its own MessageDelta, in choice order.
    if (choice.finish_reason) {
      StreamChunk chunk = StreamChunk::of(StreamEventType::MessageDelta);
      chunk.stop_reason = openai_stop_reason(*choice.finish_reason);
      out.push(std::move(chunk));
    }
  }
  // Usage is pushed after every choice of the record, with the last two Usage fields set to 0.
  if (record.usage) {
    StreamChunk chunk = StreamChunk::of(StreamEventType::MessageDelta);
    chunk.usage = Usage{record.usage->prompt_tokens, record.usage->completion_tokens, 0, 0};
    out.push(std::move(chunk));
  }
}

// The explicit instantiation matches the extern declaration in the header, so the parser shell is
// compiled here only.
template class StreamShell<SseFraming, OpenAIStreamHooks>;

}  // namespace ombrix
