/*
 * Adapts completion requests to AI21's chat-completion wire records and maps replies, error bodies
 * and streamed events back into ombrix types. complete and complete_stream refuse any call without
 * an API key. They then pass the converted request, with kReplies for error mapping and reply
 * reading, to the kit's complete_json or stream_json. Streamed lines go to AI21StreamEvents, whose
 * started flag makes MessageStart come out only once per parser. The request URL is fixed when the
 * provider is constructed.
 */
#include "adapters/ai21/ai21.hpp"

#include <limits>
#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "io/settings.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://api.ai21.com";
constexpr std::string_view kPath = "/studio/v1/chat/completions";

// AI21 reports no cache counters, so both are 0.
Usage usage_of(const OpenAIUsage& usage) { return Usage{usage.prompt_tokens, usage.completion_tokens, 0, 0}; }

// A piece's block index: its `index` + 1 (text keeps 0), at most the largest index.
std::size_t tool_index(std::optional<std::uint64_t> index) {
  // A piece without an index gets block 1, the same block as index 0.
  if (!index) return 1;
  // Saturates instead of wrapping: index 2 gives block 3, but the largest value stays the largest
  // instead of becoming 0, which would collide with the text block.
  if (*index >= std::numeric_limits<std::size_t>::max()) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(*index) + 1;
}

void convert_message(const Message& message, std::vector<AI21Message>& out) {
  // All text parts are joined first; each role below decides whether that text is used.
  std::string text = join_text_parts(message.content);
  switch (message.role) {
    case Role::System:
      // A system message with no text produces nothing.
      if (!text.empty()) out.push_back({"system", std::move(text), {}, {}});
      return;
    case Role::User: {
      bool results = false;
      for (const ContentBlock& block : message.content) {
        if (const auto* result = block.get_if<ContentBlock::ToolResult>()) {
          // Each tool result becomes its own "tool" message, carrying the tool use id as
          // tool_call_id; a message with any result drops its text.
          out.push_back({"tool", result->content, {}, result->tool_use_id});
          results = true;
        }
      }
      if (!results && !text.empty()) out.push_back({"user", std::move(text), {}, {}});
      return;
    }
    case Role::Assistant: {
      // An assistant message is always emitted, even with empty text and no tool calls; tool_calls
      // stays unset unless there is at least one use.
      AI21Message m{"assistant", std::move(text), {}, {}};
      for (const ContentBlock::ToolUse* use : collect_tool_uses(message.content)) {
        if (!m.tool_calls) m.tool_calls.emplace();
        // The tool input object is sent as a JSON string in the arguments field.
        m.tool_calls->push_back({use->id, "function", {use->name, json::dump(use->input)}});
      }
      out.push_back(std::move(m));
      return;
    }
  }
}

}  // namespace

CompletionResponse convert_ai21_response(OpenAIResponse reply) {
  CompletionResponse out;
  out.id = std::move(reply.id);
  out.model = std::move(reply.model);
  if (reply.usage) out.usage = usage_of(*reply.usage);
  // With no choices the response keeps only id, model and usage, with no content and the default
  // stop reason.
  if (reply.choices.empty()) return out;
  OpenAIChoice& choice = reply.choices.front();
  if (choice.message.content && !choice.message.content->empty()) {
    out.content.push_back(ContentBlock::text(std::move(*choice.message.content)));
  }
  if (choice.message.tool_calls) {
    for (OpenAIToolCall& call : *choice.message.tool_calls) {
      // Arguments that do not parse as JSON become an empty object instead of failing the whole
      // reply.
      auto input = json::parse(call.function.arguments);
      out.content.push_back(ContentBlock::tool_use(std::move(call.id), std::move(call.function.name),
                                                   input ? std::move(*input) : nlohmann::json::object()));
    }
  }
  out.stop_reason = openai_stop_reason(choice.finish_reason);
  return out;
}

Error ai21_error_from_reply(int status, std::string_view body) {
  auto reply = json::read<AI21ErrorResponse>(body);
  // An unreadable body gives Server whatever the status: a 401 without a readable detail yields
  // Server(401, "Unknown error"), not Authentication.
  if (!reply) return Error::server(static_cast<std::uint16_t>(status), "Unknown error");
  switch (status) {
    case 400:
      return Error::invalid_request(std::move(reply->detail));
    case 401:
      return Error::authentication(std::move(reply->detail));
    case 404:
      return Error::model_not_found(std::move(reply->detail));
    case 429:
      return Error::rate_limited(std::move(reply->detail));
    default:
      return Error::server(static_cast<std::uint16_t>(status), std::move(reply->detail));
  }
}

void AI21StreamEvents::on_event(OpenAIStreamResponse& event, StreamOut& out) {
  // All choices are checked before anything is pushed, so an unreadable event neither produces
  // partial output nor triggers MessageStart.
  for (const OpenAIStreamChoice& choice : event.choices) {
    if (!choice.delta) return;  // the service always sends a delta: such an event is no event of it
  }
  // An event with no choices still counts as readable and triggers MessageStart.
  if (!started) {
    out.push(StreamChunk::of(StreamEventType::MessageStart));
    started = true;
  }
  for (OpenAIStreamChoice& choice : event.choices) {
    OpenAIStreamDelta& delta = *choice.delta;
    // Text always goes to block 0, even when it is an empty string.
    if (delta.content) out.push(StreamChunk::text_delta(std::move(*delta.content), 0));
    if (delta.tool_calls) {
      for (OpenAIStreamToolCall& call : *delta.tool_calls) {
        std::optional<std::string> name, arguments;
        // The comma joins two assignments under the one check; without a function part, name and
        // arguments stay empty.
        if (call.function) name = std::move(call.function->name), arguments = std::move(call.function->arguments);
        // Pieces are passed on as they arrive, id, name and argument fragments unmerged.
        out.push({StreamEventType::ContentBlockDelta, tool_index(call.index),
                  ContentDelta::tool_use(std::move(call.id), std::move(name), std::move(arguments)), {}, {}});
      }
    }
    // The same table as whole replies: a content-filter end is not a normal end.
    if (choice.finish_reason) {
      out.push({StreamEventType::MessageDelta, {}, {}, openai_stop_reason(*choice.finish_reason), {}});
    }
  }
  // Usage follows all choices as a separate MessageDelta with no stop reason.
  if (event.usage) out.push({StreamEventType::MessageDelta, {}, {}, {}, usage_of(*event.usage)});
}

Result<std::shared_ptr<AI21Provider>> AI21Provider::create(ProviderConfig config) {
  // The settings' custom headers are not sent.
  auto client = make_bearer_json_client(config, CustomHeaders::Ignored);
  if (!client) return std::unexpected(client.error());
  // The constructor is private, so make_shared cannot reach it and the object is created with new.
  return std::shared_ptr<AI21Provider>(new AI21Provider(std::move(config), std::move(*client)));
}

Result<std::shared_ptr<AI21Provider>> AI21Provider::from_env() { return create(ProviderConfig::from_env("AI21_API_KEY")); }

AI21Provider::AI21Provider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      api_url_(config_.base_url ? *config_.base_url : io::service_base_url("ai21", kPublicHost) + std::string(kPath)),
      client_(std::move(client)) {}

std::optional<std::vector<std::string>> AI21Provider::supported_models() const {
  // A fixed list; no request is made to find the models.
  return std::vector<std::string>{"jamba-1.5-large", "jamba-1.5-mini"};
}

AI21Request AI21Provider::convert_request(const CompletionRequest& request) {
  AI21Request wire;
  wire.model = request.model;
  // One extra slot for the system prompt; tool results can still add more messages than this.
  wire.messages.reserve(request.messages.size() + 1);
  // The system prompt comes first even when it is empty.
  if (request.system) wire.messages.push_back({"system", *request.system, {}, {}});
  for (const Message& message : request.messages) convert_message(message, wire.messages);
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stop = request.stop_sequences;
  if (request.tools) wire.tools = convert_tools(*request.tools);
  if (request.response_format) wire.response_format = convert_response_format(*request.response_format);
  return wire;
}

namespace {

constexpr ReplyRules kReplies{.error_of = ai21_error_from_reply,
                              .read_reply = read_reply_as<OpenAIResponse, convert_ai21_response>};

}  // namespace

asio::awaitable<Result<CompletionResponse>> AI21Provider::complete(CompletionRequest request) {
  // Without a key the call fails before the request is converted or anything is sent.
  if (!config_.api_key) co_return std::unexpected(key_required());
  co_return co_await complete_json({client_, api_url_, kReplies}, convert_request(request));
}

asio::awaitable<Result<StreamPtr>> AI21Provider::complete_stream(CompletionRequest request) {
  if (!config_.api_key) co_return std::unexpected(key_required());
  // Each stream gets a fresh parser, so started begins false.
  co_return co_await stream_json({client_, api_url_, kReplies}, convert_request(request), AI21StreamParser());
}

}  // namespace ombrix
