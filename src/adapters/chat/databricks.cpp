/*
 * Turns a CompletionRequest into an OpenAI-style chat call to one serving endpoint of a workspace,
 * and maps the reply or error back. The factories build a bearer-token client, and the constructor
 * stores the host without trailing slashes. Each call puts the request model into the URL, checks
 * it, and hands convert_request's body plus kReplies to complete_json or stream_json. Error bodies
 * go through databricks_message, whole replies through convert_databricks_response, and stream
 * chunks through databricks_stream_text.
 */
#include "adapters/chat/databricks.hpp"

#include <utility>

#include "adapters/kit/service_call.hpp"
#include "adapters/kit/service_frame.hpp"
#include "io/http.hpp"
#include "json/writer.hpp"
#include "util/uuid.hpp"

namespace ombrix {

namespace {

std::string databricks_message(DBErrorResponse& reply) {
  // message is preferred over error when both are present; with neither, the text is an empty
  // string.
  return reply.message ? std::move(*reply.message) : reply.error ? std::move(*reply.error) : std::string();
}

}  // namespace

CompletionResponse convert_databricks_response(DBResponse reply) {
  CompletionResponse out;
  // A reply without an id still gets a unique one from uuid_v4.
  out.id = reply.id ? std::move(*reply.id) : io::uuid_v4();
  if (!reply.choices.empty()) {
    DBChoice& choice = reply.choices.front();
    if (choice.message.content && !choice.message.content->empty()) {
      out.content.push_back(ContentBlock::text(std::move(*choice.message.content)));
    }
    // Only "length" maps to MaxTokens; a missing finish_reason compares unequal and gives EndTurn.
    // With no choices, the stop reason keeps CompletionResponse's default.
    out.stop_reason = choice.finish_reason == "length" ? StopReason::MaxTokens : StopReason::EndTurn;
  }
  // Without usage, both counts keep their defaults.
  if (reply.usage) {
    out.usage.input_tokens = reply.usage->prompt_tokens;
    out.usage.output_tokens = reply.usage->completion_tokens;
  }
  return out;
}

std::string databricks_stream_text(DBStreamChunk& event) {
  // A chunk with no choices, no delta, or a delta without content yields "".
  if (event.choices.empty() || !event.choices.front().delta) return {};
  return event.choices.front().delta->content.value_or("");
}

Error databricks_error_from_reply(int status, std::string_view body) {
  return error_from_reply<DBErrorResponse, databricks_message>(status, body);
}

Result<std::shared_ptr<DatabricksProvider>> DatabricksProvider::build(ProviderConfig config, std::string host) {
  auto client = make_service_client(config, "Bearer ");
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<DatabricksProvider>(new DatabricksProvider(std::move(config), std::move(host), std::move(*client)));
}

Result<std::shared_ptr<DatabricksProvider>> DatabricksProvider::create(std::string host, std::string token) {
  return build(ProviderConfig::with_key(std::move(token)), std::move(host));
}

Result<std::shared_ptr<DatabricksProvider>> DatabricksProvider::from_env() {
  auto host = required_env("DATABRICKS_HOST");
  if (!host) return std::unexpected(host.error());
  return build(ProviderConfig::from_env("DATABRICKS_TOKEN"), std::move(*host));
}

DatabricksProvider::DatabricksProvider(ProviderConfig config, std::string host, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)), host_(without_trailing_slashes(host)), client_(std::move(client)) {}

std::string DatabricksProvider::endpoint_url(std::string_view model) const {
  // The model is one percent-encoded segment, so a "/" in it cannot change the path structure.
  return host_ + "/serving-endpoints/" + path_segment(model) + "/invocations";
}

DBRequest DatabricksProvider::convert_request(const CompletionRequest& request) {
  DBRequest wire;
  wire.messages = plain_messages(request);
  // The remaining sampling and format fields are copied by the shared helper rather than one by
  // one.
  copy_sampling_fields(request, wire);
  return wire;
}

namespace {

constexpr const ReplyRules& kReplies =
    service_replies<databricks_error_from_reply, read_service_reply<DBResponse, convert_databricks_response>>;

}  // namespace

asio::awaitable<Result<CompletionResponse>> DatabricksProvider::complete(CompletionRequest request) {
  // The host comes from the caller, so the URL is checked here and rejected before anything is
  // sent.
  auto url = checked_endpoint(endpoint_url(request.model));
  if (!url) co_return std::unexpected(url.error());
  auto response = co_await complete_json({client_, std::move(*url), kReplies}, convert_request(request));
  // The model is carried only in the URL, so it is written back onto a successful response.
  if (response) response->model = std::move(request.model);
  co_return response;
}

asio::awaitable<Result<StreamPtr>> DatabricksProvider::complete_stream(CompletionRequest request) {
  auto url = checked_endpoint(endpoint_url(request.model));
  if (!url) co_return std::unexpected(url.error());
  co_return co_await stream_json({client_, std::move(*url), kReplies}, convert_request(request), DatabricksStreamParser());
}

}  // namespace ombrix
