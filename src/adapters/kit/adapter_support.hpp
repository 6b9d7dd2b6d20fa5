// What every adapter's constructor and calls share: the default-header checks with their exact
// error texts, building the adapter's HTTP client, and turning HTTP failures into Errors.
//
//   io::Headers headers;
//   if (auto ok = add_bearer_key(headers, config.api_key); !ok) return std::unexpected(ok.error());
//   io::set_header(headers, "Content-Type", "application/json");
//   if (auto ok = add_custom_headers(headers, config.custom_headers); !ok) return ...;
//   auto client = make_http_client(std::move(headers), config.timeout);   // Error::Network on failure
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/provider_config.hpp"
#include "core/request.hpp"
#include "io/http.hpp"

namespace ombrix {

// An HTTP token (RFC 9110): letters, digits and !#$%&'*+-.^_`|~, at least one.
bool is_valid_header_name(std::string_view name);
// Refuses the bytes 0 to 8, 10 to 31 and 127; tab and bytes from 128 up pass.
bool is_valid_header_value(std::string_view value);

// "Authorization: Bearer <key>" when a key is set; Configuration "Invalid API key format" when
// the value could not be sent. No key: nothing is added and nothing fails.
Result<void> add_bearer_key(io::Headers& headers, const std::optional<std::string>& api_key);

// The settings' extra headers, each replacing an earlier header of its name. Fails with
// Configuration "Invalid header name: <name>" or "Invalid header value for <name>".
Result<void> add_custom_headers(io::Headers& headers, const std::map<std::string, std::string>& custom);

// The adapter's one HTTP client; a client that cannot be built is an Error::Network
// ("builder error").
Result<std::shared_ptr<io::HttpClient>> make_http_client(io::Headers headers, std::chrono::milliseconds timeout);

// The key as a bearer token (when set) and "Content-Type: application/json". Fails as
// add_bearer_key does.
Result<io::Headers> bearer_json_headers(const std::optional<std::string>& api_key);

// Whether an adapter installs the settings' custom headers (most do not: they are ignored, even
// invalid ones).
enum class CustomHeaders : std::uint8_t { Installed, Ignored };

// The client of an adapter that sends the settings' key as a bearer token: the key (when set),
// "Content-Type: application/json", then the custom headers (when installed), with the settings'
// timeout. Fails as add_bearer_key, add_custom_headers and make_http_client do. An adapter built
// from a bare key uses ProviderConfig::with_key(key).
Result<std::shared_ptr<io::HttpClient>> make_bearer_json_client(const ProviderConfig& config,
                                                                CustomHeaders custom = CustomHeaders::Installed);

// Configuration "API key is required": a call of an adapter that needs a key and has none.
Error key_required();

// A failed exchange as Error::Network in the HTTP client's wording, the URL shown without query
// or user-info: "builder error for url (<url>)" for a request refused before sending, "error
// following redirect for url (<url>)" for a redirect to another origin (or past the hop limit),
// "request or response body error for url (<url>)" for a reply body too large to take whole,
// "error sending request for url (<url>)" for any other failure before the reply was complete.
Error send_error(const io::HttpError& error, std::string_view url);
// A streamed body that broke off (connection lost, time limit): "request or response body error
// for url (<url>)".
Error body_error(const io::HttpError& error, std::string_view url);

// The wire name of a role: "system", "user", "assistant".
std::string_view role_name(Role role);

// The standard reason phrase of an HTTP status ("Not Found"), "<unknown status code>" for a code
// that has none.
std::string_view http_reason_phrase(int status);
// A status as error texts print it: "404 Not Found".
std::string status_text(int status);

// Caller or service text for a URL path, percent-encoded: one segment, or with `slashes_separate`
// segments kept apart by its "/". An empty, "." or ".." segment is refused (InvalidRequest
// "Invalid <what> for a URL path: '<text>'"), so no such text can climb or bend the path.
Result<std::string> url_path_text(std::string_view text, std::string_view what, bool slashes_separate = false);

}  // namespace ombrix
