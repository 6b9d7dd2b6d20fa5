// The DataRobot adapter: an inference endpoint that takes role and content messages and answers
// with a list of choices. It has no streaming endpoint: a stream is one whole completion replayed
// as three chunks. Token counts are estimated locally.
//
//   auto datarobot = DataRobotProvider::from_env();   // DATAROBOT_API_KEY, optional
//
// Address: the settings' base URL, whole, when set; else "https://app.datarobot.com" (setting
// OMBRIX_DATAROBOT_BASE_URL) followed by "/v2/inference".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "json/reader.hpp"

namespace ombrix {

namespace io {
class HttpClient;
}

struct DataRobotMessage {
  std::string role;
  std::string content;
  static constexpr std::string_view json_name = "DataRobotMessage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("role", &DataRobotMessage::role), json::field("content", &DataRobotMessage::content)};
  }
};

// Every key always present: an unset temperature or maximum is written as null.
struct DataRobotRequest {
  std::string model;
  std::vector<DataRobotMessage> messages;
  std::optional<float> temperature;
  std::optional<std::int32_t> max_tokens;
  static constexpr auto json_fields() {
    return std::tuple{json::field("model", &DataRobotRequest::model),
                      json::field("messages", &DataRobotRequest::messages),
                      json::field("temperature", &DataRobotRequest::temperature).write_null(),
                      json::field("max_tokens", &DataRobotRequest::max_tokens).write_null()};
  }
};

struct DataRobotChoice {
  DataRobotMessage message;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "DataRobotChoice";
  static constexpr auto json_fields() {
    return std::tuple{json::field("message", &DataRobotChoice::message),
                      json::field("finish_reason", &DataRobotChoice::finish_reason)};
  }
};

struct DataRobotUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  static constexpr std::string_view json_name = "DataRobotUsage";
  static constexpr auto json_fields() {
    return std::tuple{json::field("prompt_tokens", &DataRobotUsage::prompt_tokens),
                      json::field("completion_tokens", &DataRobotUsage::completion_tokens)};
  }
};

struct DataRobotResponse {
  std::string id;
  std::string model;
  std::vector<DataRobotChoice> choices;
  std::optional<DataRobotUsage> usage;
  static constexpr std::string_view json_name = "DataRobotResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &DataRobotResponse::id), json::field("model", &DataRobotResponse::model),
                      json::field("choices", &DataRobotResponse::choices),
                      json::field("usage", &DataRobotResponse::usage)};
  }
};

struct DataRobotErrorResponse {
  std::optional<std::string> error;
  std::optional<std::string> message;
  static constexpr std::string_view json_name = "DataRobotErrorResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("error", &DataRobotErrorResponse::error),
                      json::field("message", &DataRobotErrorResponse::message)};
  }
};

// The reply's id and model; the first choice's content as one Text block (none when empty),
// "length" as MaxTokens (else EndTurn), the usage counts (0 without usage).
CompletionResponse convert_datarobot_response(DataRobotResponse reply);

// `error`, else `message`, else "Unknown error"; kinds by status.
Error datarobot_error_from_reply(int status, std::string_view body);

class DataRobotProvider final : public Provider {
 public:
  // "Authorization: Bearer <key>" when the settings carry a key, JSON content type, the
  // settings' timeout. Fails with Configuration "Invalid API key format" or Network.
  static Result<std::shared_ptr<DataRobotProvider>> create(ProviderConfig config);
  // DATAROBOT_API_KEY (optional: without it requests carry no credentials).
  static Result<std::shared_ptr<DataRobotProvider>> from_env();

  // The system prompt, then one message per request message (text blocks joined), the model as
  // given, the temperature, and the maximum clamped to the signed 32-bit range.
  static DataRobotRequest convert_request(const CompletionRequest& request);

  std::string_view name() const override { return "datarobot"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  // MessageStart, one text delta (the first block's text), MessageStop with the stop reason and
  // usage; a failed completion fails the opening.
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  asio::awaitable<Result<TokenCountResult>> count_tokens(TokenCountRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return false; }
  bool supports_streaming() const override { return true; }

  const ProviderConfig& config() const { return config_; }
  const std::string& api_url() const { return api_url_; }

 private:
  DataRobotProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client);

  ProviderConfig config_;
  std::string api_url_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
