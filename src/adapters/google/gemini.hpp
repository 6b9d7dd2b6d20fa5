// The Gemini API adapter: the generateContent dialect (generate_content.hpp) reached with an API
// key in the query.
//
//   auto gemini = GoogleProvider::create(ProviderConfig::with_key(key));   // no network traffic
//
// Address: the settings' base URL, whole, when set; else "https://generativelanguage.googleapis.com"
// (setting OMBRIX_GOOGLE_BASE_URL) followed by "/v1beta". Then "/models/<model>:<method>?key=<key>",
// the model percent-encoded as a path segment and the key as a query value.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/google/generate_content.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "io/http.hpp"

namespace ombrix {

class GoogleProvider final : public Provider {
 public:
  // Only the client's time limit is taken from the settings: no custom headers. The key is used
  // as it is, when a request is made.
  static Result<std::shared_ptr<GoogleProvider>> create(ProviderConfig config);
  // Default settings with the key from GOOGLE_API_KEY (none when it is unset: requests then fail
  // with "API key is required").
  static Result<std::shared_ptr<GoogleProvider>> from_env();

  // The body of both methods; thinking settings are not sent.
  static GeminiRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "google"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return true; }
  bool supports_streaming() const override { return true; }
  std::optional<std::vector<std::string>> supported_models() const override;
  std::optional<std::string> default_model() const override { return "gemini-1.5-flash"; }

  // The URL of `method` ("generateContent", "streamGenerateContent") for `model`.
  std::string url_for(std::string_view model, std::string_view method) const;

 private:
  GoogleProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::string base_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
