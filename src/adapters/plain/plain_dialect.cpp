#include "adapters/plain/plain_dialect.hpp"

#include <utility>

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Requests.

std::string_view role_name(Role role) {
  switch (role) {
    case Role::System:
      return "system";
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
  }
  return "user";
}

std::vector<PlainMessage> plain_messages(const CompletionRequest& request) {
  std::vector<PlainMessage> out;
  out.reserve(request.messages.size() + 1);
  if (request.system) out.push_back({"system", *request.system});
  for (const Message& message : request.messages) {
    out.push_back({std::string(role_name(message.role)), join_text_parts(message.content)});
  }
  return out;
}

PlainRequest plain_request(const CompletionRequest& request) {
  PlainRequest wire;
  wire.model = request.model;
  wire.messages = plain_messages(request);
  copy_sampling_fields(request, wire);
  return wire;
}

// ---------------------------------------------------------------------------------------------
// Replies and errors.

StopReason plain_stop_reason(std::optional<std::string_view> finish_reason, bool tool_calls_stop) {
  if (finish_reason == "length") return StopReason::MaxTokens;
  if (tool_calls_stop && finish_reason == "tool_calls") return StopReason::ToolUse;
  return StopReason::EndTurn;
}

std::string_view http_reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

Error plain_error_from_reply(int status, std::string_view body) {
  const auto http_status = static_cast<std::uint16_t>(status);
  auto reply = json::read<PlainErrorResponse>(body);
  if (!reply) {
    return Error::server(http_status, "HTTP " + std::to_string(status) + " " + std::string(http_reason_phrase(status)) +
                                          ": " + std::string(body));
  }
  std::string message = reply->error ? std::move(reply->error->message) : std::string("Unknown error");
  if (status == 401 || status == 403) return Error::authentication(std::move(message));
  if (status == 404) return Error::model_not_found(std::move(message));
  if (status == 429) return Error::rate_limited(std::move(message));
  if (status >= 500 && status <= 599) return Error::server(http_status, std::move(message));
  return Error::other(std::move(message));
}

Error plain_parse_error(const Error& reader_error, std::string_view body) {
  return Error::json("Failed to parse response: " + reader_error.message() + " - " + std::string(body));
}

// ---------------------------------------------------------------------------------------------
// The event stream.

void PlainStreamHooks::push_delta(ContentDelta delta, StreamOut& out) {
  StreamChunk chunk = StreamChunk::of(StreamEventType::ContentBlockDelta);
  chunk.index = deltas_++;
  chunk.delta = std::move(delta);
  out.push(std::move(chunk));
}

namespace {

std::string_view trim_space(std::string_view s) {
  constexpr std::string_view kSpace = " \t\v\f\r\n";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

void PlainStreamHooks::on_payload(std::string_view line, StreamOut& out) {
  line = trim_space(line);
  if (line.empty()) {
    event_.clear();
    return;
  }
  if (auto name = line_field(line, "event")) {
    event_ = *name;
    return;
  }
  auto payload = line_field(line, "data");
  if (!payload) return;
  if (*payload == "[DONE]") {
    out.push(StreamChunk::of(StreamEventType::MessageStop));
    return;
  }
  auto delta = event_ == "error" ? std::nullopt : read_(*payload);
  if (!delta) {
    if (auto error = stream_error_from_event(event_, *payload)) out.fail(std::move(*error));
    return;
  }
  if (!delta->reasoning.empty()) push_delta(ContentDelta::thinking(std::move(delta->reasoning)), out);
  if (!delta->text.empty()) push_delta(ContentDelta::text(std::move(delta->text)), out);
}

template class StreamShell<LineFraming, PlainStreamHooks>;

}  // namespace ombrix
