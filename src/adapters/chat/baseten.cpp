/*
 * Implements the Baseten provider. It resolves the predict URL from the model or the configured
 * deployment id, flattens the conversation into a single Llama 2 prompt, and sends it through the
 * shared service-call kit. Replies in string, object or list form are read into one text response.
 * complete and complete_stream both resolve the URL first and send the same converted body under
 * the shared kReplies rules. Streaming replies go to BasetenStreamParser instead.
 */
#include "adapters/chat/baseten.hpp"

#include <utility>

#include "adapters/kit/service_call.hpp"
#include "adapters/kit/service_frame.hpp"
#include "io/http.hpp"
#include "io/settings.hpp"
#include "json/writer.hpp"
#include "util/env.hpp"

namespace ombrix {

namespace {

// The default base, which the "baseten" setting can replace. get_api_url puts the deployment id in
// place of kPlaceholder.
constexpr std::string_view kUrlTemplate = "https://model-{model_id}.api.baseten.co";
constexpr std::string_view kPlaceholder = "{model_id}";

// `error` wins over `message`. The strings are moved out because the reply record is not used
// afterwards.
std::string baseten_message(BasetenErrorResponse& reply) {
  return reply.error ? std::move(*reply.error) : reply.message ? std::move(*reply.message) : std::string();
}

// The texts of the message's Text blocks (not TextCached) joined with "\n".
std::string text_blocks(const Message& message) {
  // first adds "\n" only between texts, and skipped blocks add nothing: [Text "a", Image, Text
  // "b"] gives "a\nb". A message with no Text block gives "".
  std::string out;
  bool first = true;
  for (const ContentBlock& block : message.content) {
    const auto* text = block.get_if<ContentBlock::Text>();
    if (!text) continue;
    if (!first) out += '\n';
    out += text->text;
    first = false;
  }
  return out;
}

std::string output_text(BasetenOutput& output) {
  // Alternatives are tried in the variant's order. An object without generated_text gives "". Only
  // the list remains for the final case, and its pieces are joined with nothing between:
  // ["Hel","lo"] gives "Hello".
  if (auto* text = std::get_if<std::string>(&output)) return std::move(*text);
  if (auto* object = std::get_if<BasetenOutputObject>(&output)) return object->generated_text.value_or("");
  std::string joined;
  for (const std::string& piece : std::get<std::vector<std::string>>(output)) joined += piece;
  return joined;
}

}  // namespace

CompletionResponse convert_baseten_response(BasetenResponse reply) {
  // `output` wins even when its text is empty: {"output":{},"data":"x"} gives "".
  std::string text = reply.output ? output_text(*reply.output) : reply.data ? std::move(*reply.data) : std::string();
  return text_response(std::move(text));
}

Error baseten_error_from_reply(int status, std::string_view body) {
  return error_from_reply<BasetenErrorResponse, baseten_message, StatusTable{.unprocessable_is_invalid = true}>(status,
                                                                                                              body);
}

Result<std::shared_ptr<BasetenProvider>> BasetenProvider::create(ProviderConfig config) {
  // The prefix is placed before the key in the Authorization header value.
  auto client = make_service_client(config, "Api-Key ");
  if (!client) return std::unexpected(client.error());
  // Uses plain new because the constructor is private.
  return std::shared_ptr<BasetenProvider>(new BasetenProvider(std::move(config), std::nullopt, std::move(*client)));
}

Result<std::shared_ptr<BasetenProvider>> BasetenProvider::from_env() {
  auto built = create(ProviderConfig::from_env("BASETEN_API_KEY"));
  if (!built) return built;
  (*built)->model_id_ = io::env_get("BASETEN_MODEL_ID");
  return built;
}

BasetenProvider::BasetenProvider(ProviderConfig config, std::optional<std::string> model_id,
                                 std::shared_ptr<io::HttpClient> client)
    : config_(std::move(config)),
      model_id_(std::move(model_id)),
      url_template_(io::service_base_url("baseten", kUrlTemplate) + "/production/predict"),
      client_(std::move(client)) {}

Result<std::string> BasetenProvider::get_api_url(std::string_view model) const {
  // EndpointRule::FromRequest applies the stricter rule to a URL the caller named. The template
  // path below uses the default rule.
  if (model.starts_with("http")) return checked_endpoint(std::string(model), EndpointRule::FromRequest);
  std::string_view id = model;
  if (id.empty() && model_id_) id = *model_id_;
  // The id becomes part of a host name: anything but a DNS label could name another host.
  if (!io::is_valid_host_label(id)) {
    return std::unexpected(Error::invalid_request("invalid Baseten deployment id '" + std::string(id) + "'"));
  }
  std::string url = url_template_;
  // Only the first placeholder is replaced. A base without one is used unchanged.
  if (const auto at = url.find(kPlaceholder); at != std::string::npos) url.replace(at, kPlaceholder.size(), id);
  return checked_endpoint(std::move(url));
}

BasetenRequest BasetenProvider::convert_request(const CompletionRequest& request) {
  BasetenRequest wire;
  std::string& p = wire.prompt;
  // The system block opens the first "[INST]" turn, which is why the first user message does not
  // add another.
  p = request.system ? "[INST] <<SYS>>\n" + *request.system + "\n<</SYS>>\n\n" : "[INST] ";
  bool first = true;
  for (const Message& message : request.messages) {
    std::string text = text_blocks(message);
    switch (message.role) {
      case Role::User:
        // With system "S" and messages user "hi", assistant "yo", user "ok", the prompt is "[INST]
        // <<SYS>>\nS\n<</SYS>>\n\nhi [/INST] yo </s><s>[INST] ok [/INST]".
        if (!first) p += "[INST] ";
        p += text + " [/INST]";
        break;
      case Role::Assistant:
        p += " " + text + " </s><s>";
        break;
      case Role::System:
        p += "<<SYS>>\n" + text + "\n<</SYS>>\n\n";
        break;
    }
    first = false;
  }
  // Only these sampling fields are copied. Stop sequences and tools are not sent.
  wire.max_new_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.top_p = request.top_p;
  return wire;
}

namespace {

// A single rule set for both calls: error statuses go through baseten_error_from_reply, and
// success bodies are read as BasetenResponse and converted.
constexpr const ReplyRules& kReplies =
    service_replies<baseten_error_from_reply, read_service_reply<BasetenResponse, convert_baseten_response>>;

}  // namespace

asio::awaitable<Result<CompletionResponse>> BasetenProvider::complete(CompletionRequest request) {
  auto url = get_api_url(request.model);
  if (!url) co_return std::unexpected(url.error());
  auto response = co_await complete_json({client_, std::move(*url), kReplies}, convert_request(request));
  // convert_baseten_response sets no model, so the requested one is copied in. The move is fine
  // because the URL has already been built from it.
  if (response) response->model = std::move(request.model);
  co_return response;
}

asio::awaitable<Result<StreamPtr>> BasetenProvider::complete_stream(CompletionRequest request) {
  auto url = get_api_url(request.model);
  if (!url) co_return std::unexpected(url.error());
  co_return co_await stream_json({client_, std::move(*url), kReplies}, convert_request(request), BasetenStreamParser());
}

}  // namespace ombrix
