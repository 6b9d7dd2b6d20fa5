/*
 * Tests CompletionResponse's text and tool queries and the streaming delta types, and pins the
 * numeric values of several enums and variant alternatives.
 */
#include <gtest/gtest.h>

#include "core/types.hpp"

using namespace ombrix;

TEST(CompletionResponse, TextAndToolQueries) {
  CompletionResponse r{"id", "m",
                       {ContentBlock::thinking("t"), ContentBlock::text("a"), ContentBlock::tool_use("u", "f", nullptr),
                        ContentBlock::text_cached("b", CacheControl::Ephemeral)},
                       StopReason::EndTurn, {}};
  // Only text and cached text blocks contribute, in order; the thinking and tool_use blocks are
  // skipped.
  EXPECT_EQ(r.text_content(), "ab");
  ASSERT_EQ(r.tool_uses().size(), 1u);
  EXPECT_EQ(r.tool_uses()[0]->id, "u");
  EXPECT_TRUE(r.has_tool_use());

  CompletionResponse empty{"id", "m", {}, StopReason::EndTurn, {}};
  EXPECT_EQ(empty.text_content(), "");
  EXPECT_TRUE(empty.tool_uses().empty());
  EXPECT_FALSE(empty.has_tool_use());
  // has_tool_use becomes true once the stop reason is ToolUse, even though the response holds no
  // tool_use block.
  empty.stop_reason = StopReason::ToolUse;
  EXPECT_TRUE(empty.has_tool_use());
}

TEST(StreamChunk, DeltasAndNumbering) {
  auto c = StreamChunk::text_delta("hi", 0);
  EXPECT_EQ(c.event_type, StreamEventType::ContentBlockDelta);
  EXPECT_EQ(c.index, 0u);
  EXPECT_EQ(c.delta->get_if<ContentDelta::Text>()->text, "hi");
  EXPECT_FALSE(c.stop_reason || c.usage);

  // A tool delta may carry only a piece of the arguments; the pieces concatenate to the JSON text.
  std::string args;
  for (auto piece : {"{\"a\":", "1}"}) {
    // Each delta here has no id or name, only a JSON text fragment; neither fragment parses on its
    // own.
    ContentDelta d = ContentDelta::tool_use(std::nullopt, std::nullopt, piece);
    args += *d.get_if<ContentDelta::ToolUse>()->input_json_delta;
  }
  EXPECT_EQ(nlohmann::json::parse(args), (nlohmann::json{{"a", 1}}));

  EXPECT_EQ(ContentDelta::text("").index(), 0u);
  EXPECT_EQ(ContentDelta::tool_use({}, {}, {}).index(), 1u);
  EXPECT_EQ(ContentDelta::thinking("").index(), 2u);
  // The integer values of these enumerators are pinned, so inserting a new enumerator before them
  // makes this test fail.
  EXPECT_EQ(static_cast<int>(StreamEventType::Error), 7);
  EXPECT_EQ(static_cast<int>(StopReason::ContentFilter), 4);
  EXPECT_EQ(static_cast<int>(BatchStatus::Cancelled), 6);
  // Finalizing does not count as terminal, while Completed does.
  EXPECT_FALSE(is_terminal(BatchStatus::Finalizing));
  EXPECT_TRUE(is_terminal(BatchStatus::Completed));
}
