// The Vertex AI adapter: the generateContent dialect (generate_content.hpp) with a Google Cloud
// access token (cloud/google_credentials.hpp), addressed by project, location and model.
//
//   auto config = co_await VertexConfig::from_env();          // reads files only, no network
//   auto vertex = VertexProvider::with_config(std::move(*config));
//
// Address: "https://<location>-aiplatform.googleapis.com", or "https://aiplatform.googleapis.com"
// for the location "global" (setting OMBRIX_VERTEX_BASE_URL), then
// "/v1/projects/<project>/locations/<location>/publishers/google/models/<model>:<method>", the
// model percent-encoded. The project and location are checked to hold only letters, digits and
// '-' before they form the host or the path.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/google/generate_content.hpp"
#include "cloud/google_credentials.hpp"
#include "core/provider.hpp"
#include "io/http.hpp"

namespace ombrix {

struct VertexConfig {
  std::string project_id;
  std::string location = "us-central1";
  std::string publisher = "google";
  std::optional<std::string> model;  // answered by default_model only
  std::chrono::milliseconds timeout = std::chrono::seconds(300);
  cloud::GoogleTokenSourcePtr token_provider;

  // The project from `project`, else GOOGLE_CLOUD_PROJECT, else VERTEX_PROJECT (else an error);
  // the location from `location`, else GOOGLE_CLOUD_LOCATION, else VERTEX_LOCATION, else
  // "us-central1"; the application-default credentials. Fails with Error::Configuration.
  static asio::awaitable<Result<VertexConfig>> from_env(std::optional<std::string> project = std::nullopt,
                                                        std::optional<std::string> location = std::nullopt);
};

class VertexProvider final : public Provider {
 public:
  // Fails with Configuration for a project or location that is not letters, digits and '-'
  // (the location also not empty), or Network when the HTTP client cannot be built.
  static Result<std::shared_ptr<VertexProvider>> with_config(VertexConfig config);

  // The body of both methods: the Gemini body with enabled thinking settings as
  // "generationConfig.thinkingConfig".
  static GeminiRequest convert_request(const CompletionRequest& request);

  // A token from the credential source; Error::Authentication when there is none.
  asio::awaitable<Result<std::string>> get_token() const;

  std::string_view name() const override { return "vertex"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return true; }
  bool supports_streaming() const override { return true; }
  std::optional<std::vector<std::string>> supported_models() const override;
  std::optional<std::string> default_model() const override;

  std::string url_for(std::string_view model, std::string_view method) const;
  const VertexConfig& config() const { return config_; }

 private:
  VertexProvider(VertexConfig config, std::shared_ptr<io::HttpClient> client);

  VertexConfig config_;
  std::string base_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
