// The Anthropic Messages adapter: whole and streamed completions and token counting.
//
//   auto provider = AnthropicProvider::create(ProviderConfig::with_key(key));   // no network traffic
//   if (!provider) return std::unexpected(provider.error());
//   auto reply = co_await (*provider)->complete(CompletionRequest("claude-sonnet-4-5-20250929", msgs));
//
// Messages go to the settings' base URL verbatim when one is set, otherwise to the service host
// (setting OMBRIX_ANTHROPIC_BASE_URL, default https://api.anthropic.com) + "/v1/messages". Token
// counts go to that messages address + "/count_tokens" (before any query), so a configured gateway
// receives them too.
//
// The wire records below are what the adapter writes and reads; the stream parser is a pure state
// machine (bytes in, items out) so that it can be fed any split of a body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/kit/stream_shell.hpp"
#include "core/error.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "io/http.hpp"
#include "io/sse.hpp"
#include "json/reader.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Wire records.

struct AnthropicCacheControl {
  std::string type = "ephemeral";
  static constexpr std::string_view json_name = "AnthropicCacheControl";
  static constexpr auto json_fields() { return std::tuple{json::field("type", &AnthropicCacheControl::type)}; }
};

// Where an image's or a document's bytes come from, tagged by "type".
struct AnthropicBase64Source {
  std::string media_type;
  std::string data;
  static constexpr auto json_fields() {
    return std::tuple{json::field("media_type", &AnthropicBase64Source::media_type),
                      json::field("data", &AnthropicBase64Source::data)};
  }
};

struct AnthropicUrlSource {
  std::string url;
  static constexpr auto json_fields() { return std::tuple{json::field("url", &AnthropicUrlSource::url)}; }
};

// An image source: "base64" or "url"; a reply's image of any other source type is read like a
// base64 one (its "media_type" and "data").
struct ImageSource {
  struct Other : AnthropicBase64Source {};
  std::variant<AnthropicBase64Source, AnthropicUrlSource, Other> value;
  static constexpr std::string_view json_name = "ImageSource";
  static constexpr auto json_tagged() { return json::tagged(&ImageSource::value, "type", "base64", "url"); }
};

struct DocumentSourceAnthropic {
  std::variant<AnthropicBase64Source, AnthropicUrlSource> value;
  static constexpr std::string_view json_name = "DocumentSourceAnthropic";
  static constexpr auto json_tagged() {
    return json::tagged(&DocumentSourceAnthropic::value, "type", "base64", "url");
  }
};

struct AnthropicContent {
  struct Text {
    std::string text;
    std::optional<AnthropicCacheControl> cache_control;
    static constexpr auto json_fields() {
      return std::tuple{json::field("text", &Text::text), json::field("cache_control", &Text::cache_control)};
    }
  };
  struct Image {
    ImageSource source;
    std::optional<AnthropicCacheControl> cache_control;
    static constexpr auto json_fields() {
      return std::tuple{json::field("source", &Image::source), json::field("cache_control", &Image::cache_control)};
    }
  };
  struct Document {
    DocumentSourceAnthropic source;
    std::optional<AnthropicCacheControl> cache_control;
    static constexpr auto json_fields() {
      return std::tuple{json::field("source", &Document::source),
                        json::field("cache_control", &Document::cache_control)};
    }
  };
  struct ToolUse {
    std::string id;
    std::string name;
    nlohmann::json input;
    static constexpr auto json_fields() {
      return std::tuple{json::field("id", &ToolUse::id), json::field("name", &ToolUse::name),
                        json::field("input", &ToolUse::input)};
    }
  };
  struct ToolResult {
    std::string tool_use_id;
    std::string content;
    bool is_error = false;  // always written; absent or null reads as false
    static constexpr auto json_fields() {
      return std::tuple{json::field("tool_use_id", &ToolResult::tool_use_id),
                        json::field("content", &ToolResult::content),
                        json::field("is_error", &ToolResult::is_error).or_default().null_as_default()};
    }
  };
  struct Thinking {
    std::string thinking;
    std::optional<std::string> signature;  // a reply's; sent back with the block
    static constexpr auto json_fields() {
      return std::tuple{json::field("thinking", &Thinking::thinking), json::field("signature", &Thinking::signature)};
    }
  };
  // A reply block of a type this adapter does not know (redacted thinking, server tool calls and
  // their results, ...): read and then left out of the response.
  struct Unknown {
    static constexpr auto json_fields() { return std::tuple{}; }
  };

  std::variant<Text, Image, Document, ToolUse, ToolResult, Thinking, Unknown> value;

  static constexpr std::string_view json_name = "AnthropicContent";
  static constexpr auto json_tagged() {
    return json::tagged(&AnthropicContent::value, "type", "text", "image", "document", "tool_use", "tool_result",
                        "thinking");
  }
};

struct AnthropicMessage {
  std::string role;  // "user" or "assistant"
  std::vector<AnthropicContent> content;
  static constexpr std::string_view json_name = "AnthropicMessage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("role", &AnthropicMessage::role), json::field("content", &AnthropicMessage::content)};
  }
};

struct AnthropicSystemBlock {
  std::string type = "text";
  std::string text;
  std::optional<AnthropicCacheControl> cache_control;
  static constexpr auto json_fields() {
    return std::tuple{json::field("type", &AnthropicSystemBlock::type), json::field("text", &AnthropicSystemBlock::text),
                      json::field("cache_control", &AnthropicSystemBlock::cache_control)};
  }
};

// A plain string, or blocks when the system prompt carries a cache mark.
using AnthropicSystemContent = std::variant<std::string, std::vector<AnthropicSystemBlock>>;

struct AnthropicTool {
  std::string name;
  std::string description;
  nlohmann::json input_schema;
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &AnthropicTool::name), json::field("description", &AnthropicTool::description),
                      json::field("input_schema", &AnthropicTool::input_schema)};
  }
};

struct AnthropicThinking {
  std::string type;  // "enabled" or "disabled"
  std::optional<std::uint32_t> budget_tokens;
  static constexpr auto json_fields() {
    return std::tuple{json::field("type", &AnthropicThinking::type),
                      json::field("budget_tokens", &AnthropicThinking::budget_tokens)};
  }
};

// The structured-outputs beta takes the schema itself, with no name or description around it.
struct AnthropicOutputFormat {
  std::string type = "json_schema";
  nlohmann::json schema;
  static constexpr auto json_fields() {
    return std::tuple{json::field("type", &AnthropicOutputFormat::type),
                      json::field("schema", &AnthropicOutputFormat::schema)};
  }
};

struct AnthropicRequest {
  std::string model;
  std::vector<AnthropicMessage> messages;
  std::optional<AnthropicSystemContent> system;
  std::uint32_t max_tokens = 4096;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop_sequences;
  bool stream = false;
  std::optional<std::vector<AnthropicTool>> tools;
  std::optional<AnthropicThinking> thinking;
  std::optional<AnthropicOutputFormat> output_format;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &AnthropicRequest::model),
                      json::field("messages", &AnthropicRequest::messages),
                      json::field("system", &AnthropicRequest::system),
                      json::field("max_tokens", &AnthropicRequest::max_tokens),
                      json::field("temperature", &AnthropicRequest::temperature),
                      json::field("top_p", &AnthropicRequest::top_p),
                      json::field("stop_sequences", &AnthropicRequest::stop_sequences),
                      json::field("stream", &AnthropicRequest::stream),
                      json::field("tools", &AnthropicRequest::tools),
                      json::field("thinking", &AnthropicRequest::thinking),
                      json::field("output_format", &AnthropicRequest::output_format)};
  }
};

struct AnthropicUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<std::uint32_t> cache_read_input_tokens;
  std::optional<std::uint32_t> cache_creation_input_tokens;
  static constexpr std::string_view json_name = "AnthropicUsage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("input_tokens", &AnthropicUsage::input_tokens),
                      json::field("output_tokens", &AnthropicUsage::output_tokens),
                      json::field("cache_read_input_tokens", &AnthropicUsage::cache_read_input_tokens),
                      json::field("cache_creation_input_tokens", &AnthropicUsage::cache_creation_input_tokens)};
  }
};

struct AnthropicResponse {
  std::string id;
  std::string model;
  std::vector<AnthropicContent> content;
  std::string stop_reason;
  AnthropicUsage usage;
  static constexpr std::string_view json_name = "AnthropicResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &AnthropicResponse::id), json::field("model", &AnthropicResponse::model),
                      json::field("content", &AnthropicResponse::content),
                      json::field("stop_reason", &AnthropicResponse::stop_reason),
                      json::field("usage", &AnthropicResponse::usage)};
  }
};

struct AnthropicError {
  std::optional<std::string> type;
  std::string message;
  static constexpr std::string_view json_name = "AnthropicError";
  static constexpr auto json_fields() {
    return std::tuple{json::field("type", &AnthropicError::type), json::field("message", &AnthropicError::message)};
  }
};

struct AnthropicErrorResponse {
  AnthropicError error;
  static constexpr std::string_view json_name = "AnthropicErrorResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("error", &AnthropicErrorResponse::error)}; }
};

struct AnthropicTokenCountRequest {
  std::string model;
  std::vector<AnthropicMessage> messages;
  std::optional<std::string> system;
  std::optional<std::vector<AnthropicTool>> tools;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &AnthropicTokenCountRequest::model),
                      json::field("messages", &AnthropicTokenCountRequest::messages),
                      json::field("system", &AnthropicTokenCountRequest::system),
                      json::field("tools", &AnthropicTokenCountRequest::tools)};
  }
};

struct AnthropicTokenCountResponse {
  std::uint32_t input_tokens = 0;
  static constexpr std::string_view json_name = "AnthropicTokenCountResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("input_tokens", &AnthropicTokenCountResponse::input_tokens)};
  }
};

// ---------------------------------------------------------------------------------------------
// Reply pieces shared by whole and streamed completions.

// "end_turn", "max_tokens", "tool_use", "stop_sequence"; "refusal" is ContentFilter; any other
// text is EndTurn.
StopReason anthropic_stop_reason(std::string_view stop_reason);

// The error of an unsuccessful reply, by the body's error type:
//   not_found_error -> ModelNotFound       rate_limit_error -> RateLimited (no retry-after)
//   overloaded_error -> Server 503         authentication_error -> Authentication
//   invalid_request_error -> InvalidRequest   anything else (or none) -> Server with `status`
// A body that is not {"error": {"message": ...}} gives Server(status, "Unknown error").
Error anthropic_error_from_reply(int status, std::string_view body);

// A usage object of the event stream: none unless "input_tokens" is a non-negative integer; the
// other counts are 0 unless they are non-negative integers. Counts beyond 32 bits saturate.
std::optional<Usage> parse_usage(const nlohmann::json& usage);

// One stream event by its name (the data's own "type" is not consulted); none for events that
// carry nothing (unknown names, a missing or non-integer "index", ...). An "error" event gives a
// chunk of type Error here; the stream parser turns it into an error item.
std::optional<StreamChunk> parse_anthropic_event(std::string_view event, const nlohmann::json& data);

// ---------------------------------------------------------------------------------------------
// The event stream.

// The stream hooks (stream_shell.hpp) over server-sent events: each event's JSON data through
// parse_anthropic_event. Data that is not JSON, "[DONE]" and events that carry nothing are
// skipped. An "error" event gives one error item (a Stream error carrying the service's message),
// which ends the stream.
//
// A "message_delta" usage without input counts (older replies send only "output_tokens") is
// completed from the "message_start" usage, so the last usage of a stream is the whole usage.
class AnthropicStreamHooks {
 public:
  void on_payload(io::SseEvent& event, StreamOut& out);

 private:
  std::optional<Usage> start_usage_;
};

// Bytes of the event-stream body in, stream items out: AnthropicStreamParser parser; or
// AnthropicStreamParser parser({}, max_line_bytes).
using AnthropicStreamParser = StreamShell<SseFraming, AnthropicStreamHooks>;
extern template class StreamShell<SseFraming, AnthropicStreamHooks>;

// ---------------------------------------------------------------------------------------------
// The provider.

class AnthropicProvider final : public Provider {
 public:
  // Default headers: "x-api-key" (when a key is set), "anthropic-version: 2023-06-01",
  // "Content-Type: application/json", then the custom headers, each replacing an earlier one of
  // its name. Fails with Configuration ("Invalid API key format", "Invalid header name: <n>",
  // "Invalid header value for <n>") or Network (HTTP client). A missing key is no error here:
  // each call then fails with Configuration "API key is required".
  static Result<std::shared_ptr<AnthropicProvider>> create(ProviderConfig config);

  // The wire record of a request, with the request's own stream flag. Enabled thinking always
  // carries a budget of at least 1024; without a maximum of the caller's, "max_tokens" is 4096, or
  // the budget + 4096 when the budget reaches 4096 (the service wants it above the budget).
  static AnthropicRequest convert_request(const CompletionRequest& request);
  // Assistant messages become "assistant", every other role "user".
  static AnthropicMessage convert_message(const Message& message);
  static AnthropicContent convert_content_block(const ContentBlock& block);
  // A reply block as a core block; none for a block of a type this adapter does not know.
  static std::optional<ContentBlock> convert_anthropic_content(AnthropicContent content);
  // The core response of a reply.
  static CompletionResponse convert_response(AnthropicResponse reply);
  // The token-count record: every message (System ones as "user"), the plain system text, tools.
  static AnthropicTokenCountRequest convert_token_count_request(const TokenCountRequest& request);
  // The "anthropic-beta" value a request needs, if any (JSON-schema output).
  static std::optional<std::string> beta_header(const CompletionRequest& request);

  std::string_view name() const override { return "anthropic"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return true; }
  bool supports_streaming() const override { return true; }
  std::optional<std::vector<std::string>> supported_models() const override;
  std::optional<std::string> default_model() const override { return "claude-opus-4-5-20251101"; }
  asio::awaitable<Result<TokenCountResult>> count_tokens(TokenCountRequest request) override;
  bool supports_token_counting() const override { return true; }

  const ProviderConfig& config() const { return config_; }
  const std::string& messages_url() const { return messages_url_; }
  const std::string& count_tokens_url() const { return count_tokens_url_; }

 private:
  AnthropicProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::shared_ptr<io::HttpClient> client_;
  std::string messages_url_;
  std::string count_tokens_url_;
};

}  // namespace ombrix
