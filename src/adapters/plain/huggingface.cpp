/*
 * Turns a CompletionRequest into the Hugging Face chat record and posts it to a URL built for each
 * model. Whole replies are read by convert_huggingface_response and error replies by
 * huggingface_error_from_reply. Streamed bodies go through HuggingFaceStreamHooks, which numbers
 * every delta it pushes with one running counter. complete and complete_stream both build their
 * URL with chat_url and their body with convert_request. They differ only in the service_call
 * helper and parser they hand the call to.
 */
#include "adapters/plain/huggingface.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "adapters/kit/service_frame.hpp"
#include "io/settings.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "util/env.hpp"
#include "util/uuid.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://router.huggingface.co/hf-inference";

// A missing reason compares unequal to both strings, so a reply with no finish_reason is EndTurn.
StopReason hf_stop_reason(const std::optional<std::string>& finish_reason) {
  if (finish_reason == "length") return StopReason::MaxTokens;
  if (finish_reason == "tool_calls") return StopReason::ToolUse;
  return StopReason::EndTurn;
}

}  // namespace

CompletionResponse convert_huggingface_response(HFResponse reply) {
  CompletionResponse out;
  // A fresh UUID stands in for a missing id, so every converted response carries one.
  out.id = reply.id ? std::move(*reply.id) : io::uuid_v4();
  out.model = std::move(reply.model).value_or("");
  // With no choices the response has no content, and stop_reason keeps CompletionResponse's
  // default.
  if (!reply.choices.empty()) {
    HFChoice& choice = reply.choices.front();
    // An empty text adds no block, so a reply with only tool calls holds only ToolUse blocks.
    if (choice.message.content && !choice.message.content->empty()) {
      out.content.push_back(ContentBlock::text(std::move(*choice.message.content)));
    }
    for (HFToolCall& call : choice.message.tool_calls.value_or(std::vector<HFToolCall>{})) {
      // Arguments that fail to parse become an empty object instead of failing the reply:
      // "{\"x\":1}" gives {"x":1}, "oops" gives {}.
      auto input = json::parse(call.function.arguments);
      out.content.push_back(ContentBlock::tool_use(std::move(call.id), std::move(call.function.name),
                                                   input ? std::move(*input) : nlohmann::json::object()));
    }
    out.stop_reason = hf_stop_reason(choice.finish_reason);
  }
  // Without a usage record the token counts keep their defaults.
  if (reply.usage) {
    out.usage.input_tokens = reply.usage->prompt_tokens;
    out.usage.output_tokens = reply.usage->completion_tokens;
  }
  return out;
}

namespace {

// Passed as a template argument to error_from_reply; the reply's `error` text is moved out as the
// message.
std::string error_text(HFErrorResponse& reply) { return std::move(reply.error); }

}  // namespace

Error huggingface_error_from_reply(int status, std::string_view body) {
  return error_from_reply<HFErrorResponse, error_text>(status, body);
}

// ---------------------------------------------------------------------------------------------
// The stream.

void HuggingFaceStreamHooks::push_delta(ContentDelta delta, StreamOut& out) {
  StreamChunk chunk = StreamChunk::of(StreamEventType::ContentBlockDelta);
  // Post-increment numbers the deltas 0, 1, 2 and so on. The count is a member, so it runs across
  // text and tool-call deltas and across all events of one stream.
  chunk.index = deltas_++;
  chunk.delta = std::move(delta);
  out.push(std::move(chunk));
}

void HuggingFaceStreamHooks::on_payload(io::SseEvent& event, StreamOut& out) {
  // MessageStop is pushed before out.end(), so the stop item reaches the consumer before the
  // stream closes.
  if (event.data == "[DONE]") {
    out.push(StreamChunk::of(StreamEventType::MessageStop));
    return out.end();
  }
  auto chunk = json::read<HFStreamChunk>(event.data);
  // Payloads that do not parse, and chunks with no choices or no delta, are skipped without an
  // error.
  if (!chunk || chunk->choices.empty() || !chunk->choices.front().delta) return;
  HFStreamDelta& delta = *chunk->choices.front().delta;
  if (delta.content && !delta.content->empty()) push_delta(ContentDelta::text(std::move(*delta.content)), out);
  for (HFStreamToolCall& call : delta.tool_calls.value_or(std::vector<HFStreamToolCall>{})) {
    // A tool call without a function is skipped; its id may be empty and is passed on as it is.
    if (!call.function) continue;
    push_delta(ContentDelta::tool_use(std::move(call.id), std::move(call.function->name),
                                      std::move(call.function->arguments)),
               out);
  }
}

Error HuggingFaceStreamHooks::on_body_error(const Error& error) const {
  return Error::stream("Stream error: Transport error: " + error.message());
}

// ---------------------------------------------------------------------------------------------
// The adapter.

Result<std::shared_ptr<HuggingFaceProvider>> HuggingFaceProvider::create(ProviderConfig config) {
  // "Bearer " is the prefix placed before the key in the Authorization header.
  auto client = make_service_client(config, "Bearer ");
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<HuggingFaceProvider>(new HuggingFaceProvider(std::move(config), std::move(*client)));
}

Result<std::shared_ptr<HuggingFaceProvider>> HuggingFaceProvider::from_env() {
  ProviderConfig config;
  config.api_key = io::env_get("HUGGINGFACE_API_KEY");
  // HF_TOKEN is read only when HUGGINGFACE_API_KEY is unset; with neither set the config has no
  // key.
  if (!config.api_key) config.api_key = io::env_get("HF_TOKEN");
  return create(std::move(config));
}

HuggingFaceProvider::HuggingFaceProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      model_base_(io::service_base_url("huggingface", kPublicHost) + "/models"),
      client_(std::move(client)) {}

HFRequest HuggingFaceProvider::convert_request(const CompletionRequest& request) {
  HFRequest wire;
  wire.model = request.model;
  // The system prompt goes first, as a "system" message.
  if (request.system) wire.messages.push_back({"system", *request.system});
  for (const Message& message : request.messages) {
    // Texts are joined with "\n", unlike plain_messages: text blocks "a" and "b" give "a\nb".
    wire.messages.push_back({std::string(role_name(message.role)), join_texts(message.content, "\n")});
  }
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stream = request.stream;
  // When the request has no tools, the field stays unset.
  if (request.tools) wire.tools = convert_tools(*request.tools);
  wire.stop = request.stop_sequences;
  return wire;
}

Result<std::string> HuggingFaceProvider::chat_url(std::string_view model) const {
  // Example: "meta-llama/Llama-3.2-3B-Instruct" gives model_base_ +
  // "/meta-llama/Llama-3.2-3B-Instruct/v1/chat/completions".
  auto path = url_path_text(model, "model", true);
  if (!path) return std::unexpected(path.error());
  return model_base_ + "/" + *path + "/v1/chat/completions";
}

namespace {

// One set of reply rules serves both the whole and the streamed call.
constexpr const ReplyRules& kReplies =
    service_replies<huggingface_error_from_reply, read_service_reply<HFResponse, convert_huggingface_response>>;

}  // namespace

// Whatever the request's own stream flag says, `complete` asks for a whole reply: a streamed
// answer could not be read as one.
asio::awaitable<Result<CompletionResponse>> HuggingFaceProvider::complete(CompletionRequest request) {
  auto url = chat_url(request.model);
  // A bad model name fails here, before any request is sent.
  if (!url) co_return std::unexpected(url.error());
  co_return co_await complete_json({client_, *url, kReplies}, convert_request(request));
}

asio::awaitable<Result<StreamPtr>> HuggingFaceProvider::complete_stream(CompletionRequest request) {
  auto url = chat_url(request.model);
  if (!url) co_return std::unexpected(url.error());
  // Each call builds a fresh parser, so delta numbering starts at 0 for every stream.
  co_return co_await stream_json({client_, *url, kReplies}, convert_request(request), HuggingFaceStreamParser());
}

}  // namespace ombrix
