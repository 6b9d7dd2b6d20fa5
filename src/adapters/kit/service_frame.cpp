/*
 * Shared parts for the per-service adapters: a JSON client with an optional key header, a required
 * environment lookup, path encoding and endpoint checks, refused replies mapped to Error kinds, a
 * byte-based token estimate, and whole completions replayed as stream chunks. The functions share
 * no state. checked_endpoint relies on endpoint_problem, which cuts the host out of a URL and
 * returns an empty string when it passes. replay_stream only wraps what replay_items builds.
 */
#include "adapters/kit/service_frame.hpp"

#include <algorithm>
#include <cstdint>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "io/http.hpp"
#include "io/settings.hpp"
#include "util/env.hpp"
#include "util/uuid.hpp"

namespace ombrix {

Result<std::shared_ptr<io::HttpClient>> make_service_client(const ProviderConfig& config, std::string_view scheme) {
  io::Headers headers;
  if (config.api_key) {
    // The scheme is joined to the key with nothing between them, so the caller passes its trailing
    // blank: scheme "Bearer " and key "k1" give "Bearer k1".
    std::string value = std::string(scheme) + *config.api_key;
    // The whole joined value is checked, so a control byte in the scheme fails the same way as one
    // in the key.
    if (!is_valid_header_value(value)) return std::unexpected(Error::configuration("Invalid API key format"));
    io::set_header(headers, "Authorization", value);
  }
  io::set_header(headers, "Content-Type", "application/json");
  return make_http_client(std::move(headers), config.timeout);
}

Result<std::string> required_env(std::string_view name) {
  auto value = io::env_get(name);
  if (!value) return std::unexpected(Error::configuration(std::string(name) + " environment variable not set"));
  return std::move(*value);
}

// ---------------------------------------------------------------------------------------------
// Endpoints.

std::string path_segment(std::string_view text) {
  // Only the exact texts "." and ".." are caught here, one "%2E" per character; "..." or ".x" go
  // through io::encode_path_segment like any other text.
  if (text == "." || text == "..") {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) out += "%2E";
    return out;
  }
  return io::encode_path_segment(text);
}

std::string path_segments(std::string_view text) {
  std::string out;
  for (;;) {
    // With no slash left, find gives npos and substr(0, npos) takes the rest whole, so the last
    // part is encoded before the return; "a/../b" gives "a/%2E%2E/b".
    const auto slash = text.find('/');
    out += path_segment(text.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    out += '/';
    text.remove_prefix(slash + 1);
  }
}

std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

namespace {

// Only the text side is lowered, and only ASCII A to Z, so the prefix must be lower case, as the
// callers here give it.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Why `url` is no endpoint of the rule; empty when it is one.
std::string endpoint_problem(std::string_view url, EndpointRule rule) {
  bool https = starts_with_ci(url, "https://");
  if (!https && !starts_with_ci(url, "http://")) return "the URL must begin with https:// or http://";
  std::string_view authority = url.substr(url.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // A bracketed IPv6 host keeps its brackets so that "[::1]" matches is_loopback; it is not passed
  // to io::validate_host.
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return "unclosed IPv6 address";
    host = host.substr(0, close + 1);
  } else {
    // The port is cut at the first colon, so "h:8080" sends just "h" to io::validate_host.
    host = host.substr(0, host.find(':'));
    if (auto valid = io::validate_host(host); !valid) return valid.error();
  }
  // Under Setting, plain http may go to any host.
  if (rule == EndpointRule::FromRequest && !https && !is_loopback(host)) {
    return "a URL named in a request must use https://";
  }
  return {};
}

}  // namespace

Result<std::string> checked_endpoint(std::string url, EndpointRule rule) {
  // A URL that passes is returned unchanged; the error text uses io::redact_url, and its kind
  // follows the rule.
  std::string problem = endpoint_problem(url, rule);
  if (problem.empty()) return url;
  std::string text = "invalid endpoint " + io::redact_url(url) + ": " + problem;
  if (rule == EndpointRule::FromRequest) return std::unexpected(Error::invalid_request(std::move(text)));
  return std::unexpected(Error::configuration(std::move(text)));
}

// ---------------------------------------------------------------------------------------------
// Replies.

Error status_error(int status, std::string message, StatusTable table) {
  // The checks run in this order; 400, other 4xx codes, and 422 without the flag all end in Other.
  if (status == 401 || status == 403) return Error::authentication(std::move(message));
  if (status == 404) return Error::model_not_found(std::move(message));
  if (status == 429) return Error::rate_limited(std::move(message));
  if (status == 422 && table.unprocessable_is_invalid) return Error::invalid_request(std::move(message));
  if (status >= 500 && status <= 599) return Error::server(static_cast<std::uint16_t>(status), std::move(message));
  return Error::other(std::move(message));
}

Error unreadable_error_reply(int status, std::string_view body) {
  return Error::server(static_cast<std::uint16_t>(status), "HTTP " + std::to_string(status) + " " +
                                                               std::string(http_reason_phrase(status)) + ": " +
                                                               std::string(body));
}

Error reply_parse_error(const Error& reader_error, std::optional<std::string_view> body) {
  std::string text = "Failed to parse response: " + reader_error.message();
  if (body) text += " - " + std::string(*body);
  return Error::json(std::move(text));
}

CompletionResponse text_response(std::string text, StopReason stop, Usage usage) {
  CompletionResponse out;
  out.id = io::uuid_v4();
  if (!text.empty()) out.content.push_back(ContentBlock::text(std::move(text)));
  out.stop_reason = stop;
  out.usage = usage;
  return out;
}

TokenCountResult estimate_tokens(const TokenCountRequest& request) {
  // The sum is 64-bit and the quotient is capped before narrowing; 10 bytes of text give 2 tokens,
  // 3 bytes give 0.
  std::uint64_t bytes = 0;
  for (const Message& message : request.messages) {
    for (std::string_view part : collect_text_parts(message.content)) bytes += part.size();
  }
  return TokenCountResult{static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes / 4, UINT32_MAX))};
}

// ---------------------------------------------------------------------------------------------
// Streams.

void CountedText::push(std::string text, StreamOut& out) {
  // The counter moves only when a chunk is pushed, so an empty text leaves no gap in the
  // numbering.
  if (!text.empty()) out.push(StreamChunk::text_delta(std::move(text), count_++));
}

// ---------------------------------------------------------------------------------------------
// Replayed streams.

std::vector<Result<StreamChunk>> replay_items(const CompletionResponse& response, Replay shape) {
  std::vector<Result<StreamChunk>> items;
  StreamChunk opening = StreamChunk::of(shape.opening);
  if (shape.opening == StreamEventType::ContentBlockStart) opening.index = 0;
  items.emplace_back(std::move(opening));
  // The single delta is emitted even when the response is empty or starts with a non-text block;
  // it then has index 0 and no delta.
  if (shape.single_delta) {
    StreamChunk delta = StreamChunk::of(StreamEventType::ContentBlockDelta);
    delta.index = 0;
    if (!response.content.empty()) {
      if (const auto* text = response.content.front().get_if<ContentBlock::Text>()) delta.delta = ContentDelta::text(text->text);
    }
    items.emplace_back(std::move(delta));
  } else {
    // Every delta has index 0, so several Text blocks read as one block's text; with no Text
    // block, only the opening and the stop are made.
    for (const ContentBlock& block : response.content) {
      if (const auto* text = block.get_if<ContentBlock::Text>()) items.emplace_back(StreamChunk::text_delta(text->text, 0));
    }
  }
  StreamChunk stop = StreamChunk::of(StreamEventType::MessageStop);
  // Without the flags, the stop is EndTurn and the usage stays unset, whatever the response held.
  stop.stop_reason = shape.response_stop_reason ? response.stop_reason : StopReason::EndTurn;
  if (shape.response_usage) stop.usage = response.usage;
  items.emplace_back(std::move(stop));
  return items;
}

StreamPtr replay_stream(const CompletionResponse& response, Replay shape) {
  return make_stream(replay_items(response, shape));
}

}  // namespace ombrix
