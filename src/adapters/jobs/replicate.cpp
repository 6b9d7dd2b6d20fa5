/*
 * Sends completion requests to Replicate as predictions. Both complete and complete_stream go
 * through create_and_wait_prediction, which builds the create body from the model name and a
 * templated prompt and posts it. Without streaming, wait_for_prediction then polls the
 * prediction's own address, settle decides when the prediction is finished, and
 * convert_replicate_prediction builds the response. With streaming, the created record comes back
 * unchanged, stream_url vets the address it names, and the events read from that address pass
 * through ReplicateStreamHooks. The client, base address and poll settings are fixed at
 * construction and shared by every call.
 */
#include "adapters/jobs/replicate.hpp"

#include <array>
#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "io/settings.hpp"
#include "json/writer.hpp"
#include "util/env.hpp"

namespace ombrix {

namespace {

// Fallback passed to io::service_base_url; the constructor appends "/v1" to whichever base it
// returns.
constexpr std::string_view kPublicHost = "https://api.replicate.com";
// Prediction streams are served from another host of the service than the API
// ("streaming-api.svc.us.c.replicate.net").
constexpr std::array<std::string_view, 2> kServiceDomains{"replicate.com", "replicate.net"};

// "System: rule\n\nUser: hi\n\nAssistant: ".
constexpr PromptTemplate kPrompt{{"System: ", "User: ", "Assistant: "}, "\n\n"};

// True for the domain itself or any subdomain of it. The size check keeps the index of the
// preceding character in range, and the dot check rejects mere suffixes:
// "streaming-api.svc.us.c.replicate.net" passes for "replicate.net", but "xreplicate.net" fails
// because the character before the suffix is 'x'.
bool within_domain(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// A settled prediction: "succeeded" is the result, "failed" and "canceled" an error.
std::optional<Result<ReplicatePrediction>> settle(ReplicatePrediction& prediction) {
  // Moves the record out, so the caller must not use `prediction` after a success.
  if (prediction.status == "succeeded") return std::move(prediction);
  if (prediction.status == "failed" || prediction.status == "canceled") {
    // A null error field reads "Prediction failed: Unknown error".
    return std::unexpected(Error::other("Prediction failed: " + prediction.error.value_or("Unknown error")));
  }
  // Any other status string counts as not settled yet.
  return std::nullopt;
}

// Message extractor for error_from_reply; it moves the detail out of the parsed reply.
std::string detail_of(ReplicateErrorResponse& reply) { return std::move(reply.detail); }

// Used for the create post only; polling passes replicate_error_from_reply directly.
constexpr ReplyRules kReplies{.error_of = replicate_error_from_reply};

}  // namespace

// Optional settings are added only when set, so unset ones are absent from the body rather than
// null. The prompt is always written, even when empty.
nlohmann::json replicate_input_value(const ReplicatePredictionInput& input) {
  nlohmann::json value = nlohmann::json::object();
  value["prompt"] = input.prompt;
  if (input.max_tokens) value["max_tokens"] = *input.max_tokens;
  if (input.temperature) value["temperature"] = static_cast<double>(*input.temperature);
  if (input.top_p) value["top_p"] = static_cast<double>(*input.top_p);
  if (input.system_prompt) value["system_prompt"] = *input.system_prompt;
  return value;
}

Error replicate_error_from_reply(int status, std::string_view body) {
  // The StatusTable flag gives 422 its own InvalidRequest kind; RunPod's call passes no table.
  return error_from_reply<ReplicateErrorResponse, detail_of, StatusTable{.unprocessable_is_invalid = true}>(status, body);
}

// An array output is concatenated and its non-string pieces are skipped: ["Hel", "lo", 3] gives
// "Hello". Any other output shape gives no text.
CompletionResponse convert_replicate_prediction(ReplicatePrediction prediction) {
  CompletionResponse out;
  out.id = std::move(prediction.id);
  // A missing model becomes "".
  out.model = std::move(prediction.model).value_or("");
  std::string text;
  if (prediction.output && prediction.output->is_string()) {
    text = prediction.output->get<std::string>();
  } else if (prediction.output && prediction.output->is_array()) {
    for (const nlohmann::json& piece : *prediction.output) {
      if (piece.is_string()) text += piece.get_ref<const std::string&>();
    }
  }
  // An empty text adds no block, so a prediction with no output gives empty content.
  if (!text.empty()) out.content.push_back(ContentBlock::text(std::move(text)));
  // Without metrics the usage keeps its defaults; a missing count inside the metrics becomes 0.
  if (prediction.metrics) {
    out.usage.input_tokens = prediction.metrics->input_token_count.value_or(0);
    out.usage.output_tokens = prediction.metrics->output_token_count.value_or(0);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The stream.

void ReplicateStreamHooks::on_payload(io::SseEvent& event, StreamOut& out) {
  if (event.event == "output") {
    // An empty "output" is dropped without using an index: data "a", "", "b" gives deltas 0 and 1.
    if (!event.data.empty()) out.push(StreamChunk::text_delta(std::move(event.data), deltas_++));
  } else if (event.event == "done") {
    // MessageStop goes out before end(), so readers see it as the last item.
    out.push(StreamChunk::of(StreamEventType::MessageStop));
    out.end();
  } else if (event.event == "error") {
    out.fail(Error::stream("Stream error: " + event.data));
  }
}

Error ReplicateStreamHooks::on_body_error(const Error& error) const {
  return Error::stream("Stream error: Transport error: " + error.message());
}

// ---------------------------------------------------------------------------------------------
// The adapter.

Result<std::shared_ptr<ReplicateProvider>> ReplicateProvider::create(ProviderConfig config, PollSettings poll) {
  // The key goes into an "Authorization" header with the "Bearer " prefix; a client failure is
  // returned before any provider exists.
  auto client = make_service_client(config, "Bearer ");
  if (!client) return std::unexpected(client.error());
  // Plain new because the constructor is private, which std::make_shared cannot reach.
  return std::shared_ptr<ReplicateProvider>(new ReplicateProvider(std::move(config), std::move(*client), poll));
}

Result<std::shared_ptr<ReplicateProvider>> ReplicateProvider::from_env() {
  return create(ProviderConfig::from_env("REPLICATE_API_TOKEN"));
}

ReplicateProvider::ReplicateProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client, PollSettings poll)
    : config_(std::move(config)),
      api_base_(io::service_base_url("replicate", kPublicHost) + "/v1"),
      poll_(poll),
      client_(std::move(client)) {}

// "a/b:v1" gives ("a", "b"), and "a/b/c" gives ("a", "b/c") because only the first "/" splits.
// When the name has no ":", find returns npos and substr keeps the whole name.
std::pair<std::string, std::string> ReplicateProvider::parse_model(std::string_view model) {
  const std::size_t slash = model.find('/');
  if (slash == std::string_view::npos) return {"meta", std::string(model)};
  std::string_view name = model.substr(slash + 1);
  return {std::string(model.substr(0, slash)), std::string(name.substr(0, name.find(':')))};
}

ReplicatePredictionInput ReplicateProvider::convert_request(const CompletionRequest& request) {
  ReplicatePredictionInput input;
  input.prompt = template_prompt(request, kPrompt);
  input.max_tokens = request.max_tokens;
  input.temperature = request.temperature;
  input.top_p = request.top_p;
  // The system text travels in its own field as well as through template_prompt.
  input.system_prompt = request.system;
  return input;
}

asio::awaitable<Result<ReplicatePrediction>> ReplicateProvider::create_and_wait_prediction(
    std::string model, ReplicatePredictionInput input, bool stream) {
  auto parts = parse_model(model);
  // Only owner/name is sent; a ":version" suffix on the model is dropped.
  ReplicateCreatePrediction body{parts.first + "/" + parts.second, replicate_input_value(input), stream};
  auto created = co_await post_for_record<ReplicatePrediction>({client_, api_base_ + "/predictions", kReplies},
                                                               json::write(body));
  // A stream needs the record as created, because its urls are what complete_stream reads; a
  // failed create returns its error as is.
  if (!created || stream) co_return created;
  co_return co_await wait_for_prediction(std::move(created->id));
}

asio::awaitable<Result<ReplicatePrediction>> ReplicateProvider::wait_for_prediction(std::string id) {
  // The id comes from the service's reply, so it is checked and made a single path segment; a
  // rejected id fails before any poll is sent.
  auto segment = url_path_text(id, "prediction id");
  if (!segment) co_return std::unexpected(segment.error());
  co_return co_await poll_job<ReplicatePrediction>(
      {client_, api_base_ + "/predictions/" + *segment, replicate_error_from_reply, poll_}, settle);
}

Result<std::string> ReplicateProvider::stream_url(const ReplicatePrediction& prediction) const {
  if (!prediction.urls || !prediction.urls->stream) {
    return std::unexpected(Error::not_supported("Streaming not available for this prediction"));
  }
  const std::string& url = *prediction.urls->stream;
  // The address comes from the service's reply: it must not move the key to another host or
  // down to plain http.
  auto api = io::url_origin(api_base_);
  auto target = io::url_origin(url);
  bool scheme_ok = target && (target->scheme == "https" || (target->scheme == "http" && api && api->scheme == "http"));
  // The stream host must equal the API host or lie within one of kServiceDomains; an origin that
  // does not parse fails both checks.
  bool host_ok = target && api && target->host == api->host;
  for (std::string_view domain : kServiceDomains) host_ok = host_ok || (target && within_domain(target->host, domain));
  if (!scheme_ok || !host_ok) {
    // The address is redacted in the message rather than shown whole.
    return std::unexpected(Error::other("Refused the prediction's stream address " + io::redact_url(url) +
                                        ": not on the service's hosts"));
  }
  return url;
}

asio::awaitable<Result<CompletionResponse>> ReplicateProvider::complete(CompletionRequest request) {
  auto prediction = co_await create_and_wait_prediction(request.model, convert_request(request), false);
  if (!prediction) co_return std::unexpected(std::move(prediction).error());
  co_return convert_replicate_prediction(std::move(*prediction));
}

asio::awaitable<Result<StreamPtr>> ReplicateProvider::complete_stream(CompletionRequest request) {
  // With stream on, the prediction is not polled; its stream is read instead.
  auto prediction = co_await create_and_wait_prediction(request.model, convert_request(request), true);
  if (!prediction) co_return std::unexpected(std::move(prediction).error());
  auto url = stream_url(*prediction);
  if (!url) co_return std::unexpected(std::move(url).error());
  // Each stream gets a new parser, so delta indexes start again from 0.
  co_return open_on_first_pull(client_, io::HttpRequest("GET", *url, {{"Accept", "text/event-stream"}}),
                               ReplicateStreamParser());
}

}  // namespace ombrix
