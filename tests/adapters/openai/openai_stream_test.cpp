// The OpenAI-dialect event-stream parser, fed whole, byte by byte and at random split points.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/openai/openai_dialect.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"

namespace ombrix {
namespace {

using test::item_text;
using test::Items;

// Runs one parser over all pieces through the harness. It also requires the parser to report ended
// afterwards, so every body parsed here must leave it finished.
Items parse_pieces(const std::vector<std::string_view>& pieces, OpenAIStreamDialect dialect = {}) {
  OpenAIStreamParser parser(dialect);
  Items out = test::parsed_items(parser, pieces);
  EXPECT_TRUE(parser.ended());
  return out;
}

// Feeds the body as one piece, the baseline the split runs are compared against.
Items parse(std::string_view body, OpenAIStreamDialect dialect = {}) { return parse_pieces({body}, dialect); }

// Real traffic gives bodies as recorded ("data: ...\n\n"); the chunk files hold bare payloads.
std::string frame_payload_lines(std::string_view payloads) {
  std::string body;
  std::size_t at = 0;
  // Each non-empty line becomes one event. For example, "a\n\nb" becomes "data: a\n\ndata:
  // b\n\ndata: [DONE]\n\n".
  while (at < payloads.size()) {
    std::size_t end = payloads.find('\n', at);
    if (end == std::string_view::npos) end = payloads.size();
    // The end > at check skips empty lines, so blank separators in the file add no empty events.
    if (end > at) body += "data: " + std::string(payloads.substr(at, end - at)) + "\n\n";
    // Stepping past the newline also ends the loop when the last line had none, since end equals
    // size there.
    at = end + 1;
  }
  return body + "data: [DONE]\n\n";
}

// Each body gets a fresh parser from the factory and must yield exactly the listed items however
// the harness cuts it. No MessageStop appears unless a [DONE] line is read.
TEST(OpenAIStreamParser, ItemsOfEachBodyAtEveryCut) {
  // Text is block 0, and a tool call's block is its index plus one; a call without an index lands
  // on block 1. Missing tool fields print as "~". A record after [DONE] starts a new message. The
  // first five records of the unreadable case yield nothing: bad JSON, a choice without a delta, a
  // negative index and duplicate keys. Even the text beside a usage object is dropped.
  test::expect_stream_items([] { return OpenAIStreamParser(); }, {
      {"text, stop reason, usage and the done line",
       "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"},\"finish_reason\":null}],\"usage\":null}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"},\"finish_reason\":\"stop\"}]}\n\n"
       "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":2,\"total_tokens\":7}}\n\n"
       "data: [DONE]\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:", "ContentBlockDelta 0 text:Hel", "ContentBlockDelta 0 text:lo",
        "MessageDelta stop:EndTurn", "MessageDelta usage:5,2,0,0", "MessageStop"}},
      {"carriage returns and line feeds",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n",
       {"MessageStart", "ContentBlockDelta 0 text:a", "MessageStop"}},
      {"a last event without its line feed is still read",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}",
       {"MessageStart", "ContentBlockDelta 0 text:a", "ContentBlockDelta 0 text:b"}},
      {"comments, event and id lines",
       ": OPENROUTER PROCESSING\n\nid: 7\nevent: message\ndata: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:x"}},
      {"a data field without the blank is data too",
       "data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n", {"MessageStart", "ContentBlockDelta 0 text:x"}},
      {"the done line alone", "data: [DONE]\n\n", {"MessageStop"}},
      {"the done line with blanks around it", "data:  [DONE] \n\n", {"MessageStop"}},
      {"one payload per line without blank lines between",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\ndata: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n"
       "data: [DONE]\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:a", "ContentBlockDelta 0 text:b", "MessageStop"}},
      {"one payload over several data lines",
       "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"a\"}}]}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:a"}},
      {"lines after the done line still count",
       "data: [DONE]\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n\n",
       {"MessageStop", "MessageStart", "ContentBlockDelta 0 text:late"}},
      {"tool-call pieces keep their own fields and index + 1",
       "data: {\"choices\":[{\"delta\":{\"content\":null,\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":"
       "\"function\",\"function\":{\"name\":\"get\",\"arguments\":\"\"}}]}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{\\\"a\\\"\"}}]}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":2,\"id\":\"call_3\"},{\"function\":null}]}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n",
       {"MessageStart", "ContentBlockDelta 1 tool:call_1|get|", "ContentBlockDelta 1 tool:~|~|{\"a\"",
        "ContentBlockDelta 3 tool:call_3|~|~", "ContentBlockDelta 1 tool:~|~|~", "MessageDelta stop:ToolUse"}},
      {"every choice, in order, then the usage",
       "data: {\"choices\":[{\"delta\":{\"content\":\"A\"},\"finish_reason\":\"length\"},"
       "{\"delta\":{\"content\":\"B\"},\"finish_reason\":\"content_filter\"}],"
       "\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2}}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:A", "MessageDelta stop:MaxTokens", "ContentBlockDelta 0 text:B",
        "MessageDelta stop:ContentFilter", "MessageDelta usage:1,2,0,0"}},
      {"an unknown finish reason ends the turn",
       "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"function_call\"}]}\n\n",
       {"MessageStart", "MessageDelta stop:EndTurn"}},
      {"unreadable records are skipped whole",
       "data: {not json}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}],\"usage\":{\"prompt_tokens\":1}}\n\n"
       "data: {\"choices\":[{\"finish_reason\":\"stop\"}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":-1}]}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\",\"content\":\"b\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"kept\"}}]}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:kept"}},
      {"an error object ends the stream with an error item",
       "data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n\n"
       "data: {\"error\":{\"message\":\"The server had an error\",\"type\":\"server_error\"}}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"never\"}}]}\n\ndata: [DONE]\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:par", "error:Stream error: The server had an error"}},
      {"an error given as text",
       "data: {\"error\":\"upstream closed\"}\n\n", {"error:Stream error: upstream closed"}},
      {"an error event",
       "event: error\ndata: overloaded\n\n", {"error:Stream error: overloaded"}},
      {"a chunk that mentions an error beside its choices is a chunk",
       "data: {\"error\":null,\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:ok"}},
      {"text split across multi-byte characters",
       "data: {\"choices\":[{\"delta\":{\"content\":\"h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x8E\x89\"}}]}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x8E\x89"}},
      {"invalid UTF-8 becomes the replacement character",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF" "b\"}}]}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:a\xEF\xBF\xBD" "b"}},
  });
}

// The second constructor argument caps the length of one line. A longer line yields an error item
// and stops the stream, so the valid event after it is never read.
TEST(OpenAIStreamParser, LineOverTheCapEndsTheStream) {
  test::expect_stream_items([] { return OpenAIStreamParser({}, 64); }, {
      {"a line over the cap",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\ndata: \"" + std::string(200, 'x') +
           "\"\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n",
       {"MessageStart", "ContentBlockDelta 0 text:a", "error:Stream error: line exceeds 64 bytes"}},
  });
}

// With this dialect, tool calls without an index all land on block 1. A choice carrying only
// finish_reason still yields the stop item, which the default dialect would skip.
TEST(OpenAIStreamParser, DialectWithoutToolIndexOrRequiredDelta) {
  OpenAIStreamDialect groq{.fixed_tool_index = 1, .delta_required = false};
  std::string body =
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"a\",\"function\":{\"name\":\"f\"}},"
      "{\"id\":\"b\",\"function\":{\"name\":\"g\",\"arguments\":\"{}\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"finish_reason\":\"tool_calls\"}]}\n\n";
  EXPECT_EQ(parse(body, groq), (Items{"MessageStart", "ContentBlockDelta 1 tool:a|f|~", "ContentBlockDelta 1 tool:b|g|{}",
                                      "MessageDelta stop:ToolUse"}));
}

// Other parsers can use stream_error_from_event to spot error payloads. A chunk without an error,
// or a non-JSON payload under the "message" event, is not an error.
TEST(OpenAIStreamParser, StreamErrorSignalsForOtherParsers) {
  EXPECT_FALSE(stream_error_from_event("message", R"({"choices":[]})"));
  EXPECT_FALSE(stream_error_from_event("message", "not json"));
  auto error = stream_error_from_event("message", R"({"error":{"code":429,"message":"slow down"}})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->to_string(), "Stream error: slow down");
  // Without a message in the error object, the whole payload becomes the error text.
  error = stream_error_from_event("message", R"({"error":{"code":500}})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), R"({"error":{"code":500}})");
}

// Recorded service traffic, replayed whole and split.

void expect_split_invariant(std::string_view body, const Items& whole) {
  // Byte-by-byte feeding, then five random cuttings with seeds 1 to 5, must each give the same
  // items as the whole body.
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
  EXPECT_EQ(parse_pieces(bytes), whole);
  for (unsigned seed = 1; seed <= 5; ++seed) EXPECT_EQ(parse_pieces(test::random_cut(body, seed, 40).pieces), whole);
}

std::string joined_text(const Items& items) {
  std::string text;
  for (const std::string& item : items) {
    // 25 is the length of the "ContentBlockDelta 0 text:" prefix, so only block 0's text is
    // joined.
    if (item.starts_with("ContentBlockDelta 0 text:")) text += item.substr(25);
  }
  return text;
}

// Only tapes answered with 200 and an event-stream body are parsed. Exactly two such tapes are
// expected, and both must yield the same items.
TEST(OpenAIStreamParserRecorded, TapedChatStream) {
  auto path = test::recorded_traffic("openai/huggingface.js/tapes.openai.json");
  if (!path) GTEST_SKIP() << "recorded traffic absent";
  auto tapes = nlohmann::json::parse(*test::read_file(*path));
  std::size_t streams = 0;
  for (const auto& [key, tape] : tapes.items()) {
    const auto& response = tape.at("response");
    std::string body = response.at("body");
    if (response.at("status") != 200 || !body.starts_with("data: ")) continue;
    ++streams;
    Items items = parse(body);
    EXPECT_EQ(items, (Items{"MessageStart", "ContentBlockDelta 0 text:", "ContentBlockDelta 0 text:two",
                            "MessageDelta stop:EndTurn", "MessageStop"}));
    expect_split_invariant(body, items);
  }
  EXPECT_EQ(streams, 2u);
}

TEST(OpenAIStreamParserRecorded, ToolCallStream) {
  auto path = test::recorded_traffic("openai/openllmetry/test_chat_tools_streaming.yaml");
  if (!path) GTEST_SKIP() << "recorded traffic absent";
  auto exchanges = test::read_cassette(*test::read_file(*path));
  ASSERT_FALSE(exchanges.empty());
  std::string body = exchanges.front().response_body;
  Items items = parse(body);
  // At least the tool header, one argument piece, the stop item and MessageStop.
  ASSERT_GE(items.size(), 4u);
  EXPECT_EQ(items[0], "MessageStart");
  // The first tool item carries the call id and name with empty arguments.
  EXPECT_EQ(items[1], "ContentBlockDelta 1 tool:call_P9Ayqu3UQNYuTBVAg2sLimh9|get_current_weather|");
  std::string arguments;
  // Items between the header and the last two carry only argument pieces. 29 is the length of the
  // "ContentBlockDelta 1 tool:~|~|" prefix.
  for (std::size_t i = 2; i + 2 < items.size(); ++i) {
    ASSERT_TRUE(items[i].starts_with("ContentBlockDelta 1 tool:~|~|")) << items[i];
    arguments += items[i].substr(29);
  }
  // The joined pieces are compared as parsed JSON, so formatting differences in the arguments do
  // not count.
  EXPECT_EQ(nlohmann::json::parse(arguments), nlohmann::json::parse(R"({"location":"San Francisco"})"));
  EXPECT_EQ(items[items.size() - 2], "MessageDelta stop:ToolUse");
  EXPECT_EQ(items.back(), "MessageStop");
  expect_split_invariant(body, items);
}

TEST(OpenAIStreamParserRecorded, LongTextStreamWithUsageChunk) {
  auto path = test::recorded_traffic("openai/vercel-ai/openai-text.chunks.txt");
  if (!path) GTEST_SKIP() << "recorded traffic absent";
  // The chunk file holds bare payloads, so it is framed into events with a closing [DONE] before
  // parsing.
  std::string body = frame_payload_lines(*test::read_file(*path));
  Items items = parse(body);
  ASSERT_GE(items.size(), 5u);
  EXPECT_EQ(items.front(), "MessageStart");
  EXPECT_EQ(items[items.size() - 3], "MessageDelta stop:EndTurn");
  // The usage chunk arrives after the finish reason and before MessageStop.
  EXPECT_EQ(items[items.size() - 2], "MessageDelta usage:16,300,0,0");
  EXPECT_EQ(items.back(), "MessageStop");
  EXPECT_TRUE(joined_text(items).starts_with("**Holiday Name:**"));
  expect_split_invariant(body, items);
}

TEST(OpenAIStreamParserRecorded, ErrorEventInsideAStream) {
  auto path = test::recorded_traffic("groq/pydantic-ai/test_tool_use_failed_error_streaming.yaml");
  if (!path) GTEST_SKIP() << "recorded traffic absent";
  auto exchanges = test::read_cassette(*test::read_file(*path));
  ASSERT_FALSE(exchanges.empty());
  // The recorded error stream is parsed with the fixed-index, no-delta dialect used above.
  Items items = parse(exchanges.front().response_body, {.fixed_tool_index = 1, .delta_required = false});
  ASSERT_FALSE(items.empty());
  EXPECT_TRUE(items.back().starts_with("error:Stream error: Tool call validation failed")) << items.back();
  // Exactly one error item, and it must come last.
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const std::string& s) { return s.starts_with("error:"); }), 1);
}

}  // namespace
}  // namespace ombrix
