/*
 * Adapts completion requests to OpenRouter's variant of the OpenAI wire format and reads its
 * replies. convert_request builds the OpenAI messages, adds the Qwen3 no-think marker when
 * thinking is disabled, copies the shared fields and attaches a reasoning object. complete and
 * complete_stream post that record through the shared service_call helpers with this file's error
 * table and reply reader. Both refuse to send when no API key is configured.
 */
#include "adapters/openai/openrouter.hpp"

#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "io/settings.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://openrouter.ai";
constexpr std::string_view kNoThink = "/no_think";

// Lowercases ASCII letters on a copy, so "Qwen3-32B" and "QWEN3" both match without changing the
// caller's id.
bool names_qwen3(std::string_view model) {
  std::string id(model);
  for (char& c : id) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return id.find("qwen3") != std::string::npos;
}

std::string_view effort_name(ThinkingEffort effort) {
  switch (effort) {
    case ThinkingEffort::Low:
      return "low";
    case ThinkingEffort::Medium:
      return "medium";
    case ThinkingEffort::High:
      return "high";
    case ThinkingEffort::Max:
      return "max";
  }
  // Reached only for a value outside the four enumerators, which then falls back to "medium".
  return "medium";
}

// Qwen3 models read the switch from the prompt: "/no_think" leads the system prompt, or is the
// whole of it when the request has none.
void mark_no_think(const CompletionRequest& request, std::vector<OpenRouterMessage>& messages) {
  // Without a system prompt there is no system message at the front, so one is inserted instead of
  // overwriting the first user message.
  if (!request.system) {
    OpenRouterMessage marker;
    marker.role = "system";
    marker.content = OpenAIContent(std::in_place_index<0>, std::string(kNoThink));
    messages.insert(messages.begin(), std::move(marker));
    return;
  }
  // convert_messages puts the request's system prompt first.
  messages.front().content = OpenAIContent(std::in_place_index<0>, std::string(kNoThink) + "\n\n" + *request.system);
}

}  // namespace

std::optional<OpenRouterReasoning> openrouter_reasoning(const std::optional<ThinkingConfig>& thinking) {
  if (!thinking) return std::nullopt;
  OpenRouterReasoning reasoning;
  if (thinking->thinking_type == ThinkingType::Disabled) {
    // Disabled wins over any effort setting; enabled with no effort leaves effort absent.
    reasoning.effort = "none";
  } else if (thinking->effort) {
    reasoning.effort = std::string(effort_name(*thinking->effort));
  }
  // The budget is copied even when disabled: disabled with budget 1024 gives
  // {"effort":"none","max_tokens":1024}.
  reasoning.max_tokens = thinking->budget_tokens;
  if (thinking->exclude_from_response) reasoning.exclude = true;
  return reasoning;
}

Error openrouter_error_from_reply(int status, std::string_view body) {
  const auto http_status = static_cast<std::uint16_t>(status);
  auto reply = json::read<OpenRouterErrorResponse>(body);
  if (!reply) return Error::server(http_status, "Unknown error");
  std::string message = std::move(reply->error.message);
  // The body's code takes precedence: status 400 with code 429 yields rate_limited, and without a
  // code the status picks the case.
  switch (reply->error.code.value_or(status)) {
    case 400:
      return Error::invalid_request(std::move(message));
    case 401:
      return Error::authentication(std::move(message));
    case 404:
      return Error::model_not_found(std::move(message));
    case 429:
      return Error::rate_limited(std::move(message));
    default:
      break;
  }
  // This split uses the HTTP status, not the code, so status 502 with code 418 gives Server(502).
  if (status < 500) return Error::other(std::move(message));
  return Error::server(http_status, std::move(message));
}

Result<CompletionResponse> read_openrouter_reply(std::string_view body) {
  auto reply = json::read<OpenRouterResponse>(body);
  if (!reply) return std::unexpected(std::move(reply).error());
  // An absent model becomes "" so the OpenAI converter can be reused unchanged.
  return convert_response(OpenAIResponse{std::move(reply->id), std::move(reply->model).value_or(""),
                                         std::move(reply->choices), std::move(reply->usage)});
}

Result<std::shared_ptr<OpenRouterProvider>> OpenRouterProvider::create(ProviderConfig config) {
  auto client = make_bearer_json_client(config);
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<OpenRouterProvider>(new OpenRouterProvider(std::move(config), std::move(*client)));
}

OpenRouterProvider::OpenRouterProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      client_(std::move(client)),
      api_url_(config_.base_url ? *config_.base_url
                                : io::service_base_url("openrouter", kPublicHost) + "/api/v1/chat/completions") {}

OpenRouterRequest OpenRouterProvider::convert_request(const CompletionRequest& request) {
  OpenRouterRequest wire;
  wire.model = request.model;
  wire.messages = convert_messages(request);
  if (request.thinking && request.thinking->thinking_type == ThinkingType::Disabled && names_qwen3(request.model)) {
    mark_no_think(request, wire.messages);
  }
  copy_request_fields(request, wire);
  wire.reasoning = openrouter_reasoning(request.thinking);
  return wire;
}

namespace {

constexpr ReplyRules kReplies{.error_of = openrouter_error_from_reply, .read_reply = read_openrouter_reply};

}  // namespace

asio::awaitable<Result<CompletionResponse>> OpenRouterProvider::complete(CompletionRequest request) {
  // The key check comes before convert_request, so a keyless provider builds nothing and sends
  // nothing.
  if (!config_.api_key) co_return std::unexpected(key_required());
  co_return co_await complete_json({client_, api_url_, kReplies}, convert_request(request));
}

asio::awaitable<Result<StreamPtr>> OpenRouterProvider::complete_stream(CompletionRequest request) {
  if (!config_.api_key) co_return std::unexpected(key_required());
  // OpenRouter's stream dialect makes an error member inside a chunk end the stream.
  co_return co_await stream_json({client_, api_url_, kReplies}, convert_request(request),
                                 OpenAIStreamParser(kOpenRouterStreamDialect));
}

}  // namespace ombrix
