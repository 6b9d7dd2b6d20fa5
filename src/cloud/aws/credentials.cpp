/*
 * Resolves AWS credentials by trying sources in order: environment variables, then the shared
 * config and credentials files, then a container endpoint, then instance metadata. A profile
 * holding only half a key pair, or a container endpoint that is misconfigured or fails, ends the
 * search with an error. Failures from instance metadata instead fall through to a final "not
 * found" message. CredentialChain caches the result until five minutes before expiry, and a
 * coroutine lock lets only one caller resolve at a time. The HTTP clients for the container and
 * metadata endpoints are built on first use and then kept.
 */
#include "cloud/aws/credentials.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "io/http.hpp"
#include "util/env.hpp"

namespace ombrix::aws {
namespace {

using Clock = std::chrono::system_clock;
using Section = std::map<std::string, std::string>;

// Temporary credentials are renewed this long before they expire.
constexpr auto kRefreshMargin = std::chrono::minutes(5);
// Used only as the prefix for AWS_CONTAINER_CREDENTIALS_RELATIVE_URI.
constexpr std::string_view kContainerHost = "http://169.254.170.2";
// The default base for instance metadata; AWS_EC2_METADATA_SERVICE_ENDPOINT overrides it.
constexpr std::string_view kMetadataHost = "http://169.254.169.254";

// "  a b \n" becomes "a b"; a string of only whitespace becomes empty.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Lowers ASCII letters only; it is used for keys, URI schemes and hosts, and the metadata-disable
// flag.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An empty value counts as unset, so AWS_PROFILE="" falls back to "default".
std::optional<std::string> non_empty_env(std::string_view name) {
  auto value = io::env_get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Only a file that cannot be opened gives nullopt; an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// The sections of an INI-style shared file, by their bracketed name ("default", "profile dev").
std::map<std::string, Section> parse_shared_file(std::string_view text) {
  std::map<std::string, Section> sections;
  // Stays null until the first valid header, so key lines before any header are dropped.
  Section* current = nullptr;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // A last line without a newline is still handled, and the loop then ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      auto close = line.find(']');
      // A header missing ']' sets current to null, which skips the keys below it until the next
      // header; a repeated header name reopens the same section, and a later value for the same
      // key wins.
      current = close == std::string_view::npos ? nullptr : &sections[std::string(trim(line.substr(1, close - 1)))];
      continue;
    }
    auto eq = line.find('=');
    // Lines without '=' are ignored.
    if (!current || eq == std::string_view::npos) continue;
    (*current)[lower(trim(line.substr(0, eq)))] = std::string(trim(line.substr(eq + 1)));
  }
  return sections;
}

std::string shared_file(std::string_view variable, std::string_view name) {
  // An explicit path in the variable wins; otherwise HOME is used, and an unset HOME gives
  // "/.aws/<name>".
  if (auto path = non_empty_env(variable)) return *path;
  return io::env_get("HOME").value_or("") + "/.aws/" + std::string(name);
}

// "2024-05-01T12:00:00Z" (fraction and offset "+hh:mm" allowed).
std::optional<Clock::time_point> parse_time(std::string_view text) {
  std::tm tm{};
  int consumed = 0;
  std::string copy(text);
  // %n records how many characters the date and time used, so the code after it can inspect the
  // rest; fewer than six fields rejects the text.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::string_view rest = std::string_view(copy).substr(static_cast<std::size_t>(consumed));
  // Fractional seconds are skipped, not kept.
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  long offset = 0;
  // "+02:00" gives an offset of 7200 seconds, which is subtracted below, so 12:00:00+02:00 becomes
  // 10:00:00 UTC.
  if ((rest.starts_with('+') || rest.starts_with('-')) && rest.size() >= 6) {
    int hours = 0, minutes = 0;
    if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &hours, &minutes) != 2) return std::nullopt;
    offset = (rest.front() == '+' ? 1 : -1) * (hours * 3600L + minutes * 60L);
  } else if (rest != "Z" && rest != "z") {
    return std::nullopt;
  }
  // timegm reads tm as UTC, and the offset then shifts it to a true UTC instant.
  return Clock::from_time_t(timegm(&tm) - offset);
}

// The credentials of a container or instance-metadata reply; the reply itself never reaches an
// error text, since it holds the secret.
std::expected<Credentials, std::string> parse_credentials_reply(std::string_view body, std::string_view source) {
  // Parsing with exceptions off yields a discarded value on bad input, which the is_object check
  // in `text` turns into "no credentials".
  auto json = nlohmann::json::parse(body, nullptr, false);
  // Only present, non-empty strings count; numbers or empty values count as missing.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!json.is_object()) return std::nullopt;
    auto it = json.find(key);
    if (it == json.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = text("AccessKeyId");
  auto secret = text("SecretAccessKey");
  if (!id || !secret) return std::unexpected(std::string(source) + " reply holds no credentials");
  Credentials credentials{std::move(*id), std::move(*secret), text("Token"), std::nullopt};
  // A reply without Expiration is cached with no expiry; an Expiration that cannot be parsed
  // rejects the whole reply.
  if (auto expiration = text("Expiration")) {
    credentials.expiration = parse_time(*expiration);
    if (!credentials.expiration) return std::unexpected(std::string(source) + " reply has an unreadable expiration");
  }
  return credentials;
}

struct UriParts {
  std::string scheme;
  std::string host;  // without brackets
};

std::optional<UriParts> split_uri(std::string_view uri) {
  auto colon = uri.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  UriParts parts{lower(uri.substr(0, colon)), {}};
  std::string_view authority = uri.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = lower(authority.substr(1, close - 1));
  } else {
    parts.host = lower(authority.substr(0, authority.find(':')));
  }
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

bool is_loopback_v4(std::string_view host) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  std::string copy(host);
  return std::sscanf(copy.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 &&
         c < 256 && d < 256;
}

// The value sent as Authorization to a container endpoint, if any.
std::expected<std::optional<std::string>, std::string> container_token() {
  // The token file takes priority over the inline variable; an unreadable file is an error, not a
  // reason to try the variable.
  if (auto file = non_empty_env("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    auto token = read_file(*file);
    if (!token) return std::unexpected("container authorization token file cannot be read");
    // Trimmed so that a trailing newline in the file does not reach the header.
    return std::string(trim(*token));
  }
  return non_empty_env("AWS_CONTAINER_AUTHORIZATION_TOKEN");
}

// Only the kind of failure is described; the URL and the body are kept out of the message.
std::string describe(const io::HttpError& error) {
  switch (error.kind) {
    case io::HttpError::Kind::Timeout: return "timed out";
    case io::HttpError::Kind::Connect: return "could not connect";
    case io::HttpError::Kind::InvalidRequest: return "request refused";
    default: return "transfer failed";
  }
}

}  // namespace

// The config file's section is read first, then the credentials file's section replaces it key by
// key, so the credentials file wins on any key both files have.
std::optional<Credentials> profile_credentials(std::string* error) {
  const std::string profile = non_empty_env("AWS_PROFILE").value_or("default");
  Section merged;
  if (auto text = read_file(shared_file("AWS_CONFIG_FILE", "config"))) {
    auto sections = parse_shared_file(*text);
    // The config file names profiles "[profile name]"; "[default]" may go without the word.
    auto it = sections.find("profile " + profile);
    if (it == sections.end() && profile == "default") it = sections.find("default");
    if (it != sections.end()) merged = it->second;
  }
  if (auto text = read_file(shared_file("AWS_SHARED_CREDENTIALS_FILE", "credentials"))) {
    auto sections = parse_shared_file(*text);
    // The credentials file names sections by the bare profile name, with no "profile " prefix.
    if (auto it = sections.find(profile); it != sections.end())
      for (auto& [key, value] : it->second) merged[key] = value;
  }
  auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = merged.find(key);
    if (it == merged.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  auto id = value("aws_access_key_id");
  auto secret = value("aws_secret_access_key");
  if (id && secret) return Credentials{std::move(*id), std::move(*secret), value("aws_session_token"), std::nullopt};
  // Only a half pair sets the error, which stops the chain; no keys at all returns nullopt quietly
  // so the next source is tried; error may be null.
  if ((id || secret) && error) *error = "profile '" + profile + "' lacks aws_access_key_id or aws_secret_access_key";
  return std::nullopt;
}

bool is_allowed_container_uri(std::string_view uri) {
  auto parts = split_uri(uri);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http") return false;
  const std::string& host = parts->host;
  return host == "localhost" || host == "::1" || is_loopback_v4(host) || host == "169.254.170.2" ||
         host == "169.254.170.23" || host == "fd00:ec2::23";
}

std::shared_ptr<CredentialChain> CredentialChain::create(Options options) {
  return std::shared_ptr<CredentialChain>(new CredentialChain(options));
}

CredentialChain::CredentialChain(Options options) : options_(options) {}

std::optional<Credentials> CredentialChain::cached() const {
  // The check and the copy happen under mutex_, so cache_ is never read while credentials()
  // replaces it.
  std::lock_guard lock(mutex_);
  if (!cache_) return std::nullopt;
  // With an expiration of 12:00, the cache counts as empty from 11:55 on, so renewal starts before
  // the credentials lapse.
  if (cache_->expiration && Clock::now() >= *cache_->expiration - kRefreshMargin) return std::nullopt;
  return cache_;
}

asio::awaitable<std::expected<Credentials, std::string>> CredentialChain::credentials() {
  // A hit returns without the refresh lock; only misses queue on it.
  if (auto credentials = cached()) co_return std::move(*credentials);
  // Concurrent misses wait here, so one caller runs resolve while the others then read its result
  // from the cache.
  auto guard = co_await refresh_.lock();
  // Another caller may have refreshed while this one waited.
  if (auto credentials = cached()) co_return std::move(*credentials);
  auto resolved = co_await resolve();
  // Failures are not cached, so the next call runs the whole chain again.
  if (resolved) {
    std::lock_guard lock(mutex_);
    cache_ = *resolved;
  }
  co_return resolved;
}

asio::awaitable<std::expected<Credentials, std::string>> CredentialChain::resolve() {
  auto id = non_empty_env("AWS_ACCESS_KEY_ID");
  auto secret = non_empty_env("AWS_SECRET_ACCESS_KEY");
  // With only one of the two variables set, the search moves on quietly to the files.
  if (id && secret) {
    co_return Credentials{std::move(*id), std::move(*secret), non_empty_env("AWS_SESSION_TOKEN"), std::nullopt};
  }
  std::string profile_error;
  if (auto credentials = profile_credentials(&profile_error)) co_return std::move(*credentials);
  // A half-filled profile ends the search instead of falling through to the network sources.
  if (!profile_error.empty()) co_return std::unexpected(std::move(profile_error));
  auto container = co_await from_container();
  // A configured container endpoint that fails ends the search; an empty optional means none is
  // configured, and the search goes on.
  if (!container) co_return std::unexpected(std::move(container).error());
  if (*container) co_return std::move(**container);
  if (auto credentials = co_await from_instance_metadata()) co_return std::move(*credentials);
  co_return std::unexpected(
      "no AWS credentials found (environment variables, shared credentials and config files, container and "
      "instance metadata)");
}

asio::awaitable<std::expected<std::optional<Credentials>, std::string>> CredentialChain::from_container() {
  std::string uri;
  // The relative URI takes priority over the full one; "/creds" and "creds" both join with exactly
  // one slash.
  if (auto relative = non_empty_env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    uri = std::string(kContainerHost) + (relative->starts_with('/') ? "" : "/") + *relative;
  } else if (auto full = non_empty_env("AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
    // The token goes wherever this points: only https or a local/container host may get it.
    if (!is_allowed_container_uri(*full))
      co_return std::unexpected("container credentials URI " + io::redact_url(*full) +
                                " is neither https nor a loopback or container host");
    uri = *full;
  } else {
    co_return std::optional<Credentials>();
  }
  auto token = container_token();
  if (!token) co_return std::unexpected(std::move(token).error());
  // Built on first use with the container timeout and reused; the container and metadata clients
  // are kept separately because their timeouts differ.
  if (!container_client_) {
    auto client = io::HttpClient::create({{}, options_.container_timeout});
    if (!client) co_return std::unexpected("container credentials: the HTTP client cannot be built");
    container_client_ = std::move(*client);
  }
  io::Headers headers{{"Accept", "application/json"}};
  // Authorization is sent only when a token was configured.
  if (*token) headers.emplace_back("Authorization", **token);
  auto reply = co_await container_client_->get(uri, std::move(headers));
  const std::string where = "container credentials at " + io::redact_url(uri);
  if (!reply) co_return std::unexpected(where + ": " + describe(reply.error()));
  // Any status outside 200 to 299 is an error, with only the status number given.
  if (reply->status < 200 || reply->status > 299)
    co_return std::unexpected(where + ": HTTP status " + std::to_string(reply->status));
  auto credentials = parse_credentials_reply(reply->body, where);
  if (!credentials) co_return std::unexpected(std::move(credentials).error());
  co_return std::optional<Credentials>(std::move(*credentials));
}

asio::awaitable<std::optional<Credentials>> CredentialChain::from_instance_metadata() {
  // Only "true", in any case and ignoring surrounding whitespace, disables the lookup; any other
  // value leaves it on.
  if (auto disabled = io::env_get("AWS_EC2_METADATA_DISABLED"); disabled && lower(trim(*disabled)) == "true")
    co_return std::nullopt;
  std::string base = non_empty_env("AWS_EC2_METADATA_SERVICE_ENDPOINT").value_or(std::string(kMetadataHost));
  while (base.ends_with('/')) base.pop_back();
  if (!metadata_client_) {
    auto client = io::HttpClient::create({{}, options_.metadata_timeout});
    if (!client) co_return std::nullopt;
    metadata_client_ = std::move(*client);
  }
  auto ok = [](const auto& reply) { return reply && reply->status >= 200 && reply->status <= 299; };
  // A session token is requested first with a PUT and a TTL header; each later request carries it,
  // and a failure at any step returns nullopt.
  io::HttpRequest token_request("PUT", base + "/latest/api/token");
  token_request.headers.emplace_back("X-aws-ec2-metadata-token-ttl-seconds", "21600");
  auto token = co_await metadata_client_->send(std::move(token_request));
  if (!ok(token)) co_return std::nullopt;
  io::Headers auth{{"X-aws-ec2-metadata-token", std::string(trim(token->body))}};
  const std::string roles_url = base + "/latest/meta-data/iam/security-credentials/";
  auto roles = co_await metadata_client_->get(roles_url, auth);
  if (!ok(roles)) co_return std::nullopt;
  // Only the first listed role is used.
  std::string_view role = trim(std::string_view(roles->body).substr(0, roles->body.find('\n')));
  if (role.empty()) co_return std::nullopt;
  // The role name is encoded as a single path segment, so a '/' in it cannot change the path.
  auto reply = co_await metadata_client_->get(roles_url + io::encode_path_segment(role), auth);
  if (!ok(reply)) co_return std::nullopt;
  auto credentials = parse_credentials_reply(reply->body, "instance metadata");
  if (!credentials) co_return std::nullopt;
  co_return std::move(*credentials);
}

}  // namespace ombrix::aws
