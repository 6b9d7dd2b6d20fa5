// The default AWS credential chain, resolved on first use and cached.
//
//   auto chain = aws::CredentialChain::create();            // reads nothing yet
//   auto credentials = co_await chain->credentials();       // expected<Credentials, std::string>
//
// Sources, first that is configured:
//   1. AWS_ACCESS_KEY_ID + AWS_SECRET_ACCESS_KEY (+ AWS_SESSION_TOKEN);
//   2. the profile AWS_PROFILE (else "default") of the shared credentials file
//      (AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials) over the shared config file
//      (AWS_CONFIG_FILE, else ~/.aws/config): aws_access_key_id, aws_secret_access_key,
//      aws_session_token;
//   3. container credentials: AWS_CONTAINER_CREDENTIALS_RELATIVE_URI (on the container host), else
//      AWS_CONTAINER_CREDENTIALS_FULL_URI, with AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE or
//      AWS_CONTAINER_AUTHORIZATION_TOKEN as the Authorization header;
//   4. instance metadata (IMDSv2) at AWS_EC2_METADATA_SERVICE_ENDPOINT, else the link-local
//      address; skipped when AWS_EC2_METADATA_DISABLED is "true".
// A source that is configured but fails ends the chain with its error; instance metadata that
// does not answer counts as not configured. Temporary credentials are cached until five minutes
// before they expire, long-term ones for the chain's life; concurrent callers wait for one
// refresh. Error texts never show a key, token or credential reply.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/aws/sigv4.hpp"
#include "io/async_mutex.hpp"
#include "io/asio.hpp"

namespace ombrix::io {
class HttpClient;
}

namespace ombrix::aws {

// The profile's static keys from the shared files; none when the profile has none. `error` is
// set when a file names the profile but lacks one of the two keys.
std::optional<Credentials> profile_credentials(std::string* error = nullptr);

// Whether a full container-credentials URI may receive the authorization token: https, or http
// to a loopback address or to the container hosts (169.254.170.2, 169.254.170.23, fd00:ec2::23).
bool is_allowed_container_uri(std::string_view uri);

class CredentialChain {
 public:
  struct Options {
    std::chrono::milliseconds metadata_timeout{1000};
    std::chrono::milliseconds container_timeout{5000};
  };

  static std::shared_ptr<CredentialChain> create(Options options);
  static std::shared_ptr<CredentialChain> create() { return create(Options{}); }

  asio::awaitable<std::expected<Credentials, std::string>> credentials();

 private:
  explicit CredentialChain(Options options);
  std::optional<Credentials> cached() const;
  asio::awaitable<std::expected<Credentials, std::string>> resolve();
  asio::awaitable<std::expected<std::optional<Credentials>, std::string>> from_container();
  asio::awaitable<std::optional<Credentials>> from_instance_metadata();

  Options options_;
  io::AsyncMutex refresh_;
  mutable std::mutex mutex_;
  std::optional<Credentials> cache_;
  std::shared_ptr<io::HttpClient> metadata_client_;   // made on first use
  std::shared_ptr<io::HttpClient> container_client_;  // made on first use
};

}  // namespace ombrix::aws
