#include "adapters/image/stability.hpp"

#include <utility>
#include <vector>

#include "adapters/kit/service_call.hpp"
#include "adapters/kit/service_frame.hpp"
#include "io/settings.hpp"
#include "json/writer.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://api.stability.ai";
constexpr std::string_view kPath = "/v2beta/stable-image/generate/core";

// For example, {"name":"bad_request"} without a message gives "bad_request: Unknown error".
std::string stability_message(StabilityErrorResponse& reply) {
  return reply.name.value_or("Error") + ": " + reply.message.value_or("Unknown error");
}

Result<CompletionResponse> read_stability_reply(std::string_view body) {
  auto record = json::read<StabilityResponse>(body);
  if (!record) return std::unexpected(reply_parse_error(record.error(), std::nullopt));
  return convert_stability_response(std::move(*record));
}

// Pairs the error mapper with the reader, so post_for_completion decodes both refused replies and
// 2xx replies in this file's terms.
constexpr const ReplyRules& kReplies = service_replies<stability_error_from_reply, read_stability_reply>;

}  // namespace

CompletionResponse convert_stability_response(StabilityResponse reply) {
  CompletionResponse out = text_response({});
  if (reply.image) out.content.push_back(ContentBlock::image("image/png", std::move(*reply.image)));
  return out;
}

Error stability_error_from_reply(int status, std::string_view body) {
  Error error = error_from_reply<StabilityErrorResponse, stability_message>(status, body);
  // The service answers 404 for things other than an unknown model.
  if (error.kind() == Error::ModelNotFound) return Error::other(error.message());
  return error;
}

Result<std::shared_ptr<StabilityProvider>> StabilityProvider::create(ProviderConfig config) {
  auto client = make_service_client(config, "Bearer ");
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<StabilityProvider>(new StabilityProvider(std::move(config), std::move(*client)));
}

Result<std::shared_ptr<StabilityProvider>> StabilityProvider::from_env() {
  return create(ProviderConfig::from_env("STABILITY_API_KEY"));
}

StabilityProvider::StabilityProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      api_url_(config_.base_url ? *config_.base_url : io::service_base_url("stability", kPublicHost) + std::string(kPath)),
      client_(std::move(client)) {}

StabilityRequest StabilityProvider::convert_request(const CompletionRequest& request) {
  StabilityRequest wire{{}, request.model, "png"};
  // Puts the space only between texts, so blocks "a" and "b" give "a b"; skipped non-text blocks
  // add nothing.
  bool first = true;
  for (const Message& message : request.messages) {
    for (const ContentBlock& block : message.content) {
      const auto* text = block.get_if<ContentBlock::Text>();
      if (!text) continue;
      if (!first) wire.prompt += ' ';
      wire.prompt += text->text;
      first = false;
    }
  }
  return wire;
}

asio::awaitable<Result<CompletionResponse>> StabilityProvider::complete(CompletionRequest request) {
  // Checked on every call, so a bad URL fails here before any request is sent.
  auto url = checked_endpoint(api_url_);
  if (!url) co_return std::unexpected(std::move(url).error());
  auto reply = co_await post_for_completion(JsonPost(client_, std::move(*url), kReplies), json::write(convert_request(request)));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  // Set from the request because convert_stability_response leaves the model empty.
  reply->model = std::move(request.model);
  co_return std::move(*reply);
}

asio::awaitable<Result<StreamPtr>> StabilityProvider::complete_stream(CompletionRequest request) {
  // The full image call finishes before the stream exists, so its errors are returned by
  // complete_stream itself, not as stream items.
  auto answer = co_await complete(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  // The image itself is not streamed: the one delta says that it was made.
  CompletionResponse shown;
  shown.content = {ContentBlock::text("[Image generated]")};
  shown.stop_reason = answer->stop_reason;
  shown.usage = answer->usage;
  co_return replay_stream(shown, Replay{.single_delta = true, .response_stop_reason = true, .response_usage = true});
}

asio::awaitable<Result<TokenCountResult>> StabilityProvider::count_tokens(TokenCountRequest request) {
  co_return estimate_tokens(request);
}

}  // namespace ombrix
