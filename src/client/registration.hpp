// The service table behind ClientBuilder's registration methods (internal to the client).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "client/builder.hpp"
#include "core/error.hpp"
#include "core/provider.hpp"
#include "core/provider_config.hpp"

namespace ombrix {
namespace registration {

// An adapter ready to register: its chat handle and, for services that also embed (OpenAI,
// Cohere), a second handle on the same object for the embedding map.
struct Adapter {
  ProviderPtr chat;
  EmbeddingProviderPtr embedding;
};

template <class A>
Adapter chat_only(std::shared_ptr<A> adapter) {
  return {std::move(adapter), nullptr};
}

template <class A>
Adapter chat_and_embedding(std::shared_ptr<A> adapter) {
  return {adapter, adapter};
}

template <class A>
std::shared_ptr<A> share(std::shared_ptr<A> adapter) {
  return adapter;
}
template <class A>
std::shared_ptr<A> share(A adapter) {
  return std::make_shared<A>(std::move(adapter));
}

// From a constructor's result: the adapter (or a shared handle on it), or its error.
template <class A>
Result<Adapter> chat_only(Result<A> adapter) {
  if (!adapter) return std::unexpected(std::move(adapter).error());
  return chat_only(share(std::move(*adapter)));
}

template <class A>
Result<Adapter> chat_and_embedding(Result<A> adapter) {
  if (!adapter) return std::unexpected(std::move(adapter).error());
  return chat_and_embedding(share(std::move(*adapter)));
}

// One service registered under a fixed name.
struct Service {
  std::string_view name;
  // The variables the environment twin reads, in order.
  std::span<const std::string_view> variables;
  // The adapter from settings that carry the caller's key.
  Result<Adapter> (*from_settings)(ProviderConfig settings);
  // The adapter from the environment; fails when a required variable is unset. Null: built from
  // ProviderConfig::from_env(variables[0]) through from_settings.
  Result<Adapter> (*from_env)();
};

std::span<const Service> services();
const Service* find_service(std::string_view name);

}  // namespace registration

// Writes a built adapter into a builder.
struct Registration {
  // Embedding map first (when the adapter embeds), then the chat map through with_provider. An
  // adapter error is returned and the builder dropped.
  static Result<ClientBuilder> register_built(ClientBuilder builder, std::string name,
                                              Result<registration::Adapter> adapter);
  // Builds the table's service `name` from ProviderConfig::with_key(api_key) and registers it.
  static Result<ClientBuilder> register_keyed(ClientBuilder builder, std::string_view name, std::string api_key);
  // Builds the table's service `name` from the environment; on any failure the builder comes
  // back unchanged.
  static ClientBuilder register_from_env(ClientBuilder builder, std::string_view name);
};

}  // namespace ombrix
