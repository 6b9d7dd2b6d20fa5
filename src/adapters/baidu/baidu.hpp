// The Baidu adapter: ERNIE chat, answered whole. The API key travels in the URL's query (the
// service's scheme), percent-encoded and never shown in an error text.
//
//   auto baidu = BaiduProvider::create(api_key, secret_key);   // no network traffic
//
// Address: "https://aip.baidubce.com" (setting OMBRIX_BAIDU_BASE_URL) followed by
// "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat?access_token=<key>". There is no streaming endpoint:
// a stream replays the finished answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/provider.hpp"
#include "io/http.hpp"
#include "json/reader.hpp"

namespace ombrix {

struct BaiduMessage {
  std::string role;
  std::string content;
  static constexpr auto json_fields() {
    return std::tuple{json::field("role", &BaiduMessage::role), json::field("content", &BaiduMessage::content)};
  }
};

struct BaiduChatRequest {
  std::vector<BaiduMessage> messages;
  std::optional<float> top_p;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_output_tokens;
  static constexpr auto json_fields() {
    return std::tuple{json::field("messages", &BaiduChatRequest::messages), json::field("top_p", &BaiduChatRequest::top_p),
                      json::field("temperature", &BaiduChatRequest::temperature),
                      json::field("max_output_tokens", &BaiduChatRequest::max_output_tokens)};
  }
};

struct BaiduResult {
  std::string response;
  static constexpr std::string_view json_name = "BaiduResult";
  static constexpr auto json_fields() { return std::tuple{json::field("response", &BaiduResult::response).or_default()}; }
};

struct BaiduChatResponse {
  std::optional<BaiduResult> result;
  std::optional<std::int32_t> error_code;
  std::optional<std::string> error_msg;
  static constexpr std::string_view json_name = "BaiduChatResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("result", &BaiduChatResponse::result),
                      json::field("error_code", &BaiduChatResponse::error_code),
                      json::field("error_msg", &BaiduChatResponse::error_msg)};
  }
};

// The answer of a 2xx reply: a non-zero error_code is Other "Baidu API error <code>: <message>"
// ("Unknown error" without one); a reply without an answer text is Other "No response from
// Baidu". Otherwise one Text block, a fresh id, `model`, EndTurn, no usage.
Result<CompletionResponse> convert_baidu_response(BaiduChatResponse reply, std::string model);

class BaiduProvider final : public Provider {
 public:
  // Neither key is checked here; the secret key is kept and never sent. No default headers; a
  // 60-second limit per exchange. Fails only with Network (HTTP client).
  static Result<std::shared_ptr<BaiduProvider>> create(std::string api_key, std::string secret_key);
  // BAIDU_API_KEY, then BAIDU_SECRET_KEY; Configuration "<variable> environment variable not set"
  // for the first one missing.
  static Result<std::shared_ptr<BaiduProvider>> from_env();

  static BaiduChatRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "baidu"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  // The finished answer replayed: MessageStart, a delta per text block, MessageStop.
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return false; }
  std::optional<std::vector<std::string>> supported_models() const override;
  std::optional<std::string> default_model() const override { return "ERNIE-Bot-Ultra"; }

  const std::string& chat_url() const { return chat_url_; }

 private:
  BaiduProvider(std::string api_key, std::string secret_key, std::shared_ptr<io::HttpClient> client);

  std::string api_key_;
  std::string secret_key_;
  std::string chat_url_;  // carries the key
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
