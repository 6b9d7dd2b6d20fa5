/*
 * Adapts the Cohere chat and embed APIs. convert_request puts the last user turn in the message,
 * sends the other turns as chat history and reduces tool schemas to flat parameter maps. Whole
 * chat replies and refused statuses are mapped through kReplies by convert_cohere_response and
 * cohere_error_from_reply. Streams are mapped by CohereStreamEvents, which shares
 * cohere_stop_reason with whole replies. The chat and embed URLs are fixed at construction, and
 * every request method first checks that a key is set, so a provider built without one exists but
 * never sends.
 */
#include "adapters/cohere/cohere.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "adapters/kit/url_path.hpp"
#include "io/settings.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "util/uuid.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://api.cohere.com";

// Assistant is sent as "CHATBOT", and a role value outside the three cases falls back to "USER".
std::string_view cohere_role(Role role) {
  switch (role) {
    case Role::System:
      return "SYSTEM";
    case Role::User:
      return "USER";
    case Role::Assistant:
      return "CHATBOT";
  }
  return "USER";
}

// Usage stays all zero unless both meta and its tokens are present; the last two Usage fields are
// always 0.
Usage usage_of(const std::optional<CohereMeta>& meta) {
  if (!meta || !meta->tokens) return {};
  return Usage{meta->tokens->input_tokens, meta->tokens->output_tokens, 0, 0};
}

}  // namespace

// Only top-level properties are kept. Each gets its type (default "string"), its description when
// it is a string, and required when its name is listed. Any other keys of a property are dropped.
// A non-object schema, or one without an object "properties", yields an empty map. E.g.
// {"properties":{"city":{"type":"string"},"n":{}},"required":["city"]} gives city: string,
// required, and n: string, not required.
std::map<std::string, CohereParameterDefinition> convert_json_schema_to_cohere_params(const nlohmann::json& schema) {
  std::map<std::string, CohereParameterDefinition> out;
  if (!schema.is_object()) return out;
  auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return out;
  std::vector<std::string> required;
  // Non-string entries in "required" are skipped, and the list is searched linearly for each
  // property.
  if (auto list = schema.find("required"); list != schema.end() && list->is_array()) {
    for (const auto& name : *list) {
      if (name.is_string()) required.push_back(name.get<std::string>());
    }
  }
  for (const auto& [name, property] : properties->items()) {
    CohereParameterDefinition def{"string", std::nullopt, std::ranges::find(required, name) != required.end()};
    if (property.is_object()) {
      if (auto type = property.find("type"); type != property.end() && type->is_string()) def.type = type->get<std::string>();
      if (auto text = property.find("description"); text != property.end() && text->is_string()) {
        def.description = text->get<std::string>();
      }
    }
    out.emplace(name, std::move(def));
  }
  return out;
}

// The three error values all count as ContentFilter, and any other value, known or not, maps to
// EndTurn.
StopReason cohere_stop_reason(std::string_view finish_reason) {
  if (finish_reason == "MAX_TOKENS") return StopReason::MaxTokens;
  if (finish_reason == "TOOL_CALL") return StopReason::ToolUse;
  if (finish_reason == "ERROR" || finish_reason == "ERROR_TOXIC" || finish_reason == "ERROR_LIMIT") {
    return StopReason::ContentFilter;
  }
  return StopReason::EndTurn;
}

// A missing generation_id or model becomes an empty string. Tool calls carry no id here, so each
// one gets a fresh UUID. Text comes first, then the tool calls in reply order. stop_reason is set
// only when finish_reason is present.
CompletionResponse convert_cohere_response(CohereResponse reply) {
  CompletionResponse out;
  out.id = std::move(reply.generation_id).value_or("");
  out.model = std::move(reply.model).value_or("");
  if (!reply.text.empty()) out.content.push_back(ContentBlock::text(std::move(reply.text)));
  if (reply.tool_calls) {
    for (CohereToolCall& call : *reply.tool_calls) {
      out.content.push_back(ContentBlock::tool_use(io::uuid_v4(), std::move(call.name), std::move(call.parameters)));
    }
  }
  if (reply.finish_reason) out.stop_reason = cohere_stop_reason(*reply.finish_reason);
  out.usage = usage_of(reply.meta);
  return out;
}

// A body that is not a Cohere error record gives Server "Unknown error" and the body is discarded.
// Otherwise 400, 401, 404 and 429 get their own kinds, and any other status, e.g. 403 or 500, is
// Server with the reply's message.
Error cohere_error_from_reply(int status, std::string_view body) {
  auto reply = json::read<CohereErrorResponse>(body);
  if (!reply) return Error::server(static_cast<std::uint16_t>(status), "Unknown error");
  switch (status) {
    case 400:
      return Error::invalid_request(std::move(reply->message));
    case 401:
      return Error::authentication(std::move(reply->message));
    case 404:
      return Error::model_not_found(std::move(reply->message));
    case 429:
      return Error::rate_limited(std::move(reply->message));
    default:
      return Error::server(static_cast<std::uint16_t>(status), std::move(reply->message));
  }
}

// started makes a repeated stream-start emit nothing. stream-end always emits MessageDelta then
// MessageStop, so the stream closes on Cohere's own end event. Any other event type, and a
// text-generation event without text, produces nothing.
void CohereStreamEvents::on_event(CohereStreamEvent& event, StreamOut& out) {
  if (event.event_type == "stream-start") {
    if (!started) out.push(StreamChunk::of(StreamEventType::MessageStart));
    started = true;
  } else if (event.event_type == "text-generation") {
    if (event.text) out.push(StreamChunk::text_delta(std::move(*event.text), 0));
  } else if (event.event_type == "stream-end") {
    StreamChunk end = StreamChunk::of(StreamEventType::MessageDelta);
    // The same table as whole replies: an "ERROR_TOXIC" end is a content filter, not a normal end.
    if (event.finish_reason) end.stop_reason = cohere_stop_reason(*event.finish_reason);
    // Usage is attached only when the end event carries token counts; otherwise the MessageDelta
    // keeps its default usage.
    if (event.response && event.response->meta && event.response->meta->tokens) end.usage = usage_of(event.response->meta);
    out.push(std::move(end));
    out.push(StreamChunk::of(StreamEventType::MessageStop));
  }
}

Result<std::shared_ptr<CohereProvider>> CohereProvider::create(ProviderConfig config) {
  // The key is sent with the Bearer scheme, and custom headers from the settings are ignored.
  auto client = make_bearer_json_client(config, CustomHeaders::Ignored);
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<CohereProvider>(new CohereProvider(std::move(config), std::move(*client)));
}

// CO_API_KEY is tried only when COHERE_API_KEY gives no key, and it replaces the whole config. A
// missing key is not an error here; the request methods later refuse with key_required.
Result<std::shared_ptr<CohereProvider>> CohereProvider::from_env() {
  ProviderConfig config = ProviderConfig::from_env("COHERE_API_KEY");
  if (!config.api_key) config = ProviderConfig::from_env("CO_API_KEY");
  return create(std::move(config));
}

// A set base_url is the whole chat endpoint, and the embed URL is derived from it by
// replace_in_url_path swapping "/chat" for "/embed". Without one, both URLs come from the host
// with the fixed /v1 paths.
CohereProvider::CohereProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)), client_(std::move(client)) {
  if (config_.base_url) {
    chat_url_ = *config_.base_url;
    embed_url_ = replace_in_url_path(*config_.base_url, "/chat", "/embed");
  } else {
    const std::string host = io::service_base_url("cohere", kPublicHost);
    chat_url_ = host + "/v1/chat";
    embed_url_ = host + "/v1/embed";
  }
}

std::optional<std::vector<std::string>> CohereProvider::supported_models() const {
  return std::vector<std::string>{"command-r-plus", "command-r", "command", "command-light", "command-r-plus-08-2024",
                                  "command-r-08-2024"};
}

// The last User message becomes message and is left out of the history; every other turn, before
// or after it, goes to chat_history in order. With no User message, last_user stays at size(), so
// message is empty and every turn goes to the history. E.g. [user A, assistant B, user C] gives
// history [USER A, CHATBOT B] and message C.
CohereRequest CohereProvider::convert_request(const CompletionRequest& request) {
  CohereRequest wire;
  wire.model = request.model;
  wire.preamble = request.system;
  const auto& messages = request.messages;
  std::size_t last_user = messages.size();
  // The reverse scan uses i-- > 0 so the unsigned index stops after 0 instead of wrapping.
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role == Role::User) {
      last_user = i;
      break;
    }
  }
  std::vector<CohereChatMessage> history;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i == last_user) {
      wire.message = join_text_parts(messages[i].content);
      continue;
    }
    // The service refuses a history turn without text (a turn of tool calls or results alone).
    std::string text = join_text_parts(messages[i].content);
    if (!text.empty()) history.push_back({std::string(cohere_role(messages[i].role)), std::move(text)});
  }
  // chat_history stays unset rather than being sent as an empty list.
  if (!history.empty()) wire.chat_history = std::move(history);
  wire.temperature = request.temperature;
  wire.max_tokens = request.max_tokens;
  wire.stop_sequences = request.stop_sequences;
  // An empty tools list still yields an empty tools array; only a missing list leaves it unset.
  if (request.tools) {
    wire.tools.emplace();
    for (const ToolDefinition& tool : *request.tools) {
      wire.tools->push_back({tool.name, tool.description, convert_json_schema_to_cohere_params(tool.input_schema)});
    }
  }
  return wire;
}

namespace {

constexpr ReplyRules kReplies{.error_of = cohere_error_from_reply,
                              .read_reply = read_reply_as<CohereResponse, convert_cohere_response>};

}  // namespace

asio::awaitable<Result<CompletionResponse>> CohereProvider::complete(CompletionRequest request) {
  // The key check comes before any network use, so nothing is sent without a key.
  if (!config_.api_key) co_return std::unexpected(key_required());
  co_return co_await complete_json({client_, chat_url_, kReplies}, convert_request(request));
}

asio::awaitable<Result<StreamPtr>> CohereProvider::complete_stream(CompletionRequest request) {
  if (!config_.api_key) co_return std::unexpected(key_required());
  co_return co_await stream_json({client_, chat_url_, kReplies}, convert_request(request), CohereStreamParser());
}

// A single input becomes a one-element texts list. Every input type other than Query is sent as
// "search_document". Only float embeddings are requested, and truncate is always "END".
CohereEmbedRequest CohereProvider::convert_embed_request(EmbeddingRequest request) {
  CohereEmbedRequest wire;
  wire.model = std::move(request.model);
  if (request.input.is_single()) {
    wire.texts.push_back(std::move(std::get<EmbeddingInput::Single>(request.input.value)));
  } else {
    wire.texts = std::move(std::get<EmbeddingInput::Batch>(request.input.value));
  }
  wire.input_type = request.input_type == EmbeddingInputType::Query ? "search_query" : "search_document";
  wire.embedding_types = std::vector<std::string>{"float"};
  wire.truncate = "END";
  return wire;
}

// out.model is copied before request is moved into convert_embed_request, so this order matters.
// Embeddings are indexed by their position in the float list. Both usage fields take the billed
// input token count, and usage stays default when billing is absent. A decode failure is returned
// unchanged.
asio::awaitable<Result<EmbeddingResponse>> CohereProvider::embed(EmbeddingRequest request) {
  if (!config_.api_key) co_return std::unexpected(key_required());
  EmbeddingResponse out;
  out.model = request.model;
  auto reply = co_await post_json({client_, embed_url_, kReplies}, json::write(convert_embed_request(std::move(request))));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto parsed = json::read<CohereEmbedResponse>(reply->body);
  if (!parsed) co_return std::unexpected(std::move(parsed).error());
  if (parsed->embeddings && parsed->embeddings->float_) {
    auto& vectors = *parsed->embeddings->float_;
    out.embeddings.reserve(vectors.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) out.embeddings.push_back({i, std::move(vectors[i])});
  }
  if (parsed->meta && parsed->meta->billed_units && parsed->meta->billed_units->input_tokens) {
    const std::uint32_t tokens = *parsed->meta->billed_units->input_tokens;
    out.usage = {tokens, tokens};
  }
  co_return out;
}

// Five model names have known sizes; any other name gives nullopt instead of a guess.
std::optional<std::size_t> CohereProvider::embedding_dimensions(std::string_view model) const {
  if (model == "embed-english-v3.0" || model == "embed-multilingual-v3.0") return 1024;
  if (model == "embed-english-light-v3.0" || model == "embed-multilingual-light-v3.0") return 384;
  if (model == "embed-english-v2.0") return 4096;
  return std::nullopt;
}

// The embedding model names listed here are the v3 ones only.
std::vector<std::string> CohereProvider::supported_embedding_models() const {
  return {"embed-english-v3.0", "embed-multilingual-v3.0", "embed-english-light-v3.0", "embed-multilingual-light-v3.0"};
}

}  // namespace ombrix
