// The AWS Bedrock Runtime adapter: Converse and ConverseStream for most models, InvokeModel (and
// its response stream) with an OpenAI-style body for Qwen 2.5, Qwen2-VL and Titan embedding ids.
//
//   auto bedrock = BedrockProvider::builder().region("eu-west-1").build();   // no network traffic
//
// Requests are signed with SigV4 (service "bedrock") using the default AWS credential chain
// (cloud/aws/credentials.hpp), resolved on the first request and cached.
//
// Address: OMBRIX_BEDROCK_BASE_URL, else AWS_ENDPOINT_URL_BEDROCK_RUNTIME, else AWS_ENDPOINT_URL,
// else "https://bedrock-runtime.<region>.amazonaws.com"; then "/model/<model id>/<operation>"
// with the model id percent-encoded. The region must be one DNS label; a bad one fails each call.
//
// Failures keep the operation's prefix ("Bedrock Converse error: ", "Bedrock ConverseStream
// error: ", "Bedrock InvokeModel error: ", "Bedrock InvokeModel stream error: ") followed by the
// category: "service error: <type>: <message>" for a refusal of the service (kind by its error
// table, bedrock_converse.hpp), "failed to construct request: ..." for a region, endpoint or
// credential problem (Configuration), "dispatch failure (...)" or "request has timed out (...)"
// for a failed exchange (Network).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider.hpp"

namespace ombrix {

namespace io {
class HttpClient;
}
namespace aws {
class CredentialChain;
}

struct BedrockConfig {
  std::string region = "us-east-1";
  std::chrono::milliseconds timeout = std::chrono::seconds(120);  // each exchange, streamed bodies included
  // Model id (exact) -> InvokeModel (true) or Converse (false), before the built-in rule.
  std::map<std::string, bool> invoke_model_overrides;
};

class BedrockProvider;

class BedrockBuilder {
 public:
  BedrockBuilder() = default;
  BedrockBuilder region(std::string region) &&;
  BedrockBuilder timeout(std::chrono::milliseconds timeout) &&;
  BedrockBuilder invoke_model_override(std::string model, bool invoke_model) &&;
  // Reads the endpoint settings; touches no network and refuses nothing: a bad region or
  // missing credentials show on the first call.
  Result<std::shared_ptr<BedrockProvider>> build() &&;

 private:
  BedrockConfig config_;
};

class BedrockProvider final : public Provider {
 public:
  static BedrockBuilder builder() { return BedrockBuilder(); }
  static Result<std::shared_ptr<BedrockProvider>> from_env(std::string region);
  // The region from AWS_REGION, else AWS_DEFAULT_REGION, else "us-east-1".
  static Result<std::shared_ptr<BedrockProvider>> from_env_region();

  // True for InvokeModel: an override for the exact id, else the lower-cased id containing
  // "qwen2.5", "qwen2-5", "qwen2-vl" or "titan-embed".
  bool requires_invoke_model(std::string_view model) const;

  std::string_view name() const override { return "bedrock"; }
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override;
  bool supports_tools() const override { return true; }
  bool supports_vision() const override { return true; }
  bool supports_streaming() const override { return true; }
  std::optional<std::vector<std::string>> supported_models() const override;
  std::optional<std::string> default_model() const override { return "anthropic.claude-sonnet-4-5-20250929-v1:0"; }

  const BedrockConfig& config() const { return config_; }
  // The base address chosen at build, or why there is none.
  const Result<std::string>& endpoint() const { return endpoint_; }

  struct Operation;   // one of the four service operations
  struct SignedCall;  // a request ready to send

 private:
  friend class BedrockBuilder;
  BedrockProvider(BedrockConfig config, Result<std::string> endpoint, std::shared_ptr<io::HttpClient> client);

  asio::awaitable<Result<CompletionResponse>> complete_with_invoke_model(CompletionRequest request);
  asio::awaitable<Result<StreamPtr>> complete_stream_with_invoke_model(CompletionRequest request);

  asio::awaitable<Result<SignedCall>> prepare(Operation operation, std::string model, std::string body);

  BedrockConfig config_;
  Result<std::string> endpoint_;
  std::shared_ptr<io::HttpClient> client_;
  std::shared_ptr<aws::CredentialChain> credentials_;
};

}  // namespace ombrix
