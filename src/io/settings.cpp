/*
 * Derives the environment variable that can override a service's base URL and resolves that URL
 * against a public default. It also checks host names label by label. base_url_variable feeds
 * service_base_url. validate_host splits on "." and runs its own size checks before
 * is_valid_host_label, so each broken rule gets its own message.
 */
#include "io/settings.hpp"

#include "util/env.hpp"

namespace ombrix::io {
namespace {

bool is_ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string_view trim(std::string_view s) noexcept {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Some character is not whitespace here, so find_last_not_of cannot return npos and the length
  // is at least 1.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string base_url_variable(std::string_view service_name) {
  std::string name = "OMBRIX_";
  for (const char c : service_name) {
    if (c >= 'a' && c <= 'z') {
      // ASCII lower case is shifted to upper case, so "nvidia-nim" becomes "NVIDIA_NIM".
      name.push_back(static_cast<char>(c - 'a' + 'A'));
    } else {
      name.push_back(is_ascii_alnum(c) ? c : '_');
    }
  }
  name += "_BASE_URL";
  return name;
}

std::string service_base_url(std::string_view service_name, std::string_view public_default) {
  const auto configured = env_get(base_url_variable(service_name));
  // A variable that is set but blank, such as "  ", counts as unset and falls back to the default.
  std::string_view url = configured ? trim(*configured) : std::string_view();
  if (url.empty()) url = trim(public_default);
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

bool is_valid_host_label(std::string_view label) noexcept {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (const char c : label) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

std::expected<void, std::string> validate_host(std::string_view host) {
  auto fail = [host](std::string_view why) {
    return std::unexpected("invalid host name '" + std::string(host) + "': " + std::string(why));
  };
  if (host.empty()) return fail("empty");
  if (host.size() > 253) return fail("longer than 253 characters");
  std::string_view rest = host;
  for (;;) {
    const auto dot = rest.find('.');
    // With no dot, substr(0, npos) takes the whole rest as the last label. A trailing dot, as in
    // "a.", leaves an empty last label, which fails.
    const std::string_view label = rest.substr(0, dot);
    if (label.empty()) return fail("empty label");
    // This runs before is_valid_host_label, which would also reject the label, so the message
    // names the length rule.
    if (label.size() > 63) return fail("label longer than 63 characters");
    if (!is_valid_host_label(label)) {
      return fail("labels hold only letters, digits and '-', and neither start nor end with '-'");
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return {};
}

}  // namespace ombrix::io
