/*
 * Translates between the library's request and response types and a chat-completions wire format,
 * and sends them. convert_request builds the wire request: the system prompt first, each tool
 * result as its own "tool" message, and other messages flattened by convert_message.
 * convert_mistral_response reads the first choice back as thinking, text and tool-use blocks.
 * MistralStreamEvents turns each streamed event into chunks, remembering across events whether
 * MessageStart went out. The provider fixes its URL once in the constructor and sends through
 * complete_json or stream_json with kReplies.
 */
#include "adapters/mistral/mistral.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "io/settings.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kGlobalHost = "https://api.mistral.ai";
constexpr std::string_view kEuHost = "https://api.eu.mistral.ai";
constexpr std::string_view kPath = "/v1/chat/completions";

// Text blocks are joined with newlines ("A", "B" give "A\nB"); each ToolUse becomes a function
// call whose input is dumped to a JSON string; other block kinds are dropped.
MistralMessage convert_message(const Message& message) {
  MistralMessage out;
  out.role = role_name(message.role);
  std::string text;
  bool first = true;
  for (const ContentBlock& block : message.content) {
    if (const auto* part = block.get_if<ContentBlock::Text>()) {
      // first flips on the first Text block even when it is empty, so that block still gets no
      // newline before it.
      if (!first) text += '\n';
      text += part->text;
      first = false;
    } else if (const auto* use = block.get_if<ContentBlock::ToolUse>()) {
      // tool_calls stays unset unless a ToolUse block appears.
      if (!out.tool_calls) out.tool_calls.emplace();
      out.tool_calls->push_back({use->id, "function", {use->name, json::dump(use->input)}});
    }
  }
  // The service refuses a system or user message without content; an assistant one may lack it.
  if (!text.empty() || message.role != Role::Assistant) out.content = std::move(text);
  return out;
}

// The thinking chunks' text parts joined.
std::string thinking_text(MistralThinkingChunk& chunk) {
  std::string text;
  for (MistralThinkingPart& part : chunk.thinking) {
    // Non-text parts are skipped, and the texts join with no separator.
    if (auto* t = std::get_if<MistralTextChunk>(&part.value)) text += t->text;
  }
  return text;
}

// Thinking first, then the text: a string content is the text as it is, a list gives its text
// chunks joined (no text when it has none).
struct ReadContent {
  std::vector<std::string> thinking;
  std::optional<std::string> text;
};

ReadContent read_content(MistralContent& content) {
  ReadContent out;
  if (auto* text = std::get_if<std::string>(&content)) {
    out.text = std::move(*text);
    return out;
  }
  // Reached only when the content is not a string, so std::get<1> is the chunk list.
  for (MistralContentChunk& chunk : std::get<1>(content)) {
    if (auto* text = std::get_if<MistralTextChunk>(&chunk.value)) {
      // value_or("") starts the text at the first text chunk, so a list without one leaves text
      // unset and no Text block is made.
      out.text = out.text.value_or("") + text->text;
    } else if (auto* thinking = std::get_if<MistralThinkingChunk>(&chunk.value)) {
      // Each thinking chunk stays its own entry, and so becomes its own Thinking block.
      out.thinking.push_back(thinking_text(*thinking));
    }
  }
  return out;
}

// Cache token counts are set to 0.
Usage usage_of(const OpenAIUsage& usage) { return Usage{usage.prompt_tokens, usage.completion_tokens, 0, 0}; }

}  // namespace

StopReason mistral_stop_reason(std::string_view finish_reason) {
  if (finish_reason == "length") return StopReason::MaxTokens;
  if (finish_reason == "tool_calls") return StopReason::ToolUse;
  // "stop", empty and unknown reasons all end as EndTurn.
  return StopReason::EndTurn;
}

CompletionResponse convert_mistral_response(MistralResponse reply) {
  CompletionResponse out;
  // id, model and usage are kept even when the reply has no choice; only the first choice is read.
  out.id = std::move(reply.id);
  out.model = std::move(reply.model);
  if (reply.usage) out.usage = usage_of(*reply.usage);
  if (reply.choices.empty()) return out;
  MistralChoice& choice = reply.choices.front();
  MistralResponseMessage& message = choice.message;
  if (message.content) {
    ReadContent content = read_content(*message.content);
    for (std::string& thinking : content.thinking) out.content.push_back(ContentBlock::thinking(std::move(thinking)));
    if (content.text) out.content.push_back(ContentBlock::text(std::move(*content.text)));
  }
  if (message.tool_calls) {
    for (MistralToolCall& call : *message.tool_calls) {
      // Arguments that do not parse give a null input instead of failing the response: "{\"a\":1}"
      // becomes an object, "oops" becomes null.
      auto input = json::parse(call.function.arguments);
      out.content.push_back(ContentBlock::tool_use(std::move(call.id), std::move(call.function.name),
                                                   input ? std::move(*input) : nlohmann::json()));
    }
  }
  // A finish reason wins; without one, tool calls alone give ToolUse, and otherwise the default
  // stays.
  if (choice.finish_reason) {
    out.stop_reason = mistral_stop_reason(*choice.finish_reason);
  } else if (message.tool_calls) {
    out.stop_reason = StopReason::ToolUse;
  }
  return out;
}

Error mistral_error_from_reply(int status, std::string_view body) {
  // Every refused status, 401 and 429 included, becomes Server with the raw body; no status table
  // is used.
  return Error::server(static_cast<std::uint16_t>(status), std::string(body));
}

void MistralStreamEvents::on_event(MistralStreamEvent& event, StreamOut& out) {
  // started persists across the events of one stream, so MessageStart comes once, before the first
  // event's items, even if that event has no choices.
  if (!started) {
    out.push(StreamChunk::of(StreamEventType::MessageStart));
    started = true;
  }
  for (MistralStreamChoice& choice : event.choices) {
    if (choice.delta) {
      MistralStreamDelta& delta = *choice.delta;
      if (delta.content) {
        ReadContent content = read_content(*delta.content);
        for (std::string& thinking : content.thinking) {
          // Thinking and text deltas both use index 0, and tool-call deltas use index 1.
          out.push({StreamEventType::ContentBlockDelta, 0, ContentDelta::thinking(std::move(thinking)), {}, {}});
        }
        if (content.text) out.push(StreamChunk::text_delta(std::move(*content.text), 0));
      }
      if (delta.tool_calls) {
        for (MistralStreamToolCall& call : *delta.tool_calls) {
          std::optional<std::string> name, arguments;
          // A tool call without a function part sends its id with no name and no arguments.
          if (call.function) name = std::move(call.function->name), arguments = std::move(call.function->arguments);
          out.push({StreamEventType::ContentBlockDelta, 1,
                    ContentDelta::tool_use(std::move(call.id), std::move(name), std::move(arguments)), {}, {}});
        }
      }
    }
    if (choice.finish_reason) {
      out.push({StreamEventType::MessageDelta, {}, {}, mistral_stop_reason(*choice.finish_reason), {}});
    }
  }
  // Usage goes out as its own MessageDelta after all choices, apart from any stop reason.
  if (event.usage) out.push({StreamEventType::MessageDelta, {}, {}, {}, usage_of(*event.usage)});
}

Result<std::shared_ptr<MistralProvider>> MistralProvider::with_config(MistralConfig config) {
  // Custom headers from the settings are installed on this client; a build failure is returned as
  // it came.
  auto client = make_bearer_json_client(config.config, CustomHeaders::Installed);
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<MistralProvider>(new MistralProvider(std::move(config), std::move(*client)));
}

Result<std::shared_ptr<MistralProvider>> MistralProvider::from_env() {
  // The key comes from MISTRAL_API_KEY; every other MistralConfig field keeps its default.
  return with_config({ProviderConfig::from_env("MISTRAL_API_KEY")});
}

MistralProvider::MistralProvider(MistralConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)), client_(std::move(client)) {
  if (config_.config.base_url) {
    // A base URL is used whole, with no path appended, so it must already name the chat endpoint;
    // use_eu_endpoint is then ignored.
    api_url_ = *config_.config.base_url;
  } else if (config_.use_eu_endpoint) {
    // Each host is passed to io::service_base_url with its setting name, and kPath is appended in
    // both cases.
    api_url_ = io::service_base_url("mistral_eu", kEuHost) + std::string(kPath);
  } else {
    api_url_ = io::service_base_url("mistral", kGlobalHost) + std::string(kPath);
  }
}

std::optional<std::vector<std::string>> MistralProvider::supported_models() const {
  return std::vector<std::string>{"mistral-large-3",     "ministral-3",         "mistral-large-latest",
                                  "mistral-large-2411",  "pixtral-large-2411",  "pixtral-12b-2409",
                                  "mistral-small-latest", "mistral-small-2409", "codestral-latest",
                                  "codestral-2405",      "ministral-8b-latest", "ministral-3b-latest",
                                  "open-mistral-7b",     "open-mixtral-8x7b",   "open-mixtral-8x22b"};
}

MistralRequest MistralProvider::convert_request(const CompletionRequest& request) {
  MistralRequest wire;
  wire.model = request.model;
  // One extra slot is reserved for the system message; tool results can still grow the vector past
  // it.
  wire.messages.reserve(request.messages.size() + 1);
  if (request.system) wire.messages.push_back({"system", *request.system, {}, {}});
  for (const Message& message : request.messages) {
    // A message holding any ToolResult is sent only as its tool messages; its text and tool-use
    // blocks are dropped.
    bool results = false;
    for (const ContentBlock& block : message.content) {
      if (const auto* result = block.get_if<ContentBlock::ToolResult>()) {
        // One "tool" message per result, in order: the service pairs each with its call.
        wire.messages.push_back({"tool", result->content, {}, result->tool_use_id});
        results = true;
      }
    }
    // Example: a user message of two ToolResults gives two "tool" messages, while a message of
    // Text blocks gives one converted message.
    if (!results) wire.messages.push_back(convert_message(message));
  }
  if (request.tools) {
    wire.tools = convert_tools(*request.tools);
    // tool_choice is set only when tools are given.
    wire.tool_choice = "auto";
  }
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  if (request.response_format) wire.response_format = convert_response_format(*request.response_format);
  return wire;
}

namespace {

constexpr ReplyRules kReplies{.error_of = mistral_error_from_reply,
                              .read_reply = read_reply_as<MistralResponse, convert_mistral_response>};

// The body's own content type: a custom "Content-Type" header of the settings never replaces it
// (a custom "Authorization" one does replace the key).
io::Headers json_body() { return {{"Content-Type", "application/json"}}; }

}  // namespace

asio::awaitable<Result<CompletionResponse>> MistralProvider::complete(CompletionRequest request) {
  // json_body supplies the content type, so a custom "Content-Type" from the settings cannot
  // displace it.
  co_return co_await complete_json({client_, api_url_, kReplies, json_body()}, convert_request(request));
}

asio::awaitable<Result<StreamPtr>> MistralProvider::complete_stream(CompletionRequest request) {
  // A fresh parser for each call, so no stream state carries over between calls.
  co_return co_await stream_json({client_, api_url_, kReplies, json_body()}, convert_request(request),
                                 MistralStreamParser());
}

}  // namespace ombrix
