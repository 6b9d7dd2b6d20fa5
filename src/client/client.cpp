/*
 * Routes each client call to a registered provider, either by the "provider/model" identifier in
 * the request or by an explicit provider name. Identifier routing runs resolve_in, which parses
 * the identifier and looks the provider part up in one of the nine maps, then route, which puts
 * the model part into the request. Explicit-name calls go through call_named, which does an exact
 * lookup and passes the arguments on unchanged. Both paths end in detail::call_holding with the
 * provider's shared_ptr. Failures before any provider call come back as finished awaitables from
 * detail::ready. The maps are only read here; not-found messages list the registered names through
 * format_name_list and append_quoted.
 */
#include "client/client.hpp"

#include <algorithm>
#include <cstdio>

#include "client/builder.hpp"
#include "client/held_call.hpp"

namespace ombrix {
namespace {

// Escapes a name the way list notation shows it: \" \\ \t \r \n \0, other control characters as
// \u{hex}.
void append_quoted(std::string& out, std::string_view name) {
  auto append_code = [&out](unsigned code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out += buf;
  };
  out += '"';
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The cast to unsigned char makes bytes of 0x80 and above compare as 128..255, so the range
    // checks below hold whether plain char is signed or not.
    const auto c = static_cast<unsigned char>(name[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_code(c);
    } else if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
      append_code(static_cast<unsigned char>(name[++i]));  // C1 control character U+0080..U+009F
    } else {
      // Every other byte is copied unchanged, including the bytes of other multi-byte UTF-8
      // characters.
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

template <class P>
std::vector<std::string_view> names_of(const ProviderMap<P>& map) {
  std::vector<std::string_view> names;
  // The views point into the map's keys, so they stay valid only while the map exists and keeps
  // those entries. Their order is the unordered map's iteration order.
  names.reserve(map.size());
  for (const auto& entry : map) names.emplace_back(entry.first);
  return names;
}

template <class P>
Result<Resolved<P>> resolve_in(const ProviderMap<P>& map, std::string_view opening, std::string_view identifier) {
  // Parsing comes first, so a malformed identifier fails as an invalid request even when the map
  // is empty.
  auto parsed = OmbrixClient::parse_model_identifier(identifier);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  if (!map.empty()) {
    // The transparent hash and equal_to<> let find take the string_view without building a key
    // string. The model is copied into a std::string because the parsed views borrow from the
    // identifier, which is usually request.model, and route overwrites that field.
    if (auto it = map.find(parsed->provider); it != map.end()) return Resolved<P>{it->second, std::string(parsed->model)};
  }
  // Example: opening "Embedding provider '", identifier "foo/bar" and registered names a and b
  // give: Embedding provider 'foo' not configured. Available providers: ["a", "b"]. The names may
  // come in either order, and an empty map lists [].
  std::string text(opening);
  text.append(parsed->provider).append("' not configured. Available providers: ").append(format_name_list(names_of(map)));
  return std::unexpected(Error::provider_not_found(std::move(text)));
}

// Resolution done by the caller; on success the request's model becomes the model part.
template <class P, class T, class Request>
asio::awaitable<Result<T>> route(Result<Resolved<P>> resolved, asio::awaitable<Result<T>> (P::*op)(Request),
                                 Request request) {
  // A failed resolution is returned as a finished awaitable; no provider is called.
  if (!resolved) return detail::ready<T>(std::unexpected(std::move(resolved).error()));
  // "openai/gpt-4o" sends model "gpt-4o". Only the text after the first slash is kept, so "a/b/c"
  // sends "b/c".
  request.model = std::move(resolved->model);
  return detail::call_holding(std::move(resolved->provider), op, std::move(request));
}

// Args are deduced from the member pointer alone. type_identity_t keeps the passed arguments out
// of deduction, so a std::string or a limit converts to the parameter type.
template <class P, class T, class... Args>
asio::awaitable<Result<T>> call_named(const ProviderMap<P>& map, std::string_view name,
                                      asio::awaitable<Result<T>> (P::*op)(Args...),
                                      std::type_identity_t<Args>... args) {
  // The name is used literally, with no parsing. "openai/gpt-4o" passed as a name is looked up
  // whole, and a miss reports just the name, unlike resolve_in's listing.
  auto it = map.empty() ? map.end() : map.find(name);
  if (it == map.end()) return detail::ready<T>(std::unexpected(Error::provider_not_found(std::string(name))));
  return detail::call_holding(it->second, op, std::move(args)...);
}

}  // namespace

std::string format_name_list(const std::vector<std::string_view>& names) {
  // Example: names a and b"c give ["a", "b\"c"].
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, names[i]);
  }
  out += ']';
  return out;
}

ClientBuilder OmbrixClient::builder() { return ClientBuilder(); }

Result<ModelIdentifier> OmbrixClient::parse_model_identifier(std::string_view identifier) {
  // Only the first slash splits: "openai/gpt-4o" yields openai and gpt-4o. "gpt-4o" has no slash,
  // "/x" has an empty provider and "my-co/x" contains "-", so all three fail. "openai/" passes
  // with an empty model.
  const auto slash = identifier.find('/');
  if (slash != std::string_view::npos) {
    const auto provider = identifier.substr(0, slash);
    if (!provider.empty() && provider.find_first_of("-.:") == std::string_view::npos) {
      // Both views borrow from identifier, so the caller must keep it alive while they are used.
      return ModelIdentifier{provider, identifier.substr(slash + 1)};
    }
  }
  return std::unexpected(Error::invalid_request(
      "Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: " + std::string(identifier)));
}

Result<Resolved<Provider>> OmbrixClient::resolve_provider(std::string_view id) const {
  return resolve_in(maps_.chat, "Provider '", id);
}
Result<Resolved<EmbeddingProvider>> OmbrixClient::resolve_embedding_provider(std::string_view id) const {
  return resolve_in(maps_.embedding, "Embedding provider '", id);
}
Result<Resolved<SpeechProvider>> OmbrixClient::resolve_speech_provider(std::string_view id) const {
  return resolve_in(maps_.speech, "Speech provider '", id);
}
Result<Resolved<TranscriptionProvider>> OmbrixClient::resolve_transcription_provider(std::string_view id) const {
  return resolve_in(maps_.transcription, "Transcription provider '", id);
}
Result<Resolved<ImageProvider>> OmbrixClient::resolve_image_provider(std::string_view id) const {
  return resolve_in(maps_.image, "Image provider '", id);
}
Result<Resolved<VideoProvider>> OmbrixClient::resolve_video_provider(std::string_view id) const {
  return resolve_in(maps_.video, "Video provider '", id);
}
Result<Resolved<RankingProvider>> OmbrixClient::resolve_ranking_provider(std::string_view id) const {
  return resolve_in(maps_.ranking, "Ranking provider '", id);
}
Result<Resolved<ModerationProvider>> OmbrixClient::resolve_moderation_provider(std::string_view id) const {
  return resolve_in(maps_.moderation, "Moderation provider '", id);
}
Result<Resolved<ClassificationProvider>> OmbrixClient::resolve_classification_provider(std::string_view id) const {
  return resolve_in(maps_.classification, "Classification provider '", id);
}

// The views point into the client's map keys and live as long as the client.
std::vector<std::string_view> OmbrixClient::providers() const { return names_of(maps_.chat); }
std::vector<std::string_view> OmbrixClient::embedding_providers() const { return names_of(maps_.embedding); }
std::vector<std::string_view> OmbrixClient::speech_providers() const { return names_of(maps_.speech); }
std::vector<std::string_view> OmbrixClient::transcription_providers() const { return names_of(maps_.transcription); }
std::vector<std::string_view> OmbrixClient::image_providers() const { return names_of(maps_.image); }
std::vector<std::string_view> OmbrixClient::video_providers() const { return names_of(maps_.video); }
std::vector<std::string_view> OmbrixClient::ranking_providers() const { return names_of(maps_.ranking); }
std::vector<std::string_view> OmbrixClient::moderation_providers() const { return names_of(maps_.moderation); }
std::vector<std::string_view> OmbrixClient::classification_providers() const {
  return names_of(maps_.classification);
}

ProviderPtr OmbrixClient::default_provider() const {
  // Returns nullptr when no default name is set or when that name is missing from the chat map.
  if (!default_provider_ || maps_.chat.empty()) return nullptr;
  auto it = maps_.chat.find(*default_provider_);
  return it == maps_.chat.end() ? nullptr : it->second;
}

// Exact lookup of the given name in the embedding map; no "provider/model" parsing.
bool OmbrixClient::supports_embeddings(std::string_view name) const { return maps_.embedding.contains(name); }

asio::awaitable<Result<CompletionResponse>> OmbrixClient::complete(CompletionRequest request) const {
  // Resolution is a separate statement. Inside route's argument list, the order of evaluation is
  // unspecified, so the request could be moved from before its model was read.
  auto resolved = resolve_provider(request.model);
  return route(std::move(resolved), &Provider::complete, std::move(request));
}

asio::awaitable<Result<StreamPtr>> OmbrixClient::complete_stream(CompletionRequest request) const {
  auto resolved = resolve_provider(request.model);
  return route(std::move(resolved), &Provider::complete_stream, std::move(request));
}

asio::awaitable<Result<TokenCountResult>> OmbrixClient::count_tokens(TokenCountRequest request) const {
  auto resolved = resolve_provider(request.model);
  return route(std::move(resolved), &Provider::count_tokens, std::move(request));
}

asio::awaitable<Result<BatchJob>> OmbrixClient::create_batch(std::vector<BatchRequest> requests) const {
  // An empty batch is rejected before any lookup, since there is no first request to pick a
  // provider.
  if (requests.empty()) {
    return detail::ready<BatchJob>(std::unexpected(Error::invalid_request("Batch must contain at least one request")));
  }
  auto resolved = resolve_provider(requests.front().request.model);
  if (!resolved) return detail::ready<BatchJob>(std::unexpected(std::move(resolved).error()));
  // Later requests are checked for form only; the whole batch goes to the first one's provider.
  for (auto& entry : requests) {
    // Every identifier must parse, or the whole batch fails with that error. A later request
    // naming another provider is not rejected: "a/x" then "b/y" both go to a, with models x and y.
    auto parsed = parse_model_identifier(entry.request.model);
    if (!parsed) return detail::ready<BatchJob>(std::unexpected(std::move(parsed).error()));
    // The view points into entry.request.model itself. Building the new string first keeps the
    // assignment from reading a buffer it is overwriting.
    entry.request.model = std::string(parsed->model);
  }
  return detail::call_holding(std::move(resolved->provider), &Provider::create_batch, std::move(requests));
}

asio::awaitable<Result<EmbeddingResponse>> OmbrixClient::embed(EmbeddingRequest request) const {
  auto resolved = resolve_embedding_provider(request.model);
  return route(std::move(resolved), &EmbeddingProvider::embed, std::move(request));
}

asio::awaitable<Result<SpeechResponse>> OmbrixClient::speech(SpeechRequest request) const {
  auto resolved = resolve_speech_provider(request.model);
  return route(std::move(resolved), &SpeechProvider::speech, std::move(request));
}

asio::awaitable<Result<TranscriptionResponse>> OmbrixClient::transcribe(TranscriptionRequest request) const {
  auto resolved = resolve_transcription_provider(request.model);
  return route(std::move(resolved), &TranscriptionProvider::transcribe, std::move(request));
}

asio::awaitable<Result<ImageGenerationResponse>> OmbrixClient::generate_image(ImageGenerationRequest request) const {
  auto resolved = resolve_image_provider(request.model);
  return route(std::move(resolved), &ImageProvider::generate_image, std::move(request));
}

asio::awaitable<Result<VideoGenerationResponse>> OmbrixClient::generate_video(VideoGenerationRequest request) const {
  auto resolved = resolve_video_provider(request.model);
  return route(std::move(resolved), &VideoProvider::generate_video, std::move(request));
}

asio::awaitable<Result<RankingResponse>> OmbrixClient::rank(RankingRequest request) const {
  auto resolved = resolve_ranking_provider(request.model);
  return route(std::move(resolved), &RankingProvider::rank, std::move(request));
}

asio::awaitable<Result<ModerationResponse>> OmbrixClient::moderate(ModerationRequest request) const {
  auto resolved = resolve_moderation_provider(request.model);
  return route(std::move(resolved), &ModerationProvider::moderate, std::move(request));
}

asio::awaitable<Result<ClassificationResponse>> OmbrixClient::classify(ClassificationRequest request) const {
  auto resolved = resolve_classification_provider(request.model);
  return route(std::move(resolved), &ClassificationProvider::classify, std::move(request));
}

asio::awaitable<Result<CompletionResponse>> OmbrixClient::complete_with_provider(std::string_view provider,
                                                                                 CompletionRequest request) const {
  // The request goes out with its model untouched, so it should carry the model name the service
  // expects.
  return call_named(maps_.chat, provider, &Provider::complete, std::move(request));
}

asio::awaitable<Result<TokenCountResult>> OmbrixClient::count_tokens_with_provider(std::string_view provider,
                                                                                   TokenCountRequest request) const {
  return call_named(maps_.chat, provider, &Provider::count_tokens, std::move(request));
}

asio::awaitable<Result<BatchJob>> OmbrixClient::get_batch(std::string_view provider, std::string batch_id) const {
  // Batch ids carry no provider part, so batch follow-up calls take the provider name explicitly
  // and use the chat map.
  return call_named(maps_.chat, provider, &Provider::get_batch, std::move(batch_id));
}

asio::awaitable<Result<std::vector<BatchResult>>> OmbrixClient::get_batch_results(std::string_view provider,
                                                                                  std::string batch_id) const {
  return call_named(maps_.chat, provider, &Provider::get_batch_results, std::move(batch_id));
}

asio::awaitable<Result<BatchJob>> OmbrixClient::cancel_batch(std::string_view provider, std::string batch_id) const {
  return call_named(maps_.chat, provider, &Provider::cancel_batch, std::move(batch_id));
}

asio::awaitable<Result<std::vector<BatchJob>>> OmbrixClient::list_batches(std::string_view provider,
                                                                          std::optional<std::uint32_t> limit) const {
  // An empty limit is passed through as is; the provider decides what it means.
  return call_named(maps_.chat, provider, &Provider::list_batches, limit);
}

asio::awaitable<Result<EmbeddingResponse>> OmbrixClient::embed_with_provider(std::string_view provider,
                                                                             EmbeddingRequest request) const {
  // Looks in the embedding map only; a name registered only for chat is not found here.
  return call_named(maps_.embedding, provider, &EmbeddingProvider::embed, std::move(request));
}

asio::awaitable<Result<SpeechResponse>> OmbrixClient::speech_with_provider(std::string_view provider,
                                                                           SpeechRequest request) const {
  return call_named(maps_.speech, provider, &SpeechProvider::speech, std::move(request));
}

asio::awaitable<Result<TranscriptionResponse>> OmbrixClient::transcribe_with_provider(
    std::string_view provider, TranscriptionRequest request) const {
  return call_named(maps_.transcription, provider, &TranscriptionProvider::transcribe, std::move(request));
}

asio::awaitable<Result<ImageGenerationResponse>> OmbrixClient::generate_image_with_provider(
    std::string_view provider, ImageGenerationRequest request) const {
  return call_named(maps_.image, provider, &ImageProvider::generate_image, std::move(request));
}

asio::awaitable<Result<VideoGenerationResponse>> OmbrixClient::generate_video_with_provider(
    std::string_view provider, VideoGenerationRequest request) const {
  return call_named(maps_.video, provider, &VideoProvider::generate_video, std::move(request));
}

asio::awaitable<Result<VideoJobStatus>> OmbrixClient::get_video_status(std::string_view provider,
                                                                       std::string task_id) const {
  // Status checks go to the video map under the given name; task_id is passed through unchanged.
  return call_named(maps_.video, provider, &VideoProvider::get_video_status, std::move(task_id));
}

asio::awaitable<Result<RankingResponse>> OmbrixClient::rank_with_provider(std::string_view provider,
                                                                          RankingRequest request) const {
  return call_named(maps_.ranking, provider, &RankingProvider::rank, std::move(request));
}

asio::awaitable<Result<ModerationResponse>> OmbrixClient::moderate_with_provider(std::string_view provider,
                                                                                 ModerationRequest request) const {
  return call_named(maps_.moderation, provider, &ModerationProvider::moderate, std::move(request));
}

asio::awaitable<Result<ClassificationResponse>> OmbrixClient::classify_with_provider(
    std::string_view provider, ClassificationRequest request) const {
  return call_named(maps_.classification, provider, &ClassificationProvider::classify, std::move(request));
}

}  // namespace ombrix
