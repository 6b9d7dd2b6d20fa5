/*
 * Sends a CompletionRequest to one fixed inference URL, with the model in the JSON body, and maps
 * the reply into a CompletionResponse. create builds a bearer-token client, and the constructor
 * fixes api_url_ once, either from the settings' base URL or from the default host plus
 * "/v2/inference". complete writes convert_request's body and posts it with kReplies, whose reader
 * parses the body itself. complete_stream runs a whole complete call and replays the result as a
 * stream, and count_tokens never touches the network.
 */
#include "adapters/chat/datarobot.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "adapters/kit/service_call.hpp"
#include "adapters/kit/service_frame.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "io/http.hpp"
#include "io/settings.hpp"
#include "json/writer.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://app.datarobot.com";

std::string datarobot_message(DataRobotErrorResponse& reply) {
  // error is preferred over message; with neither, the text is "Unknown error".
  return reply.error ? std::move(*reply.error) : reply.message ? std::move(*reply.message) : std::string("Unknown error");
}

// The body is not repeated in this service's parse failures.
Result<CompletionResponse> read_datarobot_reply(std::string_view body) {
  auto reply = json::read<DataRobotResponse>(body);
  // std::nullopt is passed in place of the body, so the parse error carries no reply text.
  if (!reply) return std::unexpected(reply_parse_error(reply.error(), std::nullopt));
  return convert_datarobot_response(std::move(*reply));
}

// The replayed stream has a single text delta and carries the completion's stop reason and usage.
constexpr Replay kReplay{.single_delta = true, .response_stop_reason = true, .response_usage = true};

}  // namespace

CompletionResponse convert_datarobot_response(DataRobotResponse reply) {
  CompletionResponse out;
  // The id and model are taken as read, and no fresh id is generated here.
  out.id = std::move(reply.id);
  out.model = std::move(reply.model);
  if (!reply.choices.empty()) {
    DataRobotChoice& choice = reply.choices.front();
    if (!choice.message.content.empty()) out.content.push_back(ContentBlock::text(std::move(choice.message.content)));
    // Any finish_reason other than "length", including a missing one, gives EndTurn.
    out.stop_reason = choice.finish_reason == "length" ? StopReason::MaxTokens : StopReason::EndTurn;
  }
  if (reply.usage) {
    out.usage.input_tokens = reply.usage->prompt_tokens;
    out.usage.output_tokens = reply.usage->completion_tokens;
  }
  return out;
}

Error datarobot_error_from_reply(int status, std::string_view body) {
  return error_from_reply<DataRobotErrorResponse, datarobot_message>(status, body);
}

Result<std::shared_ptr<DataRobotProvider>> DataRobotProvider::create(ProviderConfig config) {
  auto client = make_service_client(config, "Bearer ");
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<DataRobotProvider>(new DataRobotProvider(std::move(config), std::move(*client)));
}

Result<std::shared_ptr<DataRobotProvider>> DataRobotProvider::from_env() {
  return create(ProviderConfig::from_env("DATAROBOT_API_KEY"));
}

DataRobotProvider::DataRobotProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      api_url_(config_.base_url ? *config_.base_url : io::service_base_url("datarobot", kPublicHost) + "/v2/inference"),
      client_(std::move(client)) {}

DataRobotRequest DataRobotProvider::convert_request(const CompletionRequest& request) {
  DataRobotRequest wire;
  wire.model = request.model;
  for (PlainMessage& message : plain_messages(request)) {
    // Each plain message's role and content are moved into the service's own message record.
    wire.messages.push_back({std::move(message.role), std::move(message.content)});
  }
  wire.temperature = request.temperature;
  // Clamped: a maximum above the signed 32-bit range must not wrap to a negative count.
  if (request.max_tokens) {
    // Example: 3000000000 is above 2147483647, so 2147483647 is sent.
    wire.max_tokens = static_cast<std::int32_t>(
        std::min<std::uint32_t>(*request.max_tokens, std::numeric_limits<std::int32_t>::max()));
  }
  return wire;
}

namespace {

// Built field by field because read_datarobot_reply replaces the shared reader; of the three
// adapters, only this one sets unreadable_error_is_network.
constexpr ReplyRules kReplies{.error_of = datarobot_error_from_reply,
                              .read_reply = read_datarobot_reply,
                              .unreadable_error_is_network = true};

}  // namespace

asio::awaitable<Result<CompletionResponse>> DataRobotProvider::complete(CompletionRequest request) {
  auto url = checked_endpoint(api_url_);
  if (!url) co_return std::unexpected(url.error());
  // The model travels in the body, so the response keeps the model read from the reply rather than
  // the request's.
  co_return co_await post_for_completion({client_, std::move(*url), kReplies}, json::write(convert_request(request)));
}

asio::awaitable<Result<StreamPtr>> DataRobotProvider::complete_stream(CompletionRequest request) {
  // A failed completion fails the stream before it opens; the single request is the one made by
  // complete.
  auto response = co_await complete(std::move(request));
  if (!response) co_return std::unexpected(response.error());
  co_return replay_stream(*response, kReplay);
}

asio::awaitable<Result<TokenCountResult>> DataRobotProvider::count_tokens(TokenCountRequest request) {
  // Estimated locally; no request is sent.
  co_return estimate_tokens(request);
}

}  // namespace ombrix
