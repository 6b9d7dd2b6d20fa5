/*
 * Tests OmbrixClient routing. An identifier is split at its first slash into provider and model;
 * the provider part must be non-empty and free of characters such as '-', '.' and ':', while the
 * model part may be empty or contain slashes. The model with the provider part stripped is passed
 * to the provider registered in the map for that capability. Malformed identifiers fail as
 * InvalidRequest, and unknown names fail as ProviderNotFound, listing the map's names. The
 * *_with_provider forms and the batch and video-status calls look up a name directly and pass the
 * request unchanged.
 */
#include <gtest/gtest.h>

#include <functional>

#include "client/builder.hpp"
#include "client/client.hpp"
#include "client/test_providers.hpp"
#include "io/runtime.hpp"

namespace ombrix {
namespace {

using testing::build_now;
using testing::EchoEmbedding;
using testing::EchoRanking;
using testing::EchoVideo;
using testing::hello;
using testing::ScriptedProvider;

// Every malformed-identifier error uses this text, with the offending identifier appended.
const std::string kFormat = "Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: ";

// "my-endpoint" is registered but fails the identifier check, so it is reachable only through the
// by-name forms. The echo providers fill the embedding, ranking and video maps. The chat map holds
// only the three scripted providers.
struct Fixture {
  std::shared_ptr<ScriptedProvider> openai = std::make_shared<ScriptedProvider>("openai");
  std::shared_ptr<ScriptedProvider> cloudflare = std::make_shared<ScriptedProvider>("cloudflare");
  std::shared_ptr<ScriptedProvider> dashed = std::make_shared<ScriptedProvider>("my-endpoint");
  OmbrixClient client = *build_now(ClientBuilder()
                                       .with_provider("openai", openai)
                                       .with_provider("cloudflare", cloudflare)
                                       .with_provider("my-endpoint", dashed)
                                       .with_embedding_provider("echo", std::make_shared<EchoEmbedding>())
                                       .with_ranking_provider("echo", std::make_shared<EchoRanking>())
                                       .with_video_provider("echo", std::make_shared<EchoVideo>()));
};

TEST(ModelIdentifier, ValidationTable) {
  struct Case {
    std::string id;
    bool ok;
    std::string provider, model;
  };
  // "a b" and "OpenAI" pass the check, so spaces and capitals are allowed. Hyphens, dots and
  // colons fail, as do an empty provider part and an identifier without a slash.
  const Case cases[] = {
      {"openai/gpt-4o", true, "openai", "gpt-4o"},
      {"cloudflare/meta-llama/llama-2-7b-chat-hf-lora", true, "cloudflare", "meta-llama/llama-2-7b-chat-hf-lora"},
      {"openai/", true, "openai", ""},
      {"nvidia_nim/x", true, "nvidia_nim", "x"},
      {"OpenAI/gpt-4o", true, "OpenAI", "gpt-4o"},
      {"a b/c", true, "a b", "c"},
      {"gpt-4o", false, "", ""},
      {"", false, "", ""},
      {"/gpt-4o", false, "", ""},
      {"meta-llama/Llama-3.1-8B-Instruct", false, "", ""},
      {"open.ai/gpt", false, "", ""},
      {"open:ai/gpt", false, "", ""},
      {"-/x", false, "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = OmbrixClient::parse_model_identifier(c.id);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.id;
    if (c.ok) {
      EXPECT_EQ(parsed->provider, c.provider) << c.id;
      EXPECT_EQ(parsed->model, c.model) << c.id;
    } else {
      EXPECT_EQ(parsed.error().kind(), Error::InvalidRequest);
      EXPECT_EQ(parsed.error().message(), kFormat + c.id);
      EXPECT_EQ(parsed.error().to_string(), "Invalid request: " + kFormat + c.id);
    }
  }
}

// Each ScriptedProvider answers with its own name as id and echoes the model it received. The
// reply therefore shows both which provider was reached and what the stripped model was. For
// example, "cloudflare/meta-llama/llama-2-7b-chat-hf-lora" keeps everything after the first slash.
TEST(Routing, StripsProviderPartAndReachesProvider) {
  Fixture f;
  auto reply = io::block_on(f.client.complete(CompletionRequest("openai/gpt-4o", hello())));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->id, "openai");
  EXPECT_EQ(reply->model, "gpt-4o");

  reply = io::block_on(f.client.complete(CompletionRequest("cloudflare/meta-llama/llama-2-7b-chat-hf-lora", hello())));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, "cloudflare");
  EXPECT_EQ(reply->model, "meta-llama/llama-2-7b-chat-hf-lora");

  reply = io::block_on(f.client.complete(CompletionRequest("openai/", hello())));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->model, "");

  auto stream = io::block_on(f.client.complete_stream(CompletionRequest("openai/gpt-4o", hello())));
  ASSERT_TRUE(stream);
  auto item = io::block_on((*stream)->next());
  ASSERT_TRUE(item && *item);
  // The scripted stream's first chunk is the stripped model as a text delta.
  EXPECT_EQ(**item, StreamChunk::text_delta("gpt-4o"));

  auto count = io::block_on(f.client.count_tokens(TokenCountRequest("openai/gpt-4o", hello())));
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().to_string(), "Token counting not supported by openai provider");
  // calls() records an (operation, model) pair per call. count_tokens reached the provider with
  // "gpt-4o" before returning the provider's default refusal.
  EXPECT_EQ(f.openai->calls().back(), std::make_pair(std::string("count_tokens"), std::string("gpt-4o")));

  auto embedded = io::block_on(f.client.embed(EmbeddingRequest("echo/e-1", "text")));
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->model, "e-1");
  auto ranked = io::block_on(f.client.rank(RankingRequest("echo/r/1", "q", {"d"})));
  ASSERT_TRUE(ranked);
  EXPECT_EQ(ranked->model, "r/1");
}

TEST(Routing, MalformedIdentifierNeverReachesAProvider) {
  Fixture f;
  // "my-endpoint/m" is refused even though that name is registered, because the form check runs
  // before any lookup. The zero call counts confirm that.
  for (std::string id : {"gpt-4o", "meta-llama/Llama-3.1-8B-Instruct", "/x", "my-endpoint/m"}) {
    auto reply = io::block_on(f.client.complete(CompletionRequest(id, hello())));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), Error::InvalidRequest);
    EXPECT_EQ(reply.error().message(), kFormat + id);
  }
  EXPECT_EQ(f.openai->call_count() + f.dashed->call_count(), 0u);
}

TEST(Routing, NotConfiguredTextsOfEveryMap) {
  // Only the chat map has an entry, so every other map lists no names. Each capability's error
  // text starts with its own word.
  OmbrixClient client = *build_now(ClientBuilder().with_provider("openai", std::make_shared<ScriptedProvider>("x")));
  using Resolve = std::function<Result<std::string>(std::string_view)>;
  auto model_of = [](auto resolved) -> Result<std::string> {
    if (!resolved) return std::unexpected(resolved.error());
    return resolved->model;
  };
  struct Case {
    const char* opening;
    Resolve resolve;
  };
  const Case cases[] = {
      {"Embedding", [&](auto id) { return model_of(client.resolve_embedding_provider(id)); }},
      {"Speech", [&](auto id) { return model_of(client.resolve_speech_provider(id)); }},
      {"Transcription", [&](auto id) { return model_of(client.resolve_transcription_provider(id)); }},
      {"Image", [&](auto id) { return model_of(client.resolve_image_provider(id)); }},
      {"Video", [&](auto id) { return model_of(client.resolve_video_provider(id)); }},
      {"Ranking", [&](auto id) { return model_of(client.resolve_ranking_provider(id)); }},
      {"Moderation", [&](auto id) { return model_of(client.resolve_moderation_provider(id)); }},
      {"Classification", [&](auto id) { return model_of(client.resolve_classification_provider(id)); }},
  };
  for (const auto& c : cases) {
    auto r = c.resolve("elevenlabs/eleven_monolingual_v1");
    ASSERT_FALSE(r) << c.opening;
    EXPECT_EQ(r.error().kind(), Error::ProviderNotFound);
    EXPECT_EQ(r.error().to_string(), std::string("Provider not found: ") + c.opening +
                                         " provider 'elevenlabs' not configured. Available providers: []");
    // A malformed identifier is rejected as InvalidRequest before any map is consulted, in every
    // map.
    EXPECT_EQ(c.resolve("bad").error().kind(), Error::InvalidRequest) << c.opening;
  }
  // The chat map lists its names; a registered name in capitals is a different name.
  auto chat = client.resolve_provider("OPENAI/gpt-4o");
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error().message(), "Provider 'OPENAI' not configured. Available providers: [\"openai\"]");

  // Registering with with_provider fills only the chat map. Embedding lookup by the same name
  // therefore fails.
  auto embed = io::block_on(client.embed(EmbeddingRequest("openai/text-embedding-3-small", "t")));
  EXPECT_EQ(embed.error().message(), "Embedding provider 'openai' not configured. Available providers: []");
  // A default-constructed SpeechRequest carries a model that fails the identifier check, so the
  // call ends as InvalidRequest.
  auto speech = io::block_on(client.speech(SpeechRequest{}));
  EXPECT_EQ(speech.error().kind(), Error::InvalidRequest);
}

TEST(Routing, ListsEveryRegisteredName) {
  Fixture f;
  auto r = f.client.resolve_provider("anthropic/claude");
  ASSERT_FALSE(r);
  const std::string& text = r.error().message();
  // Only the prefix and each quoted name are checked. The order of names in the list is not fixed
  // by this test.
  ASSERT_TRUE(text.starts_with("Provider 'anthropic' not configured. Available providers: [")) << text;
  for (const char* name : {"\"openai\"", "\"cloudflare\"", "\"my-endpoint\""})
    EXPECT_NE(text.find(name), std::string::npos) << text;
  auto names = f.client.providers();
  EXPECT_EQ(names.size(), 3u);
  // Two calls return the same list, so the listing is stable between calls.
  EXPECT_EQ(f.client.providers(), names);
  EXPECT_EQ(f.client.embedding_providers(), std::vector<std::string_view>{"echo"});
  EXPECT_TRUE(f.client.speech_providers().empty());
  EXPECT_TRUE(f.client.classification_providers().empty());
}

TEST(Routing, NameListNotation) {
  EXPECT_EQ(format_name_list({}), "[]");
  EXPECT_EQ(format_name_list({"a", "b"}), "[\"a\", \"b\"]");
  EXPECT_EQ(format_name_list({"q\"b\\s", "t\tr\rn\n", std::string_view("\x01\x7f", 2), "é\xc2\x85"}),
            "[\"q\\\"b\\\\s\", \"t\\tr\\rn\\n\", \"\\u{1}\\u{7f}\", \"é\\u{85}\"]");
}

TEST(Routing, NamedProviderFormsSendTheRequestUnchanged) {
  Fixture f;
  // By-name calls pass the full model string unchanged, so the provider sees "openai/gpt-4o".
  auto reply = io::block_on(f.client.complete_with_provider("openai", CompletionRequest("openai/gpt-4o", hello())));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->model, "openai/gpt-4o");
  // A name the form check refuses is still reachable by name.
  reply = io::block_on(f.client.complete_with_provider("my-endpoint", CompletionRequest("m", hello())));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, "my-endpoint");

  auto embedded = io::block_on(f.client.embed_with_provider("echo", EmbeddingRequest("echo/e", "t")));
  EXPECT_EQ(embedded->model, "echo/e");
  auto ranked = io::block_on(f.client.rank_with_provider("echo", RankingRequest("echo/r", "q", {})));
  EXPECT_EQ(ranked->model, "echo/r");
  // EchoVideo reports any task as Failed, with the task id as its message. That shows the id
  // reached the provider.
  auto status = io::block_on(f.client.get_video_status("echo", "task-1"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->get_if<VideoJobStatus::Failed>()->message, "task-1");
}

TEST(Routing, NamedProviderNotFoundIsTheNameAlone) {
  Fixture f;
  const auto& c = f.client;
  std::vector<Result<int>> failures;
  // Collapses the different result types to Result<int>, so one loop can check every failure.
  auto drop = [](auto r) -> Result<int> {
    if (r) return 0;
    return std::unexpected(r.error());
  };
  failures.push_back(drop(io::block_on(c.complete_with_provider("OpenAI", CompletionRequest("m", hello())))));
  failures.push_back(drop(io::block_on(c.count_tokens_with_provider("OpenAI", TokenCountRequest("m", hello())))));
  failures.push_back(drop(io::block_on(c.get_batch("OpenAI", "b"))));
  failures.push_back(drop(io::block_on(c.get_batch_results("OpenAI", "b"))));
  failures.push_back(drop(io::block_on(c.cancel_batch("OpenAI", "b"))));
  failures.push_back(drop(io::block_on(c.list_batches("OpenAI", 3))));
  failures.push_back(drop(io::block_on(c.embed_with_provider("OpenAI", EmbeddingRequest("m", "t")))));
  failures.push_back(drop(io::block_on(c.speech_with_provider("OpenAI", SpeechRequest{}))));
  failures.push_back(drop(io::block_on(c.transcribe_with_provider("OpenAI", TranscriptionRequest{}))));
  failures.push_back(drop(io::block_on(c.generate_image_with_provider("OpenAI", ImageGenerationRequest("m", "p")))));
  failures.push_back(drop(io::block_on(c.generate_video_with_provider("OpenAI", VideoGenerationRequest("m", "p")))));
  failures.push_back(drop(io::block_on(c.get_video_status("OpenAI", "t"))));
  failures.push_back(drop(io::block_on(c.rank_with_provider("OpenAI", RankingRequest("m", "q", {})))));
  failures.push_back(drop(io::block_on(c.moderate_with_provider("OpenAI", ModerationRequest("m", "t")))));
  failures.push_back(drop(io::block_on(c.classify_with_provider("OpenAI", ClassificationRequest("m", "t", {})))));
  // For every by-name call, an unknown name gives "Provider not found:" followed by the name
  // alone, with no list of names. The match is case-sensitive, so "OpenAI" misses "openai".
  for (const auto& r : failures) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::ProviderNotFound);
    EXPECT_EQ(r.error().to_string(), "Provider not found: OpenAI");
  }
  EXPECT_EQ(f.openai->call_count(), 0u);
}

TEST(Routing, CreateBatch) {
  Fixture f;
  auto empty = io::block_on(f.client.create_batch({}));
  // An empty batch is refused before any provider is chosen.
  EXPECT_EQ(empty.error().to_string(), "Invalid request: Batch must contain at least one request");

  std::vector<BatchRequest> two{{"a", CompletionRequest("openai/gpt-4o", hello())},
                                {"b", CompletionRequest("anthropic/claude-3-haiku-20240307", hello())}};
  // The batch goes to the provider named by the first entry. Every entry is still validated and
  // stripped of its own provider part, so the unregistered "anthropic" entry reaches openai as
  // "claude-3-haiku-20240307". The 503 is the scripted provider's reply.
  auto reply = io::block_on(f.client.create_batch(two));
  EXPECT_EQ(reply.error().to_string(), "Server error (503): batch");  // the provider's own answer
  using Call = std::pair<std::string, std::string>;
  EXPECT_EQ(f.openai->calls(), (std::vector<Call>{{"create_batch", "gpt-4o"},
                                                  {"create_batch", "claude-3-haiku-20240307"}}));

  // "gpt-4o" fails the form check, so the whole batch is refused before the provider is called
  // again, and the call count stays at 2.
  two[1].request.model = "gpt-4o";
  reply = io::block_on(f.client.create_batch(two));
  EXPECT_EQ(reply.error().message(), kFormat + "gpt-4o");
  EXPECT_EQ(f.openai->call_count(), 2u);

  // With an unregistered first entry, the batch has no provider to go to and fails as
  // ProviderNotFound.
  two[0].request.model = "nobody/x";
  reply = io::block_on(f.client.create_batch(two));
  EXPECT_EQ(reply.error().kind(), Error::ProviderNotFound);
}

TEST(Routing, DefaultProviderAndEmbeddingSupport) {
  Fixture f;
  ASSERT_NE(f.client.default_provider(), nullptr);
  EXPECT_EQ(f.client.default_provider()->name(), "openai");
  EXPECT_TRUE(f.client.supports_embeddings("echo"));
  // supports_embeddings consults only the embedding map. openai, registered for chat only, answers
  // false.
  EXPECT_FALSE(f.client.supports_embeddings("openai"));

  // Naming a default that is never registered does not fail the build. default_provider() simply
  // returns nullptr.
  auto unregistered_default = build_now(ClientBuilder()
                                            .with_default_provider("anthropic")
                                            .with_provider("openai", std::make_shared<ScriptedProvider>("openai")));
  ASSERT_TRUE(unregistered_default);
  EXPECT_EQ(unregistered_default->default_provider(), nullptr);
}

TEST(Routing, ClientNeedNotOutliveTheCall) {
  auto provider = std::make_shared<ScriptedProvider>("openai");
  // The client is destroyed when this lambda returns. Because an asio awaitable does not start
  // until awaited, the whole call runs after the client is gone, so the awaitable must carry
  // everything it needs itself.
  asio::awaitable<Result<CompletionResponse>> pending = [&] {
    OmbrixClient client = *build_now(ClientBuilder().with_provider("openai", provider));
    return client.complete(CompletionRequest("openai/gpt-4o", hello()));
  }();
  provider.reset();  // the pending call holds the last handle
  auto reply = io::block_on(std::move(pending));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->model, "gpt-4o");
}

}  // namespace
}  // namespace ombrix
