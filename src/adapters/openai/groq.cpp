/*
 * Turns core completion requests into chat-completions wire records and sends them to one URL
 * through the shared JSON call helpers. convert_request builds the message list in order: an
 * optional system message, then, for each core message, either its tool results as separate "tool"
 * messages or one flattened message with joined text and tool calls. The URL is fixed once at
 * construction. Whole and streamed calls both use it and share kReplies for error mapping and
 * reply reading.
 */
#include "adapters/openai/groq.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "io/http.hpp"
#include "io/settings.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://api.groq.com";
constexpr std::string_view kChatPath = "/openai/v1/chat/completions";

// Puts the text into the string alternative (index 0) of OpenAIContent and leaves the other
// message fields at their defaults.
GroqMessage plain_message(std::string role, std::string text) {
  GroqMessage m;
  m.role = std::move(role);
  m.content = OpenAIContent(std::in_place_index<0>, std::move(text));
  return m;
}

// Each tool result its own "tool" message, in order; none when the message holds no result.
bool append_tool_results(const Message& message, std::vector<GroqMessage>& out) {
  bool any = false;
  for (const ContentBlock& block : message.content) {
    if (const auto* result = block.get_if<ContentBlock::ToolResult>()) {
      GroqMessage m = plain_message("tool", result->content);
      // The result's tool_use_id is copied as tool_call_id, pairing this message with the tool
      // call it answers.
      m.tool_call_id = result->tool_use_id;
      out.push_back(std::move(m));
      any = true;
    }
  }
  // When this returns true the caller skips convert_message, so the message's text and tool-use
  // blocks are not sent.
  return any;
}

// One wire message, sent even when it ends up with neither content nor tool calls.
GroqMessage convert_message(const Message& message) {
  GroqMessage m;
  m.role = std::string(role_name(message.role));
  std::string text;
  bool first = true;
  for (const ContentBlock& block : message.content) {
    if (const auto* part = block.get_if<ContentBlock::Text>()) {
      // A newline goes only between neighbouring texts, e.g. "a","b" gives "a\nb"; non-text blocks
      // in between add nothing.
      if (!first) text += '\n';
      text += part->text;
      first = false;
    }
  }
  // Empty joined text leaves content unset, so a message with only tool calls goes out without
  // content.
  if (!text.empty()) m.content = OpenAIContent(std::in_place_index<0>, std::move(text));
  std::vector<GroqToolCall> calls;
  for (const ContentBlock::ToolUse* use : collect_tool_uses(message.content)) {
    // Arguments are the tool input serialized back to a JSON string, as the dialect expects.
    calls.push_back({use->id, "function", {use->name, json::dump(use->input)}});
  }
  if (!calls.empty()) m.tool_calls = std::move(calls);
  return m;
}

constexpr OpenAIReplyDialect kReplyDialect{.unreadable_arguments_as_null = true, .tool_calls_imply_tool_use = true};

Result<CompletionResponse> read_groq_reply(std::string_view body) {
  auto reply = json::read<GroqResponse>(body);
  // A body that does not parse as GroqResponse returns the reader's error unchanged.
  if (!reply) return std::unexpected(std::move(reply).error());
  return convert_response(std::move(*reply), kReplyDialect);
}

}  // namespace

Error groq_error_from_reply(int status, std::string_view body) {
  // The status is cast to 16 bits and the body is kept byte for byte as the error message.
  return Error::server(static_cast<std::uint16_t>(status), std::string(body));
}

namespace {

constexpr ReplyRules kReplies{.error_of = groq_error_from_reply, .read_reply = read_groq_reply};

}  // namespace

Result<std::shared_ptr<GroqProvider>> GroqProvider::create(ProviderConfig config) {
  auto client = make_bearer_json_client(config);
  if (!client) return std::unexpected(client.error());
  // The constructor is private, so the pointer is built from new rather than make_shared.
  return std::shared_ptr<GroqProvider>(new GroqProvider(std::move(config), std::move(*client)));
}

GroqProvider::GroqProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      client_(std::move(client)),
      api_url_(config_.base_url ? *config_.base_url
                                : io::service_base_url("groq", kPublicHost) + std::string(kChatPath)) {}

GroqRequest GroqProvider::convert_request(const CompletionRequest& request) {
  GroqRequest wire;
  wire.model = request.model;
  // The extra slot is for the system message; a message holding several tool results can still
  // grow the vector past this.
  wire.messages.reserve(request.messages.size() + 1);
  if (request.system) wire.messages.push_back(plain_message("system", *request.system));
  for (const Message& message : request.messages) {
    if (!append_tool_results(message, wire.messages)) wire.messages.push_back(convert_message(message));
  }
  if (request.tools) {
    wire.tools = convert_tools(*request.tools);
    wire.tool_choice = "auto";
  }
  copy_sampling_fields(request, wire);
  return wire;
}

asio::awaitable<Result<CompletionResponse>> GroqProvider::complete(CompletionRequest request) {
  // The request is converted afresh on each call; the provider keeps no per-call state.
  co_return co_await complete_json({client_, api_url_, kReplies}, convert_request(request));
}

asio::awaitable<Result<StreamPtr>> GroqProvider::complete_stream(CompletionRequest request) {
  co_return co_await stream_json({client_, api_url_, kReplies}, convert_request(request),
                                 OpenAIStreamParser(kGroqStreamDialect));
}

}  // namespace ombrix
