// The Cohere adapter: v1 chat (the newest user turn as `message`, the other turns in
// `chat_history`, tools as flat parameter tables) with a newline-delimited JSON stream, and v1
// embed. One object serves both the chat and the embedding contract.
//
//   auto cohere = CohereProvider::create(ProviderConfig::with_key(key));   // no network traffic
//
// Address: the settings' base URL, whole, when set; else "https://api.cohere.com" (setting
// OMBRIX_COHERE_BASE_URL) followed by "/v1/chat". Embeddings go to the same address with "/chat"
// replaced by "/embed" in its path (never in its host), or to "/v1/embed".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/kit/line_stream.hpp"
#include "core/embedding.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "io/http.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Chat request records.

struct CohereChatMessage {
  std::string role;  // "SYSTEM", "USER" or "CHATBOT"
  std::string message;
  static constexpr auto json_fields() {
    return std::tuple{json::field("role", &CohereChatMessage::role), json::field("message", &CohereChatMessage::message)};
  }
};

struct CohereParameterDefinition {
  std::string type;
  std::optional<std::string> description;
  bool required = false;
  static constexpr std::string_view json_name = "CohereParameterDefinition";
  static constexpr auto json_fields() {
    return std::tuple{json::field("type", &CohereParameterDefinition::type),
                      json::field("description", &CohereParameterDefinition::description),
                      json::field("required", &CohereParameterDefinition::required)};
  }
  friend bool operator==(const CohereParameterDefinition&, const CohereParameterDefinition&) = default;
};

struct CohereTool {
  std::string name;
  std::string description;
  std::map<std::string, CohereParameterDefinition> parameter_definitions;
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &CohereTool::name), json::field("description", &CohereTool::description),
                      json::field("parameter_definitions", &CohereTool::parameter_definitions)};
  }
};

struct CohereRequest {
  std::string model;
  std::string message;
  std::optional<std::string> preamble;
  std::optional<std::vector<CohereChatMessage>> chat_history;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::vector<std::string>> stop_sequences;
  bool stream = false;
  std::optional<std::vector<CohereTool>> tools;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &CohereRequest::model),
                      json::field("message", &CohereRequest::message),
                      json::field("preamble", &CohereRequest::preamble),
                      json::field("chat_history", &CohereRequest::chat_history),
                      json::field("temperature", &CohereRequest::temperature),
                      json::field("max_tokens", &CohereRequest::max_tokens),
                      json::field("stop_sequences", &CohereRequest::stop_sequences),
                      json::field("stream", &CohereRequest::stream),
                      json::field("tools", &CohereRequest::tools)};
  }
};

// ---------------------------------------------------------------------------------------------
// Chat reply records (read strictly; unknown keys skipped).

struct CohereToolCall {
  std::string name;
  nlohmann::json parameters;
  static constexpr std::string_view json_name = "CohereToolCall";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &CohereToolCall::name), json::field("parameters", &CohereToolCall::parameters)};
  }
};

struct CohereTokens {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  static constexpr std::string_view json_name = "CohereTokens";
  static constexpr auto json_fields() {
    return std::tuple{json::field("input_tokens", &CohereTokens::input_tokens),
                      json::field("output_tokens", &CohereTokens::output_tokens)};
  }
};

struct CohereMeta {
  std::optional<CohereTokens> tokens;
  static constexpr std::string_view json_name = "CohereMeta";
  static constexpr auto json_fields() { return std::tuple{json::field("tokens", &CohereMeta::tokens)}; }
};

struct CohereResponse {
  std::string text;
  std::optional<std::string> generation_id;
  std::optional<std::string> model;
  std::optional<std::string> finish_reason;
  std::optional<std::vector<CohereToolCall>> tool_calls;
  std::optional<CohereMeta> meta;
  static constexpr std::string_view json_name = "CohereResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("text", &CohereResponse::text),
                      json::field("generation_id", &CohereResponse::generation_id),
                      json::field("model", &CohereResponse::model),
                      json::field("finish_reason", &CohereResponse::finish_reason),
                      json::field("tool_calls", &CohereResponse::tool_calls),
                      json::field("meta", &CohereResponse::meta)};
  }
};

struct CohereStreamEvent {
  std::string event_type;
  std::optional<std::string> text;
  std::optional<CohereResponse> response;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "CohereStreamEvent";
  static constexpr auto json_fields() {
    return std::tuple{json::field("event_type", &CohereStreamEvent::event_type),
                      json::field("text", &CohereStreamEvent::text),
                      json::field("response", &CohereStreamEvent::response),
                      json::field("finish_reason", &CohereStreamEvent::finish_reason)};
  }
};

struct CohereErrorResponse {
  std::string message;
  static constexpr std::string_view json_name = "CohereErrorResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("message", &CohereErrorResponse::message)}; }
};

// ---------------------------------------------------------------------------------------------
// Embed records.

struct CohereEmbedRequest {
  std::string model;
  std::vector<std::string> texts;
  std::string input_type;  // "search_query" or "search_document"
  std::optional<std::vector<std::string>> embedding_types;
  std::optional<std::string> truncate;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &CohereEmbedRequest::model), json::field("texts", &CohereEmbedRequest::texts),
                      json::field("input_type", &CohereEmbedRequest::input_type),
                      json::field("embedding_types", &CohereEmbedRequest::embedding_types),
                      json::field("truncate", &CohereEmbedRequest::truncate)};
  }
};

struct CohereEmbeddings {
  std::optional<std::vector<std::vector<float>>> float_;
  static constexpr std::string_view json_name = "CohereEmbeddings";
  static constexpr auto json_fields() { return std::tuple{json::field("float", &CohereEmbeddings::float_)}; }
};

struct CohereBilledUnits {
  std::optional<std::uint32_t> input_tokens;
  static constexpr std::string_view json_name = "CohereBilledUnits";
  static constexpr auto json_fields() { return std::tuple{json::field("input_tokens", &CohereBilledUnits::input_tokens)}; }
};

struct CohereEmbedMeta {
  std::optional<CohereBilledUnits> billed_units;
  static constexpr std::string_view json_name = "CohereEmbedMeta";
  static constexpr auto json_fields() { return std::tuple{json::field("billed_units", &CohereEmbedMeta::billed_units)}; }
};

struct CohereEmbedResponse {
  std::optional<CohereEmbeddings> embeddings;
  std::optional<CohereEmbedMeta> meta;
  static constexpr std::string_view json_name = "CohereEmbedResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("embeddings", &CohereEmbedResponse::embeddings),
                      json::field("meta", &CohereEmbedResponse::meta)};
  }
};

// ---------------------------------------------------------------------------------------------
// Conversion, replies, errors and the stream.

// The top level of a tool's JSON schema as Cohere parameters: each property's `type` when it is
// a string (else "string"), its `description` when it is a string, and whether `required` names
// it. No `properties` object: none.
std::map<std::string, CohereParameterDefinition> convert_json_schema_to_cohere_params(const nlohmann::json& schema);

// "MAX_TOKENS" is MaxTokens, "TOOL_CALL" ToolUse, "ERROR", "ERROR_TOXIC" and "ERROR_LIMIT"
// ContentFilter, anything else EndTurn (compared whole, letter case included).
StopReason cohere_stop_reason(std::string_view finish_reason);

// id `generation_id` ("" when absent), the reply's model ("" when absent), a Text block for a
// non-empty text, then a ToolUse block per call with a fresh UUID as id; usage from meta.tokens.
CompletionResponse convert_cohere_response(CohereResponse reply);

// By status with the body's `message`: 400 InvalidRequest, 401 Authentication, 404
// ModelNotFound, 429 RateLimited (no retry-after), else Server(status). A body without a string
// `message`: Server(status, "Unknown error").
Error cohere_error_from_reply(int status, std::string_view body);

// The event mapping of the newline-delimited stream: "stream-start" gives MessageStart (once),
// "text-generation" a text delta at index 0 (when it has a text), "stream-end" a MessageDelta with
// the stop reason (as for whole replies) and the usage, then MessageStop. Other events: nothing.
struct CohereStreamEvents {
  static constexpr LineRules rules{.payload = LinePayload::WholeLine, .done = DoneMarker::None};
  using Event = CohereStreamEvent;
  void on_event(CohereStreamEvent& event, StreamOut& out);
  bool started = false;
};
using CohereStreamParser = LineStreamParser<CohereStreamEvents>;

class CohereProvider final : public Provider, public EmbeddingProvider {
 public:
  // Default headers "Authorization: Bearer <key>" (when a key is set) and "Content-Type:
  // application/json"; the settings' custom headers are not sent. Fails with Configuration
  // "Invalid API key format" or Network (HTTP client). Without a key every call fails with
  // "API key is required" before anything is sent.
  static Result<std::shared_ptr<CohereProvider>> create(ProviderConfig config);
  // Default settings with the key from COHERE_API_KEY, else CO_API_KEY (none when both are unset).
  static Result<std::shared_ptr<CohereProvider>> from_env();

  // The wire record, `stream` false: the last user turn's text as `message`, every other turn with
  // text in `chat_history` in order, the system prompt as `preamble`; only text blocks are carried.
  static CohereRequest convert_request(const CompletionRequest& request);
  // The embed record of a request: texts in order, "search_query" for queries, else
  // "search_document"; float vectors, truncated at the end.
  static CohereEmbedRequest convert_embed_request(EmbeddingRequest request);

  std::string_view name() const override { return "cohere"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::vector<std::string>> supported_models() const override;
  std::optional<std::string> default_model() const override { return "command-r"; }

  asio::awaitable<Result<EmbeddingResponse>> embed(EmbeddingRequest request) override;
  std::optional<std::size_t> embedding_dimensions(std::string_view model) const override;
  std::string default_embedding_model() const override { return "embed-english-v3.0"; }
  std::size_t max_batch_size() const override { return 96; }
  std::vector<std::string> supported_embedding_models() const override;

  const ProviderConfig& config() const { return config_; }
  const std::string& chat_url() const { return chat_url_; }
  const std::string& embed_url() const { return embed_url_; }

 private:
  CohereProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::string chat_url_;
  std::string embed_url_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
