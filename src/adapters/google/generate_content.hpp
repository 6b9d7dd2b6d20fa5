// The generateContent dialect that the Gemini API and Vertex AI share: the wire records, the
// request conversion, the reading of replies and error bodies, and the stream hooks over the
// streamed JSON array (json_array_framing.hpp). The two adapters differ only in address,
// credentials, the model name they report and the text of an authentication error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/google/json_array_framing.hpp"
#include "adapters/kit/reply_rules.hpp"
#include "adapters/kit/stream_shell.hpp"
#include "core/error.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "json/reader.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Records, written in declaration order; empty optionals are left out.

struct GeminiBlob {
  std::string mime_type;
  std::string data;
  static constexpr std::string_view json_name = "GeminiBlob";
  static constexpr auto json_fields() {
    return std::tuple{json::field("mimeType", &GeminiBlob::mime_type), json::field("data", &GeminiBlob::data)};
  }
};

struct GeminiFileData {
  std::optional<std::string> mime_type;
  std::string file_uri;
  static constexpr std::string_view json_name = "GeminiFileData";
  static constexpr auto json_fields() {
    return std::tuple{json::field("mimeType", &GeminiFileData::mime_type),
                      json::field("fileUri", &GeminiFileData::file_uri)};
  }
};

struct GeminiFunctionCall {
  std::string name;
  nlohmann::json args;  // a call without arguments may leave "args" out
  static constexpr std::string_view json_name = "GeminiFunctionCall";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &GeminiFunctionCall::name),
                      json::field("args", &GeminiFunctionCall::args).or_default()};
  }
};

struct GeminiFunctionResponse {
  std::string name;
  nlohmann::json response;
  static constexpr std::string_view json_name = "GeminiFunctionResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &GeminiFunctionResponse::name),
                      json::field("response", &GeminiFunctionResponse::response)};
  }
};

// One part: a request part sets exactly one member. A reply part of a kind not listed here
// (executable code, its result, ...) reads with every member empty and is skipped.
struct GeminiPart {
  std::optional<std::string> text;
  std::optional<bool> thought;  // replies: the text is the model's thinking
  std::optional<std::string> thought_signature;
  std::optional<GeminiBlob> inline_data;
  std::optional<GeminiFileData> file_data;
  std::optional<GeminiFunctionCall> function_call;
  std::optional<GeminiFunctionResponse> function_response;
  static constexpr std::string_view json_name = "GeminiPart";
  static constexpr auto json_fields() {
    return std::tuple{json::field("text", &GeminiPart::text),
                      json::field("thought", &GeminiPart::thought),
                      json::field("thoughtSignature", &GeminiPart::thought_signature),
                      json::field("inlineData", &GeminiPart::inline_data),
                      json::field("fileData", &GeminiPart::file_data),
                      json::field("functionCall", &GeminiPart::function_call),
                      json::field("functionResponse", &GeminiPart::function_response)};
  }
};

struct GeminiContent {
  std::optional<std::string> role;
  std::vector<GeminiPart> parts;  // a reply's content may come without parts
  static constexpr std::string_view json_name = "GeminiContent";
  static constexpr auto json_fields() {
    return std::tuple{json::field("role", &GeminiContent::role),
                      json::field("parts", &GeminiContent::parts).or_default()};
  }
};

// Vertex reads thinking settings here; a top-level member would be refused.
struct GeminiThinkingConfig {
  std::int64_t thinking_budget = 0;
  static constexpr auto json_fields() {
    return std::tuple{json::field("thinkingBudget", &GeminiThinkingConfig::thinking_budget)};
  }
};

struct GeminiGenerationConfig {
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> max_output_tokens;
  std::optional<std::vector<std::string>> stop_sequences;
  std::optional<std::string> response_mime_type;
  std::optional<nlohmann::json> response_schema;
  std::optional<GeminiThinkingConfig> thinking_config;
  static constexpr auto json_fields() {
    using G = GeminiGenerationConfig;
    return std::tuple{json::field("temperature", &G::temperature),
                      json::field("topP", &G::top_p),
                      json::field("maxOutputTokens", &G::max_output_tokens),
                      json::field("stopSequences", &G::stop_sequences),
                      json::field("responseMimeType", &G::response_mime_type),
                      json::field("responseSchema", &G::response_schema),
                      json::field("thinkingConfig", &G::thinking_config)};
  }
};

struct GeminiFunctionDeclaration {
  std::string name;
  std::string description;
  std::optional<nlohmann::json> parameters;
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &GeminiFunctionDeclaration::name),
                      json::field("description", &GeminiFunctionDeclaration::description),
                      json::field("parameters", &GeminiFunctionDeclaration::parameters)};
  }
};

struct GeminiTool {
  std::vector<GeminiFunctionDeclaration> function_declarations;
  static constexpr auto json_fields() {
    return std::tuple{json::field("functionDeclarations", &GeminiTool::function_declarations)};
  }
};

struct GeminiRequest {
  std::vector<GeminiContent> contents;
  std::optional<GeminiGenerationConfig> generation_config;
  std::optional<GeminiContent> system_instruction;
  std::optional<std::vector<GeminiTool>> tools;
  static constexpr auto json_fields() {
    return std::tuple{json::field("contents", &GeminiRequest::contents),
                      json::field("generationConfig", &GeminiRequest::generation_config),
                      json::field("systemInstruction", &GeminiRequest::system_instruction),
                      json::field("tools", &GeminiRequest::tools)};
  }
};

// ---- Replies.

struct GeminiUsageMetadata {
  std::uint32_t prompt_token_count = 0;  // a count left out reads as 0
  std::uint32_t candidates_token_count = 0;
  static constexpr std::string_view json_name = "GeminiUsageMetadata";
  static constexpr auto json_fields() {
    return std::tuple{json::field("promptTokenCount", &GeminiUsageMetadata::prompt_token_count).or_default(),
                      json::field("candidatesTokenCount", &GeminiUsageMetadata::candidates_token_count).or_default()};
  }
};

struct GeminiCandidate {
  std::optional<GeminiContent> content;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "GeminiCandidate";
  static constexpr auto json_fields() {
    return std::tuple{json::field("content", &GeminiCandidate::content),
                      json::field("finishReason", &GeminiCandidate::finish_reason)};
  }
};

struct GeminiPromptFeedback {
  std::optional<std::string> block_reason;
  static constexpr std::string_view json_name = "GeminiPromptFeedback";
  static constexpr auto json_fields() {
    return std::tuple{json::field("blockReason", &GeminiPromptFeedback::block_reason)};
  }
};

struct GeminiError {
  std::uint16_t code = 0;
  std::string message;
  static constexpr std::string_view json_name = "GeminiError";
  static constexpr auto json_fields() {
    return std::tuple{json::field("code", &GeminiError::code), json::field("message", &GeminiError::message)};
  }
};

struct GeminiErrorResponse {
  GeminiError error;
  static constexpr std::string_view json_name = "GeminiErrorResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("error", &GeminiErrorResponse::error)}; }
};

// A whole reply, or one element of the streamed array. "candidates" is left out when the prompt
// itself was blocked; an element may also be an error.
struct GeminiResponse {
  std::optional<std::vector<GeminiCandidate>> candidates;
  std::optional<GeminiUsageMetadata> usage_metadata;
  std::optional<GeminiPromptFeedback> prompt_feedback;
  std::optional<GeminiError> error;
  static constexpr std::string_view json_name = "GeminiResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("candidates", &GeminiResponse::candidates),
                      json::field("usageMetadata", &GeminiResponse::usage_metadata),
                      json::field("promptFeedback", &GeminiResponse::prompt_feedback),
                      json::field("error", &GeminiResponse::error)};
  }
};

// ---------------------------------------------------------------------------------------------
// Conversion and reading.

// The body of both methods. Thinking settings are not sent (see add_thinking_budget).
// A tool result's "functionResponse" is named after the earlier tool call with its id (the id
// itself when no call has it).
GeminiRequest convert_generate_content(const CompletionRequest& request);

// "generationConfig.thinkingConfig" from enabled thinking settings: the budget, or -1 (the
// service's own choice) without one. Disabled or absent settings send nothing.
void add_thinking_budget(GeminiRequest& wire, const CompletionRequest& request);

// "SAFETY", "RECITATION" and the other blocking reasons: ContentFilter; "MAX_TOKENS": MaxTokens;
// anything else: EndTurn.
StopReason gemini_stop_reason(std::string_view finish_reason);

// How one service reports itself in replies and errors.
struct GeminiService {
  std::string_view model;             // the response's model: "gemini" or "vertex"
  std::string_view auth_advice = "";  // appended to 401/403 messages
};

// A whole 2xx body: the first candidate's parts (text, thinking, function calls with fresh ids),
// the stop reason (ContentFilter for a blocked prompt), the usage. Error::Json when undecodable or
// when it holds neither candidates nor prompt feedback.
Result<CompletionResponse> read_gemini_reply(std::string_view body, const GeminiService& service);

// The error of a reply with `status` outside 2xx, chosen by the body's own code.
Error gemini_error(int status, std::string_view body, const GeminiService& service);

// The stream hooks over the array's elements.
class GeminiStreamHooks {
 public:
  explicit GeminiStreamHooks(const GeminiService* service) : service_(service) {}
  void on_payload(JsonArrayItem& item, StreamOut& out);

 private:
  void on_element(GeminiResponse element, StreamOut& out);

  const GeminiService* service_;
  bool started_ = false;
  std::size_t next_block_ = 1;  // text and thinking deltas use block 0; each call its own
};

using GeminiStreamParser = StreamShell<JsonArrayFraming, GeminiStreamHooks>;

// The reply rules of one service.
template <const GeminiService& Service>
inline constexpr ReplyRules kGeminiReplies{
    .error_of = [](int status, std::string_view body) { return gemini_error(status, body, Service); },
    .read_reply = [](std::string_view body) { return read_gemini_reply(body, Service); },
};

}  // namespace ombrix
