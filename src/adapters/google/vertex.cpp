/*
 * Implements the Vertex AI provider. VertexConfig::from_env gathers project, location and a
 * credential source from the arguments, the environment and the application-default credentials.
 * VertexProvider::with_config checks those names and builds a JSON HTTP client. Each call then
 * writes the body, fetches a fresh access token and posts to a URL built from the base, project,
 * location, publisher and model. The token travels as a per-request Authorization header, never in
 * the client's defaults. Streaming posts to streamGenerateContent and reads the reply with the
 * Gemini stream parser.
 */
#include "adapters/google/vertex.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "io/settings.hpp"
#include "json/writer.hpp"
#include "util/env.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kHostSuffix = "aiplatform.googleapis.com";
constexpr GeminiService kVertex{"vertex", ". Ensure your credentials have Vertex AI permissions (roles/aiplatform.user or similar)."};
// Reply rules for this service, instantiated from kGeminiReplies with kVertex; both calls pass
// them to JsonPost.
constexpr const ReplyRules& kReplies = kGeminiReplies<kVertex>;

// An argument that holds a value wins even when it is an empty string; only a missing argument
// falls back to the environment, `a` before `b`.
std::optional<std::string> first_set(std::optional<std::string> given, std::string_view a, std::string_view b) {
  if (given) return given;
  if (auto value = io::env_get(a)) return value;
  return io::env_get(b);
}

// Accepts only ASCII letters, digits and '-'. An empty text passes because the loop never runs, so
// a caller that needs a non-empty name must check that itself.
bool is_name(std::string_view text) {
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// "global" has no location-prefixed host.
std::string default_host(std::string_view location) {
  if (location == "global") return "https://" + std::string(kHostSuffix);
  return "https://" + std::string(location) + "-" + std::string(kHostSuffix);
}

// Built per call because each call fetches its own token.
io::Headers bearer(const std::string& token) {
  io::Headers headers;
  io::set_header(headers, "Authorization", "Bearer " + token);
  return headers;
}

}  // namespace

asio::awaitable<Result<VertexConfig>> VertexConfig::from_env(std::optional<std::string> project,
                                                             std::optional<std::string> location) {
  VertexConfig config;
  // A missing project is the only configuration value that ends the call here; the location always
  // falls back to a default.
  auto project_id = first_set(std::move(project), "GOOGLE_CLOUD_PROJECT", "VERTEX_PROJECT");
  if (!project_id) {
    co_return std::unexpected(Error::configuration(
        "GOOGLE_CLOUD_PROJECT or VERTEX_PROJECT environment variable not set. Set one of these to your GCP project ID."));
  }
  config.project_id = std::move(*project_id);
  // With no argument and neither variable set, this is "us-central1".
  config.location = first_set(std::move(location), "GOOGLE_CLOUD_LOCATION", "VERTEX_LOCATION").value_or("us-central1");
  auto source = cloud::find_google_credentials();
  if (!source) {
    co_return std::unexpected(Error::configuration(
        "Failed to initialize GCP authentication: " + source.error() +
        ". Run 'gcloud auth application-default login' or set "
        "GOOGLE_APPLICATION_CREDENTIALS=/path/to/service-account.json"));
  }
  config.token_provider = std::move(*source);
  co_return config;
}

Result<std::shared_ptr<VertexProvider>> VertexProvider::with_config(VertexConfig config) {
  // Runs before construction because url_for inserts the project and location into the URL
  // unencoded, and the location also forms the host; only the publisher and model are
  // percent-encoded.
  if (!is_name(config.project_id))
    return std::unexpected(Error::configuration("Invalid Vertex AI project '" + config.project_id +
                                                "': only letters, digits and '-' are allowed"));
  if (config.location.empty() || !is_name(config.location))
    return std::unexpected(Error::configuration("Invalid Vertex AI location '" + config.location +
                                                "': only letters, digits and '-' are allowed"));
  io::Headers headers;
  io::set_header(headers, "Content-Type", "application/json");
  // The client's default headers carry only Content-Type; Authorization is added on each request.
  auto client = make_http_client(std::move(headers), config.timeout);
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<VertexProvider>(new VertexProvider(std::move(config), std::move(*client)));
}

// base_ is computed from config_.location, not from the moved-from parameter; this works because
// config_ is declared before base_ and so is initialized first.
VertexProvider::VertexProvider(VertexConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      base_(io::service_base_url("vertex", default_host(config_.location))),
      client_(std::move(client)) {}

std::optional<std::vector<std::string>> VertexProvider::supported_models() const {
  return std::vector<std::string>{"gemini-2.0-flash-exp", "gemini-1.5-pro", "gemini-1.5-flash", "gemini-1.5-flash-002",
                                  "gemini-1.5-pro-002"};
}

std::optional<std::string> VertexProvider::default_model() const {
  return config_.model.value_or("gemini-1.5-flash");
}

// For example, project "p", location "us-central1", model "gemini-1.5-flash" and method
// "generateContent" give
// "<base>/v1/projects/p/locations/us-central1/publishers/google/models/gemini-1.5-flash:generateContent".
std::string VertexProvider::url_for(std::string_view model, std::string_view method) const {
  return base_ + "/v1/projects/" + config_.project_id + "/locations/" + config_.location + "/publishers/" +
         io::encode_path_segment(config_.publisher) + "/models/" + io::encode_path_segment(model) + ":" +
         std::string(method);
}

GeminiRequest VertexProvider::convert_request(const CompletionRequest& request) {
  GeminiRequest wire = convert_generate_content(request);
  add_thinking_budget(wire, request);
  return wire;
}

// Both a missing source and a failing source become Authentication errors; the source's own text
// is kept in the message.
asio::awaitable<Result<std::string>> VertexProvider::get_token() const {
  if (!config_.token_provider)
    co_return std::unexpected(Error::authentication("Failed to get GCP access token: no credential source. "
                                                    "Ensure your credentials are valid and have Vertex AI permissions."));
  auto token = co_await config_.token_provider->token();
  if (!token) {
    co_return std::unexpected(Error::authentication("Failed to get GCP access token: " + token.error() +
                                                    ". Ensure your credentials are valid and have Vertex AI permissions."));
  }
  co_return std::move(*token);
}

asio::awaitable<Result<CompletionResponse>> VertexProvider::complete(CompletionRequest request) {
  std::string body = json::write(convert_request(request));
  // A token failure returns before any HTTP request is made.
  auto token = co_await get_token();
  if (!token) co_return std::unexpected(std::move(token).error());
  JsonPost post(client_, url_for(request.model, "generateContent"), kReplies, bearer(*token));
  co_return co_await post_for_completion(std::move(post), std::move(body));
}

asio::awaitable<Result<StreamPtr>> VertexProvider::complete_stream(CompletionRequest request) {
  std::string body = json::write(convert_request(request));
  auto token = co_await get_token();
  if (!token) co_return std::unexpected(std::move(token).error());
  JsonPost post(client_, url_for(request.model, "streamGenerateContent"), kReplies, bearer(*token));
  // The lambda runs only once a reply has arrived, turning its body into a chunk stream parsed
  // with the Vertex hooks.
  co_return co_await post_for_stream(
      std::move(post), std::move(body), [](io::HttpStream reply, std::string url) {
        return make_body_stream(std::move(reply), std::move(url), GeminiStreamParser(GeminiStreamHooks(&kVertex)));
      });
}

}  // namespace ombrix
