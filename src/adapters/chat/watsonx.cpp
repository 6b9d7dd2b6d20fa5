/*
 * Talks to the watsonx text-generation API by flattening a CompletionRequest into one tagged
 * prompt, posting it with the provider's project id, and mapping the first result back into a
 * CompletionResponse. The constructor fixes both endpoint URLs from the settings or the public
 * host, and each call adds the version query before sending. Whole replies go through
 * convert_watsonx_response via kReplies. Streams are read by WatsonxStreamParser, which takes each
 * event's text from watsonx_stream_text and turns an error-report payload into a Stream error
 * through watsonx_stream_error. Refused statuses are decoded by watsonx_error_from_reply.
 */
#include "adapters/chat/watsonx.hpp"

#include <utility>

#include "adapters/kit/service_call.hpp"
#include "adapters/kit/service_frame.hpp"
#include "io/http.hpp"
#include "io/settings.hpp"
#include "json/writer.hpp"
#include "util/env.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://us-south.ml.cloud.ibm.com";
constexpr std::string_view kVersion = "2024-05-31";

// A role value outside the three cases falls back to the user tag, so the prompt never gets an
// empty tag.
std::string_view role_tag(Role role) {
  switch (role) {
    case Role::System: return "<|system|>";
    case Role::User: return "<|user|>";
    case Role::Assistant: return "<|assistant|>";
  }
  return "<|user|>";
}

// The message is moved out, so the report must not be read again afterwards, and only the first of
// several errors is kept.
std::string first_error_message(WatsonxErrorResponse& reply) {
  return reply.errors.empty() ? std::string("Unknown error") : std::move(reply.errors.front().message);
}

}  // namespace

// An empty results list gives a response with no content and default stop reason and usage. E.g.
// stop_reason "max_tokens" gives MaxTokens, while any other string, or no stop_reason at all,
// gives EndTurn.
CompletionResponse convert_watsonx_response(WatsonxResponse reply) {
  CompletionResponse out;
  out.id = std::move(reply.model_id);
  if (!reply.results.empty()) {
    WatsonxResult& result = reply.results.front();
    if (!result.generated_text.empty()) out.content.push_back(ContentBlock::text(std::move(result.generated_text)));
    out.stop_reason = result.stop_reason == "max_tokens" ? StopReason::MaxTokens : StopReason::EndTurn;
    out.usage.input_tokens = result.input_token_count.value_or(0);
    out.usage.output_tokens = result.generated_token_count.value_or(0);
  }
  return out;
}

// The text is moved out of the event, so each event is read only once.
std::string watsonx_stream_text(WatsonxStreamChunk& event) {
  return event.results.empty() ? std::string() : std::move(event.results.front().generated_text);
}

// A payload that does not decode, or decodes with an empty errors list, yields nullopt, and
// TextEvents then does not fail the stream over it.
std::optional<Error> watsonx_stream_error(std::string_view payload) {
  auto report = json::read<WatsonxErrorResponse>(payload);
  if (!report || report->errors.empty()) return std::nullopt;
  return Error::stream(std::move(report->errors.front().message));
}

// Decoding and the choice of error kind by status are left to error_from_reply;
// first_error_message only picks the message text.
Error watsonx_error_from_reply(int status, std::string_view body) {
  return error_from_reply<WatsonxErrorResponse, first_error_message>(status, body);
}

// project_id is not validated; convert_request copies whatever is given, even an empty string.
Result<std::shared_ptr<WatsonxProvider>> WatsonxProvider::create(ProviderConfig config, std::string project_id) {
  auto client = make_service_client(config, "Bearer ");
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<WatsonxProvider>(
      new WatsonxProvider(std::move(config), std::move(project_id), std::move(*client)));
}

Result<std::shared_ptr<WatsonxProvider>> WatsonxProvider::create(std::string api_key, std::string project_id) {
  return create(ProviderConfig::with_key(std::move(api_key)), std::move(project_id));
}

// The project id is checked first, so a missing one fails before the key is read. A missing key
// leaves the key unset instead of failing, and WATSONX_URL overrides the base URL only when it is
// present.
Result<std::shared_ptr<WatsonxProvider>> WatsonxProvider::from_env() {
  auto project = required_env("WATSONX_PROJECT_ID");
  if (!project) return std::unexpected(project.error());
  ProviderConfig config = ProviderConfig::from_env("WATSONX_API_KEY");
  if (auto url = io::env_get("WATSONX_URL")) config.base_url = std::move(*url);
  return create(std::move(config), std::move(*project));
}

WatsonxProvider::WatsonxProvider(ProviderConfig config, std::string project_id, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)), project_id_(std::move(project_id)), client_(std::move(client)) {
  // A base URL ending in "/" would give "//ml/v1/...".
  std::string base = config_.base_url ? std::string(without_trailing_slashes(*config_.base_url))
                                      : io::service_base_url("watsonx", kPublicHost);
  // Both URLs share one base. The version query is not stored here; versioned adds it on each
  // call.
  generation_url_ = base + "/ml/v1/text/generation";
  stream_url_ = base + "/ml/v1/text/generation_stream";
}

// E.g. system "Be brief" with one user "Hi" gives input "<|system|>\nBe
// brief\n<|user|>\nHi\n<|assistant|>\n". A System-role message inside the list gets the same tag
// as the system prompt. The prompt always ends with an open assistant turn.
WatsonxRequest WatsonxProvider::convert_request(const CompletionRequest& request) const {
  WatsonxRequest wire;
  wire.model_id = request.model;
  wire.project_id = project_id_;
  if (request.system) wire.input += "<|system|>\n" + *request.system + "\n";
  for (const Message& message : request.messages) {
    wire.input += role_tag(message.role);
    wire.input += '\n';
    wire.input += join_text_parts(message.content);
    wire.input += '\n';
  }
  wire.input += "<|assistant|>\n";
  WatsonxParameters& p = wire.parameters;
  p.max_new_tokens = request.max_tokens;
  p.temperature = request.temperature;
  p.top_p = request.top_p;
  // decoding_method is set only when a temperature is given: 0.7 gives "sample", while 0 or a
  // negative value gives "greedy". Without a temperature it stays unset.
  if (request.temperature) p.decoding_method = *request.temperature > 0 ? "sample" : "greedy";
  p.stop_sequences = request.stop_sequences;
  return wire;
}

namespace {

// One shared constexpr rules instance, built from the two functions, serves both complete and
// complete_stream.
constexpr const ReplyRules& kReplies =
    service_replies<watsonx_error_from_reply, read_service_reply<WatsonxResponse, convert_watsonx_response>>;

// E.g. the generation URL gets "version=2024-05-31" as a query and is then validated; a failure
// comes back as this function's error.
Result<std::string> versioned(const std::string& url) {
  return checked_endpoint(io::url_with_query(url, {{"version", std::string(kVersion)}}));
}

}  // namespace

asio::awaitable<Result<CompletionResponse>> WatsonxProvider::complete(CompletionRequest request) {
  auto url = versioned(generation_url_);
  if (!url) co_return std::unexpected(url.error());
  auto response = co_await post_for_completion({client_, std::move(*url), kReplies}, json::write(convert_request(request)));
  // The reply's model_id has already gone into the response id, so the model field is filled from
  // the request instead.
  if (response) response->model = std::move(request.model);
  co_return response;
}

asio::awaitable<Result<StreamPtr>> WatsonxProvider::complete_stream(CompletionRequest request) {
  auto url = versioned(stream_url_);
  if (!url) co_return std::unexpected(url.error());
  // The body is posted already serialised, and the lambda builds a body stream from the open reply
  // with a new WatsonxStreamParser for each call.
  co_return co_await post_for_stream({client_, std::move(*url), kReplies}, json::write(convert_request(request)),
                                     [](io::HttpStream reply, std::string url) {
                                       return make_body_stream(std::move(reply), std::move(url), WatsonxStreamParser());
                                     });
}

}  // namespace ombrix
