/*
 * Turns a CompletionRequest into a Workers AI run call for one account, and turns the reply back
 * into a CompletionResponse or Error. The factories build a bearer-token HTTP client and pass it
 * to the private constructor, which fixes the base URL once. Each call builds the endpoint from
 * that base URL, the account id and the request model, checks it, and hands the shared kReplies
 * rules to complete_json or stream_json. Those rules send failing statuses to
 * cloudflare_error_from_reply and readable bodies to convert_cloudflare_response.
 */
#include "adapters/chat/cloudflare.hpp"

#include <utility>

#include "adapters/kit/service_call.hpp"
#include "adapters/kit/service_frame.hpp"
#include "io/http.hpp"
#include "io/settings.hpp"
#include "json/writer.hpp"
#include "util/env.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://api.cloudflare.com";

// Moves the first message out of the vector, so the caller's first entry should not be read
// afterwards; later errors are ignored, and an empty list gives "Unknown error".
std::string first_message(std::vector<CFError>& errors) {
  return errors.empty() ? std::string("Unknown error") : std::move(errors.front().message);
}

std::string cloudflare_message(CFErrorResponse& reply) { return first_message(reply.errors); }

}  // namespace

Result<CompletionResponse> convert_cloudflare_response(CFResponse reply) {
  // The service reports some failures with a 2xx status and "success": false.
  if (!reply.success) {
    // An empty local list is used when the reply has no errors key, so a missing list and an empty
    // one both yield "Unknown error".
    std::vector<CFError> none;
    return std::unexpected(Error::other(first_message(reply.errors ? *reply.errors : none)));
  }
  // A missing result or a missing response string both give empty text.
  std::string text = reply.result && reply.result->response ? std::move(*reply.result->response) : std::string();
  return text_response(std::move(text));
}

std::string cloudflare_stream_text(CFStreamChunk& event) { return event.response.value_or(""); }

Error cloudflare_error_from_reply(int status, std::string_view body) {
  return error_from_reply<CFErrorResponse, cloudflare_message>(status, body);
}

Result<std::shared_ptr<CloudflareProvider>> CloudflareProvider::build(ProviderConfig config, std::string account_id) {
  // The token is sent as "Bearer <token>"; a client failure returns before any provider exists.
  auto client = make_service_client(config, "Bearer ");
  if (!client) return std::unexpected(client.error());
  // The constructor is private, so std::make_shared cannot reach it and the object is created with
  // new inside this member.
  return std::shared_ptr<CloudflareProvider>(
      new CloudflareProvider(std::move(config), std::move(account_id), std::move(*client)));
}

Result<std::shared_ptr<CloudflareProvider>> CloudflareProvider::create(std::string account_id, std::string api_token) {
  return build(ProviderConfig::with_key(std::move(api_token)), std::move(account_id));
}

Result<std::shared_ptr<CloudflareProvider>> CloudflareProvider::from_env() {
  auto account = required_env("CLOUDFLARE_ACCOUNT_ID");
  if (!account) return std::unexpected(account.error());
  return build(ProviderConfig::from_env("CLOUDFLARE_API_TOKEN"), std::move(*account));
}

CloudflareProvider::CloudflareProvider(ProviderConfig config, std::string account_id,
                                       std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      account_id_(std::move(account_id)),
      base_url_(io::service_base_url("cloudflare", kPublicHost)),
      client_(std::move(client)) {}

std::string CloudflareProvider::endpoint_url(std::string_view model) const {
  // The account id is encoded as one segment, while the model goes through path_segments, so a
  // model id containing "/" keeps those separators in the path.
  return base_url_ + "/client/v4/accounts/" + path_segment(account_id_) + "/ai/run/" + path_segments(model);
}

CFRequest CloudflareProvider::convert_request(const CompletionRequest& request) {
  CFRequest wire;
  wire.messages = plain_messages(request);
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  return wire;
}

namespace {

constexpr const ReplyRules& kReplies =
    service_replies<cloudflare_error_from_reply, read_service_reply<CFResponse, convert_cloudflare_response>>;

}  // namespace

asio::awaitable<Result<CompletionResponse>> CloudflareProvider::complete(CompletionRequest request) {
  auto url = checked_endpoint(endpoint_url(request.model));
  if (!url) co_return std::unexpected(url.error());
  auto response = co_await complete_json({client_, std::move(*url), kReplies}, convert_request(request));
  // The model is carried only in the URL and never read from the reply, so it is written back onto
  // a successful response here.
  if (response) response->model = std::move(request.model);
  co_return response;
}

asio::awaitable<Result<StreamPtr>> CloudflareProvider::complete_stream(CompletionRequest request) {
  auto url = checked_endpoint(endpoint_url(request.model));
  if (!url) co_return std::unexpected(url.error());
  co_return co_await stream_json({client_, std::move(*url), kReplies}, convert_request(request), CloudflareStreamParser());
}

}  // namespace ombrix
