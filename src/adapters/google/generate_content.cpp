/*
 * Maps between the common request and reply types and the generateContent wire records.
 * convert_generate_content first collects every tool call's id and name across all messages, then
 * turns each message's blocks into parts. Blocks the body cannot carry are dropped, and so are
 * messages left without parts. Whole replies (read_gemini_reply) and streamed elements
 * (GeminiStreamHooks) share stop_of, gemini_stop_reason, usage_of and is_thought, so both read
 * finish reasons, thinking and usage the same way. error_of serves both the error bodies of failed
 * replies and errors embedded in stream elements. The hooks keep state across elements: whether
 * MessageStart was sent, and the next block index for function calls.
 */
#include "adapters/google/generate_content.hpp"

#include <array>
#include <map>
#include <utility>

#include "util/uuid.hpp"

namespace ombrix {
namespace {

GeminiPart text_part(std::string text) {
  GeminiPart part;
  part.text = std::move(text);
  return part;
}

// The part a block becomes; none for blocks the body cannot carry.
std::optional<GeminiPart> part_of(const ContentBlock& block, const std::map<std::string, std::string>& call_names) {
  GeminiPart part;
  // Text returns at once; the other kinds fill part and fall through to the final return.
  if (auto* b = block.get_if<ContentBlock::Text>()) return text_part(b->text);
  if (auto* b = block.get_if<ContentBlock::Image>()) {
    part.inline_data = GeminiBlob{b->media_type, b->data};
  } else if (auto* b = block.get_if<ContentBlock::ImageUrl>()) {
    // The media type is left empty for an image given by URL.
    part.file_data = GeminiFileData{std::nullopt, b->url};
  } else if (auto* b = block.get_if<ContentBlock::ToolUse>()) {
    part.function_call = GeminiFunctionCall{b->name, b->input};
  } else if (auto* b = block.get_if<ContentBlock::ToolResult>()) {
    auto call = call_names.find(b->tool_use_id);
    std::string name = call == call_names.end() ? b->tool_use_id : call->second;
    // The result is wrapped as an object, for example {"is_error": false, "result": <content>}.
    nlohmann::json response = nlohmann::json::object();
    response["is_error"] = b->is_error;
    response["result"] = b->content;
    part.function_response = GeminiFunctionResponse{std::move(name), std::move(response)};
  } else {
    // Any block that is not text, image, image URL, tool use or tool result yields no part.
    return std::nullopt;
  }
  return part;
}

// The service matches a function response to its call by name, so a result goes back under the
// name of the call it answers.
std::map<std::string, std::string> tool_call_names(const std::vector<Message>& messages) {
  std::map<std::string, std::string> names;
  for (const Message& message : messages)
    for (const ContentBlock::ToolUse* call : message.tool_uses()) names.emplace(call->id, call->name);
  return names;
}

GeminiGenerationConfig generation_config(const CompletionRequest& request) {
  GeminiGenerationConfig config;
  config.temperature = request.temperature;
  config.top_p = request.top_p;
  config.max_output_tokens = request.max_tokens;
  config.stop_sequences = request.stop_sequences;
  // Without a format, or with Text, no MIME type is sent. Any other format asks for JSON, but a
  // schema is attached only for JsonSchema with a schema present.
  if (const auto& format = request.response_format; format && format->format_type != OutputFormatType::Text) {
    config.response_mime_type = "application/json";
    if (format->format_type == OutputFormatType::JsonSchema && format->json_schema)
      config.response_schema = format->json_schema->schema;
  }
  return config;
}

std::optional<GeminiTool> tool_of(const std::optional<std::vector<ToolDefinition>>& tools) {
  // No tools means no "tools" member, while an empty list still sends one tool with no
  // declarations.
  if (!tools) return std::nullopt;
  GeminiTool tool;
  // All definitions go into a single tool as its function declarations.
  for (const ToolDefinition& t : *tools) tool.function_declarations.push_back({t.name, t.description, t.input_schema});
  return tool;
}

// Exact, case-sensitive names; a reason not listed here, such as "STOP", maps to EndTurn in
// gemini_stop_reason.
constexpr std::array<std::pair<std::string_view, StopReason>, 7> kStopReasons{{
    {"MAX_TOKENS", StopReason::MaxTokens},
    {"SAFETY", StopReason::ContentFilter},
    {"RECITATION", StopReason::ContentFilter},
    {"BLOCKLIST", StopReason::ContentFilter},
    {"PROHIBITED_CONTENT", StopReason::ContentFilter},
    {"SPII", StopReason::ContentFilter},
    {"IMAGE_SAFETY", StopReason::ContentFilter},
}};

// The stop reason of a reply or element that ends the answer: from the first candidate's finish
// reason, or ContentFilter when the prompt was blocked and no candidate came.
std::optional<StopReason> stop_of(const GeminiResponse& reply) {
  // Only the first candidate counts. A candidate without a finish reason gives none, even when
  // prompt feedback reports a block, as happens in mid-stream elements.
  if (reply.candidates && !reply.candidates->empty()) {
    const auto& reason = reply.candidates->front().finish_reason;
    if (reason) return gemini_stop_reason(*reason);
    return std::nullopt;
  }
  // Reached only when candidates are absent or empty.
  if (reply.prompt_feedback && reply.prompt_feedback->block_reason) return StopReason::ContentFilter;
  return std::nullopt;
}

Usage usage_of(const GeminiUsageMetadata& usage) {
  Usage out;
  out.input_tokens = usage.prompt_token_count;
  out.output_tokens = usage.candidates_token_count;
  return out;
}

bool is_thought(const GeminiPart& part) { return part.thought.value_or(false); }

// Declared here so that gemini_error and the stream hooks, defined above its body, can call it.
Error error_of(int status, GeminiError error, const GeminiService& service);

}  // namespace

GeminiRequest convert_generate_content(const CompletionRequest& request) {
  GeminiRequest wire;
  // Built over all messages before converting any, so a result finds its call's name wherever that
  // call sits.
  const auto call_names = tool_call_names(request.messages);
  for (const Message& message : request.messages) {
    GeminiContent content;
    // Only Assistant becomes "model"; every other role is sent as "user".
    content.role = message.role == Role::Assistant ? "model" : "user";
    for (const ContentBlock& block : message.content)
      if (auto part = part_of(block, call_names)) content.parts.push_back(std::move(*part));
    // A message whose blocks were all dropped is left out, so contents can be shorter than
    // messages.
    if (!content.parts.empty()) wire.contents.push_back(std::move(content));
  }
  // Always set, even with every member empty; add_thinking_budget relies on this.
  wire.generation_config = generation_config(request);
  if (request.system) wire.system_instruction = GeminiContent{std::nullopt, {text_part(*request.system)}};
  if (auto tool = tool_of(request.tools)) wire.tools = std::vector<GeminiTool>{std::move(*tool)};
  return wire;
}

void add_thinking_budget(GeminiRequest& wire, const CompletionRequest& request) {
  if (!request.thinking || request.thinking->thinking_type != ThinkingType::Enabled) return;
  const auto& budget = request.thinking->budget_tokens;
  // The value() call needs convert_generate_content to have run first, or std::bad_optional_access
  // is thrown. A budget of 1024 sends 1024, and no budget sends -1.
  wire.generation_config.value().thinking_config = GeminiThinkingConfig{budget ? std::int64_t{*budget} : -1};
}

StopReason gemini_stop_reason(std::string_view finish_reason) {
  for (const auto& [name, reason] : kStopReasons)
    if (name == finish_reason) return reason;
  return StopReason::EndTurn;
}

Result<CompletionResponse> read_gemini_reply(std::string_view body, const GeminiService& service) {
  auto reply = json::read<GeminiResponse>(body);
  if (!reply) return std::unexpected(std::move(reply).error());
  // A body such as "{}" fails here, while prompt feedback alone is accepted as a blocked prompt.
  if (!reply->candidates && !reply->prompt_feedback) return std::unexpected(Error::json("missing field `candidates`"));
  CompletionResponse out;
  // A fresh id each time; the model reported is the service's name, not the requested model.
  out.id = io::uuid_v4();
  out.model = std::string(service.model);
  out.stop_reason = stop_of(*reply).value_or(StopReason::EndTurn);
  if (reply->candidates && !reply->candidates->empty() && reply->candidates->front().content) {
    // Only the first candidate's parts are read. Thinking text keeps its signature, and parts with
    // neither text nor a call are skipped.
    for (GeminiPart& part : reply->candidates->front().content->parts) {
      if (part.text && is_thought(part)) {
        out.content.push_back(ContentBlock::thinking(std::move(*part.text), std::move(part.thought_signature)));
      } else if (part.text) {
        out.content.push_back(ContentBlock::text(std::move(*part.text)));
      } else if (part.function_call) {
        nlohmann::json& args = part.function_call->args;
        out.content.push_back(ContentBlock::tool_use(io::uuid_v4(), std::move(part.function_call->name),
                                                     args.is_null() ? nlohmann::json::object() : std::move(args)));
      }
    }
  }
  if (reply->usage_metadata) out.usage = usage_of(*reply->usage_metadata);
  return out;
}

Error gemini_error(int status, std::string_view body, const GeminiService& service) {
  auto reply = json::read<GeminiErrorResponse>(body);
  // An undecodable error body still yields a server error carrying the HTTP status.
  if (!reply) return Error::server(static_cast<std::uint16_t>(status), "Unknown error");
  return error_of(status, std::move(reply->error), service);
}

namespace {

// Chosen by the body's own code, not by the HTTP status.
Error error_of(int status, GeminiError error, const GeminiService& service) {
  std::string message = std::move(error.message);
  // The switch is on the body's code, while a default case reports the HTTP status. For example, a
  // 400 whose message contains "not found" becomes model_not_found.
  switch (error.code) {
    case 400:
      if (message.find("not found") != std::string::npos) return Error::model_not_found(std::move(message));
      return Error::invalid_request(std::move(message));
    case 401:
    case 403:
      return Error::authentication(std::move(message) + std::string(service.auth_advice));
    case 429:
      return Error::rate_limited(std::move(message));
    default:
      return Error::server(static_cast<std::uint16_t>(status), std::move(message));
  }
}

}  // namespace

void GeminiStreamHooks::on_payload(JsonArrayItem& item, StreamOut& out) {
  // The end of the array closes the stream with MessageStop.
  if (item.end) return out.push(StreamChunk::of(StreamEventType::MessageStop));
  auto element = json::read<GeminiResponse>(item.element);
  if (!element) return;  // an element of an unknown shape is skipped
  if (element->error) {
    const std::uint16_t code = element->error->code;
    // In a stream the element's own code stands in for the HTTP status, and the stream fails with
    // that error.
    return out.fail(error_of(code, std::move(*element->error), *service_));
  }
  on_element(std::move(*element), out);
}

void GeminiStreamHooks::on_element(GeminiResponse element, StreamOut& out) {
  // MessageStart goes out once, before the first element's chunks.
  if (!started_) {
    started_ = true;
    out.push(StreamChunk::of(StreamEventType::MessageStart));
  }
  auto chunk = [](StreamEventType type, std::size_t index, ContentDelta delta) {
    StreamChunk c = StreamChunk::of(type);
    c.index = index;
    c.delta = std::move(delta);
    return c;
  };
  // Unlike the whole-reply path, every candidate of an element is read.
  for (GeminiCandidate& candidate : element.candidates.value_or(std::vector<GeminiCandidate>{})) {
    auto parts = candidate.content ? std::move(candidate.content->parts) : std::vector<GeminiPart>{};
    for (GeminiPart& part : parts) {
      if (part.text) {
        // Text and thinking deltas alike go to block 0.
        out.push(chunk(StreamEventType::ContentBlockDelta, 0,
                       is_thought(part) ? ContentDelta::thinking(std::move(*part.text))
                                        : ContentDelta::text(std::move(*part.text))));
      } else if (part.function_call) {
        // Each call opens its own block, receives its arguments as one JSON delta, and is closed
        // at once; two calls in one stream take blocks 1 and 2.
        const std::size_t index = next_block_++;
        nlohmann::json& args = part.function_call->args;
        out.push(chunk(StreamEventType::ContentBlockStart, index,
                       ContentDelta::tool_use(io::uuid_v4(), std::move(part.function_call->name), std::nullopt)));
        out.push(chunk(StreamEventType::ContentBlockDelta, index,
                       ContentDelta::tool_use(std::nullopt, std::nullopt,
                                              args.is_null() ? std::string("{}") : args.dump())));
        StreamChunk stop = StreamChunk::of(StreamEventType::ContentBlockStop);
        stop.index = index;
        out.push(std::move(stop));
      }
    }
    if (candidate.finish_reason) {
      StreamChunk delta = StreamChunk::of(StreamEventType::MessageDelta);
      delta.stop_reason = gemini_stop_reason(*candidate.finish_reason);
      out.push(std::move(delta));
    }
  }
  // A blocked prompt with no candidates still ends with ContentFilter.
  if ((!element.candidates || element.candidates->empty()) && stop_of(element)) {
    StreamChunk delta = StreamChunk::of(StreamEventType::MessageDelta);
    delta.stop_reason = stop_of(element);
    out.push(std::move(delta));
  }
  // Each element that carries usage sends its own MessageDelta, so a stream can report usage more
  // than once.
  if (element.usage_metadata) {
    StreamChunk delta = StreamChunk::of(StreamEventType::MessageDelta);
    delta.usage = usage_of(*element.usage_metadata);
    out.push(std::move(delta));
  }
}

}  // namespace ombrix
