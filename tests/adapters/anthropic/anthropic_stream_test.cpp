// The Anthropic event-stream parser, fed whole, at every split point, byte by byte and at random
// split points; real recorded streams replayed through it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/anthropic/anthropic.hpp"
#include "support/adapter_harness.hpp"
#include "support/cassette.hpp"

namespace ombrix {
namespace {

using test::item_text;
using test::Items;

// Each call uses a new parser, so no state carries over between cases.
Items parse_pieces(const std::vector<std::string_view>& pieces) {
  AnthropicStreamParser parser;
  return test::parsed_items(parser, pieces);
}

Items parse(std::string_view body) { return parse_pieces({body}); }

// This is the factory that expect_stream_items calls to get a new parser for each cut.
AnthropicStreamParser parser() { return AnthropicStreamParser(); }

// The event frame ends with a blank line, which is what closes an event.
std::string event(std::string_view name, std::string_view data) {
  return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

// Searching resumes after the inserted text. When "\n" becomes "\r\n", at += 2 skips the new "\n",
// so the loop does not find it again forever.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A whole conversation turn: thinking, text with multi-byte characters, a tool call whose input
// arrives in fragments, the stop reason with the final output count.
const std::string kTurn =
    event("message_start",
          R"({"type":"message_start","message":{"id":"msg_1","model":"claude-sonnet-4-5","content":[],)"
          R"("stop_reason":null,"usage":{"input_tokens":25,"cache_creation_input_tokens":0,"cache_read_input_tokens":5,"output_tokens":1}}})") +
    event("content_block_start",
          R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})") +
    event("ping", R"({"type": "ping"})") +
    event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Weather "}})") +
    event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"in Zürich?"}})") +
    event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQB"}})") +
    event("content_block_stop", R"({"type":"content_block_stop","index":0})") +
    event("content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})") +
    event("content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Ich schaue nach — 天気"}})") +
    event("content_block_stop", R"({"type":"content_block_stop","index":1})") +
    event("content_block_start",
          R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_01","name":"get_weather","input":{}}})") +
    event("content_block_delta", R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":""}})") +
    event("content_block_delta", R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"city\": \"Zü"}})") +
    event("content_block_delta", R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"rich\", \"days\": 3}"}})") +
    event("content_block_stop", R"({"type":"content_block_stop","index":2})") +
    event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":89}})") +
    event("message_stop", R"({"type":"message_stop"})");

// Usage reads as input, output, cache creation, cache read. The start gives 25,1,0,5. The later
// delta keeps the start's input and cache counts and takes only output_tokens 89, giving
// 25,89,0,5. A signature delta shows as a bare "ContentBlockDelta 0".
const Items kTurnItems = {
    "MessageStart usage:25,1,0,5",
    "ContentBlockStart 0 thinking:",
    "Ping",
    "ContentBlockDelta 0 thinking:Weather ",
    "ContentBlockDelta 0 thinking:in Zürich?",
    "ContentBlockDelta 0",
    "ContentBlockStop 0",
    "ContentBlockStart 1 text:",
    "ContentBlockDelta 1 text:Ich schaue nach — 天気",
    "ContentBlockStop 1",
    "ContentBlockStart 2 tool:toolu_01|get_weather|~",
    "ContentBlockDelta 2 tool:~|~|",
    "ContentBlockDelta 2 tool:~|~|{\"city\": \"Zü",
    "ContentBlockDelta 2 tool:~|~|rich\", \"days\": 3}",
    "ContentBlockStop 2",
    "MessageDelta stop:ToolUse usage:25,89,0,5",
    "MessageStop",
};

// LF and CRLF endings are checked at every split. Bare CR endings are checked only as a whole
// body.
TEST(AnthropicStream, SameItemsForEverySplitOfTheBody) {
  test::expect_stream_items(parser, {
      {"lines ended by LF", kTurn, kTurnItems},
      {"lines ended by CRLF", replace_all(kTurn, "\n", "\r\n"), kTurnItems},
  });
  EXPECT_EQ(parse(replace_all(kTurn, "\n", "\r")), kTurnItems);
}

TEST(AnthropicStream, ToolInputAndThinkingAssembleFromTheirFragments) {
  // Byte by byte, so every multi-byte character is split between pieces.
  std::vector<std::string_view> bytes;
  // Each piece is one byte, so the two-byte "ü" and the three-byte "天" arrive split across feeds.
  for (std::size_t i = 0; i < kTurn.size(); ++i) bytes.push_back(std::string_view(kTurn).substr(i, 1));
  AnthropicStreamParser parser;
  std::string tool_input, thinking, text;
  std::optional<std::string> tool_id, tool_name;
  // take drains every finished item after each feed. An error item fails the test, and items
  // without a delta, such as starts, stops and pings, are skipped. The empty first fragment adds
  // nothing to tool_input.
  auto take = [&] {
    while (auto item = parser.pop()) {
      ASSERT_TRUE(item->has_value()) << item->error();
      const StreamChunk& chunk = **item;
      if (!chunk.delta) continue;
      if (const auto* tool = chunk.delta->get_if<ContentDelta::ToolUse>()) {
        if (tool->id) tool_id = tool->id;
        if (tool->name) tool_name = tool->name;
        tool_input += tool->input_json_delta.value_or("");
      } else if (const auto* t = chunk.delta->get_if<ContentDelta::Thinking>()) {
        thinking += t->thinking;
      } else if (const auto* x = chunk.delta->get_if<ContentDelta::Text>()) {
        text += x->text;
      }
    }
  };
  for (std::string_view b : bytes) {
    parser.feed(b);
    take();
  }
  // The last event has already ended with a blank line; finish followed by take drains anything
  // still held.
  parser.finish();
  take();
  EXPECT_EQ(tool_id, "toolu_01");
  EXPECT_EQ(tool_name, "get_weather");
  EXPECT_EQ(nlohmann::json::parse(tool_input), (nlohmann::json{{"city", "Zürich"}, {"days", 3}}));
  EXPECT_EQ(thinking, "Weather in Zürich?");
  EXPECT_EQ(text, "Ich schaue nach — 天気");
}

TEST(AnthropicStream, SingleEvents) {
  // A body whose events are all skipped has yielded nothing: the stream ends with an error.
  const Items kNoEvents = {"error:Stream error: no stream events in a reply without a content type"};
  // Usage needs input_tokens. Counts above 32 bits saturate to 4294967295 and negatives give 0. An
  // index must be a non-negative integer. Unknown or mis-cased event names are skipped, and so is
  // a data line of [DONE], which does not end the stream. Of several data lines only the last is
  // used. A final event with no blank line is still given at finish, and invalid UTF-8 becomes
  // U+FFFD.
  test::expect_stream_items(parser, {
      {"ping", event("ping", "{}"), {"Ping"}},
      {"start without usage", event("message_start", R"({"message":{"id":"m"}})"), {"MessageStart"}},
      {"start with usage", event("message_start", R"({"message":{"usage":{"input_tokens":10,"output_tokens":1}}})"),
       {"MessageStart usage:10,1,0,0"}},
      {"usage needs input tokens", event("message_start", R"({"message":{"usage":{"output_tokens":1}}})"),
       {"MessageStart"}},
      {"counts beyond 32 bits saturate",
       event("message_start", R"({"message":{"usage":{"input_tokens":5000000000,"output_tokens":-1}}})"),
       {"MessageStart usage:4294967295,0,0,0"}},
      {"delta output only, no start", event("message_delta", R"({"delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":7}})"),
       {"MessageDelta stop:MaxTokens"}},
      {"delta with whole usage", event("message_delta", R"({"delta":{"stop_reason":"end_turn"},"usage":{"input_tokens":3,"output_tokens":7,"cache_read_input_tokens":2}})"),
       {"MessageDelta stop:EndTurn usage:3,7,0,2"}},
      {"null stop reason", event("message_delta", R"({"delta":{"stop_reason":null}})"), {"MessageDelta"}},
      {"unknown stop reason", event("message_delta", R"({"delta":{"stop_reason":"pause_turn"}})"), {"MessageDelta stop:EndTurn"}},
      {"refusal", event("message_delta", R"({"delta":{"stop_reason":"refusal"}})"), {"MessageDelta stop:ContentFilter"}},
      {"delta without delta key", event("message_delta", R"({"usage":{"output_tokens":7}})"), kNoEvents},
      {"stop sequence", event("message_delta", R"({"delta":{"stop_reason":"stop_sequence"}})"), {"MessageDelta stop:StopSequence"}},
      {"text start without text", event("content_block_start", R"({"index":0,"content_block":{"type":"text"}})"),
       {"ContentBlockStart 0 text:"}},
      {"unknown block type", event("content_block_start", R"({"index":3,"content_block":{"type":"server_tool_use","id":"s"}})"),
       {"ContentBlockStart 3"}},
      {"block type not a string", event("content_block_start", R"({"index":3,"content_block":{"type":1}})"), kNoEvents},
      {"json delta without fragment", event("content_block_delta", R"({"index":0,"delta":{"type":"input_json_delta"}})"),
       {"ContentBlockDelta 0 tool:~|~|~"}},
      {"unknown delta type", event("content_block_delta", R"({"index":0,"delta":{"type":"citations_delta","citation":{}}})"),
       {"ContentBlockDelta 0"}},
      {"index 1.0", event("content_block_stop", R"({"index":1.0})"), kNoEvents},
      {"index -1", event("content_block_stop", R"({"index":-1})"), kNoEvents},
      {"index as text", event("content_block_stop", R"({"index":"1"})"), kNoEvents},
      {"index absent", event("content_block_stop", R"({})"), kNoEvents},
      {"stop", event("content_block_stop", R"({"index":4})"), {"ContentBlockStop 4"}},
      {"message stop", event("message_stop", "{}"), {"MessageStop"}},
      {"unknown event name", event("content_block_pause", R"({"index":0})"), kNoEvents},
      {"no event name", "data: {\"index\":0}\n\n", kNoEvents},
      {"name with a trailing space", event("ping ", "{}"), kNoEvents},
      {"names are case-sensitive", event("Ping", "{}"), kNoEvents},
      {"done marker", event("ping", "[DONE]") + event("ping", "{}"), {"Ping"}},
      {"not JSON, then more", event("ping", "{oops") + event("message_stop", "{}"), {"MessageStop"}},
      {"of several data lines the last counts", "event: content_block_stop\ndata: {\"index\":1}\ndata: {\"index\":2}\n\n",
       {"ContentBlockStop 2"}},
      {"data lines are not joined", "event: content_block_stop\ndata: {\"index\":\ndata: 2}\n\n", kNoEvents},
      {"an empty last data line", "event: ping\ndata: {}\ndata:\n\n", kNoEvents},
      {"comments and unknown fields", ": keep-alive\nevent: ping\nid: 7\nretry: 10\ndata: {}\n\n", {"Ping"}},
      {"last event without blank line", event("ping", "{}") + "event: message_stop\ndata: {}", {"Ping", "MessageStop"}},
      {"invalid UTF-8 is replaced", event("content_block_delta", "{\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"a\xFF\"}}"),
       {"ContentBlockDelta 0 text:a\xEF\xBF\xBD"}},
  });
}

TEST(AnthropicStream, ErrorsEndTheStreamWithAnErrorItem) {
  test::expect_stream_items(parser, {
      {"an error event",
       event("ping", "{}") + event("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})") +
           event("ping", "{}"),
       {"Ping", "error:Stream error: Overloaded"}},
      {"an error event without a message", event("error", R"({"unexpected":true})"),
       {R"(error:Stream error: {"unexpected":true})"}},
  });
  // The second argument caps line length at 64 bytes. The 200-byte line ends the stream with an
  // error, so the third ping is never given.
  test::expect_stream_items([] { return AnthropicStreamParser({}, 64); }, {
      {"a line over the cap",
       event("ping", "{}") + event("ping", "{\"pad\":\"" + std::string(200, 'x') + "\"}") + event("ping", "{}"),
       {"Ping", "error:Stream error: line exceeds 64 bytes"}},
  });
}

// ---------------------------------------------------------------------------------------------
// Real recorded streams.

// The recordings that exist, each with its text; none when the recordings are absent.
std::vector<std::pair<std::string, std::string>> recorded_files(std::initializer_list<const char*> files) {
  // Missing recordings are skipped silently, but a recording that exists and cannot be read fails
  // the test.
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* file : files) {
    auto path = test::recorded_traffic(file);
    if (!path) continue;
    auto text = test::read_file(*path);
    EXPECT_TRUE(text) << file;
    if (text) out.emplace_back(file, std::move(*text));
  }
  return out;
}

// Recorded SSE bodies: every one parses to a start, text or tool content and a stop, with no
// error item, for any split of the body.
TEST(AnthropicStream, RecordedStreamsParseForAnySplit) {
  int replayed = 0;
  for (const auto& [file, text] : recorded_files({
           "anthropic/pydantic-ai/test_anthropic_model_thinking_part_stream.yaml",
           "anthropic/pydantic-ai/test_anthropic_code_execution_tool_stream.yaml",
           "anthropic/pydantic-ai/test_anthropic_web_search_tool_stream.yaml",
           "anthropic/pydantic-ai/test_anthropic_model_thinking_part_redacted_stream.yaml",
       })) {
    for (const test::RecordedExchange& exchange : test::read_cassette(text)) {
      // Only streamed exchanges are replayed; those without a message_start event are skipped.
      if (exchange.response_body.find("event: message_start") == std::string::npos) continue;
      const std::string& body = exchange.response_body;
      Items whole = parse(body);
      ASSERT_GE(whole.size(), 3u) << file;
      EXPECT_TRUE(whole.front().starts_with("MessageStart usage:")) << file;
      EXPECT_EQ(whole.back(), "MessageStop") << file;
      EXPECT_TRUE(whole[whole.size() - 2].starts_with("MessageDelta stop:")) << file;
      for (const std::string& item : whole) EXPECT_FALSE(item.starts_with("error:")) << file << ": " << item;
      // Five seeded random cuts must give exactly the items of the whole body.
      for (unsigned seed = 1; seed <= 5; ++seed) EXPECT_EQ(parse_pieces(test::random_cut(body, seed).pieces), whole) << file;
      ++replayed;
    }
  }
  // If no exchange was replayed, the test is skipped rather than passed.
  if (replayed == 0) GTEST_SKIP() << "recorded traffic not available";
}

// The thinking stream's deltas assemble into the recorded thinking and answer.
TEST(AnthropicStream, RecordedThinkingStreamAssembles) {
  auto path = test::recorded_traffic("anthropic/pydantic-ai/test_anthropic_model_thinking_part_stream.yaml");
  if (!path) GTEST_SKIP() << "recorded traffic not available";
  auto exchanges = test::read_cassette(*test::read_file(*path));
  ASSERT_FALSE(exchanges.empty());
  AnthropicStreamParser parser;
  // The whole body is fed at once, and finish flushes any final event.
  parser.feed(exchanges.front().response_body);
  parser.finish();
  std::string thinking, text;
  while (auto item = parser.pop()) {
    ASSERT_TRUE(item->has_value());
    if (!(*item)->delta) continue;
    if (const auto* t = (*item)->delta->get_if<ContentDelta::Thinking>()) thinking += t->thinking;
    if (const auto* x = (*item)->delta->get_if<ContentDelta::Text>()) text += x->text;
  }
  EXPECT_TRUE(thinking.starts_with("This is a straightforward question about pedestrian safety.")) << thinking;
  EXPECT_TRUE(text.starts_with("Here are the basic")) << text;
}

// The chunk files hold the bare data payloads; framed again under their "type" as event name,
// each must parse without an error item and end with a stop.
TEST(AnthropicStream, RecordedPayloadsFramedAsEvents) {
  int replayed = 0;
  for (const auto& [file, text] : recorded_files({"anthropic/vercel-ai/anthropic-text.chunks.txt",
                                                  "anthropic/vercel-ai/anthropic-tool-no-args.chunks.txt",
                                                  "anthropic/vercel-ai/anthropic-json-tool.1.chunks.txt",
                                                  "anthropic/vercel-ai/anthropic-message-delta-input-tokens.chunks.txt",
                                                  "anthropic/vercel-ai/anthropic-refusal.chunks.txt"})) {
    std::string body;
    std::size_t start = 0;
    // Each non-empty line is one JSON payload, and its "type" field becomes the event name. A last
    // line without a newline runs to the end of the text, because npos is replaced by the text
    // size.
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // Moving one past the newline starts the next line. At the end, start goes beyond the size
      // and the loop stops.
      start = end + 1;
      if (line.empty()) continue;
      body += event(nlohmann::json::parse(line).at("type").get<std::string>(), line);
    }
    Items items = parse(body);
    ASSERT_FALSE(items.empty()) << file;
    for (const std::string& item : items) EXPECT_FALSE(item.starts_with("error:")) << file << ": " << item;
    // Every payload file must end with a stop item.
    EXPECT_EQ(items.back(), "MessageStop") << file;
    ++replayed;
  }
  if (replayed == 0) GTEST_SKIP() << "recorded traffic not available";
}

}  // namespace
}  // namespace ombrix
