// SigV4 against AWS's published signing suite (read from ../shared/test-vectors at test time):
// canonical request, string to sign, signature and Authorization header of every header-signing
// case, normalized and not.
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/aws/sigv4.hpp"
#include "support/cassette.hpp"

namespace ombrix::aws {
namespace {

namespace fs = std::filesystem;

std::string file(const fs::path& dir, const char* name) { return test::read_file(dir / name).value_or(""); }

std::chrono::system_clock::time_point parse_time(const std::string& text) {
  std::tm tm{};
  strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// request.txt: "METHOD target HTTP/1.1", header lines (a line starting with white space continues
// the previous value), a blank line, the body.
SignableRequest parse_request(const std::string& text) {
  SignableRequest request;
  std::size_t at = text.find('\n');
  std::string first = text.substr(0, at);
  request.method = first.substr(0, first.find(' '));
  std::string target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
  auto q = target.find('?');
  request.path = target.substr(0, q);
  if (q != std::string::npos) request.query = target.substr(q + 1);
  while (at != std::string::npos && at + 1 < text.size()) {
    std::size_t end = text.find('\n', at + 1);
    std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    if (line.empty()) {
      if (end != std::string::npos) request.body = text.substr(end + 1);
      break;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !request.headers.empty()) {
      request.headers.back().second += "\n" + line;
      continue;
    }
    auto colon = line.find(':');
    request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  return request;
}

TEST(SigV4, PublishedSuite) {
  fs::path root = fs::path(OMBRIX_SHARED_DIR) / "test-vectors" / "aws-sigv4";
  if (!fs::is_directory(root)) GTEST_SKIP() << "no test vectors at " << root;
  int cases = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    const fs::path dir = entry.path();
    SCOPED_TRACE(dir.filename().string());
    auto context = nlohmann::json::parse(file(dir, "context.json"));
    Credentials credentials{context["credentials"]["access_key_id"], context["credentials"]["secret_access_key"], {}, {}};
    // "omit_session_token": the token is added after signing, so it is not part of the signature.
    if (context["credentials"].contains("token") && !context.value("omit_session_token", false))
      credentials.session_token = context["credentials"]["token"].get<std::string>();
    const SigningScope scope{context["region"], context["service"]};
    const SigningOptions options{context.value("normalize", true)};
    const auto time = parse_time(context["timestamp"]);

    SignableRequest request = parse_request(file(dir, "request.txt"));
    if (context.value("sign_body", false)) request.headers.emplace_back("x-amz-content-sha256", sha256_hex(request.body));
    sign(request, credentials, scope, time, options);

    // The canonical request of the signed headers (Authorization itself is added last).
    SignableRequest before = request;
    before.headers.pop_back();
    const std::string canonical = canonical_request(before, options);
    EXPECT_EQ(canonical, file(dir, "header-canonical-request.txt"));
    const std::string to_sign = string_to_sign(canonical, scope, amz_date(time));
    EXPECT_EQ(to_sign, file(dir, "header-string-to-sign.txt"));
    EXPECT_EQ(signature(credentials.secret_access_key, scope, amz_date(time), to_sign), file(dir, "header-signature.txt"));
    const std::string signed_request = file(dir, "header-signed-request.txt");
    const auto authorization = signed_request.find("Authorization:");
    ASSERT_NE(authorization, std::string::npos);
    EXPECT_EQ("Authorization:" + request.headers.back().second,
              signed_request.substr(authorization, signed_request.find('\n', authorization) - authorization));
    ++cases;
  }
  EXPECT_GT(cases, 30);
}

TEST(SigV4, PathIsEncodedOnceMoreAndSessionTokenIsSigned) {
  SignableRequest request{"POST", "/model/amazon.nova-lite-v1%3A0/converse", "", {{"Host", "h.example"}}, "{}"};
  Credentials credentials{"AKID", "SECRET", "TOKEN", {}};
  sign(request, credentials, {"us-east-1", "bedrock"}, parse_time("2024-01-02T03:04:05Z"));
  ASSERT_EQ(request.headers.size(), 4u);
  EXPECT_EQ(request.headers[1], (std::pair<std::string, std::string>{"X-Amz-Date", "20240102T030405Z"}));
  EXPECT_EQ(request.headers[2], (std::pair<std::string, std::string>{"X-Amz-Security-Token", "TOKEN"}));
  EXPECT_TRUE(request.headers[3].second.starts_with(
      "AWS4-HMAC-SHA256 Credential=AKID/20240102/us-east-1/bedrock/aws4_request, "
      "SignedHeaders=host;x-amz-date;x-amz-security-token, Signature="));
  request.headers.pop_back();
  EXPECT_TRUE(canonical_request(request).starts_with("POST\n/model/amazon.nova-lite-v1%253A0/converse\n\n"));
}

}  // namespace
}  // namespace ombrix::aws
