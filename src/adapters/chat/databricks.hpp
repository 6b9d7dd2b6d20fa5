// The Databricks adapter: the model-serving endpoints of one workspace, which take OpenAI-style
// chat messages. The model names the serving endpoint in the URL; the body carries no model.
//
//   auto databricks = DatabricksProvider::create("https://adb-1.azuredatabricks.net", "token");
//
// Address: the workspace host (trailing "/" dropped), "/serving-endpoints/", the model as one
// percent-encoded path segment, "/invocations". A host without "http://" or "https://" fails the
// call with a Configuration error before anything is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "adapters/chat/text_events.hpp"
#include "adapters/openai/openai_dialect.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "json/reader.hpp"

namespace ombrix {

namespace io {
class HttpClient;
}

// ---------------------------------------------------------------------------------------------
// Request records.

using DBMessage = PlainMessage;
using DBResponseFormat = OpenAIResponseFormat;
using DBJsonSchema = OpenAIJsonSchema;

struct DBRequest {
  std::vector<DBMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  bool stream = false;
  std::optional<std::vector<std::string>> stop;
  std::optional<DBResponseFormat> response_format;
  static constexpr auto json_fields() {
    return std::tuple{json::field("messages", &DBRequest::messages),
                      json::field("max_tokens", &DBRequest::max_tokens),
                      json::field("temperature", &DBRequest::temperature),
                      json::field("top_p", &DBRequest::top_p),
                      json::field("stream", &DBRequest::stream),
                      json::field("stop", &DBRequest::stop),
                      json::field("response_format", &DBRequest::response_format)};
  }
};

// ---------------------------------------------------------------------------------------------
// Reply records (unknown keys skipped).

struct DBUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  static constexpr std::string_view json_name = "DBUsage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("prompt_tokens", &DBUsage::prompt_tokens),
                      json::field("completion_tokens", &DBUsage::completion_tokens)};
  }
};

struct DBResponseMessage {
  std::optional<std::string> content;
  static constexpr std::string_view json_name = "DBResponseMessage";
  static constexpr auto json_fields() { return std::tuple{json::field("content", &DBResponseMessage::content)}; }
};

struct DBChoice {
  DBResponseMessage message;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "DBChoice";
  static constexpr auto json_fields() {
    return std::tuple{json::field("message", &DBChoice::message), json::field("finish_reason", &DBChoice::finish_reason)};
  }
};

struct DBResponse {
  std::optional<std::string> id;
  std::vector<DBChoice> choices;
  std::optional<DBUsage> usage;
  static constexpr std::string_view json_name = "DBResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &DBResponse::id), json::field("choices", &DBResponse::choices),
                      json::field("usage", &DBResponse::usage)};
  }
};

struct DBErrorResponse {
  std::optional<std::string> error;
  std::optional<std::string> message;
  static constexpr std::string_view json_name = "DBErrorResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("error", &DBErrorResponse::error), json::field("message", &DBErrorResponse::message)};
  }
};

using DBDelta = DBResponseMessage;

struct DBStreamChoice {
  std::optional<DBDelta> delta;
  static constexpr std::string_view json_name = "DBStreamChoice";
  static constexpr auto json_fields() { return std::tuple{json::field("delta", &DBStreamChoice::delta)}; }
};

struct DBStreamChunk {
  std::vector<DBStreamChoice> choices;
  static constexpr std::string_view json_name = "DBStreamChunk";
  static constexpr auto json_fields() { return std::tuple{json::field("choices", &DBStreamChunk::choices)}; }
};

// The first choice's delta content; "" without one.
std::string databricks_stream_text(DBStreamChunk& event);
// "data:" lines, each a DBStreamChunk; "[DONE]" is MessageStop.
using DatabricksStreamParser = LineStreamParser<TextEvents<DBStreamChunk, databricks_stream_text>>;

// First choice only: its content as one Text block (none when absent or empty), "length" as
// MaxTokens (anything else EndTurn), the usage counts (0 without usage); a reply without id gets
// a fresh UUID.
CompletionResponse convert_databricks_response(DBResponse reply);

// `message`, else `error`, else ""; kinds by status.
Error databricks_error_from_reply(int status, std::string_view body);

class DatabricksProvider final : public Provider {
 public:
  // Default settings with the token: "Authorization: Bearer <token>", JSON content type, 120 s.
  // Fails with Configuration "Invalid API key format" or Network (HTTP client).
  static Result<std::shared_ptr<DatabricksProvider>> create(std::string host, std::string token);
  // DATABRICKS_HOST (required), DATABRICKS_TOKEN (optional: without it no Authorization header).
  static Result<std::shared_ptr<DatabricksProvider>> from_env();

  // The system prompt, then one message per request message (text blocks joined); max_tokens,
  // temperature, top_p, stop and response format; `stream` false.
  static DBRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "databricks"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  // Tools are answered yes although requests never carry them.
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::string> default_model() const override { return "databricks-meta-llama-3-1-70b-instruct"; }

  const ProviderConfig& config() const { return config_; }
  const std::string& host() const { return host_; }
  // The endpoint of `model`.
  std::string endpoint_url(std::string_view model) const;

 private:
  DatabricksProvider(ProviderConfig config, std::string host, std::shared_ptr<io::HttpClient> client);
  static Result<std::shared_ptr<DatabricksProvider>> build(ProviderConfig config, std::string host);

  ProviderConfig config_;
  std::string host_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
