/*
 * Serves the Gemini API through the shared generateContent dialect. create builds a client that
 * sends only a JSON content type, because the key travels in each URL's query string, which
 * url_for adds. complete and complete_stream both refuse to start without a key, convert the
 * request, and post it to the method's URL under the reply rules bound to kGemini. The stream path
 * also wraps the open reply in a parser whose hooks point at the same kGemini.
 */
#include "adapters/google/gemini.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "io/settings.hpp"
#include "json/writer.hpp"

namespace ombrix {

namespace {

// Fallback for service_base_url; "/v1beta" is appended only here, so a configured base URL is used
// whole.
constexpr std::string_view kPublicHost = "https://generativelanguage.googleapis.com";
// Has static storage, so its address can be a template argument of kGeminiReplies and stays valid
// in the hooks of every stream; its auth advice is left empty.
constexpr GeminiService kGemini{"gemini"};
constexpr const ReplyRules& kReplies = kGeminiReplies<kGemini>;

}  // namespace

Result<std::shared_ptr<GoogleProvider>> GoogleProvider::create(ProviderConfig config) {
  // No Authorization header is set; only the time limit is taken from the settings.
  io::Headers headers;
  io::set_header(headers, "Content-Type", "application/json");
  auto client = make_http_client(std::move(headers), config.timeout);
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<GoogleProvider>(new GoogleProvider(std::move(config), std::move(*client)));
}

Result<std::shared_ptr<GoogleProvider>> GoogleProvider::from_env() {
  return create(ProviderConfig::from_env("GOOGLE_API_KEY"));
}

GoogleProvider::GoogleProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      base_(config_.base_url ? *config_.base_url : io::service_base_url("google", kPublicHost) + "/v1beta"),
      client_(std::move(client)) {}

std::optional<std::vector<std::string>> GoogleProvider::supported_models() const {
  // A fixed list: the service is not asked.
  return std::vector<std::string>{"gemini-2.0-flash-exp",    "gemini-1.5-pro",     "gemini-1.5-pro-latest",
                                  "gemini-1.5-flash",        "gemini-1.5-flash-latest", "gemini-1.5-flash-8b",
                                  "gemini-pro",              "gemini-pro-vision"};
}

std::string GoogleProvider::url_for(std::string_view model, std::string_view method) const {
  // For example, model "gemini-1.5-flash" with method "generateContent" gives
  // "<base>/models/gemini-1.5-flash:generateContent?key=<key>".
  return io::url_with_query(base_ + "/models/" + io::encode_path_segment(model) + ":" + std::string(method),
                            {{"key", config_.api_key.value_or("")}});
}

GeminiRequest GoogleProvider::convert_request(const CompletionRequest& request) {
  return convert_generate_content(request);
}

asio::awaitable<Result<CompletionResponse>> GoogleProvider::complete(CompletionRequest request) {
  // Checked before any traffic, so a missing key fails at once with key_required's error instead
  // of a service reply.
  if (!config_.api_key) co_return std::unexpected(key_required());
  co_return co_await post_for_completion({client_, url_for(request.model, "generateContent"), kReplies},
                                         json::write(convert_request(request)));
}

asio::awaitable<Result<StreamPtr>> GoogleProvider::complete_stream(CompletionRequest request) {
  if (!config_.api_key) co_return std::unexpected(key_required());
  co_return co_await post_for_stream(
      {client_, url_for(request.model, "streamGenerateContent"), kReplies}, json::write(convert_request(request)),
      [](io::HttpStream reply, std::string url) {
        return make_body_stream(std::move(reply), std::move(url), GeminiStreamParser(GeminiStreamHooks(&kGemini)));
      });
}

}  // namespace ombrix
