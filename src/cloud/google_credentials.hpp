// Google application-default credentials: where a Google Cloud access token comes from.
//
//   auto source = cloud::find_google_credentials();          // reads files only, never the network
//   if (!source) return fail(source.error());                 // why no source was found
//   auto token = co_await (*source)->token();                 // cached; fetched when missing or stale
//
// Sources, in this order:
// 1. the file named by GOOGLE_APPLICATION_CREDENTIALS: a service-account key (a JWT signed with
//    its RSA key, RS256, exchanged at the key's token URI) or a gcloud user file;
// 2. gcloud's own file, application_default_credentials.json in CLOUDSDK_CONFIG, else in
//    $HOME/.config/gcloud (a refresh token exchanged at the token URI);
// 3. the instance metadata server, at GCE_METADATA_HOST when set, else on a machine whose
//    firmware names Google as its maker.
// A token URI is used over https only, or over http to a loopback address (a local test
// endpoint): a signed assertion or a refresh token never crosses the network in the clear.
//
// Tokens are kept until a minute before they expire; concurrent callers of a stale source wait
// for one refresh. Error texts name files and endpoints, never a token, key or secret.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "io/asio.hpp"
#include "io/async_mutex.hpp"

namespace ombrix::cloud {

// The scope every Vertex AI request asks for.
inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";

// A token is refreshed this long before the service says it expires.
inline constexpr std::chrono::seconds kTokenRefreshMargin{60};

struct FetchedToken {
  std::string access_token;
  std::chrono::seconds expires_in{3600};
};

// One credential source. Shared by every request of a provider; safe for concurrent use.
class GoogleTokenSource {
 public:
  virtual ~GoogleTokenSource() = default;

  // An access token for the cloud-platform scope, or why none could be had.
  asio::awaitable<std::expected<std::string, std::string>> token();

  // "service account", "authorized user" or "metadata server".
  virtual std::string_view kind() const = 0;

 protected:
  // One exchange with the source's endpoint.
  virtual asio::awaitable<std::expected<FetchedToken, std::string>> fetch() = 0;

 private:
  std::optional<std::string> fresh_token();

  io::AsyncMutex refresh_;  // one refresh at a time
  std::mutex lock_;         // guards the two members below
  std::string token_;
  std::chrono::steady_clock::time_point stale_at_{};
};

using GoogleTokenSourcePtr = std::shared_ptr<GoogleTokenSource>;

// The first source of the chain above; an error text when there is none or its file is unusable.
std::expected<GoogleTokenSourcePtr, std::string> find_google_credentials();

// A source from the text of a credentials file (`origin` names it in error texts).
std::expected<GoogleTokenSourcePtr, std::string> google_credentials_from_json(std::string_view text,
                                                                              std::string_view origin);

// True for a URL that may carry a credential: https, or http to 127.0.0.1, ::1 or localhost.
bool is_safe_token_uri(std::string_view url);

}  // namespace ombrix::cloud
