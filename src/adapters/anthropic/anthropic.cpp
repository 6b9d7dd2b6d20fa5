/*
 * Converts core completion and token-count requests into Anthropic Messages wire records, sends
 * them, and turns replies and error bodies back into core types. create builds the default headers
 * and the HTTP client; the constructor derives the messages address and, from it, the count_tokens
 * address. complete and complete_stream both get a JsonPost from messages_post, which adds the
 * beta header for JSON-schema output; complete reads the reply whole through kReplies, while
 * complete_stream feeds it to a new AnthropicStreamParser. Every call first requires a configured
 * key. Outgoing content goes convert_request, then convert_message, then convert_content_block;
 * reply blocks come back through convert_anthropic_content.
 */
#include "adapters/anthropic/anthropic.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "io/settings.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://api.anthropic.com";
// Set once in create as a default header, so every request carries it.
constexpr std::string_view kApiVersion = "2023-06-01";
// Used only as the "anthropic-beta" value for JSON-schema output; see beta_header.
constexpr std::string_view kStructuredOutputsBeta = "structured-outputs-2025-11-13";

// The token-counting address next to a messages address: "/count_tokens" joined to its path,
// before any query or fragment.
std::string count_tokens_address(std::string_view messages_url) {
  // Splits at the first '?' or '#' so the suffix lands on the path and not on the query.
  std::size_t cut = messages_url.find_first_of("?#");
  std::string_view path = messages_url.substr(0, cut);
  // With no query or fragment, nothing is re-appended.
  std::string_view rest = cut == std::string_view::npos ? std::string_view() : messages_url.substr(cut);
  while (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path) + "/count_tokens" + std::string(rest);
}

AnthropicBase64Source base64_source(std::string media_type, std::string data) {
  return AnthropicBase64Source{std::move(media_type), std::move(data)};
}

std::optional<AnthropicCacheControl> cache_mark(const std::optional<CacheControl>& cache_control) {
  // Both kinds are sent as the one mark the service knows.
  if (!cache_control) return std::nullopt;
  return AnthropicCacheControl{};
}

constexpr std::uint32_t kDefaultMaxTokens = 4096;

// The service refuses an enabled setting without a budget or with one below 1024, and a budget on
// a disabled one: the least budget the builder allows stands in, and "disabled" goes alone.
std::optional<AnthropicThinking> convert_thinking(const std::optional<ThinkingConfig>& thinking) {
  if (!thinking) return std::nullopt;
  if (thinking->thinking_type == ThinkingType::Disabled) return AnthropicThinking{"disabled", std::nullopt};
  // For example, a budget of 500, or no budget at all, becomes ThinkingConfig::min_budget, while
  // 2000 is kept if it is at least that minimum.
  return AnthropicThinking{"enabled", std::max(thinking->budget_tokens.value_or(0), ThinkingConfig::min_budget)};
}

// The caller's maximum is sent as given. Without one, the default unless the service would refuse
// it for not being above the thinking budget: then the budget plus the default's room.
std::uint32_t max_tokens_for(std::optional<std::uint32_t> max_tokens, const std::optional<AnthropicThinking>& thinking) {
  if (max_tokens) return *max_tokens;
  const std::uint32_t budget = thinking && thinking->budget_tokens ? *thinking->budget_tokens : 0;
  // For example, budget 1024 gives 4096, budget 4096 gives 8192, and budget 8000 gives 12096.
  if (budget < kDefaultMaxTokens) return kDefaultMaxTokens;
  constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
  // Near the top of the range the sum would wrap, so it saturates at the largest uint32 instead.
  return budget <= most - kDefaultMaxTokens ? budget + kDefaultMaxTokens : most;
}

std::vector<AnthropicTool> convert_tools(const std::vector<ToolDefinition>& tools) {
  std::vector<AnthropicTool> out;
  out.reserve(tools.size());
  // Name, description and schema are copied one for one, in the caller's order.
  for (const ToolDefinition& tool : tools) out.push_back({tool.name, tool.description, tool.input_schema});
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and identity.

Result<std::shared_ptr<AnthropicProvider>> AnthropicProvider::create(ProviderConfig config) {
  // These become the client's default headers, sent with every request this provider makes.
  io::Headers headers;
  if (config.api_key) {
    // A key that cannot be a header value fails here, at creation, rather than on each call.
    if (!is_valid_header_value(*config.api_key)) {
      return std::unexpected(Error::configuration("Invalid API key format"));
    }
    io::set_header(headers, "x-api-key", *config.api_key);
  }
  io::set_header(headers, "anthropic-version", kApiVersion);
  io::set_header(headers, "Content-Type", "application/json");
  // Custom headers are added last so they can replace the ones above; their errors end creation.
  if (auto ok = add_custom_headers(headers, config.custom_headers); !ok) return std::unexpected(ok.error());
  auto client = make_http_client(std::move(headers), config.timeout);
  if (!client) return std::unexpected(client.error());
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<AnthropicProvider>(new AnthropicProvider(std::move(config), std::move(*client)));
}

AnthropicProvider::AnthropicProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)), client_(std::move(client)) {
  // A configured base_url is taken as the full messages address, used as is; only the default host
  // gets "/v1/messages" appended.
  messages_url_ = config_.base_url ? *config_.base_url
                                   : io::service_base_url("anthropic", kPublicHost) + "/v1/messages";
  // Must run after messages_url_ is set, since it is derived from it; both stay fixed for the
  // provider's life.
  count_tokens_url_ = count_tokens_address(messages_url_);
}

std::optional<std::vector<std::string>> AnthropicProvider::supported_models() const {
  return std::vector<std::string>{"claude-opus-4-5-20251101",   "claude-sonnet-4-5-20250929",
                                  "claude-haiku-4-5-20251015",  "claude-opus-4-1-20250805",
                                  "claude-opus-4-20250514",     "claude-sonnet-4-20250514",
                                  "claude-3-5-sonnet-20241022", "claude-3-5-haiku-20241022",
                                  "claude-3-opus-20240229",     "claude-3-sonnet-20240229",
                                  "claude-3-haiku-20240307"};
}

// ---------------------------------------------------------------------------------------------
// Request conversion.

AnthropicContent AnthropicProvider::convert_content_block(const ContentBlock& block) {
  using C = AnthropicContent;
  // One overload per core block kind. std::visit will not compile if a kind is added to
  // ContentBlock without one here.
  struct Visitor {
    C operator()(const ContentBlock::Text& b) const { return {C::Text{b.text, std::nullopt}}; }
    // Only TextCached carries a cache mark among text blocks; images never do.
    C operator()(const ContentBlock::TextCached& b) const { return {C::Text{b.text, AnthropicCacheControl{}}}; }
    C operator()(const ContentBlock::Image& b) const {
      return {C::Image{{base64_source(b.media_type, b.data)}, std::nullopt}};
    }
    C operator()(const ContentBlock::ImageUrl& b) const { return {C::Image{{AnthropicUrlSource{b.url}}, std::nullopt}}; }
    C operator()(const ContentBlock::ToolUse& b) const { return {C::ToolUse{b.id, b.name, b.input}}; }
    C operator()(const ContentBlock::ToolResult& b) const {
      return {C::ToolResult{b.tool_use_id, b.content, b.is_error}};
    }
    C operator()(const ContentBlock::Thinking& b) const { return {C::Thinking{b.thinking, b.signature}}; }
    C operator()(const ContentBlock::Document& b) const {
      DocumentSourceAnthropic source;
      if (const auto* base64 = b.source.get_if<DocumentSource::Base64>()) {
        source.value = base64_source(base64->media_type, base64->data);
      } else if (const auto* url = b.source.get_if<DocumentSource::Url>()) {
        source.value = AnthropicUrlSource{url->url};
      } else {
        // The third kind has no wire form: an empty PDF stands in for it.
        source.value = base64_source("application/pdf", "");
      }
      // Documents keep the caller's cache mark, turned into the service's single mark by
      // cache_mark.
      return {C::Document{std::move(source), cache_mark(b.cache_control)}};
    }
  };
  return std::visit(Visitor{}, block.value);
}

AnthropicMessage AnthropicProvider::convert_message(const Message& message) {
  AnthropicMessage out;
  out.role = message.role == Role::Assistant ? "assistant" : "user";
  out.content.reserve(message.content.size());
  for (const ContentBlock& block : message.content) out.content.push_back(convert_content_block(block));
  return out;
}

AnthropicRequest AnthropicProvider::convert_request(const CompletionRequest& request) {
  AnthropicRequest wire;
  wire.model = request.model;

  std::optional<std::string> system = request.system;
  const Message* first_system = nullptr;
  // System messages never go into the message list. Only the first one is kept, and it is used
  // only when request.system is absent.
  for (const Message& message : request.messages) {
    if (message.role == Role::System) {
      if (!first_system) first_system = &message;
    } else {
      wire.messages.push_back(convert_message(message));
    }
  }
  if (!system && first_system) system = first_system->text_content();
  if (system) {
    // With a cache mark, the system prompt is sent as a one-block list, since a plain string
    // cannot carry cache_control.
    if (request.system_cache_control) {
      wire.system = std::vector<AnthropicSystemBlock>{{"text", std::move(*system), AnthropicCacheControl{}}};
    } else {
      wire.system = std::move(*system);
    }
  }

  // Thinking is converted first because max_tokens_for needs the final budget, after it is raised
  // to the minimum.
  wire.thinking = convert_thinking(request.thinking);
  wire.max_tokens = max_tokens_for(request.max_tokens, wire.thinking);
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  wire.stop_sequences = request.stop_sequences;
  wire.stream = request.stream;
  if (request.tools) wire.tools = convert_tools(*request.tools);
  // The schema is sent only when one is present. beta_header checks only the format type, so a
  // JsonSchema request without a schema gets the beta header but no output_format.
  if (request.response_format && request.response_format->format_type == OutputFormatType::JsonSchema &&
      request.response_format->json_schema) {
    wire.output_format = AnthropicOutputFormat{"json_schema", request.response_format->json_schema->schema};
  }
  return wire;
}

std::optional<std::string> AnthropicProvider::beta_header(const CompletionRequest& request) {
  if (request.response_format && request.response_format->format_type == OutputFormatType::JsonSchema) {
    return std::string(kStructuredOutputsBeta);
  }
  return std::nullopt;
}

AnthropicTokenCountRequest AnthropicProvider::convert_token_count_request(const TokenCountRequest& request) {
  AnthropicTokenCountRequest wire;
  wire.model = request.model;
  wire.messages.reserve(request.messages.size());
  for (const Message& message : request.messages) wire.messages.push_back(convert_message(message));
  // The system text goes as a plain string; the token-count record has no cached block form.
  wire.system = request.system;
  if (request.tools) wire.tools = convert_tools(*request.tools);
  return wire;
}

// ---------------------------------------------------------------------------------------------
// Replies and errors.

StopReason anthropic_stop_reason(std::string_view stop_reason) {
  // Matching is exact. "end_turn", an empty string and any unknown value all fall through to
  // EndTurn.
  if (stop_reason == "max_tokens") return StopReason::MaxTokens;
  if (stop_reason == "tool_use") return StopReason::ToolUse;
  if (stop_reason == "stop_sequence") return StopReason::StopSequence;
  if (stop_reason == "refusal") return StopReason::ContentFilter;
  return StopReason::EndTurn;
}

std::optional<ContentBlock> AnthropicProvider::convert_anthropic_content(AnthropicContent content) {
  using C = AnthropicContent;
  struct Visitor {
    std::optional<ContentBlock> operator()(C::Text& b) const { return ContentBlock::text(std::move(b.text)); }
    std::optional<ContentBlock> operator()(C::Image& b) const {
      if (auto* url = std::get_if<AnthropicUrlSource>(&b.source.value)) return ContentBlock::image_url(std::move(url->url));
      // A source of an unrecognized type is read into Other, which derives from the base64 record,
      // so both forms give up their media type and data the same way.
      auto& source = std::holds_alternative<AnthropicBase64Source>(b.source.value)
                         ? std::get<AnthropicBase64Source>(b.source.value)
                         : static_cast<AnthropicBase64Source&>(std::get<ImageSource::Other>(b.source.value));
      return ContentBlock::image(std::move(source.media_type), std::move(source.data));
    }
    std::optional<ContentBlock> operator()(C::Document& b) const {
      if (auto* url = std::get_if<AnthropicUrlSource>(&b.source.value)) {
        return ContentBlock::document(DocumentSource::url(std::move(url->url)));
      }
      // Document sources have only the base64 and url alternatives, so after the url check this
      // std::get cannot throw.
      auto& source = std::get<AnthropicBase64Source>(b.source.value);
      return ContentBlock::document(DocumentSource::base64(std::move(source.media_type), std::move(source.data)));
    }
    std::optional<ContentBlock> operator()(C::ToolUse& b) const {
      return ContentBlock::tool_use(std::move(b.id), std::move(b.name), std::move(b.input));
    }
    std::optional<ContentBlock> operator()(C::ToolResult& b) const {
      return ContentBlock::tool_result(std::move(b.tool_use_id), std::move(b.content), b.is_error);
    }
    std::optional<ContentBlock> operator()(C::Thinking& b) const {
      return ContentBlock::thinking(std::move(b.thinking), std::move(b.signature));
    }
    // Returning nothing makes convert_response drop the block, so the response content can be
    // shorter than the reply's.
    std::optional<ContentBlock> operator()(C::Unknown&) const { return std::nullopt; }
  };
  return std::visit(Visitor{}, content.value);
}

CompletionResponse AnthropicProvider::convert_response(AnthropicResponse reply) {
  CompletionResponse out;
  out.id = std::move(reply.id);
  out.model = std::move(reply.model);
  out.content.reserve(reply.content.size());
  for (AnthropicContent& content : reply.content) {
    if (auto block = convert_anthropic_content(std::move(content))) out.content.push_back(std::move(*block));
  }
  out.stop_reason = anthropic_stop_reason(reply.stop_reason);
  // Cache counts absent from the reply count as 0. Note the order: creation first, then read.
  out.usage = Usage{reply.usage.input_tokens, reply.usage.output_tokens,
                    reply.usage.cache_creation_input_tokens.value_or(0), reply.usage.cache_read_input_tokens.value_or(0)};
  return out;
}

Error anthropic_error_from_reply(int status, std::string_view body) {
  // The status is used only when the body names no specific error kind.
  const auto code = static_cast<std::uint16_t>(status);
  auto parsed = json::read<AnthropicErrorResponse>(body);
  // Any body that does not read as the error record gives a Server error with the reply's status.
  if (!parsed) return Error::server(code, "Unknown error");
  // A missing type becomes "unknown", which matches none of the kinds below and ends in a Server
  // error with the status.
  std::string type = parsed->error.type.value_or("unknown");
  std::string& message = parsed->error.message;
  if (type == "not_found_error") return Error::model_not_found(std::move(message));
  if (type == "rate_limit_error") return Error::rate_limited(std::move(message));
  // Overloaded is always reported as 503, whatever status the reply had.
  if (type == "overloaded_error") return Error::server(503, std::move(message));
  if (type == "authentication_error") return Error::authentication(std::move(message));
  if (type == "invalid_request_error") return Error::invalid_request(std::move(message));
  return Error::server(code, std::move(message));
}

// ---------------------------------------------------------------------------------------------
// Calls.

namespace {

// The read_reply rule: a parse failure is passed out unchanged, and a parsed body becomes the core
// response.
Result<CompletionResponse> read_anthropic_reply(std::string_view body) {
  auto parsed = json::read<AnthropicResponse>(body);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return AnthropicProvider::convert_response(std::move(*parsed));
}

// One rule set shared by complete, complete_stream and count_tokens.
constexpr ReplyRules kReplies{.error_of = anthropic_error_from_reply, .read_reply = read_anthropic_reply};

JsonPost messages_post(std::shared_ptr<io::HttpClient> client, std::string url, const CompletionRequest& request) {
  io::Headers headers;
  // The beta header is added per request, on top of the client's default headers.
  if (auto beta = AnthropicProvider::beta_header(request)) io::set_header(headers, "anthropic-beta", *beta);
  return JsonPost(std::move(client), std::move(url), kReplies, std::move(headers));
}

}  // namespace

asio::awaitable<Result<CompletionResponse>> AnthropicProvider::complete(CompletionRequest request) {
  // create accepts a config without a key, so the key is checked on each call, before any
  // conversion or network traffic.
  if (!config_.api_key) co_return std::unexpected(key_required());
  co_return co_await complete_json(messages_post(client_, messages_url_, request), convert_request(request));
}

asio::awaitable<Result<StreamPtr>> AnthropicProvider::complete_stream(CompletionRequest request) {
  if (!config_.api_key) co_return std::unexpected(key_required());
  // A fresh parser for each call, so no state such as the start usage carries from one stream to
  // the next.
  co_return co_await stream_json(messages_post(client_, messages_url_, request), convert_request(request), AnthropicStreamParser());
}

asio::awaitable<Result<TokenCountResult>> AnthropicProvider::count_tokens(TokenCountRequest request) {
  if (!config_.api_key) co_return std::unexpected(key_required());
  // Token counts go to count_tokens_url_ with no beta header.
  auto reply = co_await post_json({client_, count_tokens_url_, kReplies}, json::write(convert_token_count_request(request)));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto parsed = json::read<AnthropicTokenCountResponse>(reply->body);
  if (!parsed) co_return std::unexpected(std::move(parsed).error());
  // Only the input count comes back; nothing else in the reply is used.
  co_return TokenCountResult{parsed->input_tokens};
}

}  // namespace ombrix
