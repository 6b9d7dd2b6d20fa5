#include "adapters/kit/adapter_support.hpp"

#include <utility>

namespace ombrix {

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

Result<void> add_bearer_key(io::Headers& headers, const std::optional<std::string>& api_key) {
  if (!api_key) return {};
  std::string value = "Bearer " + *api_key;
  if (!is_valid_header_value(value)) return std::unexpected(Error::configuration("Invalid API key format"));
  io::set_header(headers, "Authorization", value);
  return {};
}

Result<void> add_custom_headers(io::Headers& headers, const std::map<std::string, std::string>& custom) {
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
  if (!client) return std::unexpected(Error::network("builder error"));
  return std::move(*client);
}

Result<io::Headers> bearer_json_headers(const std::optional<std::string>& api_key) {
  io::Headers headers;
  if (auto ok = add_bearer_key(headers, api_key); !ok) return std::unexpected(ok.error());
  io::set_header(headers, "Content-Type", "application/json");
  return headers;
}

Result<std::shared_ptr<io::HttpClient>> make_bearer_json_client(const ProviderConfig& config, CustomHeaders custom) {
  auto headers = bearer_json_headers(config.api_key);
  if (!headers) return std::unexpected(headers.error());
  if (custom == CustomHeaders::Installed) {
    if (auto ok = add_custom_headers(*headers, config.custom_headers); !ok) return std::unexpected(ok.error());
  }
  return make_http_client(std::move(*headers), config.timeout);
}

Error key_required() { return Error::configuration("API key is required"); }

Error send_error(const io::HttpError& error, std::string_view url) {
  using Kind = io::HttpError::Kind;
  switch (error.kind) {
    case Kind::InvalidRequest: return Error::network("builder error", url);
    case Kind::Redirect: return Error::network("error following redirect", url);
    case Kind::Body: return Error::network("request or response body error", url);
    default: return Error::network("error sending request", url);
  }
}

Error body_error(const io::HttpError&, std::string_view url) {
  return Error::network("request or response body error", url);
}

}  // namespace ombrix
