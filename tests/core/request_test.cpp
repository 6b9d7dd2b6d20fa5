/*
 * Tests the CompletionRequest builder and its companions: Message, ContentBlock, DocumentSource,
 * ThinkingConfig and TokenCountRequest. Each with_ setter is applied to a request value and
 * returns the changed request, so chains replace scalar options, while beta features accumulate
 * without duplicates. The tests also pin the variant order of content blocks, the thinking budget
 * floor, which blocks count for has_caching and text_content, and which fields survive conversion
 * to a token count request.
 */
#include <gtest/gtest.h>

#include "core/types.hpp"

using namespace ombrix;

namespace {
// A request for model m with no messages, the base that every test here builds from.
CompletionRequest req() { return CompletionRequest("m", {}); }
}  // namespace

TEST(CompletionRequest, NewHasEveryOptionAbsent) {
  auto r = req();
  EXPECT_EQ(r.model, "m");
  EXPECT_TRUE(r.messages.empty());
  // Every optional field is unset on a fresh request, and has_caching is false with no system
  // cache mark and no messages.
  EXPECT_FALSE(r.system || r.tools || r.max_tokens || r.temperature || r.top_p || r.stop_sequences || r.thinking ||
               r.response_format || r.prediction || r.system_cache_control || r.beta_features || r.extra);
  EXPECT_FALSE(r.stream);
  EXPECT_FALSE(r.has_caching());
}

TEST(CompletionRequest, SettersReplaceEarlierValues) {
  // Later calls to the same setter overwrite earlier ones; with_extra replaces the whole JSON
  // value rather than merging, so the key x is gone.
  auto r = req()
               .with_system("a")
               .with_system("b")
               .with_max_tokens(5)
               .with_temperature(0.7f)
               .with_top_p(0.9f)
               .with_prediction("p")
               .with_extra(nlohmann::json{{"x", 1}})
               .with_extra(nlohmann::json{{"y", 2}})
               .with_streaming();
  EXPECT_EQ(r.system, "b");
  EXPECT_EQ(r.max_tokens, 5u);
  EXPECT_EQ(r.temperature, 0.7f);
  EXPECT_EQ(r.top_p, 0.9f);
  EXPECT_EQ(r.prediction, "p");
  EXPECT_EQ(*r.extra, (nlohmann::json{{"y", 2}}));
  EXPECT_TRUE(r.stream);

  // Empty lists are present, which differs from absent.
  auto e = req().with_stop_sequences({}).with_tools({});
  ASSERT_TRUE(e.stop_sequences);
  EXPECT_TRUE(e.stop_sequences->empty());
  ASSERT_TRUE(e.tools);
  EXPECT_TRUE(e.tools->empty());

  // Builders consume a copy; the original stays as it was.
  CompletionRequest original = req();
  CompletionRequest changed = CompletionRequest(original).with_system("s");
  EXPECT_FALSE(original.system);
  EXPECT_EQ(changed.system, "s");
}

TEST(CompletionRequest, ThinkingBudgetHasALowerBoundOnlyWhenEnabledByBudget) {
  // with_thinking raises any budget below 1024 up to 1024 and keeps larger ones: 0 and 1023 give
  // 1024, while 1025 and 4096 stay as given.
  EXPECT_EQ(req().with_thinking(0).thinking->budget_tokens, 1024u);
  EXPECT_EQ(req().with_thinking(1023).thinking->budget_tokens, 1024u);
  EXPECT_EQ(req().with_thinking(1025).thinking->budget_tokens, 1025u);
  EXPECT_EQ(req().with_thinking(4096).thinking->budget_tokens, 4096u);
  // Besides the budget, with_thinking sets the type to Enabled, the third field to false and no
  // effort.
  EXPECT_EQ(*req().with_thinking(10).thinking, (ThinkingConfig{1024, ThinkingType::Enabled, false, std::nullopt}));

  // These factories apply no floor: a budget of 100 stays 100 when it is given together with an
  // effort.
  EXPECT_EQ(ThinkingConfig::with_effort_and_budget(ThinkingEffort::High, 100),
            (ThinkingConfig{100, ThinkingType::Enabled, false, ThinkingEffort::High}));
  EXPECT_EQ(ThinkingConfig::with_effort(ThinkingEffort::Low),
            (ThinkingConfig{std::nullopt, ThinkingType::Enabled, false, ThinkingEffort::Low}));
  EXPECT_EQ(ThinkingConfig::disabled(), (ThinkingConfig{std::nullopt, ThinkingType::Disabled, false, std::nullopt}));
}

TEST(CompletionRequest, BetaFeaturesNeverRepeat) {
  // Features compare case-sensitively, so x and X are both kept in first-added order;
  // with_extended_output adds no second copy of extended_output, while with_interleaved_thinking
  // appends its own feature.
  auto r = req()
               .with_beta_feature(BetaFeature::custom_feature("x"))
               .with_beta_feature(BetaFeature::custom_feature("x"))
               .with_beta_feature(BetaFeature::custom_feature("X"))
               .with_beta_feature(BetaFeature::extended_output())
               .with_extended_output()
               .with_interleaved_thinking();
  EXPECT_EQ(*r.beta_features, (std::vector<BetaFeature>{BetaFeature::custom_feature("x"), BetaFeature::custom_feature("X"),
                                                        BetaFeature::extended_output(),
                                                        BetaFeature::interleaved_thinking()}));

  // Extended system caching sets the Extended mark and adds the extended_caching feature only
  // once, even when called twice.
  auto c = req().with_system_caching_extended().with_system_caching_extended();
  EXPECT_EQ(c.system_cache_control, CacheControl::Extended);
  EXPECT_EQ(*c.beta_features, std::vector<BetaFeature>{BetaFeature::extended_caching()});
  // Switching to ephemeral caching changes only the mark; the feature added earlier stays in the
  // list.
  auto e = std::move(c).with_system_caching();
  EXPECT_EQ(e.system_cache_control, CacheControl::Ephemeral);
  EXPECT_EQ(*e.beta_features, std::vector<BetaFeature>{BetaFeature::extended_caching()});
  // Plain system caching on a fresh request leaves beta_features unset.
  EXPECT_FALSE(req().with_system_caching().beta_features);
}

TEST(CompletionRequest, ResponseFormats) {
  auto schema = nlohmann::json{{"type", "object"}};
  // The later format wins: json_output after a schema leaves a plain JSON object format with no
  // schema attached.
  auto j = req().with_json_schema("n", schema).with_json_output();
  EXPECT_EQ(*j.response_format, StructuredOutput::json_object());
  EXPECT_FALSE(j.response_format->json_schema);

  auto s = req().with_json_output().with_json_schema("n", schema);
  EXPECT_EQ(s.response_format->format_type, OutputFormatType::JsonSchema);
  // with_json_schema stores the name and schema, with no description and the last field set to
  // true.
  EXPECT_EQ(*s.response_format->json_schema, (JsonSchemaDefinition{"n", std::nullopt, schema, true}));

  auto t = req().with_response_format(StructuredOutput::text());
  EXPECT_EQ(t.response_format->format_type, OutputFormatType::Text);
}

TEST(CompletionRequest, HasCachingLooksAtSystemTextCachedAndDocumentMarks) {
  auto doc_plain = req();
  // A document block without a cache mark does not count toward caching.
  doc_plain.messages = {Message::user_with_content({ContentBlock::document(DocumentSource::pdf("AA=="))})};
  EXPECT_FALSE(doc_plain.has_caching());

  auto doc_marked = req();
  doc_marked.messages = {Message::user("a"), Message::assistant_with_content({ContentBlock::document(
                                                 DocumentSource::url("u"), CacheControl::Ephemeral)})};
  EXPECT_TRUE(doc_marked.has_caching());

  auto cached = req();
  // One cached text block among several messages is enough to make has_caching true.
  cached.messages = {Message::user("a"),
                     Message::user_with_content({ContentBlock::text("b"), ContentBlock::text_cached("c", CacheControl::Extended)})};
  EXPECT_TRUE(cached.has_caching());
  EXPECT_TRUE(req().with_system_caching().has_caching());
}

TEST(Message, ConstructorsAndQueries) {
  EXPECT_EQ(Message::user("hi"), (Message{Role::User, {ContentBlock::text("hi")}}));
  EXPECT_EQ(Message::system(""), (Message{Role::System, {ContentBlock::text("")}}));
  EXPECT_EQ(Message::assistant("a").role, Role::Assistant);
  // tool_results keeps whatever blocks it is given.
  EXPECT_EQ(Message::tool_results({ContentBlock::text("x")}), (Message{Role::User, {ContentBlock::text("x")}}));

  // Mixed blocks: only plain and cached text feed text_content, in order, and the two tool_use
  // blocks sit at indexes 4 and 6.
  Message m = Message::assistant_with_content({
      ContentBlock::text("a"),
      ContentBlock::thinking("hmm"),
      ContentBlock::text_cached("b", CacheControl::Ephemeral),
      ContentBlock::tool_result("t1", "out", true),
      ContentBlock::tool_use("u1", "f", nlohmann::json{{"q", 1}}),
      ContentBlock::image("image/png", "AA=="),
      ContentBlock::tool_use("u2", "g", nullptr),
  });
  // Thinking, tool result and image blocks contribute no text, so the result is a and b joined
  // with no separator.
  EXPECT_EQ(m.text_content(), "ab");
  EXPECT_EQ(collect_text_parts(m.content), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(m.has_tool_use());
  auto uses = m.tool_uses();
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0]->id, "u1");
  EXPECT_EQ(uses[0]->input, (nlohmann::json{{"q", 1}}));
  EXPECT_EQ(uses[1]->name, "g");
  // The references point into the message itself.
  EXPECT_EQ(uses[0], m.content[4].get_if<ContentBlock::ToolUse>());

  Message none = Message::user_with_content({ContentBlock::image_url("u")});
  EXPECT_EQ(none.text_content(), "");
  EXPECT_FALSE(none.has_tool_use());
  EXPECT_TRUE(none.tool_uses().empty());
}

TEST(ContentBlock, VariantNumbering) {
  const ContentBlock blocks[] = {
      ContentBlock::text("t"),
      ContentBlock::image("image/png", "d"),
      ContentBlock::image_url("u"),
      ContentBlock::tool_use("i", "n", nullptr),
      ContentBlock::tool_result("i", "c"),
      ContentBlock::thinking("th"),
      ContentBlock::document(DocumentSource::base64("application/pdf", "d")),
      ContentBlock::text_cached("t", CacheControl::Ephemeral),
  };
  // Pins the index of each block kind, from 0 for text up to 7 for cached text, so reordering the
  // variant's alternatives fails here.
  for (std::size_t i = 0; i < std::size(blocks); ++i) EXPECT_EQ(blocks[i].index(), i);
  // pdf is shorthand for base64 with the application/pdf media type; url is alternative 1 and
  // Other is alternative 2.
  EXPECT_EQ(DocumentSource::pdf("x"), DocumentSource::base64("application/pdf", "x"));
  EXPECT_EQ(DocumentSource::url("u").index(), 1u);
  EXPECT_EQ(DocumentSource{DocumentSource::Other{"o"}}.index(), 2u);
  EXPECT_FALSE(ContentBlock::tool_result("i", "c").get_if<ContentBlock::ToolResult>()->is_error);
  // Copies are deep.
  ContentBlock a = ContentBlock::tool_use("i", "n", nlohmann::json{{"k", "v"}});
  ContentBlock b = a;
  b.get_if<ContentBlock::ToolUse>()->input["k"] = "w";
  EXPECT_EQ(a.get_if<ContentBlock::ToolUse>()->input["k"], "v");
}

TEST(TokenCountRequest, FromCompletionRequestKeepsOnlyItsFourFields) {
  ToolDefinition tool{"f", "d", nlohmann::json{{"type", "object"}}};
  auto r = CompletionRequest("anthropic/claude", {Message::user("hi")})
               .with_system("s")
               .with_tools({tool})
               .with_thinking(2000)
               .with_max_tokens(9);
  // The conversion copies model, messages, system and tools; the thinking and max_tokens settings
  // are not carried over.
  auto t = TokenCountRequest::from_completion_request(r);
  EXPECT_EQ(t.model, "anthropic/claude");
  EXPECT_EQ(t.messages, r.messages);
  EXPECT_EQ(t.system, "s");
  EXPECT_EQ(t.tools, std::vector<ToolDefinition>{tool});

  // As on CompletionRequest, an empty tool list counts as present rather than absent.
  auto n = TokenCountRequest("m", {}).with_system("x").with_tools({});
  EXPECT_EQ(n.system, "x");
  ASSERT_TRUE(n.tools);
  EXPECT_TRUE(n.tools->empty());
  EXPECT_FALSE(TokenCountRequest("m", {}).system);
}
