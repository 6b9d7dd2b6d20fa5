/*
 * Translates the library's request and response model to and from the Bedrock Converse wire
 * structs, builds and parses the OpenAI-style Qwen InvokeModel body, and classifies refusals from
 * the service. The build_* functions each fill one part of a Converse request, and
 * convert_converse_response maps the reply back into a CompletionResponse. Tool inputs and schemas
 * pass through json_value_to_document on the way out and document_to_json_value on the way back.
 * For errors, service_error_type and service_error_message pull the type and text from a header or
 * body, and bedrock_service_error joins them with the kServiceErrors table. Every table is a
 * constexpr array searched linearly.
 */
#include "adapters/bedrock/bedrock_converse.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "json/writer.hpp"
#include "util/base64.hpp"
#include "util/uuid.hpp"

namespace ombrix {
namespace {

// A media type paired with its wire format name; rows match only on exact, case-sensitive equality
// in format_of.
struct FormatRow {
  std::string_view media_type;
  std::string_view format;
};

constexpr std::array<FormatRow, 5> kImageFormats{{{"image/png", "png"},
                                                  {"image/jpeg", "jpeg"},
                                                  {"image/jpg", "jpeg"},
                                                  {"image/gif", "gif"},
                                                  {"image/webp", "webp"}}};

// A document with any other media type is sent with the fallback format "pdf" by convert_block.
constexpr std::array<FormatRow, 3> kDocumentFormats{
    {{"text/html", "html"},
     {"text/plain", "txt"},
     {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"}}};

// Returns the first exact match, else the fallback: with kImageFormats and fallback "png",
// "image/jpg" gives "jpeg" and "image/bmp" gives "png".
template <std::size_t N>
std::string format_of(const std::array<FormatRow, N>& rows, std::string_view media_type, std::string_view fallback) {
  for (const FormatRow& row : rows)
    if (row.media_type == media_type) return std::string(row.format);
  return std::string(fallback);
}

struct StopRow {
  std::string_view reason;
  StopReason stop;
};

// A reason not listed here, including an absent one read as "", maps to EndTurn in
// bedrock_stop_reason.
constexpr std::array<StopRow, 4> kStopReasons{{{"content_filtered", StopReason::ContentFilter},
                                               {"max_tokens", StopReason::MaxTokens},
                                               {"stop_sequence", StopReason::StopSequence},
                                               {"tool_use", StopReason::ToolUse}}};

// Checked, so that only canonical Base64 reaches the service (sent as it is).
Result<BRSource> source_of(std::string_view data, std::string_view what) {
  // The decoded bytes are only a check and are thrown away; the source keeps the caller's original
  // text.
  auto bytes = io::base64_decode_canonical(data);
  if (!bytes) return std::unexpected(Error::invalid_request("Invalid base64 " + std::string(what) + ": " + bytes.error()));
  return BRSource{std::string(data)};
}

// Each content variant becomes at most one wire block. An empty optional drops the block without
// error, and only malformed Base64 fails the conversion.
Result<std::optional<BRContentBlock>> convert_block(const ContentBlock& block) {
  using Out = std::optional<BRContentBlock>;
  struct Visit {
    Result<Out> operator()(const ContentBlock::Text& b) { return Out(BRTextBlock{b.text}); }
    Result<Out> operator()(const ContentBlock::TextCached& b) { return Out(BRTextBlock{b.text}); }
    // Thinking is sent to the service as ordinary text.
    Result<Out> operator()(const ContentBlock::Thinking& b) { return Out(BRTextBlock{b.thinking}); }
    // URL images are dropped, because only inline image bytes are converted.
    Result<Out> operator()(const ContentBlock::ImageUrl&) { return Out(); }
    Result<Out> operator()(const ContentBlock::Image& b) {
      auto source = source_of(b.data, "image");
      if (!source) return std::unexpected(source.error());
      return Out(BRImageBlock{{format_of(kImageFormats, b.media_type, "png"), std::move(*source)}});
    }
    Result<Out> operator()(const ContentBlock::Document& b) {
      const auto* base64 = b.source.get_if<DocumentSource::Base64>();
      // Documents whose source is not Base64 are dropped.
      if (!base64) return Out();
      auto source = source_of(base64->data, "document");
      if (!source) return std::unexpected(source.error());
      return Out(BRDocumentBlock{{format_of(kDocumentFormats, base64->media_type, "pdf"), "document", std::move(*source)}});
    }
    Result<Out> operator()(const ContentBlock::ToolUse& b) {
      return Out(BRToolUseBlock{{b.id, b.name, json_value_to_document(b.input)}});
    }
    Result<Out> operator()(const ContentBlock::ToolResult& b) {
      // The result text becomes a single text block, and the status is "error" or "success"
      // depending on is_error.
      return Out(BRToolResultBlock{{b.tool_use_id, {BRTextBlock{b.content}}, b.is_error ? "error" : "success"}});
    }
  };
  return std::visit(Visit{}, block.value);
}

// System and Assistant keep their names, and every other role is sent as "user".
std::string_view qwen_role(Role role) {
  switch (role) {
    case Role::System: return "system";
    case Role::Assistant: return "assistant";
    case Role::User: break;
  }
  return "user";
}

struct ErrorRow {
  std::string_view type;
  Error::Kind kind;
  int status;  // the service's status for the error, used for stream exceptions
};

// Matched case-insensitively by bedrock_service_error; the status column is used only when the
// caller passes status 0.
constexpr std::array<ErrorRow, 14> kServiceErrors{{
    {"ThrottlingException", Error::RateLimited, 429},
    {"ModelNotReadyException", Error::RateLimited, 429},
    {"AccessDeniedException", Error::Authentication, 403},
    {"UnrecognizedClientException", Error::Authentication, 403},
    {"InvalidSignatureException", Error::Authentication, 403},
    {"IncompleteSignatureException", Error::Authentication, 403},
    {"MissingAuthenticationTokenException", Error::Authentication, 403},
    {"ExpiredTokenException", Error::Authentication, 403},
    {"ValidationException", Error::InvalidRequest, 400},
    {"ResourceNotFoundException", Error::ModelNotFound, 404},
    {"ServiceUnavailableException", Error::Server, 503},
    {"InternalServerException", Error::Server, 500},
    {"ModelStreamErrorException", Error::Server, 424},
    {"ModelTimeoutException", Error::Server, 408},
}};

// Folds only ASCII letters. Strings of different lengths compare unequal because std::equal is
// given both end iterators.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

// Used only for types missing from kServiceErrors: 401 gives Authentication, 422 gives
// InvalidRequest, and 502 or any unlisted status gives Server.
Error::Kind kind_of_status(int status) {
  switch (status) {
    case 401: case 403: return Error::Authentication;
    case 404: return Error::ModelNotFound;
    case 429: return Error::RateLimited;
    case 400: case 422: return Error::InvalidRequest;
    default: return Error::Server;
  }
}

}  // namespace

// System messages are left to build_system_content, and every other non-assistant role becomes
// "user". A message whose blocks are all dropped is left out, so the output can be shorter than
// the input. The first conversion error aborts the whole build.
Result<std::vector<BRMessage>> build_converse_messages(const std::vector<Message>& messages) {
  std::vector<BRMessage> out;
  for (const Message& message : messages) {
    if (message.role == Role::System) continue;
    BRMessage wire{message.role == Role::Assistant ? "assistant" : "user", {}};
    for (const ContentBlock& block : message.content) {
      auto converted = convert_block(block);
      if (!converted) return std::unexpected(converted.error());
      if (*converted) wire.content.push_back(std::move(**converted));
    }
    if (!wire.content.empty()) out.push_back(std::move(wire));
  }
  return out;
}

// An explicit request.system wins, and system-role messages are then ignored. Otherwise their
// texts are joined with a blank line, so "A" and "B" give "A\n\nB", and an empty first text
// followed by "B" gives "\n\nB". An all-empty result yields nullopt, which omits the field.
std::optional<std::vector<BRTextBlock>> build_system_content(const CompletionRequest& request) {
  if (request.system) return std::vector<BRTextBlock>{{*request.system}};
  std::string joined;
  bool first = true;
  for (const Message& message : request.messages) {
    if (message.role != Role::System) continue;
    if (!first) joined += "\n\n";
    joined += message.text_content();
    first = false;
  }
  if (joined.empty()) return std::nullopt;
  return std::vector<BRTextBlock>{{std::move(joined)}};
}

std::optional<BRInferenceConfig> build_inference_config(const CompletionRequest& request) {
  // The config is omitted unless at least one of the four settings is present.
  if (!request.max_tokens && !request.temperature && !request.top_p && !request.stop_sequences) return std::nullopt;
  BRInferenceConfig config;
  // The service takes a signed 32-bit maximum: a larger one is clamped rather than wrapped negative.
  if (request.max_tokens)
    config.maxTokens = static_cast<std::int32_t>(
        std::min<std::uint32_t>(*request.max_tokens, std::numeric_limits<std::int32_t>::max()));
  config.temperature = request.temperature;
  config.topP = request.top_p;
  config.stopSequences = request.stop_sequences;
  return config;
}

std::optional<BRToolConfig> build_tool_config(const CompletionRequest& request) {
  // An empty tool list is treated the same as no tools, so the field is omitted.
  if (!request.tools || request.tools->empty()) return std::nullopt;
  BRToolConfig config;
  for (const ToolDefinition& tool : *request.tools)
    config.tools.push_back({{tool.name, tool.description, {json_value_to_document(tool.input_schema)}}});
  return config;
}

// Unsigned integers above the int64 maximum become doubles, so 2^63 is sent as
// 9.223372036854775808e18 and larger values may lose precision. Arrays and objects are rebuilt
// recursively, and every other value passes through unchanged.
nlohmann::json json_value_to_document(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<double>(n);
    return value;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(json_value_to_document(element));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, element] : value.items()) out[key] = json_value_to_document(element);
    return out;
  }
  return value;
}

nlohmann::json document_to_json_value(const nlohmann::json& value) {
  // NaN and infinities become null, because JSON text cannot represent them; the rest is rebuilt
  // recursively.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return nullptr;
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(document_to_json_value(element));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, element] : value.items()) out[key] = document_to_json_value(element);
    return out;
  }
  return value;
}

StopReason bedrock_stop_reason(std::string_view reason) {
  for (const StopRow& row : kStopReasons)
    if (row.reason == reason) return row.stop;
  return StopReason::EndTurn;
}

// A missing output and an output that is not a message both fail as a 500 server error. The id is
// generated fresh rather than taken from the reply, and reply blocks that are neither text nor
// toolUse are skipped.
Result<CompletionResponse> convert_converse_response(BRConverseResponse reply, std::string model) {
  if (!reply.output) return std::unexpected(Error::server(500, "No output in Bedrock response"));
  if (!reply.output->message) return std::unexpected(Error::server(500, "Unexpected output type from Bedrock"));
  CompletionResponse out;
  out.id = "bedrock-" + io::uuid_v4();
  out.model = std::move(model);
  for (BRReplyBlock& block : reply.output->message->content) {
    if (block.text) {
      out.content.push_back(ContentBlock::text(std::move(*block.text)));
    } else if (block.toolUse) {
      out.content.push_back(ContentBlock::tool_use(std::move(block.toolUse->toolUseId), std::move(block.toolUse->name),
                                                   document_to_json_value(block.toolUse->input)));
    }
  }
  // An absent stopReason is read as "", which yields EndTurn.
  out.stop_reason = bedrock_stop_reason(reply.stopReason.value_or(""));
  if (reply.usage) {
    out.usage.input_tokens = static_cast<std::uint32_t>(reply.usage->inputTokens);
    out.usage.output_tokens = static_cast<std::uint32_t>(reply.usage->outputTokens);
  }
  return out;
}

// Every message becomes one text entry built from text_content(), so images and tool blocks are
// lost. The explicit system prompt goes first, and system-role messages are kept in place with
// role "system". Without max_tokens the limit is 4096.
Result<std::string> build_qwen_request(const CompletionRequest& request) {
  QwenRequest wire;
  if (request.system) wire.messages.push_back({"system", *request.system});
  for (const Message& message : request.messages)
    wire.messages.push_back({std::string(qwen_role(message.role)), message.text_content()});
  wire.max_tokens = request.max_tokens.value_or(4096);
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stop = request.stop_sequences;
  return json::write(wire);
}

Result<CompletionResponse> parse_qwen_response(std::string_view body, std::string model) {
  auto reply = json::read<QwenResponse>(body);
  if (!reply) return std::unexpected(Error::json("Failed to parse Qwen response: " + reply.error().message()));
  CompletionResponse out;
  // Without an id in the reply, a bare uuid is used, without the "bedrock-" prefix used on the
  // Converse path.
  out.id = reply->id ? std::move(*reply->id) : io::uuid_v4();
  out.model = std::move(model);
  std::string text;
  // Only the first choice is read, and empty choices still produce one empty text block. A
  // finish_reason of "length" is the only one that changes stop_reason from its default.
  if (!reply->choices.empty()) {
    QwenChoice& first = reply->choices.front();
    text = std::move(first.message.content);
    if (first.finish_reason == "length") out.stop_reason = StopReason::MaxTokens;
  }
  out.content.push_back(ContentBlock::text(std::move(text)));
  out.usage.input_tokens = reply->usage.prompt_tokens;
  out.usage.output_tokens = reply->usage.completion_tokens;
  return out;
}

// A non-empty header wins. Otherwise the body keys "__type", "code" and "Code" are tried in that
// order, and an unparseable body is discarded, which leaves the type empty.
std::string service_error_type(std::optional<std::string_view> header, std::string_view body) {
  std::string type;
  if (header && !header->empty()) {
    type = std::string(*header);
  } else {
    auto json = nlohmann::json::parse(body, nullptr, false);
    for (const char* key : {"__type", "code", "Code"}) {
      if (json.is_object() && json.contains(key) && json[key].is_string()) {
        type = json[key].get<std::string>();
        break;
      }
    }
  }
  // The part before the last '#' is removed first, then everything from the first ':', so
  // "ns#ThrottlingException:extra" becomes "ThrottlingException".
  if (auto hash = type.rfind('#'); hash != std::string::npos) type.erase(0, hash + 1);
  if (auto colon = type.find(':'); colon != std::string::npos) type.erase(colon);
  return type;
}

// A body that is not a JSON object, or has neither key as a string, gives an empty message.
std::string service_error_message(std::string_view body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  std::string message;
  for (const char* key : {"message", "Message"}) {
    if (json.is_object() && json.contains(key) && json[key].is_string()) {
      message = json[key].get<std::string>();
      break;
    }
  }
  // A refused signature is explained with the canonical request, credential values included.
  if (auto newline = message.find_first_of("\r\n"); newline != std::string::npos) message.erase(newline);
  return message;
}

// Empty parts are left out of the text, so the prefix with no type and no message ends in "service
// error". With status 0 and type "throttlingexception", the case-insensitive match gives
// RateLimited with 429. An unknown type with status 0 gives 500 and Server, and an unknown type
// with status 404 gives ModelNotFound.
Error bedrock_service_error(std::string_view prefix, int status, std::string_view type, std::string_view message) {
  std::string text = std::string(prefix) + "service error";
  if (!type.empty()) text += ": " + std::string(type);
  if (!message.empty()) text += ": " + std::string(message);
  const auto row = std::find_if(kServiceErrors.begin(), kServiceErrors.end(),
                                [&](const ErrorRow& r) { return iequals(r.type, type); });
  if (status == 0) status = row != kServiceErrors.end() ? row->status : 500;
  const Error::Kind kind = row != kServiceErrors.end() ? row->kind : kind_of_status(status);
  return Error::make(kind, std::move(text), static_cast<std::uint16_t>(status));
}

}  // namespace ombrix
