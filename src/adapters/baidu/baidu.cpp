/*
 * Implements the Baidu chat provider: it is built from an API key and secret key, or from the
 * environment, and posts each request as JSON to a chat URL that carries the API key as its
 * access_token query. The JSON reply is read into a BaiduChatResponse and turned into a completion
 * by convert_baidu_response. complete_stream calls complete and replays the finished answer as a
 * stream. The URL, including any base-address setting, is fixed when the provider is constructed,
 * so later setting changes reach only providers built after them.
 */
#include "adapters/baidu/baidu.hpp"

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

constexpr std::string_view kPublicHost = "https://aip.baidubce.com";
constexpr std::string_view kChatPath = "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat";
constexpr std::string_view kDefaultModel = "ERNIE-Bot-Ultra";
// Limit for each exchange, handed to make_http_client in create.
constexpr std::chrono::seconds kTimeout{60};

// Turns non-2xx replies into errors labelled with the service name, through the shared
// whole_chat_error helper.
Error baidu_error(int status, std::string_view body) { return whole_chat_error("Baidu", status, body); }

}  // namespace

Result<CompletionResponse> convert_baidu_response(BaiduChatResponse reply, std::string model) {
  // An error_code of 0 counts as success and falls through to the answer check below.
  if (reply.error_code && *reply.error_code != 0) {
    return std::unexpected(Error::other("Baidu API error " + std::to_string(*reply.error_code) + ": " +
                                       reply.error_msg.value_or("Unknown error")));
  }
  // A reply without an answer is a failure, not an answer of made-up text.
  if (!reply.result || reply.result->response.empty()) return std::unexpected(Error::other("No response from Baidu"));
  CompletionResponse out = text_response(std::move(reply.result->response));
  out.model = std::move(model);
  return out;
}

Result<std::shared_ptr<BaiduProvider>> BaiduProvider::create(std::string api_key, std::string secret_key) {
  auto client = make_http_client({}, kTimeout);
  if (!client) return std::unexpected(client.error());
  // The constructor is private, so the object is built with new rather than make_shared.
  return std::shared_ptr<BaiduProvider>(new BaiduProvider(std::move(api_key), std::move(secret_key), std::move(*client)));
}

Result<std::shared_ptr<BaiduProvider>> BaiduProvider::from_env() {
  auto api_key = required_env("BAIDU_API_KEY");
  if (!api_key) return std::unexpected(api_key.error());
  // The secret key is looked up only once the API key is found, so a missing API key is the error
  // reported when both are absent.
  auto secret_key = required_env("BAIDU_SECRET_KEY");
  if (!secret_key) return std::unexpected(secret_key.error());
  return create(std::move(*api_key), std::move(*secret_key));
}

// chat_url_ reads api_key_ in its initializer; this works because api_key_ is declared, and so
// initialized, before chat_url_.
BaiduProvider::BaiduProvider(std::string api_key, std::string secret_key, std::shared_ptr<io::HttpClient> client)
    : api_key_(std::move(api_key)),
      secret_key_(std::move(secret_key)),
      chat_url_(io::url_with_query(io::service_base_url("baidu", kPublicHost) + std::string(kChatPath),
                                   {{"access_token", api_key_}})),
      client_(std::move(client)) {}

std::optional<std::vector<std::string>> BaiduProvider::supported_models() const {
  return std::vector<std::string>{"ERNIE-Bot", "ERNIE-Bot-Plus", "ERNIE-Bot-Pro", "ERNIE-Bot-Ultra"};
}

BaiduChatRequest BaiduProvider::convert_request(const CompletionRequest& request) {
  return BaiduChatRequest{messages_per_text_block<BaiduMessage>(request), request.top_p, request.temperature,
                          request.max_tokens};
}

asio::awaitable<Result<CompletionResponse>> BaiduProvider::complete(CompletionRequest request) {
  // An empty model falls back to kDefaultModel, and that name is the one the response reports.
  std::string model = request.model.empty() ? std::string(kDefaultModel) : std::move(request.model);
  auto url = checked_endpoint(chat_url_);  // its error shows no query, so no key
  if (!url) co_return std::unexpected(std::move(url).error());
  JsonPost post(client_, std::move(*url), ReplyRules{.error_of = baidu_error}, {{"Content-Type", "application/json"}});
  auto reply = co_await post_json(std::move(post), json::write(convert_request(request)));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto record = json::read<BaiduChatResponse>(reply->body);
  // A 2xx body that does not read as a BaiduChatResponse becomes a reply-parse error, with nothing
  // else passed alongside.
  if (!record) co_return std::unexpected(reply_parse_error(record.error(), std::nullopt));
  co_return convert_baidu_response(std::move(*record), std::move(model));
}

asio::awaitable<Result<StreamPtr>> BaiduProvider::complete_stream(CompletionRequest request) {
  auto answer = co_await complete(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  // The replay begins only after the whole answer has arrived, so a failed call fails the stream
  // before it yields any chunk.
  co_return replay_stream(*answer, Replay{});
}

}  // namespace ombrix
