/*
 * Sends a completion to the DashScope text-generation endpoint as one JSON POST and turns the
 * reply into a core response. complete builds the wire record with convert_request, checks the
 * endpoint and the bearer credential, posts, reads the body as AlibabaTextGenResponse, and passes
 * it to convert_alibaba_response with the model name taken before sending. complete_stream makes
 * no streaming call of its own: it awaits complete and replays the finished answer. create and
 * from_env build the provider with its HTTP client, and the endpoint address is fixed once, in the
 * constructor.
 */
#include "adapters/alibaba/alibaba.hpp"

#include <chrono>
#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_frame.hpp"
#include "adapters/kit/service_call.hpp"
#include "adapters/kit/whole_chat.hpp"
#include "io/settings.hpp"
#include "json/writer.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://dashscope.aliyuncs.com";
constexpr std::string_view kPath = "/api/v1/services/aigc/text-generation/generation";
constexpr std::string_view kDefaultModel = "qwen-max-longcontext";
// Given to make_http_client in create as the limit per exchange.
constexpr std::chrono::seconds kTimeout{60};

// Used as the error_of rule of each post, so replies that are not 2xx become errors named after
// the service through the shared whole_chat_error.
Error alibaba_error(int status, std::string_view body) { return whole_chat_error("Alibaba", status, body); }

}  // namespace

Result<CompletionResponse> convert_alibaba_response(AlibabaTextGenResponse reply, std::string model) {
  // The body can carry its own status code; an absent code, or "200", is not an error. For
  // example, code "400" with no message gives "Alibaba API error 400: Unknown error".
  if (reply.code && *reply.code != "200") {
    return std::unexpected(
        Error::other("Alibaba API error " + *reply.code + ": " + reply.message.value_or("Unknown error")));
  }
  // A reply without an answer is a failure, not an answer of made-up text.
  if (!reply.output || reply.output->text.empty()) return std::unexpected(Error::other("No response from Alibaba"));
  // When the usage object or either count is absent, that count stays 0 and the answer still
  // succeeds.
  Usage usage;
  if (reply.usage) {
    usage.input_tokens = reply.usage->input_tokens.value_or(0);
    usage.output_tokens = reply.usage->output_tokens.value_or(0);
  }
  // The model is set afterwards because it comes from the request side; the reply record has no
  // model field.
  CompletionResponse out = text_response(std::move(reply.output->text), StopReason::EndTurn, usage);
  out.model = std::move(model);
  return out;
}

Result<std::shared_ptr<AlibabaProvider>> AlibabaProvider::create(std::string api_key) {
  auto client = make_http_client({}, kTimeout);
  if (!client) return std::unexpected(client.error());
  // The constructor is private, so make_shared cannot reach it and the shared_ptr is built from
  // new.
  return std::shared_ptr<AlibabaProvider>(new AlibabaProvider(std::move(api_key), std::move(*client)));
}

Result<std::shared_ptr<AlibabaProvider>> AlibabaProvider::from_env() {
  // When the variable is unset, required_env's configuration error is returned unchanged and no
  // client is made.
  auto key = required_env("ALIBABA_API_KEY");
  if (!key) return std::unexpected(key.error());
  return create(std::move(*key));
}

AlibabaProvider::AlibabaProvider(std::string api_key, std::shared_ptr<io::HttpClient> client)
    : api_key_(std::move(api_key)),
      api_url_(io::service_base_url("alibaba", kPublicHost) + std::string(kPath)),
      client_(std::move(client)) {}

std::optional<std::vector<std::string>> AlibabaProvider::supported_models() const {
  return std::vector<std::string>{"qwen-turbo",        "qwen-plus",          "qwen-max",
                                  "qwen-max-longcontext", "qwen-vl-plus",    "qwen-vl-max",
                                  "qwen-coder-turbo",  "qwen-coder-max",     "llama-2-7b-chat",
                                  "llama-2-13b-chat",  "llama-2-70b-chat",   "mistral-7b-instruct",
                                  "baichuan-2-7b-chat", "baichuan-2-13b-chat"};
}

AlibabaTextGenRequest AlibabaProvider::convert_request(const CompletionRequest& request) {
  // An empty model name selects kDefaultModel, the same name default_model reports. Sampling
  // values are copied as they are, unset ones included.
  return AlibabaTextGenRequest{request.model.empty() ? std::string(kDefaultModel) : request.model,
                               {messages_per_text_block<AlibabaMessage>(request)},
                               {request.temperature, request.top_p, request.max_tokens}};
}

asio::awaitable<Result<CompletionResponse>> AlibabaProvider::complete(CompletionRequest request) {
  AlibabaTextGenRequest wire = convert_request(request);
  // Copied before sending so the response reports the name actually sent, including the default.
  std::string model = wire.model;
  // The address is checked on every call, and a bad one fails before any network work.
  auto url = checked_endpoint(api_url_);
  if (!url) co_return std::unexpected(std::move(url).error());
  std::string credentials = "Bearer " + api_key_;
  // The key is only checked here, and a bad one would fail every call alike: not a network error.
  if (!is_valid_header_value(credentials)) co_return std::unexpected(Error::configuration("Invalid API key format"));
  // The credential and content type go as headers of this post because create made the client with
  // no default headers.
  JsonPost post(client_, std::move(*url), ReplyRules{.error_of = alibaba_error},
                {{"Authorization", std::move(credentials)}, {"Content-Type", "application/json"}});
  auto reply = co_await post_json(std::move(post), json::write(wire));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto record = json::read<AlibabaTextGenResponse>(reply->body);
  if (!record) co_return std::unexpected(reply_parse_error(record.error(), std::nullopt));
  co_return convert_alibaba_response(std::move(*record), std::move(model));
}

asio::awaitable<Result<StreamPtr>> AlibabaProvider::complete_stream(CompletionRequest request) {
  // The request is sent whole; its error is returned before any stream exists.
  auto answer = co_await complete(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  // response_usage makes the replayed stream end with the answer's token counts.
  co_return replay_stream(*answer, Replay{.response_usage = true});
}

}  // namespace ombrix
