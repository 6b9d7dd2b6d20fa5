// The text-only adapters (Cerebras, Fireworks, SambaNova): one design, one class template, a
// service description each. They speak the plain dialect (plain_dialect.hpp): messages as plain
// strings, no tools, images or reasoning sent, at most one text block back, errors by HTTP
// status, a stream of text deltas and the end marker.
//
//   auto provider = CerebrasProvider::create(ProviderConfig::with_key(key));   // no network traffic
//   auto from_env = FireworksProvider::from_env();                              // FIREWORKS_API_KEY
//
// A service is a traits type:
//
//   struct Cerebras {
//     using Records = TextOnlyRecords<"Cerebras">;        // CerebrasResponse, CerebrasUsage, ...
//     static const TextOnlyService& service();
//   };
//   using CerebrasProvider = TextOnlyProvider<Cerebras>;
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "adapters/openai/openai_dialect.hpp"
#include "adapters/plain/plain_dialect.hpp"
#include "adapters/kit/service_call.hpp"
#include "core/error.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"
#include "io/http.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ombrix {

// ---------------------------------------------------------------------------------------------
// Reply records, one family per service. The records of all services have the same fields; only
// their names differ, and the reader's errors name them ("struct FWUsage with 1 element").

// Text usable as a template argument.
template <std::size_t N>
struct RecordText {
  char text[N]{};
  constexpr RecordText(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit on purpose
  static constexpr std::size_t size = N - 1;
};

// "<Prefix><Suffix>" with static storage.
template <RecordText Prefix, RecordText Suffix>
struct RecordName {
  static constexpr auto storage = [] {
    std::array<char, Prefix.size + Suffix.size + 1> out{};
    std::copy_n(Prefix.text, Prefix.size, out.begin());
    std::copy_n(Suffix.text, Suffix.size, out.begin() + Prefix.size);
    return out;
  }();
  static constexpr std::string_view value{storage.data(), Prefix.size + Suffix.size};
};

// The seven reply records of the service whose records are named with `Prefix`:
// <Prefix>Response, Choice, ResponseMessage, Usage, StreamChunk, StreamChoice and Delta. Error
// replies are the dialect's PlainErrorResponse.
template <RecordText Prefix>
struct TextOnlyRecords {
  struct Usage {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    static constexpr std::string_view json_name = RecordName<Prefix, "Usage">::value;
    static constexpr auto json_fields() {
      return std::tuple{json::field("prompt_tokens", &Usage::prompt_tokens),
                        json::field("completion_tokens", &Usage::completion_tokens)};
    }
  };

  struct ResponseMessage {
    std::optional<std::string> content;
    static constexpr std::string_view json_name = RecordName<Prefix, "ResponseMessage">::value;
    static constexpr auto json_fields() { return std::tuple{json::field("content", &ResponseMessage::content)}; }
  };

  struct Choice {
    ResponseMessage message;
    std::optional<std::string> finish_reason;
    static constexpr std::string_view json_name = RecordName<Prefix, "Choice">::value;
    static constexpr auto json_fields() {
      return std::tuple{json::field("message", &Choice::message),
                        json::field("finish_reason", &Choice::finish_reason)};
    }
  };

  struct Response {
    std::string id;
    std::string model;
    std::vector<Choice> choices;
    std::optional<Usage> usage;
    static constexpr std::string_view json_name = RecordName<Prefix, "Response">::value;
    static constexpr auto json_fields() {
      return std::tuple{json::field("id", &Response::id), json::field("model", &Response::model),
                        json::field("choices", &Response::choices), json::field("usage", &Response::usage)};
    }
  };

  struct Delta {
    std::optional<std::string> content;
    static constexpr std::string_view json_name = RecordName<Prefix, "Delta">::value;
    static constexpr auto json_fields() { return std::tuple{json::field("content", &Delta::content)}; }
  };

  struct StreamChoice {
    std::optional<Delta> delta;
    static constexpr std::string_view json_name = RecordName<Prefix, "StreamChoice">::value;
    static constexpr auto json_fields() { return std::tuple{json::field("delta", &StreamChoice::delta)}; }
  };

  struct StreamChunk {
    std::vector<StreamChoice> choices;
    static constexpr std::string_view json_name = RecordName<Prefix, "StreamChunk">::value;
    static constexpr auto json_fields() { return std::tuple{json::field("choices", &StreamChunk::choices)}; }
  };
};

// ---------------------------------------------------------------------------------------------
// What sets one service apart.

struct TextOnlyService {
  std::string_view name;              // registration name; also names the host setting
  std::string_view default_model;
  std::string_view api_key_variable;  // read by from_env
  std::string_view public_host;       // default of OMBRIX_<NAME>_BASE_URL
  std::string_view path;              // appended to the host
  bool tools = false;                 // capability answers only: no tools are ever sent
  bool vision = false;                // likewise for images
  bool tool_calls_is_tool_use = false;  // finish reason "tool_calls" -> ToolUse (else EndTurn)
  std::string (*model_sent)(std::string_view model) = nullptr;  // none: the request's id unchanged
};

// The wire request, `stream` false: the plain request with the model the service names. Tools,
// thinking, prediction, extra fields, beta features and cache marks are not sent.
PlainRequest convert_text_only_request(const CompletionRequest& request, const TextOnlyService& service);

// The HTTP client (bearer key when set, JSON content type; custom headers and organization are
// not sent) and the address (the settings' base URL as it is, else the service host and path).
struct TextOnlyConnection {
  std::shared_ptr<io::HttpClient> client;
  std::string url;
};
Result<TextOnlyConnection> connect_text_only(const ProviderConfig& config, const TextOnlyService& service);

// A reply of the service: first choice only; its text as one block when non-empty; usage 0 when
// absent, cache counts always 0.
template <class Records>
CompletionResponse convert_text_only_reply(typename Records::Response reply, const TextOnlyService& service) {
  CompletionResponse out;
  out.id = std::move(reply.id);
  out.model = std::move(reply.model);
  out.stop_reason = StopReason::EndTurn;
  if (!reply.choices.empty()) {
    auto& choice = reply.choices.front();
    if (choice.message.content && !choice.message.content->empty()) {
      out.content.push_back(ContentBlock::text(std::move(*choice.message.content)));
    }
    out.stop_reason = plain_stop_reason(choice.finish_reason, service.tool_calls_is_tool_use);
  }
  if (reply.usage) out.usage = Usage{reply.usage->prompt_tokens, reply.usage->completion_tokens, 0, 0};
  return out;
}

// ---------------------------------------------------------------------------------------------

template <class Service>
class TextOnlyProvider final : public Provider {
 public:
  using Records = typename Service::Records;

  // Default headers "Authorization: Bearer <key>" (when a key is set) and "Content-Type:
  // application/json"; custom headers and organization are not sent. Address: the settings'
  // base URL as it is, else the service host and path. Fails with Configuration "Invalid API key
  // format" or Network (HTTP client). A missing key is no error.
  static Result<std::shared_ptr<TextOnlyProvider>> create(ProviderConfig config) {
    auto connection = connect_text_only(config, Service::service());
    if (!connection) return std::unexpected(connection.error());
    return std::shared_ptr<TextOnlyProvider>(new TextOnlyProvider(std::move(config), std::move(*connection)));
  }
  // Default settings with the key from the service's variable (none when unset).
  static Result<std::shared_ptr<TextOnlyProvider>> from_env() {
    return create(ProviderConfig::from_env(Service::service().api_key_variable));
  }

  static PlainRequest convert_request(const CompletionRequest& request) {
    return convert_text_only_request(request, Service::service());
  }
  static Error handle_error_response(int status, std::string_view body) { return plain_error_from_reply(status, body); }
  // A whole 2xx body as the service's response record.
  static Result<CompletionResponse> read_reply(std::string_view body) {
    auto reply = json::read<typename Records::Response>(body);
    if (!reply) return std::unexpected(std::move(reply).error());
    return convert_text_only_reply<Records>(std::move(*reply), Service::service());
  }
  static constexpr const ReplyRules& kReplies = kPlainReplies<read_reply>;

  std::string_view name() const override { return Service::service().name; }
  // A 2xx body that is no response record of the service is Error::Json "Failed to parse
  // response: <reader's text> - <body>".
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) override {
    co_return co_await complete_json({client_, api_url_, kReplies}, convert_request(request));
  }
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) override {
    co_return co_await stream_json({client_, api_url_, kReplies}, convert_request(request),
                                   PlainStreamParser(read_plain_delta<typename Records::StreamChunk>));
  }
  bool supports_tools() const override { return Service::service().tools; }
  bool supports_vision() const override { return Service::service().vision; }
  bool supports_streaming() const override { return true; }
  std::optional<std::string> default_model() const override {
    return std::string(Service::service().default_model);
  }

  const ProviderConfig& config() const { return config_; }
  const std::string& api_url() const { return api_url_; }

 private:
  TextOnlyProvider(ProviderConfig config, TextOnlyConnection connection)
      : config_(std::move(config)), api_url_(std::move(connection.url)), client_(std::move(connection.client)) {}

  ProviderConfig config_;
  std::string api_url_;
  std::shared_ptr<io::HttpClient> client_;
};

}  // namespace ombrix
