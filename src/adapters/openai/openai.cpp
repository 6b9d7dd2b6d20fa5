/*
 * Implements the chat and embedding adapter. Request conversion picks one of two field sets
 * depending on whether the model is a reasoning model, create assembles and checks the headers,
 * the constructor derives the URLs, and embedding replies are decoded. create checks the key, the
 * organization and the custom headers before it builds the HTTP client. Each call checks for an
 * API key first, so a provider built without one fails on every call instead of at creation. Chat
 * calls convert the request and pass it to the shared JSON helpers with kOpenAIReplies; embed
 * posts its own record and converts the parsed reply.
 */
#include "adapters/openai/openai.hpp"

#include <cstring>
#include <utility>

#include "adapters/kit/adapter_support.hpp"
#include "adapters/kit/service_call.hpp"
#include "io/settings.hpp"
#include "json/reader.hpp"
#include "util/base64.hpp"

namespace ombrix {

namespace {

constexpr std::string_view kPublicHost = "https://api.openai.com";

// Only U+0130 and U+212A lower-case into ASCII letters, and neither can change the tests below
// ("i" + U+0307 breaks "image" exactly as the unlowered letter does), so ASCII lower-casing gives
// the same answers as full Unicode lower-casing.
std::string ascii_lower(std::string_view s) {
  // Only bytes 'A'..'Z' change and other bytes pass through untouched, e.g. "O3-Mini" becomes
  // "o3-mini".
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

}  // namespace

bool is_openai_reasoning_model(std::string_view model) {
  std::string id = ascii_lower(model);
  // Matches "o" followed by any digit in the first two characters, e.g. "o1" or "o3-mini"; "omni"
  // fails because 'm' is no digit.
  if (id.size() >= 2 && id[0] == 'o' && id[1] >= '0' && id[1] <= '9') return true;
  // e.g. "gpt-5.2-pro" counts as a reasoning model, while "gpt-5-image" and "gpt-4o" do not.
  return id.starts_with("gpt-5") && id.find("image") == std::string::npos && id.find("sora") == std::string::npos;
}

std::optional<std::string> openai_reasoning_effort(const std::optional<ThinkingConfig>& thinking) {
  if (!thinking) return std::nullopt;
  // Disabled is checked before the budget, so a disabled config that still carries a budget gives
  // "none".
  if (thinking->thinking_type == ThinkingType::Disabled) return "none";
  if (!thinking->budget_tokens) return "medium";
  std::uint32_t budget = *thinking->budget_tokens;
  // Traced thresholds: 1500 and 2047 give "low", 2048 and 6144 give "medium", 6145 gives "high".
  if (budget <= 2047) return "low";
  if (budget <= 6144) return "medium";
  return "high";
}

OpenAIRequest OpenAIProvider::convert_request(const CompletionRequest& request) {
  OpenAIRequest wire;
  wire.model = request.model;
  wire.messages = convert_messages(request);
  wire.stop = dialect_stop(request.stop_sequences);
  // Stream options are attached only when the core request is marked as streaming.
  if (request.stream) wire.stream_options = StreamOptions{true};
  if (request.prediction) wire.prediction = OpenAIPrediction{"content", *request.prediction};
  // e.g. model "o3" with max_tokens 500 sends max_completion_tokens 500, no max_tokens, and drops
  // any tools or response format.
  if (is_openai_reasoning_model(request.model)) {
    wire.max_completion_tokens = request.max_tokens;
    wire.reasoning_effort = openai_reasoning_effort(request.thinking);
  } else {
    wire.max_tokens = request.max_tokens;
    wire.temperature = request.temperature;
    wire.top_p = request.top_p;
    if (request.tools) wire.tools = convert_tools(*request.tools);
    if (request.response_format) wire.response_format = convert_response_format(*request.response_format);
  }
  return wire;
}

Result<std::shared_ptr<OpenAIProvider>> OpenAIProvider::create(ProviderConfig config) {
  io::Headers headers;
  // The key is checked first, so an invalid key fails creation before the organization or custom
  // headers are looked at.
  if (auto ok = add_bearer_key(headers, config.api_key); !ok) return std::unexpected(ok.error());
  if (config.organization) {
    // The organization is checked as a header value before it is set, and a bad one fails with
    // Configuration.
    if (!is_valid_header_value(*config.organization)) {
      return std::unexpected(Error::configuration("Invalid organization ID"));
    }
    io::set_header(headers, "OpenAI-Organization", *config.organization);
  }
  // Content-Type is set before the custom headers, so a custom header of that name replaces it.
  io::set_header(headers, "Content-Type", "application/json");
  if (auto ok = add_custom_headers(headers, config.custom_headers); !ok) return std::unexpected(ok.error());
  auto client = make_http_client(std::move(headers), config.timeout);
  if (!client) return std::unexpected(client.error());
  return std::shared_ptr<OpenAIProvider>(new OpenAIProvider(std::move(config), std::move(*client)));
}

OpenAIProvider::OpenAIProvider(ProviderConfig config, std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)), client_(std::move(client)) {
  if (config_.base_url) {
    chat_url_ = *config_.base_url;
    // Only "/chat/completions" is swapped; a base URL without that text gives an embeddings URL
    // equal to the chat URL.
    embeddings_url_ = replace_all(*config_.base_url, "/chat/completions", "/embeddings");
  } else {
    std::string host = io::service_base_url("openai", kPublicHost);
    chat_url_ = host + "/v1/chat/completions";
    embeddings_url_ = host + "/v1/embeddings";
  }
}

asio::awaitable<Result<CompletionResponse>> OpenAIProvider::complete(CompletionRequest request) {
  // The key is checked per call, because create accepts a config without one.
  if (!config_.api_key) co_return std::unexpected(key_required());
  co_return co_await complete_json({client_, chat_url_, kOpenAIReplies}, convert_request(request));
}

asio::awaitable<Result<StreamPtr>> OpenAIProvider::complete_stream(CompletionRequest request) {
  if (!config_.api_key) co_return std::unexpected(key_required());
  co_return co_await stream_json({client_, chat_url_, kOpenAIReplies}, convert_request(request), OpenAIStreamParser());
}

std::optional<std::vector<std::string>> OpenAIProvider::supported_models() const {
  return std::vector<std::string>{"gpt-5.2",
                                  "gpt-5.2-chat-latest",
                                  "gpt-5.2-pro",
                                  "gpt-5",
                                  "gpt-4.1",
                                  "gpt-4.1-mini",
                                  "gpt-4.1-nano",
                                  "o4-mini",
                                  "o3",
                                  "o3-mini",
                                  "o3-pro",
                                  "o1",
                                  "o1-mini",
                                  "o1-preview",
                                  "gpt-4o",
                                  "gpt-4o-mini",
                                  "gpt-4o-audio-preview",
                                  "gpt-4o-realtime-preview",
                                  "gpt-4-turbo",
                                  "gpt-4",
                                  "gpt-3.5-turbo"};
}

// ---------------------------------------------------------------------------------------------
// Embeddings.

namespace {

Result<std::vector<float>> decode_base64_floats(std::string_view text, std::size_t entry) {
  // The location text is built only when an error is reported, e.g. entry 2 gives " in
  // `data[2].embedding`".
  auto where = [entry] { return " in `data[" + std::to_string(entry) + "].embedding`"; };
  std::optional<std::string> bytes = io::base64_decode(text);
  if (!bytes) return std::unexpected(Error::json("invalid Base64 embedding" + where()));
  // Each float takes 4 bytes: e.g. 10 decoded bytes fail here, while 12 give 3 floats.
  if (bytes->size() % 4 != 0) {
    return std::unexpected(Error::json("Base64 embedding of " + std::to_string(bytes->size()) +
                                       " bytes is no whole number of 32-bit floats" + where()));
  }
  std::vector<float> values(bytes->size() / 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
  for (std::size_t i = 0; i < values.size(); ++i, p += 4) {
    // The bytes are assembled little-endian explicitly, so the result does not depend on the
    // host's byte order; memcpy then moves the 32 bits into the float.
    std::uint32_t bits = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                         std::uint32_t{p[3]} << 24;
    std::memcpy(&values[i], &bits, sizeof bits);
  }
  return values;
}

}  // namespace

Result<EmbeddingResponse> convert_embedding_response(OpenAIEmbeddingResponse reply) {
  EmbeddingResponse out;
  out.model = std::move(reply.model);
  out.embeddings.reserve(reply.data.size());
  for (std::size_t i = 0; i < reply.data.size(); ++i) {
    OpenAIEmbeddingData& data = reply.data[i];
    Embedding embedding;
    // The index comes from the reply's own field, while the output keeps the reply's order.
    embedding.index = static_cast<std::size_t>(data.index);
    if (auto* numbers = std::get_if<std::vector<float>>(&data.embedding)) {
      embedding.values = std::move(*numbers);
    } else {
      // Error messages name the entry by its position i, not by the reply's index field.
      auto decoded = decode_base64_floats(std::get<std::string>(data.embedding), i);
      if (!decoded) return std::unexpected(std::move(decoded).error());
      embedding.values = std::move(*decoded);
    }
    out.embeddings.push_back(std::move(embedding));
  }
  // Only the prompt and total token counts are carried over.
  out.usage = {reply.usage.prompt_tokens, reply.usage.total_tokens};
  return out;
}

asio::awaitable<Result<EmbeddingResponse>> OpenAIProvider::embed(EmbeddingRequest request) {
  if (!config_.api_key) co_return std::unexpected(key_required());
  OpenAIEmbeddingRequest wire;
  wire.model = std::move(request.model);
  // A single text goes out as a plain string and a batch as a list, matching the variant in
  // OpenAIEmbeddingRequest.
  if (request.input.is_single()) {
    wire.input = std::move(std::get<EmbeddingInput::Single>(request.input.value));
  } else {
    wire.input = std::move(std::get<EmbeddingInput::Batch>(request.input.value));
  }
  wire.dimensions = request.dimensions;
  if (request.encoding_format) {
    // With no format asked, encoding_format stays unset and is not sent.
    wire.encoding_format = *request.encoding_format == EncodingFormat::Base64 ? "base64" : "float";
  }
  // Errors from the exchange are returned as they come; a successful body is then parsed here as
  // an embedding reply.
  auto reply = co_await post_json({client_, embeddings_url_, kOpenAIReplies}, json::write(wire));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto parsed = json::read<OpenAIEmbeddingResponse>(reply->body);
  if (!parsed) co_return std::unexpected(std::move(parsed).error());
  co_return convert_embedding_response(std::move(*parsed));
}

std::optional<std::size_t> OpenAIProvider::embedding_dimensions(std::string_view model) const {
  // Only these three models have known sizes; any other model gives nullopt.
  if (model == "text-embedding-3-small" || model == "text-embedding-ada-002") return 1536;
  if (model == "text-embedding-3-large") return 3072;
  return std::nullopt;
}

bool OpenAIProvider::supports_dimensions(std::string_view model) const {
  // "text-embedding-ada-002" has a known size but is not reported as accepting a dimensions
  // setting.
  return model == "text-embedding-3-small" || model == "text-embedding-3-large";
}

std::vector<std::string> OpenAIProvider::supported_embedding_models() const {
  return {"text-embedding-3-small", "text-embedding-3-large", "text-embedding-ada-002"};
}

}  // namespace ombrix
