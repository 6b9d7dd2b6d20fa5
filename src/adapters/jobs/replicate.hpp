// The Replicate adapter: the conversation flattened into one prompt ("System: ...", "User: ...",
// ending "Assistant: "), sent as a prediction of the model, polled until it settles; or, streamed,
// the prediction's own event stream read from the address its create reply names.
//
//   auto replicate = ReplicateProvider::create(ProviderConfig::with_key(token));   // no traffic
//
// Model "owner/name:version" is sent as "owner/name"; a model without "/" belongs to "meta".
// Address: "https://api.replicate.com" (setting OMBRIX_REPLICATE_BASE_URL) + "/v1"; the settings'
// base URL is not used. The stream address from a reply is followed only with https (or http when
// the API base itself is http) and only on the API's host or the service's own domains.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "adapters/jobs/job_support.hpp"
#include "adapters/kit/stream_shell.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Wire records.

struct ReplicatePredictionInput {
  std::string prompt;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::string> system_prompt;
};

// The input as the create body carries it: a generic value, so keys sorted and the 32-bit
// temperature and top-p widened to doubles (0.7 goes out as 0.699999988079071; not finite: null).
nlohmann::json replicate_input_value(const ReplicatePredictionInput& input);

struct ReplicateCreatePrediction {
  std::string model;
  nlohmann::json input;
  bool stream = false;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &ReplicateCreatePrediction::model),
                      json::field("input", &ReplicateCreatePrediction::input),
                      json::field("stream", &ReplicateCreatePrediction::stream)};
  }
};

struct ReplicateMetrics {
  std::optional<std::uint32_t> input_token_count;
  std::optional<std::uint32_t> output_token_count;
  static constexpr std::string_view json_name = "ReplicateMetrics";
  static constexpr auto json_fields() {
    return std::tuple{json::field("input_token_count", &ReplicateMetrics::input_token_count),
                      json::field("output_token_count", &ReplicateMetrics::output_token_count)};
  }
};

struct ReplicateUrls {
  std::optional<std::string> stream;
  static constexpr std::string_view json_name = "ReplicateUrls";
  static constexpr auto json_fields() { return std::tuple{json::field("stream", &ReplicateUrls::stream)}; }
};

struct ReplicatePrediction {
  std::string id;
  std::optional<std::string> model;
  std::string status;
  std::optional<nlohmann::json> output;
  std::optional<std::string> error;
  std::optional<ReplicateMetrics> metrics;
  std::optional<ReplicateUrls> urls;
  static constexpr std::string_view json_name = "ReplicatePrediction";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &ReplicatePrediction::id),         json::field("model", &ReplicatePrediction::model),
                      json::field("status", &ReplicatePrediction::status), json::field("output", &ReplicatePrediction::output),
                      json::field("error", &ReplicatePrediction::error),   json::field("metrics", &ReplicatePrediction::metrics),
                      json::field("urls", &ReplicatePrediction::urls)};
  }
};

struct ReplicateErrorResponse {
  std::string detail;
  static constexpr std::string_view json_name = "ReplicateErrorResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("detail", &ReplicateErrorResponse::detail)}; }
};

// An error reply, its `detail` the message: 401/403 Authentication, 404 ModelNotFound, 422
// InvalidRequest, 429 RateLimited (no retry-after), 500..599 Server, any other Other. A body
// without `detail` gives Server(status, "HTTP <status> <reason>: <body>").
Error replicate_error_from_reply(int status, std::string_view body);

// A finished prediction as a response: its text output (a string, or the strings of an array
// joined), its id and model ("" when absent), EndTurn, the metrics' token counts.
CompletionResponse convert_replicate_prediction(ReplicatePrediction prediction);

// The stream hooks (stream_shell.hpp) over the prediction's server-sent events:
//   "output" with data  -> a Text delta of the data as it is, indexes counting from 0
//   "done"              -> MessageStop, and the stream ends
//   "error"             -> one Stream item "Stream error: <data>", and the stream ends
//   any other event     -> nothing
// A failed body read is Stream "Stream error: Transport error: <the HTTP client's text>".
class ReplicateStreamHooks {
 public:
  void on_payload(io::SseEvent& event, StreamOut& out);
  Error on_body_error(const Error& error) const;

 private:
  std::size_t deltas_ = 0;
};

using ReplicateStreamParser = StreamShell<SseFraming, ReplicateStreamHooks>;

class ReplicateProvider final : public Provider {
 public:
  // Default headers "Authorization: Bearer <key>" (when a key is set) and "Content-Type:
  // application/json"; custom headers and base URL of the settings are not used. Fails with
  // Configuration "Invalid API key format" or Network (HTTP client). A missing key is no error.
  static Result<std::shared_ptr<ReplicateProvider>> create(ProviderConfig config, PollSettings poll = {});
  // Default settings with the key from REPLICATE_API_TOKEN (none when it is unset).
  static Result<std::shared_ptr<ReplicateProvider>> from_env();

  // (owner, name): split at the first "/", the name ending before its first ":"; no "/" gives
  // ("meta", model).
  static std::pair<std::string, std::string> parse_model(std::string_view model);
  static ReplicatePredictionInput convert_request(const CompletionRequest& request);

  // The created prediction (stream on: as created, with its stream address), or with stream off
  // the prediction polled until it succeeded; "failed" or "canceled" is Other "Prediction failed:
  // <error or Unknown error>", a wait past the maximum Timeout.
  asio::awaitable<Result<ReplicatePrediction>> create_and_wait_prediction(std::string model,
                                                                          ReplicatePredictionInput input, bool stream);
  asio::awaitable<Result<ReplicatePrediction>> wait_for_prediction(std::string id);
  // The stream address of a created prediction, when it may be followed (see the top of this file).
  Result<std::string> stream_url(const ReplicatePrediction& prediction) const;

  std::string_view name() const override { return "replicate"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return false; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::string> default_model() const override { return "meta/meta-llama-3-70b-instruct"; }

  const ProviderConfig& config() const { return config_; }
  const std::string& api_base() const { return api_base_; }
  const PollSettings& polling() const { return poll_; }

 private:
  ReplicateProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client, PollSettings poll);

  ProviderConfig config_;
  std::string api_base_;
  PollSettings poll_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
