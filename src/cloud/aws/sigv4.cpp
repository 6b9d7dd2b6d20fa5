/*
 * Implements Signature Version 4 header signing as a chain of steps. canonical_request puts the
 * path, query, headers and body hash into canonical form. string_to_sign hashes that under the
 * date and credential scope. signature derives a per-day, per-region, per-service key by chained
 * HMAC-SHA256 and signs the string with it. sign adds the date and token headers, runs the chain
 * and appends Authorization. Hashing and HMAC use OpenSSL; everything else is string work.
 */
#include "cloud/aws/sigv4.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <map>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace ombrix::aws {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr char kHex[] = "0123456789abcdef";

// Lower-case hex, two characters per byte, as the signature and the body hash use.
std::string hex(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0xF]);
  }
  return out;
}

// HMAC-SHA256 of data under key, returned as 32 raw bytes so the result can key the next step of
// signature.
std::string hmac(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &size);
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// RFC 3986 encoding of everything but unreserved characters (and "/" when `keep_slash`).
std::string uri_encode(std::string_view text, bool keep_slash) {
  // Escapes use upper-case hex: a space becomes %20 and ':' becomes %3A.
  static constexpr char kUpper[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kUpper[c >> 4]);
      out.push_back(kUpper[c & 0xF]);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' not followed by two hex digits stays literal, so "50%" and "%zz" pass through unchanged,
// while "a%2Fb" becomes "a/b".
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Drops empty and "." segments, lets ".." remove the last kept segment (or nothing at the root),
// and keeps one trailing slash. "/a/./b/../c//" gives "/a/c/"; "" and "/.." give "/".
std::string normalized_path(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(at, slash - at);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    at = slash + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out.push_back('/');
    out.append(segment);
  }
  if (kept.empty() || path.ends_with('/')) out.push_back('/');
  return out;
}

// Each pair is decoded and then encoded again, so queries escaped in different ways agree; the
// pairs are then sorted by key and then by value. "b=2&a=1&a" becomes "a=&a=1&b=2": a key without
// '=' gets an empty value, and empty pairs are skipped.
std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t at = 0;
  while (at < query.size()) {
    std::size_t amp = query.find('&', at);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(at, amp - at);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      std::string_view key = pair.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      params.emplace_back(uri_encode(percent_decode(key), false), uri_encode(percent_decode(value), false));
    }
    at = amp + 1;
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += key + "=" + value;
  }
  return out;
}

// Trimmed, with every run of white space inside made one space.
std::string canonical_value(std::string_view value) {
  std::string out;
  bool space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A space is pending only once something has been kept, and it is written only before the
      // next kept character. So leading and trailing white space vanish, and a run of spaces and
      // tabs between two words becomes a single space.
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Lower-cased names in order, each with its values joined by ",".
std::map<std::string, std::string> canonical_headers(const SignableRequest& request) {
  // Names are lower-cased, so duplicates with different case merge. Repeated headers join in list
  // order: X-A: 1 then x-a: 2 give x-a:1,2. The map orders the names for both the header block and
  // SignedHeaders.
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers) {
    auto [it, fresh] = headers.try_emplace(lower(name), canonical_value(value));
    if (!fresh) it->second += "," + canonical_value(value);
  }
  return headers;
}

std::string signed_header_names(const std::map<std::string, std::string>& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (!out.empty()) out.push_back(';');
    out += name;
  }
  return out;
}

// The first 8 characters of the amz date are the day, YYYYMMDD, so the scope reads
// day/region/service/aws4_request.
std::string credential_scope(const SigningScope& scope, std::string_view amz_date) {
  return std::string(amz_date.substr(0, 8)) + "/" + scope.region + "/" + scope.service + "/aws4_request";
}

}  // namespace

// Formats in UTC; the 16-character result and its terminator fit the 20-byte buffer.
std::string amz_date(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[20];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return hex(digest, sizeof digest);
}

std::string canonical_request(const SignableRequest& request, SigningOptions options) {
  // An empty path is signed as "/".
  std::string_view path = request.path.empty() ? std::string_view("/") : std::string_view(request.path);
  auto headers = canonical_headers(request);
  std::string out = request.method + "\n";
  // The wire path is encoded again with '/' kept, so its '%' escapes are doubled:
  // "/model/m%3A0/converse" is signed as "/model/m%253A0/converse".
  out += uri_encode(options.normalize_path ? normalized_path(path) : std::string(path), true) + "\n";
  out += canonical_query(request.query) + "\n";
  for (const auto& [name, value] : headers) out += name + ":" + value + "\n";
  out += "\n" + signed_header_names(headers) + "\n";
  // The body hash ends the canonical request; an empty body gives the hash of the empty string.
  out += sha256_hex(request.body);
  return out;
}

std::string string_to_sign(std::string_view canonical_request, const SigningScope& scope, std::string_view amz_date) {
  return std::string(kAlgorithm) + "\n" + std::string(amz_date) + "\n" + credential_scope(scope, amz_date) + "\n" +
         sha256_hex(canonical_request);
}

std::string signature(std::string_view secret_access_key, const SigningScope& scope, std::string_view amz_date,
                      std::string_view string_to_sign) {
  // Each HMAC keys the next one, so the derived key depends on the secret, the day, the region and
  // the service, in that order.
  std::string key = hmac("AWS4" + std::string(secret_access_key), amz_date.substr(0, 8));
  key = hmac(key, scope.region);
  key = hmac(key, scope.service);
  key = hmac(key, "aws4_request");
  std::string raw = hmac(key, string_to_sign);
  return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

void sign(SignableRequest& request, const Credentials& credentials, const SigningScope& scope,
          std::chrono::system_clock::time_point time, SigningOptions options) {
  const std::string date = amz_date(time);
  // These headers are added before the canonical headers are computed, so both are signed.
  // Authorization is appended last and is not signed.
  request.headers.emplace_back("X-Amz-Date", date);
  if (credentials.session_token) request.headers.emplace_back("X-Amz-Security-Token", *credentials.session_token);
  const std::string signed_headers = signed_header_names(canonical_headers(request));
  const std::string to_sign = string_to_sign(canonical_request(request, options), scope, date);
  request.headers.emplace_back("Authorization", std::string(kAlgorithm) + " Credential=" + credentials.access_key_id +
                                                    "/" + credential_scope(scope, date) +
                                                    ", SignedHeaders=" + signed_headers + ", Signature=" +
                                                    signature(credentials.secret_access_key, scope, date, to_sign));
}

}  // namespace ombrix::aws
