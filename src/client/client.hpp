// The client: routes each "provider/model" request to the provider registered under that name.
//
//   auto client = co_await ClientBuilder().with_provider("mine", provider).build();
//   if (!client) return ...;
//   auto reply = co_await client->complete(CompletionRequest("mine/some-model", messages));
//
// A built client never changes. Every operation looks its provider up when called and holds its
// own handle on it, so the client need not outlive the returned awaitable.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/media_provider.hpp"
#include "core/provider.hpp"
#include "io/asio.hpp"

namespace ombrix {

class ClientBuilder;

// Hash of provider names that also accepts string_view keys (lookups copy nothing).
struct ProviderNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

// Names compare exactly, byte for byte; iteration order is unspecified.
template <class P>
using ProviderMap = std::unordered_map<std::string, std::shared_ptr<P>, ProviderNameHash, std::equal_to<>>;

// The nine maps of a builder and of the client built from it.
struct ProviderMaps {
  ProviderMap<Provider> chat;
  ProviderMap<EmbeddingProvider> embedding;
  ProviderMap<SpeechProvider> speech;
  ProviderMap<TranscriptionProvider> transcription;
  ProviderMap<ImageProvider> image;
  ProviderMap<VideoProvider> video;
  ProviderMap<RankingProvider> ranking;
  ProviderMap<ModerationProvider> moderation;
  ProviderMap<ClassificationProvider> classification;
};

// The two parts of "provider/model", borrowed from the identifier.
struct ModelIdentifier {
  std::string_view provider;
  std::string_view model;
};

// A provider found for a model identifier, with the model part that the service gets.
template <class P>
struct Resolved {
  std::shared_ptr<P> provider;
  std::string model;
};

class OmbrixClient {
 public:
  // A new, empty builder.
  static ClientBuilder builder();

  // Splits at the first "/". The provider part must be non-empty and hold none of "-", ".", ":";
  // otherwise Error::InvalidRequest "Model must be in 'provider/model' format (e.g.,
  // 'openai/gpt-4o'), got: <identifier>".
  static Result<ModelIdentifier> parse_model_identifier(std::string_view identifier);

  // Parse, then look the provider part up. Unregistered: Error::ProviderNotFound "<Kind> provider
  // '<name>' not configured. Available providers: [\"a\", \"b\"]" ("Provider '" for chat).
  Result<Resolved<Provider>> resolve_provider(std::string_view identifier) const;
  Result<Resolved<EmbeddingProvider>> resolve_embedding_provider(std::string_view identifier) const;
  Result<Resolved<SpeechProvider>> resolve_speech_provider(std::string_view identifier) const;
  Result<Resolved<TranscriptionProvider>> resolve_transcription_provider(std::string_view identifier) const;
  Result<Resolved<ImageProvider>> resolve_image_provider(std::string_view identifier) const;
  Result<Resolved<VideoProvider>> resolve_video_provider(std::string_view identifier) const;
  Result<Resolved<RankingProvider>> resolve_ranking_provider(std::string_view identifier) const;
  Result<Resolved<ModerationProvider>> resolve_moderation_provider(std::string_view identifier) const;
  Result<Resolved<ClassificationProvider>> resolve_classification_provider(std::string_view identifier) const;

  // Registered names per map, in no fixed order; they live as long as the client.
  std::vector<std::string_view> providers() const;
  std::vector<std::string_view> embedding_providers() const;
  std::vector<std::string_view> speech_providers() const;
  std::vector<std::string_view> transcription_providers() const;
  std::vector<std::string_view> image_providers() const;
  std::vector<std::string_view> video_providers() const;
  std::vector<std::string_view> ranking_providers() const;
  std::vector<std::string_view> moderation_providers() const;
  std::vector<std::string_view> classification_providers() const;

  // The chat provider registered under the default name; nullptr when there is none.
  ProviderPtr default_provider() const;
  bool supports_embeddings(std::string_view name) const;

  // Routed by the request's model identifier: the provider part picks the provider, the model
  // part replaces the request's model. The provider's result comes back unchanged.
  asio::awaitable<Result<CompletionResponse>> complete(CompletionRequest request) const;
  asio::awaitable<Result<StreamPtr>> complete_stream(CompletionRequest request) const;
  asio::awaitable<Result<TokenCountResult>> count_tokens(TokenCountRequest request) const;
  // The whole batch goes to the first request's provider; every model is checked and shortened.
  asio::awaitable<Result<BatchJob>> create_batch(std::vector<BatchRequest> requests) const;
  asio::awaitable<Result<EmbeddingResponse>> embed(EmbeddingRequest request) const;
  asio::awaitable<Result<SpeechResponse>> speech(SpeechRequest request) const;
  asio::awaitable<Result<TranscriptionResponse>> transcribe(TranscriptionRequest request) const;
  asio::awaitable<Result<ImageGenerationResponse>> generate_image(ImageGenerationRequest request) const;
  asio::awaitable<Result<VideoGenerationResponse>> generate_video(VideoGenerationRequest request) const;
  asio::awaitable<Result<RankingResponse>> rank(RankingRequest request) const;
  asio::awaitable<Result<ModerationResponse>> moderate(ModerationRequest request) const;
  asio::awaitable<Result<ClassificationResponse>> classify(ClassificationRequest request) const;

  // Named provider: exact lookup, the request goes out unchanged. Unregistered: Error::
  // ProviderNotFound whose text is the name alone.
  asio::awaitable<Result<CompletionResponse>> complete_with_provider(std::string_view provider,
                                                                     CompletionRequest request) const;
  asio::awaitable<Result<TokenCountResult>> count_tokens_with_provider(std::string_view provider,
                                                                       TokenCountRequest request) const;
  asio::awaitable<Result<BatchJob>> get_batch(std::string_view provider, std::string batch_id) const;
  asio::awaitable<Result<std::vector<BatchResult>>> get_batch_results(std::string_view provider,
                                                                      std::string batch_id) const;
  asio::awaitable<Result<BatchJob>> cancel_batch(std::string_view provider, std::string batch_id) const;
  asio::awaitable<Result<std::vector<BatchJob>>> list_batches(std::string_view provider,
                                                              std::optional<std::uint32_t> limit) const;
  asio::awaitable<Result<EmbeddingResponse>> embed_with_provider(std::string_view provider,
                                                                 EmbeddingRequest request) const;
  asio::awaitable<Result<SpeechResponse>> speech_with_provider(std::string_view provider,
                                                               SpeechRequest request) const;
  asio::awaitable<Result<TranscriptionResponse>> transcribe_with_provider(std::string_view provider,
                                                                          TranscriptionRequest request) const;
  asio::awaitable<Result<ImageGenerationResponse>> generate_image_with_provider(
      std::string_view provider, ImageGenerationRequest request) const;
  asio::awaitable<Result<VideoGenerationResponse>> generate_video_with_provider(
      std::string_view provider, VideoGenerationRequest request) const;
  asio::awaitable<Result<VideoJobStatus>> get_video_status(std::string_view provider, std::string task_id) const;
  asio::awaitable<Result<RankingResponse>> rank_with_provider(std::string_view provider,
                                                              RankingRequest request) const;
  asio::awaitable<Result<ModerationResponse>> moderate_with_provider(std::string_view provider,
                                                                     ModerationRequest request) const;
  asio::awaitable<Result<ClassificationResponse>> classify_with_provider(std::string_view provider,
                                                                         ClassificationRequest request) const;

 private:
  friend class ClientBuilder;
  OmbrixClient(std::optional<std::string> default_provider, ProviderMaps maps)
      : default_provider_(std::move(default_provider)), maps_(std::move(maps)) {}

  std::optional<std::string> default_provider_;
  ProviderMaps maps_;
};

// Names in list notation: ["a", "b"], "[]" for none; quotes, backslashes and control characters
// inside a name are escaped.
std::string format_name_list(const std::vector<std::string_view>& names);

}  // namespace ombrix
