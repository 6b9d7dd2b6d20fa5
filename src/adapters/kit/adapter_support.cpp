/*
 * Checks header names and values before they enter a client's default headers, builds the shared
 * HTTP client, and maps client failures, roles, statuses and path text to the forms adapters
 * report. make_bearer_json_client chains the steps: bearer_json_headers sets the key and content
 * type, add_custom_headers may then overwrite them by name, and make_http_client takes the
 * finished set. Each step returns at its first failure, so no client is built from headers that
 * failed a check.
 */
#include "adapters/kit/adapter_support.hpp"

#include <utility>

namespace ombrix {

bool is_valid_header_name(std::string_view name) {
  // An empty name is refused here because the loop alone would accept it.
  if (name.empty()) return false;
  // Reading as unsigned char keeps bytes from 128 up positive, so they match no letter, digit or
  // listed symbol and the name is refused.
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    // CR and LF (13 and 10) are refused here, so a value can never begin another header line on
    // the wire. An empty value passes.
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

Result<void> add_bearer_key(io::Headers& headers, const std::optional<std::string>& api_key) {
  // An absent key is success with the headers untouched.
  if (!api_key) return {};
  std::string value = "Bearer " + *api_key;
  // The whole "Bearer <key>" string is checked, so a key holding a newline or other control byte
  // fails here instead of being sent.
  if (!is_valid_header_value(value)) return std::unexpected(Error::configuration("Invalid API key format"));
  io::set_header(headers, "Authorization", value);
  return {};
}

Result<void> add_custom_headers(io::Headers& headers, const std::map<std::string, std::string>& custom) {
  // std::map visits names in byte order, so the error names the smallest invalid name, and the
  // valid entries before it are already set in `headers`.
  for (const auto& [name, value] : custom) {
    if (!is_valid_header_name(name)) return std::unexpected(Error::configuration("Invalid header name: " + name));
    if (!is_valid_header_value(value)) {
      return std::unexpected(Error::configuration("Invalid header value for " + name));
    }
    io::set_header(headers, name, value);
  }
  return {};
}

Result<std::shared_ptr<io::HttpClient>> make_http_client(io::Headers headers, std::chrono::milliseconds timeout) {
  auto client = io::HttpClient::create({.default_headers = std::move(headers), .timeout = timeout});
  // The builder's own error detail is dropped; callers see only "builder error".
  if (!client) return std::unexpected(Error::network("builder error"));
  return std::move(*client);
}

Result<io::Headers> bearer_json_headers(const std::optional<std::string>& api_key) {
  io::Headers headers;
  // A bad key stops the build before the content type is set, and its error passes through
  // unchanged.
  if (auto ok = add_bearer_key(headers, api_key); !ok) return std::unexpected(ok.error());
  io::set_header(headers, "Content-Type", "application/json");
  return headers;
}

Result<std::shared_ptr<io::HttpClient>> make_bearer_json_client(const ProviderConfig& config, CustomHeaders custom) {
  auto headers = bearer_json_headers(config.api_key);
  if (!headers) return std::unexpected(headers.error());
  // With Ignored the custom headers are not even validated, so invalid ones cannot make the build
  // fail.
  if (custom == CustomHeaders::Installed) {
    // Custom headers are added last, so one named Content-Type or Authorization takes the place of
    // the value set above.
    if (auto ok = add_custom_headers(*headers, config.custom_headers); !ok) return std::unexpected(ok.error());
  }
  // The headers are moved into the client, which keeps them as its defaults for every request.
  return make_http_client(std::move(*headers), config.timeout);
}

Error key_required() { return Error::configuration("API key is required"); }

Error send_error(const io::HttpError& error, std::string_view url) {
  using Kind = io::HttpError::Kind;
  // Every kind other than the three listed falls to the generic sending text.
  switch (error.kind) {
    case Kind::InvalidRequest: return Error::network("builder error", url);
    case Kind::Redirect: return Error::network("error following redirect", url);
    case Kind::Body: return Error::network("request or response body error", url);
    default: return Error::network("error sending request", url);
  }
}

// The HttpError's own detail is not used: every body failure gets the same text.
Error body_error(const io::HttpError&, std::string_view url) {
  return Error::network("request or response body error", url);
}

std::string_view role_name(Role role) {
  switch (role) {
    case Role::System:
      return "system";
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
  }
  // Reached only by a Role value outside the three enumerators, for example one cast from an
  // integer; it is then sent as "user".
  return "user";
}

std::string_view http_reason_phrase(int status) {
  // Codes not listed fall to the default: status_text(306) gives "306 <unknown status code>".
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

// For 429 this gives "429 Too Many Requests".
std::string status_text(int status) { return std::to_string(status) + " " + std::string(http_reason_phrase(status)); }

Result<std::string> url_path_text(std::string_view text, std::string_view what, bool slashes_separate) {
  std::string out;
  // Each pass takes one segment from `at` up to the next slash (or to the end), refuses or encodes
  // it, then either returns or steps past that slash.
  for (std::size_t at = 0;;) {
    // Without slash splitting, the whole text is one segment, whatever slashes it holds.
    std::size_t end = slashes_separate ? text.find('/', at) : std::string_view::npos;
    std::string_view segment = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // A leading, trailing or doubled slash makes an empty segment, so "/a", "a/" and "a//b" are
    // refused, as is an empty text. "a/b" passes: end is 1, giving "a" and then "/", then at is 2,
    // end is npos and "b" completes "a/b".
    if (segment.empty() || segment == "." || segment == "..") {
      return std::unexpected(
          Error::invalid_request("Invalid " + std::string(what) + " for a URL path: '" + std::string(text) + "'"));
    }
    out += io::encode_path_segment(segment);
    // The last segment returns at once, so no trailing slash is ever appended.
    if (end == std::string_view::npos) return out;
    out += '/';
    at = end + 1;
  }
}

}  // namespace ombrix
