// AWS Signature Version 4 for requests signed in headers.
//
//   aws::SignableRequest request{"POST", "/model/m%3A0/converse", "", headers, body};
//   aws::sign(request, credentials, {"us-east-1", "bedrock"}, std::chrono::system_clock::now());
//   // request.headers now also hold X-Amz-Date, X-Amz-Security-Token (with a session token) and
//   // Authorization; every header that was in the list before signing is a signed header.
//
// The path is the one sent on the wire (already percent-encoded); the canonical request encodes
// it once more, as every service but S3 expects.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::aws {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  // When temporary credentials stop working; none for long-term keys.
  std::optional<std::chrono::system_clock::time_point> expiration;
};

struct SigningScope {
  std::string region;
  std::string service;
};

struct SignableRequest {
  std::string method;
  std::string path;   // as sent, percent-encoded; "/" when empty
  std::string query;  // after "?", as sent; "" when none
  std::vector<std::pair<std::string, std::string>> headers;  // all of them are signed
  std::string body;
};

struct SigningOptions {
  // Remove "." and ".." segments and empty segments from the path before encoding it.
  bool normalize_path = true;
};

// "20150830T123600Z".
std::string amz_date(std::chrono::system_clock::time_point time);

// Lower-case hex of SHA-256.
std::string sha256_hex(std::string_view data);

// The steps of signing, exposed so they can be checked one by one.
std::string canonical_request(const SignableRequest& request, SigningOptions options = {});
std::string string_to_sign(std::string_view canonical_request, const SigningScope& scope, std::string_view amz_date);
std::string signature(std::string_view secret_access_key, const SigningScope& scope, std::string_view amz_date,
                      std::string_view string_to_sign);

// Adds X-Amz-Date (and X-Amz-Security-Token) to the request's headers, signs them all, and adds
// the Authorization header.
void sign(SignableRequest& request, const Credentials& credentials, const SigningScope& scope,
          std::chrono::system_clock::time_point time, SigningOptions options = {});

}  // namespace ombrix::aws
