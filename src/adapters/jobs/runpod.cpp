/*
 * Runs completions on one RunPod serverless endpoint. convert_request builds a templated prompt
 * and the sampling settings, and job_body serializes them. complete posts to "/runsync" and,
 * unless that answer is already "COMPLETED", polls "/status/<job id>" through wait_for_job with
 * settle, then converts the job. complete_stream posts to "/run" and reads "/stream/<job id>" line
 * by line through RunPodStreamHooks. Every address is built by endpoint_url from the endpoint id
 * and base fixed at construction, and both factories go through build.
 */
#include "adapters/jobs/runpod.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "io/settings.hpp"
#include "json/writer.hpp"
#include "util/env.hpp"

namespace ombrix {

namespace {

// Fallback for io::service_base_url; the constructor appends "/v2".
constexpr std::string_view kPublicHost = "https://api.runpod.ai";

// The chat template: "<|system|>\nrule\n<|user|>\nhi\n<|assistant|>\n".
constexpr PromptTemplate kPrompt{{"<|system|>\n", "<|user|>\n", "<|assistant|>\n"}, "\n"};

// The job's own failure, as `complete` and the stream report it.
Error job_failed(const std::optional<std::string>& error) { return Error::other(error.value_or("Job failed")); }

// Shared by the polling settle and the stream hooks, so both treat the same three statuses as a
// failed job.
bool is_failed_status(std::string_view status) {
  return status == "FAILED" || status == "CANCELLED" || status == "TIMED_OUT";
}

// "COMPLETED" moves the record out; a failure status becomes job_failed; any other status, such as
// a queued job, means keep polling.
std::optional<Result<RunPodJobResponse>> settle(RunPodJobResponse& job) {
  if (job.status == "COMPLETED") return std::move(job);
  if (is_failed_status(job.status)) return std::unexpected(job_failed(job.error));
  return std::nullopt;
}

std::string message_of(RunPodErrorResponse& reply) {
  // "error" wins over "message": {"error":"x","message":"y"} gives "x", and a body with neither
  // gives "".
  return reply.error ? std::move(*reply.error) : std::move(reply.message).value_or("");
}

// Used for the "/runsync" and "/run" posts; polling passes runpod_error_from_reply directly.
constexpr ReplyRules kReplies{.error_of = runpod_error_from_reply};

// Made outside the coroutines: g++ 12 mis-copies braced aggregate temporaries inside them.
std::string job_body(RunPodInput input) { return json::write(RunPodJobRequest{std::move(input)}); }

}  // namespace

std::string runpod_output_text(const RunPodOutput& output) {
  if (const auto* text = std::get_if<std::string>(&output)) return *text;
  if (const auto* object = std::get_if<RunPodOutputObject>(&output)) {
    // Checked in this order, so {"generated_text":"a","output":"b"} gives "a".
    for (const auto* member : {&object->text, &object->generated_text, &object->output}) {
      if (*member) return **member;
    }
    return {};
  }
  // Only the list alternative remains here, so std::get cannot throw; ["a","b"] gives "ab".
  std::string joined;
  for (const std::string& piece : std::get<std::vector<std::string>>(output)) joined += piece;
  return joined;
}

CompletionResponse convert_runpod_job(RunPodJobResponse job, std::string endpoint_id) {
  CompletionResponse out;
  out.id = std::move(job.id);
  // The endpoint id stands in as the model because the request's model is never sent.
  out.model = std::move(endpoint_id);
  // A job without output gives empty content; usage is never filled.
  if (job.output) {
    std::string text = runpod_output_text(*job.output);
    if (!text.empty()) out.content.push_back(ContentBlock::text(std::move(text)));
  }
  return out;
}

Error runpod_error_from_reply(int status, std::string_view body) {
  // Uses the default status table, so 422 is not given a separate kind here.
  return error_from_reply<RunPodErrorResponse, message_of>(status, body);
}

// ---------------------------------------------------------------------------------------------
// The stream.

void RunPodStreamHooks::on_payload(std::string_view line, StreamOut& out) {
  auto record = json::read<RunPodStreamResponse>(line);  // blank lines do not read either
  if (!record) return;
  // Output is pushed before the status is looked at, so a line carrying both its last text and
  // "COMPLETED" gives the delta first, then MessageStop.
  if (record->output && !record->output->empty()) out.push(StreamChunk::text_delta(std::move(*record->output), deltas_++));
  if (record->status == "COMPLETED") {
    out.push(StreamChunk::of(StreamEventType::MessageStop));
  } else if (record->status && is_failed_status(*record->status)) {
    // The job failed at the service: ending quietly would pass a cut answer off as whole.
    out.fail(job_failed(record->error));
  }
}

// ---------------------------------------------------------------------------------------------
// The adapter.

Result<std::shared_ptr<RunPodProvider>> RunPodProvider::create(std::string endpoint_id, std::string api_key,
                                                               PollSettings poll) {
  // The key is wrapped in default settings; everything else is shared with from_env through build.
  return build(std::move(endpoint_id), ProviderConfig::with_key(std::move(api_key)), poll);
}

Result<std::shared_ptr<RunPodProvider>> RunPodProvider::from_env() {
  ProviderConfig config = ProviderConfig::from_env("RUNPOD_API_KEY");
  // The key is optional but the endpoint id is required, and the id is checked before any client
  // is made.
  auto endpoint_id = required_env("RUNPOD_ENDPOINT_ID");
  if (!endpoint_id) return std::unexpected(endpoint_id.error());
  return build(std::move(*endpoint_id), std::move(config), {});
}

Result<std::shared_ptr<RunPodProvider>> RunPodProvider::build(std::string endpoint_id, ProviderConfig config,
                                                              PollSettings poll) {
  auto client = make_service_client(config, "Bearer ");
  // A failure from make_service_client is returned before any provider exists.
  if (!client) return std::unexpected(client.error());
  // Plain new because the constructor is private, which std::make_shared cannot reach.
  return std::shared_ptr<RunPodProvider>(
      new RunPodProvider(std::move(endpoint_id), std::move(config), std::move(*client), poll));
}

RunPodProvider::RunPodProvider(std::string endpoint_id, ProviderConfig config, std::shared_ptr<io::HttpClient> client,
                               PollSettings poll)
    : endpoint_id_(std::move(endpoint_id)),
      config_(std::move(config)),
      api_base_(io::service_base_url("runpod", kPublicHost) + "/v2"),
      poll_(poll),
      client_(std::move(client)) {}

RunPodInput RunPodProvider::convert_request(const CompletionRequest& request) {
  RunPodInput input;
  input.prompt = template_prompt(request, kPrompt);
  input.max_new_tokens = request.max_tokens;
  input.temperature = request.temperature;
  input.top_p = request.top_p;
  // Set only when a temperature is given: 0.7 gives true, while 0.0 or a negative value gives
  // false.
  if (request.temperature) input.do_sample = *request.temperature > 0.0f;
  return input;
}

// For endpoint "abc", tail "/status" and job "j1", the result is base + "/abc/status/j1". The
// endpoint id is checked first, so a bad endpoint id fails even when the job id would pass.
Result<std::string> RunPodProvider::endpoint_url(std::string_view tail, std::optional<std::string_view> job_id) const {
  auto endpoint = url_path_text(endpoint_id_, "endpoint id");
  if (!endpoint) return std::unexpected(endpoint.error());
  std::string url = api_base_ + "/" + *endpoint + std::string(tail);
  if (!job_id) return url;
  auto job = url_path_text(*job_id, "job id");
  if (!job) return std::unexpected(job.error());
  return url + "/" + *job;
}

asio::awaitable<Result<RunPodJobResponse>> RunPodProvider::run_sync(RunPodInput input) {
  auto url = endpoint_url("/runsync");
  if (!url) co_return std::unexpected(url.error());
  // The body is built by job_body outside this coroutine.
  co_return co_await post_for_record<RunPodJobResponse>({client_, *url, kReplies}, job_body(std::move(input)));
}

asio::awaitable<Result<RunPodJobResponse>> RunPodProvider::wait_for_job(std::string job_id) {
  // Every poll goes to the same address, built once here.
  auto url = endpoint_url("/status", job_id);
  if (!url) co_return std::unexpected(url.error());
  co_return co_await poll_job<RunPodJobResponse>({client_, *url, runpod_error_from_reply, poll_}, settle);
}

// A first answer that is not "COMPLETED" (still queued or running, or even failed) is polled:
// only the status request settles the job.
asio::awaitable<Result<CompletionResponse>> RunPodProvider::complete(CompletionRequest request) {
  auto job = co_await run_sync(convert_request(request));
  if (job && job->status != "COMPLETED") job = co_await wait_for_job(job->id);
  if (!job) co_return std::unexpected(std::move(job).error());
  // The endpoint id is reported as the model whatever the request asked for.
  co_return convert_runpod_job(std::move(*job), endpoint_id_);
}

asio::awaitable<Result<StreamPtr>> RunPodProvider::complete_stream(CompletionRequest request) {
  // An asynchronous submit: the answer is only used for its job id.
  auto submit = endpoint_url("/run");
  if (!submit) co_return std::unexpected(submit.error());
  auto job = co_await post_for_record<RunPodJobResponse>({client_, *submit, kReplies}, job_body(convert_request(request)));
  if (!job) co_return std::unexpected(std::move(job).error());
  // The job id comes from the service's reply and is checked before it becomes a path segment.
  auto stream = endpoint_url("/stream", job->id);
  if (!stream) co_return std::unexpected(stream.error());
  // Each stream gets a new parser, so delta indexes start again from 0.
  co_return open_on_first_pull(client_, io::HttpRequest("GET", *stream), RunPodStreamParser());
}

}  // namespace ombrix
