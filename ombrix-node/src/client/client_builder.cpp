#include "client/client_builder.hpp"

#include <array>
#include <string>
#include <string_view>

#include "client/ombrix_client.hpp"
#include "client/registration.hpp"
#include "client/retry_config.hpp"
#include "napi/async.hpp"

namespace ombrix_node {
namespace {

using ombrix::ClientBuilder;
using ombrix::Error;
using ombrix::Result;

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
constexpr const char* kConsumed = "Builder already consumed";

// The services the with-members register, by their name in the core's service table. A service
// whose adapter has no row there yet is refused with a configuration error; an adapter that adds
// its row becomes reachable here without any change.
struct ServiceMember {
  const char* member;
  std::string_view service;
};
constexpr std::array<ServiceMember, 5> kKeyedMembers{{
    {"withOpenAI", "openai"},
    {"withAnthropic", "anthropic"},
    {"withGroq", "groq"},
    {"withMistral", "mistral"},
    {"withDeepSeek", "deepseek"},
}};
constexpr std::array<ServiceMember, 12> kFromEnvMembers{{
    {"withOpenAIFromEnv", "openai"},
    {"withAnthropicFromEnv", "anthropic"},
    {"withAzureFromEnv", "azure"},
    {"withCohereFromEnv", "cohere"},
    {"withDeepSeekFromEnv", "deepseek"},
    {"withGoogleFromEnv", "google"},
    {"withGroqFromEnv", "groq"},
    {"withMistralFromEnv", "mistral"},
    {"withOpenRouterFromEnv", "openrouter"},
    {"withPerplexityFromEnv", "perplexity"},
    {"withTogetherFromEnv", "together"},
    {"withXAIFromEnv", "xai"},
}};

// Runs one step on the held builder under the lock and returns the receiver. The builder is out
// of the slot while the step runs; a failing step leaves the slot consumed. A step that needs a
// service without an adapter in this build is refused before it runs, the builder kept. Every
// refusal is thrown after the lock is released, so only an unplanned exception poisons it.
template <typename Step>
napi_value apply(CallContext& ctx, ClientBuilderSlot& slot, Step step, std::string_view service = {}) {
  const char* refusal = nullptr;
  std::optional<Error> failure;
  {
    ClientBuilderSlot::Lock lock(slot);
    if (slot.poisoned) {
      refusal = kPoisoned;
    } else if (!slot.builder) {
      refusal = kConsumed;
    } else if (!service.empty() && !ombrix::registration::find_service(service)) {
      failure = Error::configuration(std::string(service) + " is not yet available in this build");
    } else {
      ClientBuilder builder = std::move(*slot.builder);
      slot.builder.reset();
      Result<ClientBuilder> next = step(std::move(builder));
      if (next) slot.builder.emplace(std::move(*next));
      else failure.emplace(std::move(next).error());
    }
  }
  if (refusal) throw BindingError(napi_generic_failure, refusal);
  if (failure) throw BindingError(napi_generic_failure, failure->to_string());
  return ctx.self();
}

using Slot = std::shared_ptr<ClientBuilderSlot>;

// The build task: takes the builder out under the lock, then builds without it.
ombrix::asio::awaitable<Result<ombrix::OmbrixClient>> build_client(Slot slot) {
  std::optional<ClientBuilder> builder;
  {
    ClientBuilderSlot::Lock lock(*slot);
    if (slot->poisoned) co_return std::unexpected(Error::other(kPoisoned));
    builder.swap(slot->builder);
  }
  if (!builder) co_return std::unexpected(Error::other(kConsumed));
  co_return co_await std::move(*builder).build();
}

}  // namespace

void JsClientBuilder::members(ClassBuilder<JsClientBuilder>& c) {
  c.constructor([](CallContext&) { return std::make_shared<ClientBuilderSlot>(); });

  for (const ServiceMember& m : kKeyedMembers) {
    c.method(m.member, [service = m.service](CallContext& ctx, const Slot& slot) {
      std::string key = ctx.string(0);
      return apply(
          ctx, *slot,
          [&](ClientBuilder b) { return ombrix::Registration::register_keyed(std::move(b), service, std::move(key)); },
          service);
    });
  }
  for (const ServiceMember& m : kFromEnvMembers) {
    c.method(m.member, [service = m.service](CallContext& ctx, const Slot& slot) {
      return apply(
          ctx, *slot,
          [&](ClientBuilder b) -> Result<ClientBuilder> {
            return ombrix::Registration::register_from_env(std::move(b), service);
          },
          service);
    });
  }
  // Queued entries: the build creates them, or drops them silently.
  c.method("withBedrockFromEnv", [](CallContext& ctx, const Slot& slot) {
    return apply(ctx, *slot, [](ClientBuilder b) -> Result<ClientBuilder> { return std::move(b).with_bedrock_from_env(); });
  });
  c.method("withVertexFromEnv", [](CallContext& ctx, const Slot& slot) {
    return apply(ctx, *slot, [](ClientBuilder b) -> Result<ClientBuilder> { return std::move(b).with_vertex_from_env(); });
  });

  c.method("withRetry", [](CallContext& ctx, const Slot& slot) {
    ombrix::RetryConfig config = JsRetryConfig::from_js(ctx.env(), ctx.arg(0));
    return apply(ctx, *slot, [&](ClientBuilder b) -> Result<ClientBuilder> { return std::move(b).with_retry(config); });
  });
  c.method("withDefaultRetry", [](CallContext& ctx, const Slot& slot) {
    return apply(ctx, *slot, [](ClientBuilder b) -> Result<ClientBuilder> { return std::move(b).with_default_retry(); });
  });

  c.method("build", [](CallContext& ctx, const Slot& slot) {
    return spawn_promise(
        ctx.env(), build_client(slot),
        [](napi_env env, ombrix::OmbrixClient client) { return JsOmbrixClient::wrap(env, std::move(client)); },
        ErrorForm::Display, {ctx.self()});
  });
}

OMBRIX_CLASS(JsClientBuilder);

}  // namespace ombrix_node
