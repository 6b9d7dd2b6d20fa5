/*
 * Collects providers into one map per kind and builds the client from them. Each with_* method
 * works on an rvalue and returns the builder by move, so calls chain on a temporary. build first
 * creates the queued Vertex and Bedrock entries, then requires at least one chat provider, then
 * wraps every chat provider in a retry layer when retry settings were given.
 */
#include "client/builder.hpp"

#include <memory>

#include "client/cloud_entries.hpp"

namespace ombrix {

ClientBuilder ClientBuilder::with_provider(std::string name, ProviderPtr provider) && {
  // The first chat provider added becomes the default unless with_default_provider sets one.
  // Adding again under an existing name replaces that provider but leaves the default as it is.
  if (!default_provider_) default_provider_ = name;
  maps_.chat.insert_or_assign(std::move(name), std::move(provider));
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_default_provider(std::string name) && {
  default_provider_ = std::move(name);
  return std::move(*this);
}

// One helper serves every non-chat kind: the member pointer picks which map in maps_ receives the
// entry. None of these kinds affect the default.
template <class P>
ClientBuilder ClientBuilder::put(ProviderMap<P> ProviderMaps::*map, std::string name, std::shared_ptr<P> provider) && {
  (maps_.*map).insert_or_assign(std::move(name), std::move(provider));
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_embedding_provider(std::string name, EmbeddingProviderPtr provider) && {
  return std::move(*this).put(&ProviderMaps::embedding, std::move(name), std::move(provider));
}
ClientBuilder ClientBuilder::with_speech_provider(std::string name, SpeechProviderPtr provider) && {
  return std::move(*this).put(&ProviderMaps::speech, std::move(name), std::move(provider));
}
ClientBuilder ClientBuilder::with_transcription_provider(std::string name, TranscriptionProviderPtr provider) && {
  return std::move(*this).put(&ProviderMaps::transcription, std::move(name), std::move(provider));
}
ClientBuilder ClientBuilder::with_image_provider(std::string name, ImageProviderPtr provider) && {
  return std::move(*this).put(&ProviderMaps::image, std::move(name), std::move(provider));
}
ClientBuilder ClientBuilder::with_video_provider(std::string name, VideoProviderPtr provider) && {
  return std::move(*this).put(&ProviderMaps::video, std::move(name), std::move(provider));
}
ClientBuilder ClientBuilder::with_ranking_provider(std::string name, RankingProviderPtr provider) && {
  return std::move(*this).put(&ProviderMaps::ranking, std::move(name), std::move(provider));
}
ClientBuilder ClientBuilder::with_moderation_provider(std::string name, ModerationProviderPtr provider) && {
  return std::move(*this).put(&ProviderMaps::moderation, std::move(name), std::move(provider));
}
ClientBuilder ClientBuilder::with_classification_provider(std::string name, ClassificationProviderPtr provider) && {
  return std::move(*this).put(&ProviderMaps::classification, std::move(name), std::move(provider));
}

ClientBuilder ClientBuilder::with_retry(RetryConfig config) && {
  retry_config_ = config;
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_default_retry() && { return std::move(*this).with_retry(RetryConfig::defaults()); }

asio::awaitable<Result<OmbrixClient>> ClientBuilder::build() && { return build_client(std::move(*this)); }

asio::awaitable<Result<OmbrixClient>> ClientBuilder::build_client(ClientBuilder builder) {
  // Queued cloud entries, one at a time; they replace a provider of the same name but never
  // become the default.
  for (auto& [name, entry] : builder.pending_vertex_) {
    // A failed creation is skipped silently: the entry is dropped, and any provider already
    // registered under that name stays.
    if (auto provider = co_await cloud_entries::create_vertex(entry)) {
      builder.maps_.chat.insert_or_assign(name, std::move(*provider));
    }
  }
  for (auto& [name, entry] : builder.pending_bedrock_) {
    if (auto provider = co_await cloud_entries::create_bedrock(cloud_entries::bedrock_region(entry))) {
      builder.maps_.chat.insert_or_assign(name, std::move(*provider));
    }
  }
  // This check comes after the cloud entries, so a builder whose only providers are Vertex or
  // Bedrock entries passes as long as one of them was created.
  if (builder.maps_.chat.empty()) co_return std::unexpected(Error::configuration("No providers configured"));
  if (builder.retry_config_) {
    for (auto& [name, provider] : builder.maps_.chat) {
      // Wrapping comes last, so cloud providers are wrapped too, and each wrapper receives its own
      // copy of the retry settings.
      provider = std::make_shared<DynamicRetryingProvider>(std::move(provider), *builder.retry_config_);
    }
  }
  co_return OmbrixClient(std::move(builder.default_provider_), std::move(builder.maps_));
}

}  // namespace ombrix
