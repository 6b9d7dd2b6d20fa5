// The RunPod adapter, for one serverless endpoint: the conversation flattened into one prompt
// with a chat template ("<|system|>", "<|user|>", "<|assistant|>" lines), submitted as a job
// (synchronously, then polled while it runs), or submitted asynchronously and read back from the
// job's output stream of JSON lines.
//
//   auto runpod = RunPodProvider::create(endpoint_id, key);   // no network traffic
//
// Address: "https://api.runpod.ai" (setting OMBRIX_RUNPOD_BASE_URL) + "/v2/<endpoint id>/...";
// the endpoint and job ids are percent-encoded path segments, and an empty, "." or ".." id fails
// the call before anything is sent. The endpoint id is also the default model; the request's
// model is not sent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "adapters/jobs/job_support.hpp"
#include "adapters/kit/stream_shell.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Wire records.

struct RunPodInput {
  std::string prompt;
  std::optional<std::uint32_t> max_new_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<bool> do_sample;  // with a temperature: whether it is above 0
  static constexpr auto json_fields() {
    return std::tuple{json::field("prompt", &RunPodInput::prompt), json::field("max_new_tokens", &RunPodInput::max_new_tokens),
                      json::field("temperature", &RunPodInput::temperature), json::field("top_p", &RunPodInput::top_p),
                      json::field("do_sample", &RunPodInput::do_sample)};
  }
};

struct RunPodJobRequest {
  RunPodInput input;
  static constexpr auto json_fields() { return std::tuple{json::field("input", &RunPodJobRequest::input)}; }
};

struct RunPodOutputObject {
  std::optional<std::string> text;
  std::optional<std::string> generated_text;
  std::optional<std::string> output;
  static constexpr std::string_view json_name = "variant RunPodOutput::Object";
  static constexpr auto json_fields() {
    return std::tuple{json::field("text", &RunPodOutputObject::text),
                      json::field("generated_text", &RunPodOutputObject::generated_text),
                      json::field("output", &RunPodOutputObject::output)};
  }
};

// A text, a list of texts, or an object with a text member: the first shape that reads wins. The
// list is tried before the object, which would also read a list of three texts in its array form.
using RunPodOutput = std::variant<std::string, std::vector<std::string>, RunPodOutputObject>;

struct RunPodJobResponse {
  std::string id;
  std::string status;
  std::optional<RunPodOutput> output;
  std::optional<std::string> error;
  static constexpr std::string_view json_name = "RunPodJobResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &RunPodJobResponse::id), json::field("status", &RunPodJobResponse::status),
                      json::field("output", &RunPodJobResponse::output), json::field("error", &RunPodJobResponse::error)};
  }
};

struct RunPodErrorResponse {
  std::optional<std::string> error;
  std::optional<std::string> message;
  static constexpr std::string_view json_name = "RunPodErrorResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("error", &RunPodErrorResponse::error), json::field("message", &RunPodErrorResponse::message)};
  }
};

// One line of the job's output stream.
struct RunPodStreamResponse {
  std::optional<std::string> output;
  std::optional<std::string> status;
  std::optional<std::string> error;
  static constexpr std::string_view json_name = "RunPodStreamResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("output", &RunPodStreamResponse::output), json::field("status", &RunPodStreamResponse::status),
                      json::field("error", &RunPodStreamResponse::error)};
  }
};

// The text of an output: the string; an object's first present member of "text",
// "generated_text", "output" (an empty one still wins); a list's strings joined.
std::string runpod_output_text(const RunPodOutput& output);

// A finished job as a response: id of the job, model `endpoint_id`, at most one Text block,
// EndTurn, usage zeros.
CompletionResponse convert_runpod_job(RunPodJobResponse job, std::string endpoint_id);

// An error reply: the body's "error", else "message", else "": 401/403 Authentication, 404
// ModelNotFound, 429 RateLimited (no retry-after), 500..599 Server, any other Other. A body that
// is no JSON object gives Server(status, "HTTP <status> <reason>: <body>").
Error runpod_error_from_reply(int status, std::string_view body);

// The stream hooks (stream_shell.hpp) over lines, each one JSON record (blank and unreadable
// lines are skipped):
//   a non-empty "output"                     -> a Text delta, indexes counting from 0
//   status "COMPLETED"                        -> MessageStop, after the line's own output
//   status "FAILED", "CANCELLED", "TIMED_OUT" -> one Other item with the line's "error" (else
//                                               "Job failed"), and the stream ends
// A failed body read is Stream "Stream error: <the HTTP client's text>".
class RunPodStreamHooks {
 public:
  void on_payload(std::string_view line, StreamOut& out);
  Error on_body_error(const Error& error) const { return Error::stream("Stream error: " + error.message()); }

 private:
  std::size_t deltas_ = 0;
};

using RunPodStreamParser = StreamShell<LineFraming, RunPodStreamHooks>;

class RunPodProvider final : public Provider {
 public:
  // Default settings with `api_key`: the headers "Authorization: Bearer <key>" and "Content-Type:
  // application/json", timeout 120 s. Fails with Configuration "Invalid API key format" or Network
  // (HTTP client).
  static Result<std::shared_ptr<RunPodProvider>> create(std::string endpoint_id, std::string api_key,
                                                        PollSettings poll = {});
  // RUNPOD_ENDPOINT_ID (required: Configuration "RUNPOD_ENDPOINT_ID environment variable not set")
  // and RUNPOD_API_KEY (optional: without it no key is sent).
  static Result<std::shared_ptr<RunPodProvider>> from_env();

  // The prompt (chat template, texts of a message joined with "\n") and the sampling settings.
  static RunPodInput convert_request(const CompletionRequest& request);

  // The job submitted at "/runsync", as answered.
  asio::awaitable<Result<RunPodJobResponse>> run_sync(RunPodInput input);
  // The job's status polled until "COMPLETED"; "FAILED", "CANCELLED" or "TIMED_OUT" is Other with
  // its "error" (else "Job failed"), a wait past the maximum Timeout.
  asio::awaitable<Result<RunPodJobResponse>> wait_for_job(std::string job_id);
  // base + "/" + endpoint id + `tail` (+ "/" + job id): the ids percent-encoded.
  Result<std::string> endpoint_url(std::string_view tail, std::optional<std::string_view> job_id = std::nullopt) const;

  std::string_view name() const override { return "runpod"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return false; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }
  std::optional<std::string> default_model() const override { return endpoint_id_; }

  const std::string& endpoint_id() const { return endpoint_id_; }
  const ProviderConfig& config() const { return config_; }
  const std::string& api_base() const { return api_base_; }

 private:
  static Result<std::shared_ptr<RunPodProvider>> build(std::string endpoint_id, ProviderConfig config, PollSettings poll);
  RunPodProvider(std::string endpoint_id, ProviderConfig config, std::shared_ptr<io::HttpClient> client,
                 PollSettings poll);

  std::string endpoint_id_;
  ProviderConfig config_;
  std::string api_base_;
  PollSettings poll_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
