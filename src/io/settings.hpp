// Service hosts as settings.
#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace ombrix::io {

// "OMBRIX_<NAME>_BASE_URL": the registration name upper-cased, every other character than an
// ASCII letter or digit turned into "_" ("nvidia_nim" -> "OMBRIX_NVIDIA_NIM_BASE_URL").
std::string base_url_variable(std::string_view service_name);

// The base URL of a remote service: the value of its OMBRIX_<NAME>_BASE_URL variable when that is
// set and not blank, otherwise `public_default`. Surrounding whitespace and trailing "/" are
// removed, so paths can be appended as "/v1/...". Read when an adapter is built.
std::string service_base_url(std::string_view service_name, std::string_view public_default);

// A DNS label by RFC 1123: 1 to 63 ASCII letters, digits and "-", not starting or ending with "-".
bool is_valid_host_label(std::string_view label) noexcept;

// Checks a host name made of labels separated by "." (at most 253 characters, no empty label).
// The error text names the host and the rule it breaks, e.g. "invalid host name 'a..b': empty label".
std::expected<void, std::string> validate_host(std::string_view host);

}  // namespace ombrix::io
