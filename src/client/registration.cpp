// Registration of the services on the builder: the service table and the registration methods.
//
// To add a service: build its adapter in a factory below, add its row to kServices, and add the
// methods to builder.hpp with one-line definitions at the end of this file (`register_keyed` /
// `register_from_env` for services built from ProviderConfig; services taking other credentials
// call `register_built` with their adapter).
#include <algorithm>
#include <array>
#include <span>

#include "client/builder.hpp"
#include "client/registration.hpp"
#include "provider/config.hpp"
#include "providers/chat/anthropic.hpp"
#include "providers/chat/openai.hpp"

namespace ombrix {
namespace {

// Shown in LightOn's refusal.
constexpr std::string_view kLightOnContact = "lighton.ai";

// ---- Adapter factories.

Result<registration::Adapter> openai(ProviderConfig settings) {
  return registration::chat_and_embedding(OpenAIProvider::create(std::move(settings)));
}

constexpr std::string_view kOpenAIVariables[] = {"OPENAI_API_KEY"};

Result<registration::Adapter> anthropic(ProviderConfig settings) {
  return registration::chat_only(AnthropicProvider::create(std::move(settings)));
}

constexpr std::string_view kAnthropicVariables[] = {"ANTHROPIC_API_KEY"};

// ---- The table: registered name, variables the environment twin reads (in order), factories.
// `from_env` may be left null when the service reads only its key variable: the environment twin
// then builds from ProviderConfig::from_env(first variable).
constexpr std::array kServices{
    registration::Service{"openai", kOpenAIVariables, openai, nullptr},
    registration::Service{"anthropic", kAnthropicVariables, anthropic, nullptr},
};

}  // namespace

std::span<const registration::Service> registration::services() { return kServices; }

const registration::Service* registration::find_service(std::string_view name) {
  auto it = std::find_if(kServices.begin(), kServices.end(), [name](const Service& s) { return s.name == name; });
  return it == kServices.end() ? nullptr : &*it;
}

Result<ClientBuilder> Registration::register_built(ClientBuilder builder, std::string name,
                                                   Result<registration::Adapter> adapter) {
  if (!adapter) return std::unexpected(std::move(adapter).error());
  if (adapter->embedding) builder = std::move(builder).with_embedding_provider(name, std::move(adapter->embedding));
  return std::move(builder).with_provider(std::move(name), std::move(adapter->chat));
}

Result<ClientBuilder> Registration::register_keyed(ClientBuilder builder, std::string_view name,
                                                   std::string api_key) {
  const registration::Service* service = registration::find_service(name);
  return register_built(std::move(builder), std::string(name),
                        service->from_settings(ProviderConfig::with_key(std::move(api_key))));
}

ClientBuilder Registration::register_from_env(ClientBuilder builder, std::string_view name) {
  const registration::Service* service = registration::find_service(name);
  Result<registration::Adapter> adapter = service->from_env
                                              ? service->from_env()
                                              : service->from_settings(ProviderConfig::from_env(service->variables[0]));
  if (!adapter) return builder;  // the reason is dropped: the service is simply absent
  return *register_built(std::move(builder), std::string(name), std::move(adapter));
}

// ---- Methods without an adapter of their own.

ClientBuilder ClientBuilder::with_bedrock_region(std::string region) && {
  pending_bedrock_.emplace_back("bedrock", PendingBedrockConfig{std::move(region)});
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_vertex(std::string project, std::string location) && {
  pending_vertex_.emplace_back("vertex", PendingVertexConfig{std::move(project), std::move(location)});
  return std::move(*this);
}

Result<ClientBuilder> ClientBuilder::with_lighton(std::string) && {
  return std::unexpected(Error::configuration(
      "LightOn API access requires partnership approval. Contact LightOn via " + std::string(kLightOnContact)));
}

ClientBuilder ClientBuilder::with_vertex_from_env() && {
  pending_vertex_.emplace_back("vertex", PendingVertexConfig{});
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_bedrock_from_env() && {
  pending_bedrock_.emplace_back("bedrock", PendingBedrockConfig{});
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_lighton_from_env() && { return std::move(*this); }

// ---- Services from the table (one pair of one-line methods per row).

Result<ClientBuilder> ClientBuilder::with_openai(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "openai", std::move(api_key));
}
ClientBuilder ClientBuilder::with_openai_from_env() && { return Registration::register_from_env(std::move(*this), "openai"); }

Result<ClientBuilder> ClientBuilder::with_anthropic(std::string api_key) && {
  return Registration::register_keyed(std::move(*this), "anthropic", std::move(api_key));
}
ClientBuilder ClientBuilder::with_anthropic_from_env() && {
  return Registration::register_from_env(std::move(*this), "anthropic");
}

}  // namespace ombrix
