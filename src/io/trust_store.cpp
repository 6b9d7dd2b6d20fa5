/*
 * Finds the CA bundle path libcurl reports through a throwaway easy handle. It also loads the
 * extra PEM file named by NODE_EXTRA_CA_CERTS, unless that file is the same bundle.
 */
#include "io/trust_store.hpp"

#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/env.hpp"

namespace ombrix::io {

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string& system_ca_path() {
  // Computed once, on first call, and stays empty when curl_easy_init fails or libcurl reports no
  // bundle.
  static const std::string path = [] {
    std::string text;
    if (CURL* probe = curl_easy_init()) {
      char* found = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &found) == CURLE_OK && found) text = found;
      curl_easy_cleanup(probe);
    }
    return text;
  }();
  return path;
}

std::optional<std::string> extra_ca_certs() {
  auto extra_path = env_get("NODE_EXTRA_CA_CERTS");
  if (!extra_path || extra_path->empty()) return std::nullopt;
  std::error_code ec;
  // If either path cannot be checked, equivalent sets ec and returns false, so the extra file is
  // still read.
  if (!system_ca_path().empty() && std::filesystem::equivalent(*extra_path, system_ca_path(), ec)) return std::nullopt;
  std::string extra = read_text_file(*extra_path);
  if (extra.empty()) return std::nullopt;
  return extra;
}

}  // namespace ombrix::io
