/*
 * Builds Maritaca chat requests from the common CompletionRequest, sends them through the shared
 * service-call helpers, and turns the replies into CompletionResponse values or stream chunks.
 * complete and complete_stream both validate the stored address, convert the request with
 * convert_request and pass kReplies to the helpers. Those helpers use maritaca_error_from_reply
 * for refused statuses and read_maritaca_reply for whole bodies. Streaming wraps a
 * LineStreamParser in MaritacaStreamParser, which adds the opening block start and, only after a
 * body that finished without an error item, the closing MessageStop.
 */
#include "adapters/chat/maritaca.hpp"

#include <utility>

#include "adapters/kit/service_call.hpp"
#include "adapters/kit/service_frame.hpp"
#include "io/http.hpp"
#include "io/settings.hpp"
#include "json/writer.hpp"
#include "util/uuid.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://chat.maritaca.ai";
constexpr std::string_view kDefaultModel = "sabia-3";

// Both an empty name and "default" map to kDefaultModel, and any other name is sent unchanged.
// complete stamps the same value on the response, so callers see the name that was actually sent.
std::string sent_model(const std::string& model) {
  return model.empty() || model == "default" ? std::string(kDefaultModel) : model;
}

// The reply carries no id, so every call assigns a fresh random UUID. A body that fails to decode
// becomes a Json error prefixed with "error decoding response body: ". Usage and stop reason keep
// their CompletionResponse defaults.
Result<CompletionResponse> read_maritaca_reply(std::string_view body) {
  auto reply = json::read<MaritacaResponse>(body);
  if (!reply) return std::unexpected(Error::json("error decoding response body: " + reply.error().message()));
  CompletionResponse out;
  out.id = io::uuid_v4();
  // One Text block even for an empty answer.
  out.content.push_back(ContentBlock::text(std::move(reply->answer)));
  return out;
}

}  // namespace

// The first call returns the ContentBlockStart before any bytes are looked at. Later calls drain
// the line parser. Once that parser is empty and ended, one final call settles whether a
// MessageStop follows. nullopt means both "wait for more bytes" and "done", so callers use ended()
// to tell the two apart.
std::optional<MaritacaStreamParser::Item> MaritacaStreamParser::pop() {
  if (!opened_) {
    opened_ = true;
    StreamChunk start = StreamChunk::of(StreamEventType::ContentBlockStart);
    start.index = 0;
    return start;
  }
  if (auto item = lines_.pop()) {
    // An error item, such as a broken body, blocks the closing MessageStop, so a failed stream
    // never looks like a normal end.
    if (!*item) failed_ = true;
    return item;
  }
  // Before the line parser has ended, more bytes may still arrive. After closed_ is set, the final
  // decision has already been made, so repeated calls keep returning nothing.
  if (closed_ || !lines_.ended()) return std::nullopt;
  closed_ = true;
  // finished_ is set only by finish(). A body that ended through fail() arrives here with
  // finished_ false and gets no MessageStop.
  if (failed_ || !finished_) return std::nullopt;
  StreamChunk stop = StreamChunk::of(StreamEventType::MessageStop);
  stop.stop_reason = StopReason::EndTurn;
  return stop;
}

Error maritaca_error_from_reply(int status, std::string_view body) {
  // The body is copied into the message whole, without any JSON decoding, and the status is
  // narrowed to uint16 for the Server error.
  return Error::server(static_cast<std::uint16_t>(status), "Maritaca API error " + std::to_string(status) + " " +
                                                               std::string(http_reason_phrase(status)) + ": " +
                                                               std::string(body));
}

Result<std::shared_ptr<MaritacaProvider>> MaritacaProvider::create(ProviderConfig config) {
  // make_service_client builds the headers and timeout from config with the "Key " scheme, and any
  // failure it reports is passed on unchanged.
  auto client = make_service_client(config, "Key ");
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<MaritacaProvider>(new MaritacaProvider(std::move(config), std::move(*client)));
}

Result<std::shared_ptr<MaritacaProvider>> MaritacaProvider::from_env() {
  // Unlike create, this fails when MARITALK_API_KEY is missing; the key is the only thing read
  // from the environment.
  auto key = required_env("MARITALK_API_KEY");
  if (!key) return std::unexpected(key.error());
  return create(ProviderConfig::with_key(std::move(*key)));
}

// api_url_ is built from config_, so config_ must stay declared before it. A set base_url is used
// as the whole endpoint, with no path appended.
MaritacaProvider::MaritacaProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      api_url_(config_.base_url ? *config_.base_url
                                : io::service_base_url("maritaca", kPublicHost) + "/api/chat/inference"),
      client_(std::move(client)) {}

MaritacaRequest MaritacaProvider::convert_request(const CompletionRequest& request, bool stream) {
  MaritacaRequest wire;
  wire.model = sent_model(request.model);
  if (request.system) {
    wire.messages.push_back({"user", "[System]: " + *request.system});
    wire.messages.push_back({"assistant", "Understood. I will follow these instructions."});
  }
  for (const Message& message : request.messages) {
    std::string text = join_text_parts(message.content);
    if (message.role == Role::System) {
      wire.messages.push_back({"user", "[System]: " + text});
      wire.messages.push_back({"assistant", "Understood."});
    } else {
      wire.messages.push_back({std::string(role_name(message.role)), std::move(text)});
    }
  }
  // do_sample is always true, whatever the temperature.
  wire.do_sample = true;
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stopping_tokens = request.stop_sequences;
  wire.stream = stream;
  return wire;
}

namespace {

constexpr ReplyRules kReplies{
    .error_of = maritaca_error_from_reply, .read_reply = read_maritaca_reply, .unreadable_error_is_network = true};

}  // namespace

// The address is checked on every call, so a bad base URL surfaces as this call's error rather
// than at construction.
asio::awaitable<Result<CompletionResponse>> MaritacaProvider::complete(CompletionRequest request) {
  auto url = checked_endpoint(api_url_);
  if (!url) co_return std::unexpected(url.error());
  auto response = co_await post_for_completion({client_, std::move(*url), kReplies},
                                               json::write(convert_request(request, false)));
  if (response) response->model = sent_model(request.model);
  co_return response;
}

// convert_request sets stream to true here, and each call feeds the body to its own fresh
// MaritacaStreamParser.
asio::awaitable<Result<StreamPtr>> MaritacaProvider::complete_stream(CompletionRequest request) {
  auto url = checked_endpoint(api_url_);
  if (!url) co_return std::unexpected(url.error());
  co_return co_await stream_json({client_, std::move(*url), kReplies}, convert_request(request, true),
                                 MaritacaStreamParser());
}

}  // namespace ombrix
