// The Cohere adapter: exact chat and embed requests against a loopback server, replies, the error
// table, the newline-delimited event stream cut at every position, the embed address, recorded
// traffic and registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/cohere/cohere.hpp"
#include "adapters/kit/url_path.hpp"
#include "client/builder.hpp"
#include "io/runtime.hpp"
#include "json/reader.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"
#include "util/env.hpp"

namespace ombrix {
namespace {

using test::complete;
using test::FakeServer;
using test::Items;

// Chat path. The provider's base URL is this full address, and the embed address is derived from
// it.
constexpr const char* kChat = "/v1/chat";
// Embed address that the rewrite of kChat's path produces.
constexpr const char* kEmbed = "/v1/embed";
// The settings' custom headers are never sent.
const test::Endpoint kEndpoint{kChat, {{"Authorization", "Bearer co-key"}, {"bad name", std::nullopt}}};
// generation_id "g1" becomes the response id. meta.tokens (5 input, 2 output) gives usage {5, 2,
// 0, 0}; billed_units' input count of 4 is not used.
constexpr const char* kReply =
    R"({"response_id":"x","text":"Hi","generation_id":"g1","finish_reason":"COMPLETE",)"
    R"("meta":{"api_version":{"version":"1"},"billed_units":{"input_tokens":4},"tokens":{"input_tokens":5,"output_tokens":2}}})";

// key defaults to a valid key. Passing nullopt builds a keyless provider, which create still
// accepts; calls on it then fail.
std::shared_ptr<CohereProvider> make(const FakeServer& server, std::optional<std::string> key = "co-key") {
  ProviderConfig config;
  config.api_key = std::move(key);
  config.base_url = server.url(kChat);
  // A header name containing a space, which would be invalid if it were sent.
  config.custom_headers = {{"bad name", "ignored"}};
  return test::built(CohereProvider::create(std::move(config)));
}

TEST(CohereProvider, IdentityAndCapabilities) {
  FakeServer server;
  auto provider = make(server);
  // One object implements both Provider and EmbeddingProvider, and each interface reports the same
  // name.
  EXPECT_EQ(static_cast<Provider&>(*provider).name(), "cohere");
  EXPECT_EQ(static_cast<EmbeddingProvider&>(*provider).name(), "cohere");
  EXPECT_EQ(provider->default_model(), "command-r");
  EXPECT_EQ(provider->supported_models(),
            (std::vector<std::string>{"command-r-plus", "command-r", "command", "command-light", "command-r-plus-08-2024",
                                      "command-r-08-2024"}));
  EXPECT_TRUE(provider->supports_tools());
  EXPECT_FALSE(provider->supports_vision());
  EXPECT_TRUE(provider->supports_streaming());
  EXPECT_FALSE(provider->supports_batch());
  EXPECT_EQ(provider->default_embedding_model(), "embed-english-v3.0");
  // Up to 96 texts per embed request.
  EXPECT_EQ(provider->max_batch_size(), 96u);
  EXPECT_EQ(provider->supported_embedding_models().size(), 4u);
  EXPECT_EQ(provider->embedding_dimensions("embed-english-v3.0"), 1024u);
  EXPECT_EQ(provider->embedding_dimensions("embed-multilingual-light-v3.0"), 384u);
  EXPECT_EQ(provider->embedding_dimensions("embed-english-v2.0"), 4096u);
  // Model lookup is case-sensitive, so a capitalised name is unknown.
  EXPECT_EQ(provider->embedding_dimensions("Embed-english-v3.0"), std::nullopt);
  // No model listed here takes a custom dimension count, which is why the request below drops
  // with_dimensions.
  EXPECT_FALSE(provider->supports_dimensions("embed-english-v3.0"));
}

TEST(CohereProvider, SendsTheExactChatRequest) {
  FakeServer server;
  auto provider = make(server);
  // The schema holds a type list, a non-object property ("raw": 5) and a required list with a
  // non-string entry. The expected body shows each property flattened to a type, an optional
  // description and a required flag, in name order. The first type of a list is kept, a non-object
  // property becomes "string", and non-string required entries are ignored.
  ToolDefinition weather{"weather", "Weather",
                         {{"type", "object"},
                          {"properties",
                           {{"city", {{"type", "string"}, {"description", "Name"}}},
                            {"days", {{"type", "integer"}}},
                            {"when", {{"type", {"string", "null"}}}},
                            {"raw", 5}}},
                          {"required", {"city", 5}}}};
  // A tool with no properties gives an empty parameter_definitions object, and an empty
  // description is still sent.
  ToolDefinition bare{"now", "", {{"type", "object"}}};
  // The last user turn becomes "message" and leaves the history, while turns both before and after
  // it stay in chat_history in order. A system turn stays in the history as SYSTEM, and
  // with_system becomes "preamble". top_p and thinking are not sent, and "stream" is false even
  // after with_streaming.
  test::expect_requests(server, *provider, kEndpoint, kReply, {
      {"the last user turn is the message, every other turn history",
       CompletionRequest("command-r", {Message::user("Hi"), Message::assistant("Hello"), Message::user("How"),
                                       Message::assistant("late")}),
       R"({"model":"command-r","message":"How","chat_history":[{"role":"USER","message":"Hi"},)"
       R"({"role":"CHATBOT","message":"Hello"},{"role":"CHATBOT","message":"late"}],"stream":false})"},
      {"preamble, system turns stay in the history; every option; the request's stream flag ignored",
       CompletionRequest("c", {Message::system("T"), Message::user("Q")})
           .with_system("S")
           .with_temperature(0.7f)
           .with_max_tokens(100)
           .with_stop_sequences({})
           .with_top_p(0.9f)
           .with_thinking(2000)
           .with_streaming(),
       R"({"model":"c","message":"Q","preamble":"S","chat_history":[{"role":"SYSTEM","message":"T"}],)"
       R"("temperature":0.7,"max_tokens":100,"stop_sequences":[],"stream":false})"},
      {"no user turn: an empty message; texts joined without separator, other blocks dropped, turns without text left out",
       CompletionRequest("c", {Message::assistant_with_content({ContentBlock::text("a"), ContentBlock::image("image/png", "AA"),
                                                                ContentBlock::text_cached("b", CacheControl::Ephemeral),
                                                                ContentBlock::tool_use("t", "f", {})}),
                               Message::assistant_with_content({ContentBlock::tool_use("t2", "f", {})})}),
       R"({"model":"c","message":"","chat_history":[{"role":"CHATBOT","message":"ab"}],"stream":false})"},
      {"tools as flat parameter tables",
       CompletionRequest("c", {Message::user("Q")}).with_tools({weather, bare}),
       R"({"model":"c","message":"Q","stream":false,"tools":[{"name":"weather","description":"Weather",)"
       R"("parameter_definitions":{"city":{"type":"string","description":"Name","required":true},)"
       R"("days":{"type":"integer","required":false},"raw":{"type":"string","required":false},)"
       R"("when":{"type":"string","required":false}}},{"name":"now","description":"","parameter_definitions":{}}]})"},
      {"an empty tool list", CompletionRequest("c", {}).with_tools({}),
       R"({"model":"c","message":"","stream":false,"tools":[]})"},
  });
  // The stream flag is the call's.
  server.reply("POST", kChat, FakeServer::Reply::streamed({"{\"event_type\":\"stream-start\"}\n"}, {}, "application/stream+json"));
  // A streaming call must send stream true, whatever flag the request carried.
  ASSERT_TRUE(test::stream_items(*provider, CompletionRequest("c", {Message::user("Q")})));
  EXPECT_EQ(server.requests().back().body, R"({"model":"c","message":"Q","stream":true})");
  // Request count saved to prove that the keyless calls below send nothing.
  const std::size_t sent = server.requests().size();

  // Without a key nothing is sent.
  auto keyless = make(server, std::nullopt);
  // The unary + turns each capture-less lambda into a plain function pointer, so the three calls
  // share one type in the list: blocking, streaming and embed.
  for (auto* call : {+[](CohereProvider& p) { return complete(p, CompletionRequest("c", {})).error(); },
                     +[](CohereProvider& p) { return io::block_on(p.complete_stream(CompletionRequest("c", {}))).error(); },
                     +[](CohereProvider& p) { return io::block_on(p.embed(EmbeddingRequest("e", "t"))).error(); }}) {
    // All three calls fail with the same configuration error, raised before any request.
    EXPECT_EQ(call(*keyless).to_string(), "Provider configuration error: API key is required");
  }
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(CohereProvider, ConvertsReplies) {
  FakeServer server;
  auto provider = make(server);
  struct Case {
    const char* name;
    std::string body;
    std::string id;
    std::string model;
    // Tool ids are generated, so they are compared apart from the rest of the block.
    std::vector<ContentBlock> content;  // tool ids are checked apart
    StopReason stop;
    Usage usage;
  };
  // id comes from generation_id and model from the reply's "model" field, each empty when absent.
  // Tool calls follow the text block, and null parameters stay null. Stop reasons match only in
  // exact letter case, and an unmatched one falls back to EndTurn.
  const std::vector<Case> cases = {
      {"text", kReply, "g1", "", {ContentBlock::text("Hi")}, StopReason::EndTurn, {5, 2, 0, 0}},
      {"tool calls after the text",
       R"({"text":"x","model":"command-r","finish_reason":"TOOL_CALL","tool_calls":[{"name":"f","parameters":{"a":1}},)"
       R"({"name":"g","parameters":null}]})",
       "", "command-r", {ContentBlock::text("x"), ContentBlock::tool_use("", "f", {{"a", 1}}), ContentBlock::tool_use("", "g", nullptr)},
       StopReason::ToolUse, {}},
      {"an empty text gives no block", R"({"text":"","finish_reason":"MAX_TOKENS","meta":{}})", "", "", {},
       StopReason::MaxTokens, {}},
      {"a content filter", R"({"text":"","finish_reason":"ERROR_TOXIC"})", "", "", {}, StopReason::ContentFilter, {}},
      {"letter case counts", R"({"text":"","finish_reason":"error_toxic"})", "", "", {}, StopReason::EndTurn, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("POST", kChat, FakeServer::Reply::json(200, c.body));
    auto r = complete(*provider, CompletionRequest("c", {}));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->id, c.id);
    EXPECT_EQ(r->model, c.model);
    ASSERT_EQ(r->content.size(), c.content.size());
    for (std::size_t i = 0; i < c.content.size(); ++i) {
      ContentBlock got = r->content[i];
      // A generated id is checked only for its shape, 36 characters with '4' at index 14, then
      // cleared so the whole block can be compared.
      if (auto* use = got.get_if<ContentBlock::ToolUse>()) {
        EXPECT_EQ(use->id.size(), 36u);
        EXPECT_EQ(use->id[14], '4');
        use->id.clear();
      }
      EXPECT_EQ(got, c.content[i]);
    }
    EXPECT_EQ(r->stop_reason, c.stop);
    EXPECT_EQ(r->usage, c.usage);
  }

  // A 2xx body that is no Cohere reply is a JSON error.
  test::expect_replies(server, *provider, kEndpoint, {
      {.name = "no text", .body = R"({"tool_calls":[]})", .error = "missing field `text`"},
      {.name = "a fraction of a token", .body = R"({"text":"x","meta":{"tokens":{"input_tokens":5.0,"output_tokens":1}}})",
       .error = "input_tokens"},
      {.name = "a stream", .body = "{\"event_type\":\"stream-start\"}\n{}\n", .error = "`text`"},
  });
}

TEST(CohereProvider, ErrorTable) {
  FakeServer server;
  auto provider = make(server);
  const std::string named = R"({"message":"m"})";
  // Unlike the watsonx table, 400 is "Invalid request" and 422 is a server error. A body that is
  // not JSON, an empty body or a non-string message gives "Unknown error" as a server error with
  // the status, even for 401, so the named mappings need a readable message.
  const std::vector<test::ErrorCase> cases = {
      {400, named, "Invalid request: m"},
      {401, named, "Authentication error: m"},
      {404, named, "Model not found: m"},
      {429, named, "Rate limit exceeded: m. Retry after: None"},
      {422, named, "Server error (422): m"},
      {500, "<html>oops</html>", "Server error (500): Unknown error"},
      {401, "", "Server error (401): Unknown error"},
      {401, R"({"message":5})", "Server error (401): Unknown error"},
  };
  test::expect_errors(server, *provider, kEndpoint, cases);
  // The embed call reads its refusals by the same table.
  for (const test::ErrorCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.reply("POST", kEmbed, FakeServer::Reply::json(c.status, c.body));
    auto e = io::block_on(provider->embed(EmbeddingRequest("e", "t")));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(), c.error);
  }
}

// A MessageStart comes only from the first stream-start. Blank lines, surrounding spaces and CR
// are ignored. "data:"-prefixed lines, events without text, event types in the wrong case and
// tool-call events yield nothing, and the delta index stays 0. Each stream-end yields MessageDelta
// with stop reason and response.meta.tokens usage, then MessageStop, unless its response lacks
// text. An error line yields an error item and nothing after it.
const std::vector<test::StreamCase> kStreams = {
    {"start once, text, skipped lines, an end with usage as the last record without a line end",
      "{\"is_finished\":false,\"event_type\":\"stream-start\",\"generation_id\":\"g\"}\n"
      "\n"
      "  {\"event_type\":\"text-generation\",\"text\":\"H\xC3\xA9\"}  \r\n"
      "{\"event_type\":\"stream-start\"}\n"
      "data: {\"event_type\":\"text-generation\",\"text\":\"prefixed\"}\n"
      "{\"event_type\":\"text-generation\"}\n"
      "{\"event_type\":\"Text-Generation\",\"text\":\"case\"}\n"
      "{\"event_type\":\"tool-calls-generation\",\"tool_calls\":[]}\n"
      "{\"event_type\":\"text-generation\",\"text\":\"lo\"}\n"
      "{\"event_type\":\"stream-end\",\"finish_reason\":\"COMPLETE\",\"response\":{\"text\":\"Hello\","
      "\"meta\":{\"tokens\":{\"input_tokens\":3,\"output_tokens\":1}}}}",
     {"MessageStart", "ContentBlockDelta 0 text:H\xC3\xA9", "ContentBlockDelta 0 text:lo",
      "MessageDelta stop:EndTurn usage:3,1,0,0", "MessageStop"}},
      {"no stream-start: no MessageStart; a bare end",
       "{\"event_type\":\"stream-end\"}\n", {"MessageDelta", "MessageStop"}},
      {"a content-filter end is a content filter", "{\"event_type\":\"stream-end\",\"finish_reason\":\"ERROR_TOXIC\"}\n",
       {"MessageDelta stop:ContentFilter", "MessageStop"}},
      {"an end whose response has no text is unreadable",
       "{\"event_type\":\"stream-start\"}\n{\"event_type\":\"stream-end\",\"finish_reason\":\"MAX_TOKENS\",\"response\":{}}\n",
       {"MessageStart"}},
      {"every end gives its pair", "{\"event_type\":\"stream-end\",\"finish_reason\":\"MAX_TOKENS\"}\n"
       "{\"event_type\":\"stream-end\",\"finish_reason\":\"TOOL_CALL\"}\n",
       {"MessageDelta stop:MaxTokens", "MessageStop", "MessageDelta stop:ToolUse", "MessageStop"}},
      {"an error report ends the stream",
       "{\"event_type\":\"text-generation\",\"text\":\"a\"}\n{\"message\":\"internal\",\"error\":\"overloaded\"}\n",
       {"ContentBlockDelta 0 text:a", "error:Stream error: overloaded"}},
};

TEST(CohereStream, EveryCutGivesTheSameItems) {
  // The harness cuts each body at every position, and every cut must give the listed items.
  test::expect_stream_items([] { return CohereStreamParser(); }, kStreams);
}

TEST(CohereStream, OverTheNetwork) {
  FakeServer server;
  auto provider = make(server);
  // The same cases served over HTTP, which the server sends with the line-delimited JSON content
  // type.
  test::expect_streamed_replies(server, *provider, kEndpoint, kStreams);
  // A stream-start line, after which the connection is closed.
  FakeServer::Reply cut = FakeServer::Reply::streamed({"{\"event_type\":\"stream-start\"}\n"}, {}, "application/stream+json");
  cut.ending = FakeServer::Ending::Close;
  server.reply("POST", kChat, cut);
  auto items = test::stream_items(*provider, CompletionRequest("c", {}));
  ASSERT_TRUE(items);
  // The dropped connection becomes a network error item naming the chat URL, after the
  // MessageStart already parsed.
  EXPECT_EQ(*items, (Items{"MessageStart", "error:Network error: request or response body error for url (" +
                                               server.url(kChat) + ")"}));
}

TEST(CohereEmbed, RequestsAndReplies) {
  FakeServer server;
  auto provider = make(server);
  server.reply("POST", kEmbed,
               FakeServer::Reply::json(200, R"({"id":"x","embeddings":{"float":[[0.5,-1],[2]],"int8":[[1]]},)"
                                            R"("meta":{"billed_units":{"input_tokens":7}}})"));
  // Query maps to input_type "search_query". dimensions and the Base64 format are not sent,
  // "embedding_types" is always ["float"], and "truncate" is always "END".
  auto r = io::block_on(provider->embed(EmbeddingRequest::batch("embed-english-v3.0", {"a", "b", "c"})
                                            .with_input_type(EmbeddingInputType::Query)
                                            .with_dimensions(256)
                                            .with_encoding_format(EncodingFormat::Base64)));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(server.requests().back().path, kEmbed);
  EXPECT_EQ(server.requests().back().body,
            R"({"model":"embed-english-v3.0","texts":["a","b","c"],"input_type":"search_query",)"
            R"("embedding_types":["float"],"truncate":"END"})");
  EXPECT_EQ(r->model, "embed-english-v3.0");
  // Only float vectors are read and int8 is ignored. Each index is the vector's position, and the
  // model is the request's.
  ASSERT_EQ(r->embeddings.size(), 2u);
  EXPECT_EQ(r->embeddings[1].index, 1u);
  EXPECT_EQ(r->embeddings[0].values, (std::vector<float>{0.5f, -1.0f}));
  // Billed input tokens (7) fill both usage fields.
  EXPECT_EQ(r->usage, (EmbeddingUsage{7, 7}));

  struct Case {
    std::string body;
    std::size_t vectors;
    std::uint32_t tokens;
  };
  // No embeddings, only int8, or an empty float list each give zero vectors and zero tokens. With
  // no input type, "search_document" is sent.
  for (const Case& c : {Case{"{}", 0, 0}, Case{R"({"embeddings":{"int8":[[1]]},"meta":{}})", 0, 0},
                        Case{R"({"embeddings":{"float":[]},"meta":{"billed_units":{}}})", 0, 0}}) {
    SCOPED_TRACE(c.body);
    server.reply("POST", kEmbed, FakeServer::Reply::json(200, c.body));
    auto e = io::block_on(provider->embed(EmbeddingRequest::batch("m", {})));
    ASSERT_TRUE(e) << e.error().to_string();
    EXPECT_EQ(server.requests().back().body,
              R"({"model":"m","texts":[],"input_type":"search_document","embedding_types":["float"],"truncate":"END"})");
    EXPECT_EQ(e->embeddings.size(), c.vectors);
    EXPECT_EQ(e->usage.total_tokens, c.tokens);
  }
  // A non-number inside "float" fails as a Json error that names the field.
  server.reply("POST", kEmbed, FakeServer::Reply::json(200, R"({"embeddings":{"float":[["x"]]}})"));
  auto bad = io::block_on(provider->embed(EmbeddingRequest("m", "t")));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Json);
  EXPECT_NE(bad.error().message().find("float"), std::string::npos) << bad.error().message();
}

TEST(CohereEmbed, AddressFromTheChatAddress) {
  struct Case {
    std::string chat;
    std::string embed;
  };
  // Only "/chat" segments in the path are replaced, every one of them. Host, query and fragment
  // are untouched, and a URL without "/chat" in its path keeps the same address for embedding.
  const std::vector<Case> cases = {
      {"https://h.example/v1/chat", "https://h.example/v1/embed"},
      {"https://h.example/compat/v1", "https://h.example/compat/v1"},
      // The host and the query are never rewritten, only the path.
      {"https://chat.example:8443/chat/v1/chat?x=/chat#/chat", "https://chat.example:8443/embed/v1/embed?x=/chat#/chat"},
      {"https://chat.example", "https://chat.example"},
      {"https://chat.example?q=/chat", "https://chat.example?q=/chat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chat);
    auto built = CohereProvider::create(ProviderConfig::with_key("k").with_base_url(c.chat));
    ASSERT_TRUE(built);
    EXPECT_EQ((*built)->chat_url(), c.chat);
    EXPECT_EQ((*built)->embed_url(), c.embed);
  }
  // replace_in_url_path alone: the host "a.chat.b" and the query are left as they are, every path
  // match is replaced, and a bare path works too.
  EXPECT_EQ(replace_in_url_path("https://chat.example/v1/chat", "/chat", "/embed"), "https://chat.example/v1/embed");
  EXPECT_EQ(replace_in_url_path("https://a.chat.b/x?c=/chat", "/chat", "/embed"), "https://a.chat.b/x?c=/chat");
  EXPECT_EQ(replace_in_url_path("https://h/chat/chat", "/chat", "/embed"), "https://h/embed/embed");
  EXPECT_EQ(replace_in_url_path("/v1/chat", "/chat", "/embed"), "/v1/embed");
  // A default config uses the public chat address, and the embed address is derived by the same
  // rewrite.
  auto defaults = CohereProvider::create(ProviderConfig{});
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)->chat_url(), "https://api.cohere.com/v1/chat");
  EXPECT_EQ((*defaults)->embed_url(), "https://api.cohere.com/v1/embed");
  // A custom base with no key still derives the embed address.
  auto hosted = CohereProvider::create(ProviderConfig{}.with_base_url("https://chat.example/v1/chat"));
  ASSERT_TRUE(hosted);
  EXPECT_EQ((*hosted)->embed_url(), "https://chat.example/v1/embed");
}

// Recorded v1 chat traffic: the text and the usage come out whole.
TEST(CohereRecorded, ChatRepliesAndStreams) {
  FakeServer server;
  auto provider = make(server);
  std::size_t replayed = 0;
  // Only the first exchange in the cassette is used.
  if (auto path = test::recorded_traffic("cohere/openllmetry/test_cohere_chat_legacy.yaml")) {
    auto exchange = test::read_cassette(*test::read_file(*path)).at(0);
    server.reply("POST", kChat, FakeServer::Reply::json(200, exchange.response_body));
    auto r = complete(*provider, CompletionRequest("command", {Message::user("Tell me a joke, pirate style")}));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->text_content().starts_with("Arrrr, matey!")) << r->text_content();
    // Usage comes from the recorded token counts.
    EXPECT_EQ(r->usage, (Usage{69, 119, 0, 0}));
    EXPECT_EQ(r->id, "4f73027b-5f1f-478c-9906-97d0ec74e19a");
    ++replayed;
  }
  if (auto path = test::recorded_traffic("cohere/openllmetry/test_cohere_chat_legacy_with_streaming.yaml")) {
    auto exchange = test::read_cassette(*test::read_file(*path)).at(0);
    std::string text;
    // Builds the expected text independently by reading each newline-separated line as a
    // CohereStreamEvent and skipping unreadable lines. find returns npos at the end, and min
    // clamps it so the last line without a newline is still read.
    for (std::size_t at = 0; at < exchange.response_body.size();) {
      std::size_t end = std::min(exchange.response_body.find('\n', at), exchange.response_body.size());
      auto event = json::read<CohereStreamEvent>(std::string_view(exchange.response_body).substr(at, end - at));
      if (event && event->event_type == "text-generation") text += event->text.value_or("");
      at = end + 1;
    }
    server.reply("POST", kChat,
                 FakeServer::Reply::streamed(test::pieces_of(exchange.response_body, 37), {}, "application/stream+json"));
    auto items = test::stream_items(*provider, CompletionRequest("command", {Message::user("Tell me a joke")}));
    ASSERT_TRUE(items) << items.error().to_string();
    std::string got;
    for (const std::string& item : *items) {
      // 25 is the length of "ContentBlockDelta 0 text:".
      if (item.starts_with("ContentBlockDelta 0 text:")) got += item.substr(25);
      EXPECT_FALSE(item.starts_with("error:")) << item;
    }
    // Guards against both texts being empty, which would make the comparison pass trivially.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(got, text);
    EXPECT_EQ(items->front(), "MessageStart");
    EXPECT_EQ(items->back(), "MessageStop");
    ++replayed;
  }
  if (replayed == 0) GTEST_SKIP() << "recorded traffic absent";
}

TEST(CohereRegistration, WithKeyAndFromTheEnvironment) {
  auto built = ClientBuilder().with_cohere("k");
  ASSERT_TRUE(built);
  auto chat = built->maps().chat.at("cohere");
  auto embedding = built->maps().embedding.at("cohere");
  // Both maps must hold the same object. Each pointer is cast to the concrete type and the
  // addresses are compared.
  EXPECT_EQ(static_cast<const void*>(dynamic_cast<CohereProvider*>(chat.get())),
            static_cast<const void*>(dynamic_cast<CohereProvider*>(embedding.get())));
  ASSERT_FALSE(ClientBuilder().with_cohere("k\n"));

  struct Case {
    std::optional<std::string> cohere;
    std::optional<std::string> co;
    std::optional<std::string> key;
  };
  // COHERE_API_KEY wins over CO_API_KEY even when it is empty. CO_API_KEY is used only when
  // COHERE_API_KEY is unset, and with neither set the provider still registers without a key.
  for (const Case& c : {Case{"a", "b", "a"}, Case{std::nullopt, "b", "b"}, Case{"", "b", ""},
                        Case{std::nullopt, std::nullopt, std::nullopt}}) {
    io::env_unset("COHERE_API_KEY");
    io::env_unset("CO_API_KEY");
    if (c.cohere) {
      ASSERT_TRUE(io::env_set("COHERE_API_KEY", *c.cohere));
    }
    if (c.co) {
      ASSERT_TRUE(io::env_set("CO_API_KEY", *c.co));
    }
    ClientBuilder builder = ClientBuilder().with_cohere_from_env();
    // Cleared right after building, so later cases and tests start with neither variable set.
    io::env_unset("COHERE_API_KEY");
    io::env_unset("CO_API_KEY");
    auto* provider = dynamic_cast<CohereProvider*>(builder.maps().chat.at("cohere").get());
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->config().api_key, c.key);
    // The environment path registers the embedding provider too, even when it has no key.
    EXPECT_TRUE(builder.maps().embedding.contains("cohere"));
  }
}

}  // namespace
}  // namespace ombrix
