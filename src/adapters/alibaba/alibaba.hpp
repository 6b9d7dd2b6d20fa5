// The Alibaba DashScope adapter: text generation (Qwen and the other models the service hosts),
// answered whole with the service's token counts.
//
//   auto alibaba = AlibabaProvider::create(api_key);   // no network traffic
//
// Address: "https://dashscope.aliyuncs.com" (setting OMBRIX_ALIBABA_BASE_URL) followed by
// "/api/v1/services/aigc/text-generation/generation". There is no streaming endpoint: a stream
// replays the finished answer and its usage.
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

struct AlibabaMessage {
  std::string role;
  std::string content;
  static constexpr auto json_fields() {
    return std::tuple{json::field("role", &AlibabaMessage::role), json::field("content", &AlibabaMessage::content)};
  }
};

struct AlibabaInput {
  std::vector<AlibabaMessage> messages;
  static constexpr auto json_fields() { return std::tuple{json::field("messages", &AlibabaInput::messages)}; }
};

struct AlibabaParameters {
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> max_tokens;
  static constexpr auto json_fields() {
    return std::tuple{json::field("temperature", &AlibabaParameters::temperature),
                      json::field("top_p", &AlibabaParameters::top_p),
                      json::field("max_tokens", &AlibabaParameters::max_tokens)};
  }
};

struct AlibabaTextGenRequest {
  std::string model;
  AlibabaInput input;
  AlibabaParameters parameters;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &AlibabaTextGenRequest::model),
                      json::field("input", &AlibabaTextGenRequest::input),
                      json::field("parameters", &AlibabaTextGenRequest::parameters)};
  }
};

struct AlibabaOutput {
  std::string text;
  static constexpr std::string_view json_name = "AlibabaOutput";
  static constexpr auto json_fields() { return std::tuple{json::field("text", &AlibabaOutput::text).or_default()}; }
};

struct AlibabaUsage {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
  static constexpr std::string_view json_name = "AlibabaUsage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("input_tokens", &AlibabaUsage::input_tokens),
                      json::field("output_tokens", &AlibabaUsage::output_tokens)};
  }
};

struct AlibabaTextGenResponse {
  std::optional<AlibabaOutput> output;
  std::optional<AlibabaUsage> usage;
  std::optional<std::string> code;
  std::optional<std::string> message;
  static constexpr std::string_view json_name = "AlibabaTextGenResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("output", &AlibabaTextGenResponse::output),
                      json::field("usage", &AlibabaTextGenResponse::usage),
                      json::field("code", &AlibabaTextGenResponse::code),
                      json::field("message", &AlibabaTextGenResponse::message)};
  }
};

// The answer of a 2xx reply: a `code` other than "200" is Other "Alibaba API error <code>:
// <message>" ("Unknown error" without one); a reply without an answer text is Other "No response
// from Alibaba". Otherwise one Text block, a fresh id, `model`, EndTurn and the token counts.
Result<CompletionResponse> convert_alibaba_response(AlibabaTextGenResponse reply, std::string model);

class AlibabaProvider final : public Provider {
 public:
  // The key is sent as "Authorization: Bearer <key>" with each request; one that cannot be a
  // header value fails each call with a configuration error. No default headers; a 60-second
  // limit per exchange. Fails only with Network (HTTP client).
  static Result<std::shared_ptr<AlibabaProvider>> create(std::string api_key);
  // ALIBABA_API_KEY; Configuration "ALIBABA_API_KEY environment variable not set" without it.
  static Result<std::shared_ptr<AlibabaProvider>> from_env();

  // The model (the default one when the request names none), one message per text block, the
  // sampling parameters that are set.
  static AlibabaTextGenRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "alibaba"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  // The finished answer replayed: MessageStart, a delta per text block, MessageStop with usage.
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return true; }
  bool supports_streaming() const override { return false; }
  std::optional<std::vector<std::string>> supported_models() const override;
  std::optional<std::string> default_model() const override { return "qwen-max-longcontext"; }

  const std::string& api_url() const { return api_url_; }

 private:
  AlibabaProvider(std::string api_key, std::shared_ptr<io::HttpClient> client);

  std::string api_key_;
  std::string api_url_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
