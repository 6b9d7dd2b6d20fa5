/*
 * Translates completion requests into DeepSeek's plain OpenAI-style format and its replies back,
 * keeping reasoning text apart from the answer. convert_request picks the model id from the
 * thinking switch. convert_deepseek_response builds content blocks and usage from the first
 * choice. complete and complete_stream post through the shared service_call helpers with the plain
 * error table and a DeepSeek-specific reader or stream-delta parser.
 */
#include "adapters/plain/deepseek.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "io/settings.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://api.deepseek.com";
constexpr std::string_view kChat = "deepseek-chat";
constexpr std::string_view kReasoner = "deepseek-reasoner";

}  // namespace

CompletionResponse convert_deepseek_response(DSResponse reply) {
  CompletionResponse out;
  out.id = std::move(reply.id);
  out.model = std::move(reply.model);
  if (!reply.choices.empty()) {
    DSChoice& choice = reply.choices.front();
    DSResponseMessage& message = choice.message;
    // Reasoning is pushed before the answer, so a Thinking block always precedes the Text block;
    // empty strings produce no block.
    if (message.reasoning_content && !message.reasoning_content->empty()) {
      out.content.push_back(ContentBlock::thinking(std::move(*message.reasoning_content)));
    }
    if (message.content && !message.content->empty()) {
      out.content.push_back(ContentBlock::text(std::move(*message.content)));
    }
    // With no choices the stop reason keeps CompletionResponse's default.
    out.stop_reason = plain_stop_reason(choice.finish_reason, true);
  }
  if (reply.usage) {
    out.usage.input_tokens = reply.usage->prompt_tokens;
    out.usage.output_tokens = reply.usage->completion_tokens;
    // Misses count as cache creation and hits as cache reads; absent counts become 0.
    out.usage.cache_creation_input_tokens = reply.usage->prompt_cache_miss_tokens.value_or(0);
    out.usage.cache_read_input_tokens = reply.usage->prompt_cache_hit_tokens.value_or(0);
  }
  return out;
}

Result<std::shared_ptr<DeepSeekProvider>> DeepSeekProvider::create(ProviderConfig config) {
  auto headers = bearer_json_headers(config.api_key);
  if (!headers) return std::unexpected(headers.error());
  auto client = make_http_client(std::move(*headers), config.timeout);
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<DeepSeekProvider>(new DeepSeekProvider(std::move(config), std::move(*client)));
}

Result<std::shared_ptr<DeepSeekProvider>> DeepSeekProvider::from_env() {
  return create(ProviderConfig::from_env("DEEPSEEK_API_KEY"));
}

DeepSeekProvider::DeepSeekProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      api_url_(config_.base_url ? *config_.base_url : io::service_base_url("deepseek", kPublicHost) + "/chat/completions"),
      client_(std::move(client)) {}

DSRequest DeepSeekProvider::convert_request(const CompletionRequest& request) {
  DSRequest wire{plain_request(request), std::nullopt};
  const bool thinking = request.thinking && request.thinking->thinking_type == ThinkingType::Enabled;
  // enable_thinking is sent only when thinking settings exist: true when enabled, false when
  // disabled, absent otherwise.
  if (request.thinking) wire.enable_thinking = thinking;
  // Thinking enabled with "deepseek-chat" sends "deepseek-reasoner". Without thinking,
  // "deepseek-reasoner" becomes "deepseek-chat", and an id such as "my-model" passes unchanged.
  if (thinking) {
    wire.model = kReasoner;
  } else if (wire.model == kReasoner || wire.model == kChat) {
    wire.model = kChat;
  }
  return wire;
}

namespace {

constexpr const ReplyRules& kReplies = kPlainReplies<read_reply_as<DSResponse, convert_deepseek_response>>;

}  // namespace

asio::awaitable<Result<CompletionResponse>> DeepSeekProvider::complete(CompletionRequest request) {
  co_return co_await complete_json({client_, api_url_, kReplies}, convert_request(request));
}

asio::awaitable<Result<StreamPtr>> DeepSeekProvider::complete_stream(CompletionRequest request) {
  co_return co_await stream_json({client_, api_url_, kReplies}, convert_request(request),
                                 PlainStreamParser(read_plain_delta<DSStreamChunk>));
}

}  // namespace ombrix
