// The Bedrock Runtime wire: Converse records and their conversion, the InvokeModel (OpenAI-style)
// body and reply, the stop-reason map and the service's error table.
//
//   auto messages = build_converse_messages(request.messages);          // Result<...>
//   BRConverseRequest wire{std::move(*messages), build_system_content(request),
//                          build_inference_config(request), build_tool_config(request)};
//   std::string body = json::write(wire);
//
// Images and documents travel as Base64 text, which is checked strictly (canonical padding, no
// stray bits or characters) before it is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "json/reader.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Converse request records.

struct BRTextBlock {
  std::string text;
  static constexpr auto json_fields() { return std::tuple{json::field("text", &BRTextBlock::text)}; }
};

struct BRSource {
  std::string bytes;  // Base64
  static constexpr auto json_fields() { return std::tuple{json::field("bytes", &BRSource::bytes)}; }
};

struct BRImage {
  std::string format;
  BRSource source;
  static constexpr auto json_fields() {
    return std::tuple{json::field("format", &BRImage::format), json::field("source", &BRImage::source)};
  }
};
struct BRImageBlock {
  BRImage image;
  static constexpr auto json_fields() { return std::tuple{json::field("image", &BRImageBlock::image)}; }
};

struct BRDocument {
  std::string format;
  std::string name;
  BRSource source;
  static constexpr auto json_fields() {
    return std::tuple{json::field("format", &BRDocument::format), json::field("name", &BRDocument::name),
                      json::field("source", &BRDocument::source)};
  }
};
struct BRDocumentBlock {
  BRDocument document;
  static constexpr auto json_fields() { return std::tuple{json::field("document", &BRDocumentBlock::document)}; }
};

struct BRToolUse {
  std::string toolUseId;
  std::string name;
  nlohmann::json input;
  static constexpr std::string_view json_name = "BRToolUse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("toolUseId", &BRToolUse::toolUseId), json::field("name", &BRToolUse::name),
                      json::field("input", &BRToolUse::input)};
  }
};
struct BRToolUseBlock {
  BRToolUse toolUse;
  static constexpr auto json_fields() { return std::tuple{json::field("toolUse", &BRToolUseBlock::toolUse)}; }
};

struct BRToolResult {
  std::string toolUseId;
  std::vector<BRTextBlock> content;
  std::string status;  // "success" or "error"
  static constexpr auto json_fields() {
    return std::tuple{json::field("toolUseId", &BRToolResult::toolUseId), json::field("content", &BRToolResult::content),
                      json::field("status", &BRToolResult::status)};
  }
};
struct BRToolResultBlock {
  BRToolResult toolResult;
  static constexpr auto json_fields() {
    return std::tuple{json::field("toolResult", &BRToolResultBlock::toolResult)};
  }
};

using BRContentBlock = std::variant<BRTextBlock, BRImageBlock, BRDocumentBlock, BRToolUseBlock, BRToolResultBlock>;

struct BRMessage {
  std::string role;  // "user" or "assistant"
  std::vector<BRContentBlock> content;
  static constexpr auto json_fields() {
    return std::tuple{json::field("role", &BRMessage::role), json::field("content", &BRMessage::content)};
  }
};

struct BRInferenceConfig {
  std::optional<std::int32_t> maxTokens;
  std::optional<float> temperature;
  std::optional<float> topP;
  std::optional<std::vector<std::string>> stopSequences;
  static constexpr auto json_fields() {
    return std::tuple{json::field("maxTokens", &BRInferenceConfig::maxTokens),
                      json::field("temperature", &BRInferenceConfig::temperature),
                      json::field("topP", &BRInferenceConfig::topP),
                      json::field("stopSequences", &BRInferenceConfig::stopSequences)};
  }
};

struct BRInputSchema {
  nlohmann::json json;
  static constexpr auto json_fields() { return std::tuple{json::field("json", &BRInputSchema::json)}; }
};
struct BRToolSpec {
  std::string name;
  std::string description;
  BRInputSchema inputSchema;
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &BRToolSpec::name), json::field("description", &BRToolSpec::description),
                      json::field("inputSchema", &BRToolSpec::inputSchema)};
  }
};
struct BRTool {
  BRToolSpec toolSpec;
  static constexpr auto json_fields() { return std::tuple{json::field("toolSpec", &BRTool::toolSpec)}; }
};
struct BRToolConfig {
  std::vector<BRTool> tools;
  static constexpr auto json_fields() { return std::tuple{json::field("tools", &BRToolConfig::tools)}; }
};

struct BRConverseRequest {
  std::vector<BRMessage> messages;
  std::optional<std::vector<BRTextBlock>> system;
  std::optional<BRInferenceConfig> inferenceConfig;
  std::optional<BRToolConfig> toolConfig;
  static constexpr auto json_fields() {
    return std::tuple{json::field("messages", &BRConverseRequest::messages),
                      json::field("system", &BRConverseRequest::system),
                      json::field("inferenceConfig", &BRConverseRequest::inferenceConfig),
                      json::field("toolConfig", &BRConverseRequest::toolConfig)};
  }
};

// ---------------------------------------------------------------------------------------------
// Converse reply records (unknown keys skipped: reasoning, citations, metrics, trace, ...).

struct BRReplyBlock {
  std::optional<std::string> text;
  std::optional<BRToolUse> toolUse;
  static constexpr std::string_view json_name = "BRReplyBlock";
  static constexpr auto json_fields() {
    return std::tuple{json::field("text", &BRReplyBlock::text), json::field("toolUse", &BRReplyBlock::toolUse)};
  }
};
struct BRReplyMessage {
  std::vector<BRReplyBlock> content;
  static constexpr std::string_view json_name = "BRReplyMessage";
  static constexpr auto json_fields() { return std::tuple{json::field("content", &BRReplyMessage::content)}; }
};
// A union of the service: an output of a kind other than a message has no "message".
struct BROutput {
  std::optional<BRReplyMessage> message;
  static constexpr std::string_view json_name = "BROutput";
  static constexpr auto json_fields() { return std::tuple{json::field("message", &BROutput::message)}; }
};
struct BRUsage {
  std::int32_t inputTokens = 0;
  std::int32_t outputTokens = 0;
  static constexpr std::string_view json_name = "BRUsage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("inputTokens", &BRUsage::inputTokens),
                      json::field("outputTokens", &BRUsage::outputTokens)};
  }
};
struct BRConverseResponse {
  std::optional<BROutput> output;
  std::optional<std::string> stopReason;
  std::optional<BRUsage> usage;
  static constexpr std::string_view json_name = "BRConverseResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("output", &BRConverseResponse::output),
                      json::field("stopReason", &BRConverseResponse::stopReason),
                      json::field("usage", &BRConverseResponse::usage)};
  }
};

// ---------------------------------------------------------------------------------------------
// InvokeModel body and reply (OpenAI-style chat JSON).

struct QwenMessage {
  std::string role;
  std::string content;
  static constexpr auto json_fields() {
    return std::tuple{json::field("role", &QwenMessage::role), json::field("content", &QwenMessage::content)};
  }
};

struct QwenRequest {
  std::vector<QwenMessage> messages;
  std::uint32_t max_tokens = 4096;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop;
  static constexpr auto json_fields() {
    return std::tuple{json::field("messages", &QwenRequest::messages), json::field("max_tokens", &QwenRequest::max_tokens),
                      json::field("temperature", &QwenRequest::temperature), json::field("top_p", &QwenRequest::top_p),
                      json::field("stop", &QwenRequest::stop)};
  }
};

struct QwenResponseMessage {
  std::string content;
  static constexpr std::string_view json_name = "QwenResponseMessage";
  static constexpr auto json_fields() { return std::tuple{json::field("content", &QwenResponseMessage::content)}; }
};
struct QwenChoice {
  QwenResponseMessage message;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "QwenChoice";
  static constexpr auto json_fields() {
    return std::tuple{json::field("message", &QwenChoice::message),
                      json::field("finish_reason", &QwenChoice::finish_reason)};
  }
};
struct QwenUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  static constexpr std::string_view json_name = "QwenUsage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("prompt_tokens", &QwenUsage::prompt_tokens),
                      json::field("completion_tokens", &QwenUsage::completion_tokens)};
  }
};
struct QwenResponse {
  std::optional<std::string> id;
  std::vector<QwenChoice> choices;
  QwenUsage usage;
  static constexpr std::string_view json_name = "QwenResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &QwenResponse::id), json::field("choices", &QwenResponse::choices),
                      json::field("usage", &QwenResponse::usage)};
  }
};

// ---------------------------------------------------------------------------------------------
// Conversions.

// Converse messages: system messages skipped, image URLs and non-Base64 documents left out, a
// message left with no block dropped. InvalidRequest "Invalid base64 image: ..." /
// "Invalid base64 document: ..." for data that is not canonical Base64.
Result<std::vector<BRMessage>> build_converse_messages(const std::vector<Message>& messages);
// The request's system prompt (even ""), else the system messages' texts joined by "\n\n" when
// that is not empty.
std::optional<std::vector<BRTextBlock>> build_system_content(const CompletionRequest& request);
// Only the fields the request sets; a maximum above the signed 32-bit range is clamped to it.
std::optional<BRInferenceConfig> build_inference_config(const CompletionRequest& request);
// One tool specification per tool; none for no or no tools. No tool choice.
std::optional<BRToolConfig> build_tool_config(const CompletionRequest& request);

// Generic JSON as the service's document value: unsigned integers above the signed 64-bit range
// become the nearest double.
nlohmann::json json_value_to_document(const nlohmann::json& value);
// A document value from the service as generic JSON (keys sorted; non-finite numbers as null).
nlohmann::json document_to_json_value(const nlohmann::json& value);

// A service stop reason ("end_turn", "max_tokens", ...); anything unknown is EndTurn.
StopReason bedrock_stop_reason(std::string_view reason);

// Server 500 "No output in Bedrock response" / "Unexpected output type from Bedrock" for a reply
// without a message; otherwise id "bedrock-<uuid>", the text and tool-use blocks, usage without
// cache counts.
Result<CompletionResponse> convert_converse_response(BRConverseResponse reply, std::string model);

// The InvokeModel body: the system prompt first, then every message (system ones included) as
// its text.
Result<std::string> build_qwen_request(const CompletionRequest& request);
// The InvokeModel reply; an unreadable one is Json "Failed to parse Qwen response: <reader text>".
Result<CompletionResponse> parse_qwen_response(std::string_view body, std::string model);

// ---------------------------------------------------------------------------------------------
// Errors.

// The service's error name from the "x-amzn-ErrorType" header value or the body's "__type" /
// "code": the part after any "#" and before any ":" ("ValidationException").
std::string service_error_type(std::optional<std::string_view> header, std::string_view body);
// The service's own message from the body ("message" or "Message"), first line only.
std::string service_error_message(std::string_view body);

// A refusal of the service: `prefix` + "service error" + ": <type>" + ": <message>", its kind by
// the error name (Throttling -> RateLimited; AccessDenied, UnrecognizedClient, InvalidSignature,
// ... -> Authentication; Validation -> InvalidRequest; ResourceNotFound -> ModelNotFound;
// ServiceUnavailable, InternalServer, model failures -> Server), else by the status (401/403,
// 404, 429, 400/422, anything else Server with that status). A status of 0 (an exception inside a
// stream) takes the error name's own status.
Error bedrock_service_error(std::string_view prefix, int status, std::string_view type, std::string_view message);

}  // namespace ombrix
