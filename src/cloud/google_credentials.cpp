/*
 * Finds Google Cloud credentials and turns them into token sources that fetch and cache OAuth
 * access tokens. Discovery tries an explicit credentials file, then the gcloud application-default
 * file, then a metadata host named in the environment, then the metadata server when the DMI
 * product name says Google. A file yields either a service-account source, which signs an RS256
 * JWT assertion, or an authorized-user source, which spends a refresh token; both POST a form. The
 * metadata source GETs its token instead. GoogleTokenSource::token caches whatever fetch returns
 * and lets one caller refresh at a time.
 */
#include "cloud/google_credentials.hpp"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "io/http.hpp"
#include "io/settings.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "util/base64.hpp"
#include "util/env.hpp"

namespace ombrix::cloud {
namespace {

constexpr std::string_view kDefaultTokenUri = "https://oauth2.googleapis.com/token";
constexpr std::string_view kDefaultMetadataHost = "metadata.google.internal";
constexpr std::string_view kMetadataTokenPath = "/computeMetadata/v1/instance/service-accounts/default/token";
constexpr std::string_view kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";
constexpr std::string_view kDmiProductName = "/sys/class/dmi/id/product_name";
constexpr std::chrono::seconds kExchangeTimeout{30};
constexpr std::chrono::seconds kAssertionLifetime{3600};

using Text = std::expected<std::string, std::string>;

// ---- Records.

struct CredentialsFile {
  // The reader fills only the members listed in json_fields; type decides which of the optional
  // ones google_credentials_from_json requires.
  std::string type;
  // service_account
  std::optional<std::string> client_email;
  std::optional<std::string> private_key;
  std::optional<std::string> private_key_id;
  // authorized_user
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> refresh_token;
  // When this is absent, the default token endpoint is used; any value must pass
  // is_safe_token_uri.
  std::optional<std::string> token_uri;
  static constexpr std::string_view json_name = "CredentialsFile";
  static constexpr auto json_fields() {
    using F = CredentialsFile;
    return std::tuple{json::field("type", &F::type),
                      json::field("client_email", &F::client_email),
                      json::field("private_key", &F::private_key),
                      json::field("private_key_id", &F::private_key_id),
                      json::field("client_id", &F::client_id),
                      json::field("client_secret", &F::client_secret),
                      json::field("refresh_token", &F::refresh_token),
                      json::field("token_uri", &F::token_uri)};
  }
};

struct TokenReply {
  std::string access_token;
  // Optional in the reply; token_of assumes 3600 seconds when it is missing.
  std::optional<std::int64_t> expires_in;
  static constexpr std::string_view json_name = "TokenReply";
  static constexpr auto json_fields() {
    return std::tuple{json::field("access_token", &TokenReply::access_token),
                      json::field("expires_in", &TokenReply::expires_in)};
  }
};

struct TokenErrorReply {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  static constexpr std::string_view json_name = "TokenErrorReply";
  static constexpr auto json_fields() {
    return std::tuple{json::field("error", &TokenErrorReply::error),
                      json::field("error_description", &TokenErrorReply::error_description)};
  }
};

struct JwtHeader {
  std::string alg = "RS256";
  std::string typ = "JWT";
  // Carries the service-account private_key_id when the file had one.
  std::optional<std::string> kid;
  static constexpr auto json_fields() {
    return std::tuple{json::field("alg", &JwtHeader::alg), json::field("typ", &JwtHeader::typ),
                      json::field("kid", &JwtHeader::kid)};
  }
};

struct JwtClaims {
  std::string iss;
  std::string scope;
  std::string aud;
  // iat and exp are Unix seconds; make_assertion sets exp one hour after iat.
  std::int64_t iat = 0;
  std::int64_t exp = 0;
  static constexpr auto json_fields() {
    return std::tuple{json::field("iss", &JwtClaims::iss), json::field("scope", &JwtClaims::scope),
                      json::field("aud", &JwtClaims::aud), json::field("iat", &JwtClaims::iat),
                      json::field("exp", &JwtClaims::exp)};
  }
};

// ---- Helpers.

std::string base64url(std::string_view bytes) {
  // JWT segments use base64url without padding: the '=' padding is stripped, and '+' and '/'
  // become '-' and '_'.
  std::string text = io::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
  // The query builder is given an empty base, so what it returns is the encoded form, and a
  // leading '?' is removed when present.
  std::string body = io::url_with_query("", fields);
  if (!body.empty() && body.front() == '?') body.erase(0, 1);
  return body;
}

// Reads the whole file as bytes; returns none when it cannot be opened or when reading fails
// partway.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// The host of an absolute URL ("" when it has none), brackets of an IPv6 literal removed.
std::string_view url_host(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The reason of a failed token exchange: the status and the endpoint's own error code and text.
std::string refusal(std::string_view what, const io::HttpResponse& reply) {
  // Quotes only the status, the error code and its description, never the rest of the body. A body
  // that is not such JSON leaves just the status.
  std::string text = std::string(what) + " answered HTTP " + std::to_string(reply.status);
  if (auto detail = json::read<TokenErrorReply>(reply.body)) {
    if (detail->error) text += ": " + *detail->error;
    if (detail->error_description) text += " (" + *detail->error_description + ")";
  }
  return text;
}

std::expected<FetchedToken, std::string> token_of(std::string_view what, const io::HttpResponse& reply) {
  // Any status outside 200-299 is a refusal. expires_in defaults to 3600 seconds, and a negative
  // value counts as 0, which makes the token stale at once.
  if (reply.status < 200 || reply.status > 299) return std::unexpected(refusal(what, reply));
  auto token = json::read<TokenReply>(reply.body);
  if (!token) return std::unexpected(std::string(what) + " sent a reply without an access token");
  std::int64_t seconds = token->expires_in.value_or(3600);
  return FetchedToken{std::move(token->access_token), std::chrono::seconds(seconds < 0 ? 0 : seconds)};
}

std::expected<std::shared_ptr<io::HttpClient>, std::string> exchange_client() {
  // Each source gets its own client, built with kExchangeTimeout.
  auto client = io::HttpClient::create({{}, kExchangeTimeout});
  if (!client) return std::unexpected("cannot build the HTTP client: " + client.error().message);
  return std::move(*client);
}

// POSTs a form to a token endpoint.
asio::awaitable<std::expected<FetchedToken, std::string>> exchange(io::HttpClient& client, std::string uri,
                                                                   std::string body) {
  // Error texts name the endpoint through io::redact_url, not the raw uri.
  const std::string what = "the token endpoint " + io::redact_url(uri);
  io::Headers headers{{"Content-Type", "application/x-www-form-urlencoded"}};
  io::HttpRequest request("POST", uri, std::move(headers), std::move(body));
  auto reply = co_await client.send(std::move(request));
  if (!reply) co_return std::unexpected("cannot reach " + what + ": " + reply.error().message);
  co_return token_of(what, *reply);
}

// ---- RSA signing.

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::optional<Pkey> read_rsa_key(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return std::nullopt;
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // Only RSA keys are kept, since the assertion is signed RS256.
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) return std::nullopt;
  return key;
}

std::optional<std::string> sign_rs256(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // EVP_DigestSign is called twice: first with a null buffer to learn the size, then to sign. The
  // string is then cut to the size actually written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return std::nullopt;
  std::size_t size = 0;
  auto bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_DigestSign(ctx.get(), nullptr, &size, bytes, data.size()) != 1) return std::nullopt;
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes, data.size()) != 1)
    return std::nullopt;
  signature.resize(size);
  return signature;
}

// ---- Sources.

class ServiceAccountSource final : public GoogleTokenSource {
 public:
  ServiceAccountSource(std::string email, std::optional<std::string> key_id, Pkey key, std::string token_uri,
                       std::shared_ptr<io::HttpClient> client)
      : email_(std::move(email)), key_id_(std::move(key_id)), key_(std::move(key)), token_uri_(std::move(token_uri)),
        client_(std::move(client)) {}

  std::string_view kind() const override { return "service account"; }

 protected:
  asio::awaitable<std::expected<FetchedToken, std::string>> fetch() override {
    // A new assertion is signed on every fetch, so its iat and exp always start from now.
    auto assertion = make_assertion();
    if (!assertion) co_return std::unexpected(std::string("cannot sign the token request with the service-account key"));
    std::string body = form({{"grant_type", std::string(kJwtBearerGrant)}, {"assertion", *assertion}});
    co_return co_await exchange(*client_, token_uri_, std::move(body));
  }

 private:
  std::optional<std::string> make_assertion() const {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The audience is the token endpoint the assertion is posted to; with now = 1000, exp is 4600.
    JwtClaims claims{email_, std::string(kCloudPlatformScope), token_uri_, now, now + kAssertionLifetime.count()};
    std::string signed_part = base64url(json::write(JwtHeader{"RS256", "JWT", key_id_})) + "." +
                              base64url(json::write(claims));
    auto signature = sign_rs256(key_.get(), signed_part);
    if (!signature) return std::nullopt;
    return signed_part + "." + base64url(*signature);
  }

  std::string email_;
  std::optional<std::string> key_id_;
  Pkey key_;
  std::string token_uri_;
  std::shared_ptr<io::HttpClient> client_;
};

class AuthorizedUserSource final : public GoogleTokenSource {
 public:
  AuthorizedUserSource(std::string client_id, std::string client_secret, std::string refresh_token,
                       std::string token_uri, std::shared_ptr<io::HttpClient> client)
      : client_id_(std::move(client_id)), client_secret_(std::move(client_secret)),
        refresh_token_(std::move(refresh_token)), token_uri_(std::move(token_uri)), client_(std::move(client)) {}

  std::string_view kind() const override { return "authorized user"; }

 protected:
  asio::awaitable<std::expected<FetchedToken, std::string>> fetch() override {
    // The refresh-token grant sends the client secret and the refresh token only in the POST body.
    std::string body = form({{"grant_type", "refresh_token"},
                             {"client_id", client_id_},
                             {"client_secret", client_secret_},
                             {"refresh_token", refresh_token_}});
    co_return co_await exchange(*client_, token_uri_, std::move(body));
  }

 private:
  std::string client_id_;
  std::string client_secret_;
  std::string refresh_token_;
  std::string token_uri_;
  std::shared_ptr<io::HttpClient> client_;
};

class MetadataSource final : public GoogleTokenSource {
 public:
  MetadataSource(std::string url, std::shared_ptr<io::HttpClient> client)
      : url_(std::move(url)), client_(std::move(client)) {}

  std::string_view kind() const override { return "metadata server"; }

 protected:
  asio::awaitable<std::expected<FetchedToken, std::string>> fetch() override {
    const std::string what = "the metadata server " + io::redact_url(url_);
    // This header goes with each metadata token request.
    io::Headers headers{{"Metadata-Flavor", "Google"}};
    auto reply = co_await client_->get(url_, std::move(headers));
    if (!reply) co_return std::unexpected("cannot reach " + what + ": " + reply.error().message);
    co_return token_of(what, *reply);
  }

 private:
  std::string url_;
  std::shared_ptr<io::HttpClient> client_;
};

// "host" or "host:port" from GCE_METADATA_HOST; anything else would change what the URL means.
bool is_valid_metadata_host(std::string_view host) {
  std::string_view name = host;
  // Only the part after the last ':' is taken as a port, and it must be 1 to 5 digits.
  // "metadata:8080" checks "metadata" as the host name, while "host:" and "host:123456" are
  // refused.
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    name = host.substr(0, colon);
  }
  return io::validate_host(name).has_value();
}

std::expected<GoogleTokenSourcePtr, std::string> metadata_source(std::string host) {
  if (!is_valid_metadata_host(host)) return std::unexpected("GCE_METADATA_HOST is not a host name: '" + host + "'");
  auto client = exchange_client();
  if (!client) return std::unexpected(client.error());
  // The scopes parameter asks for a token with kCloudPlatformScope. The host was checked above, so
  // only a name and a port reach this URL.
  std::string url = io::url_with_query("http://" + host + std::string(kMetadataTokenPath),
                                       {{"scopes", std::string(kCloudPlatformScope)}});
  return std::make_shared<MetadataSource>(std::move(url), std::move(*client));
}

bool on_google_machine() {
  auto product = read_file(std::string(kDmiProductName));
  // A missing or unreadable DMI file counts as not being on a Google machine.
  return product && product->starts_with("Google");
}

std::optional<std::string> gcloud_file() {
  // An empty CLOUDSDK_CONFIG or HOME counts as unset.
  if (auto dir = io::env_get("CLOUDSDK_CONFIG"); dir && !dir->empty())
    return *dir + "/application_default_credentials.json";
  if (auto home = io::env_get("HOME"); home && !home->empty())
    return *home + "/.config/gcloud/application_default_credentials.json";
  return std::nullopt;
}

std::expected<GoogleTokenSourcePtr, std::string> from_file(const std::string& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected("cannot read the credentials file " + path);
  return google_credentials_from_json(*text, path);
}

}  // namespace

// ---- The cache.

std::optional<std::string> GoogleTokenSource::fresh_token() {
  std::lock_guard lock(lock_);
  // An empty token_ means none has been fetched yet. steady_clock keeps staleness unaffected by
  // changes to the wall clock.
  if (token_.empty() || std::chrono::steady_clock::now() >= stale_at_) return std::nullopt;
  return token_;
}

asio::awaitable<std::expected<std::string, std::string>> GoogleTokenSource::token() {
  if (auto token = fresh_token()) co_return *token;
  // Only one caller fetches at a time; the others queue on refresh_ instead of each calling the
  // endpoint.
  auto guard = co_await refresh_.lock();
  // A caller that waited here finds the token the one before it fetched.
  if (auto token = fresh_token()) co_return *token;
  auto fetched = co_await fetch();
  // A failed fetch leaves the cached token and stale_at_ as they were, so the next call tries
  // again.
  if (!fetched) co_return std::unexpected(std::move(fetched).error());
  std::lock_guard lock(lock_);
  token_ = fetched->access_token;
  // The margin makes a token stale before it really expires: with expires_in of 3600 s it goes
  // stale kTokenRefreshMargin before the hour is up. An expires_in shorter than the margin makes
  // every call fetch again.
  stale_at_ = std::chrono::steady_clock::now() + fetched->expires_in - kTokenRefreshMargin;
  co_return std::move(fetched->access_token);
}

// ---- Discovery.

bool is_safe_token_uri(std::string_view url) {
  std::string scheme = lower(url.substr(0, url.find("://")));
  std::string_view host = url_host(url);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  std::string name = lower(host);
  return name == "127.0.0.1" || name == "::1" || name == "localhost";
}

std::expected<GoogleTokenSourcePtr, std::string> google_credentials_from_json(std::string_view text,
                                                                              std::string_view origin) {
  // The reader's own texts may quote values of the file; only the file is named.
  auto file = json::read<CredentialsFile>(text);
  const std::string where = "the credentials file " + std::string(origin);
  if (!file) return std::unexpected(where + " is not a credentials JSON object");
  // token_uri is checked before the type, so both kinds of file are held to it.
  std::string token_uri = file->token_uri.value_or(std::string(kDefaultTokenUri));
  if (!is_safe_token_uri(token_uri))
    return std::unexpected(where + " names a token_uri that is not https: " + io::redact_url(token_uri));
  // Errors name only the member that is absent, never a value from the file.
  auto missing = [&](std::string_view member) { return std::unexpected(where + " lacks \"" + std::string(member) + "\""); };
  if (file->type == "service_account") {
    if (!file->client_email) return missing("client_email");
    if (!file->private_key) return missing("private_key");
    auto key = read_rsa_key(*file->private_key);
    // The key is parsed here, so a bad key fails discovery rather than the first token fetch.
    if (!key) return std::unexpected(where + " holds a private_key that is not an RSA private key in PEM form");
    auto client = exchange_client();
    if (!client) return std::unexpected(client.error());
    return std::make_shared<ServiceAccountSource>(std::move(*file->client_email), std::move(file->private_key_id),
                                                  std::move(*key), std::move(token_uri), std::move(*client));
  }
  if (file->type == "authorized_user") {
    if (!file->client_id) return missing("client_id");
    if (!file->client_secret) return missing("client_secret");
    if (!file->refresh_token) return missing("refresh_token");
    auto client = exchange_client();
    if (!client) return std::unexpected(client.error());
    return std::make_shared<AuthorizedUserSource>(std::move(*file->client_id), std::move(*file->client_secret),
                                                  std::move(*file->refresh_token), std::move(token_uri),
                                                  std::move(*client));
  }
  return std::unexpected(where + " has the unsupported type '" + file->type + "'");
}

std::expected<GoogleTokenSourcePtr, std::string> find_google_credentials() {
  // A set GOOGLE_APPLICATION_CREDENTIALS decides even when its file cannot be read: the read error
  // is returned, and the next source is not tried.
  if (auto path = io::env_get("GOOGLE_APPLICATION_CREDENTIALS"); path && !path->empty()) return from_file(*path);
  // The gcloud file is chosen only when it can be read; from_file then reads it a second time.
  if (auto path = gcloud_file(); path && read_file(*path)) return from_file(*path);
  // GCE_METADATA_HOST comes before the DMI check, so a metadata host can be named on machines that
  // are not Google's.
  if (auto host = io::env_get("GCE_METADATA_HOST"); host && !host->empty()) return metadata_source(*host);
  if (on_google_machine()) return metadata_source(std::string(kDefaultMetadataHost));
  return std::unexpected(std::string(
      "no Google Cloud credentials found: GOOGLE_APPLICATION_CREDENTIALS is unset, there is no gcloud "
      "application-default credentials file, and this is no Google Cloud machine"));
}

}  // namespace ombrix::cloud
