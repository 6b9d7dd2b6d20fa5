// The stream-parser shell with a small dialect of its own: items in order at every cut, an error
// item that ends the stream, body failures, and the framings' caps.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/kit/stream_shell.hpp"
#include "support/adapter_harness.hpp"

namespace ombrix {
namespace {

using test::Items;

// One text delta per line; a line "!x" is the error "x"; a line "~" hands over nothing.
struct EchoHooks {
  void on_payload(std::string_view line, StreamOut& out) {
    if (line == "~") return;
    if (line.starts_with('!')) return out.fail(Error::stream(std::string(line.substr(1))));
    StreamChunk chunk = StreamChunk::of(StreamEventType::ContentBlockDelta);
    chunk.delta = ContentDelta::text(std::string(line));
    out.push(std::move(chunk));
  }
};
using EchoParser = StreamShell<LineFraming, EchoHooks>;

// The same dialect over server-sent events: each event's data is one line.
struct EchoEventHooks : EchoHooks {
  void on_payload(io::SseEvent& event, StreamOut& out) { EchoHooks::on_payload(event.data, out); }
  // A failed body shows as a Stream error carrying the failure's text.
  Error on_body_error(const Error& error) const { return Error::stream(error.message()); }
};
using EchoEventParser = StreamShell<SseFraming, EchoEventHooks>;

TEST(StreamShell, ItemsInOrderAtEveryCut) {
  test::expect_stream_items([] { return EchoParser({}, 8); }, {
      {"lines, the last without its end", "a\nb\r\n~\nc", {"ContentBlockDelta text:a", "ContentBlockDelta text:b",
                                                            "ContentBlockDelta text:c"}},
      {"an error item ends the stream", "a\n!broken\nb\n",
       {"ContentBlockDelta text:a", "error:Stream error: broken"}},
      {"a line over the cap", "a\n123456789\nb\n", {"ContentBlockDelta text:a", "error:Stream error: line exceeds 8 bytes"}},
      {"a line over the cap after an error item", "a\n!broken\n123456789\n",
       {"ContentBlockDelta text:a", "error:Stream error: broken"}},
  });
  test::expect_stream_items([] { return EchoEventParser(); }, {
      {"events", "data: a\n\n: comment\ndata: b\n\n", {"ContentBlockDelta text:a", "ContentBlockDelta text:b"}},
  });
}

TEST(StreamShell, BodyFailureIsOneItemAfterTheOthers) {
  EchoParser lines;
  lines.feed("a\nb\nunfinished");
  lines.fail(Error::network("connection reset"));
  lines.feed("c\n");  // nothing after the end
  lines.finish();
  lines.fail(Error::network("again"));
  Items items;
  while (auto item = lines.pop()) items.push_back(test::item_text(*item));
  EXPECT_EQ(items, (Items{"ContentBlockDelta text:a", "ContentBlockDelta text:b", "error:Network error: connection reset"}));
  EXPECT_TRUE(lines.ended());

  // A dialect may show the failure otherwise.
  EchoEventParser events;
  events.feed("data: a\n\n");
  events.fail(Error::network("connection reset"));
  items.clear();
  while (auto item = events.pop()) items.push_back(test::item_text(*item));
  EXPECT_EQ(items, (Items{"ContentBlockDelta text:a", "error:Stream error: connection reset"}));
}

TEST(StreamShell, EndsOnlyWhenTheLastItemIsTaken) {
  EchoParser parser;
  parser.feed("a\n");
  EXPECT_FALSE(parser.ended());
  parser.finish();
  EXPECT_FALSE(parser.ended());
  ASSERT_TRUE(parser.pop());
  EXPECT_TRUE(parser.ended());
  EXPECT_FALSE(parser.pop());
}

// Only "data:" lines hand over an item: a line stream that sees no such line yields nothing.
struct DataLineHooks {
  void on_payload(std::string_view line, StreamOut& out) {
    if (auto data = line_field(line, "data")) EchoHooks().on_payload(*data, out);
  }
};
// A dialect whose error reports read "fault=<message>".
struct FaultHooks : EchoEventHooks {
  std::optional<std::string> unstreamed_error_message(std::string_view body) const {
    auto at = body.find("fault=");
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(body.substr(at + 6));
  }
};

template <class Parser>
auto with_content_type(std::string content_type) {
  return [content_type] {
    Parser parser;
    parser.set_content_type(content_type);
    return parser;
  };
}

// A reply that is no stream (an HTML page, a gateway's error object sent with 200, an empty body)
// yields no item: it ends with one error item, never as an empty success.
TEST(StreamShell, ABodyThatYieldsNoItemEndsWithAnError) {
  const std::string html = "error:Stream error: no stream events in a reply of content type \"text/html; charset=utf-8\"";
  const std::vector<test::StreamCase> cases = {
      {"HTML page", "<html>\n<body>Sign in</body>\n</html>\n", {html}},
      {"gateway error object", R"({"error":{"message":"upstream overloaded","code":503}})",
       {"error:Stream error: upstream overloaded"}},
      {"error object over lines", "{\n  \"error\": {\n    \"message\": \"quota exceeded\"\n  }\n}\n",
       {"error:Stream error: quota exceeded"}},
      {"error as a string", R"({"error":"invalid model"})", {"error:Stream error: invalid model"}},
      {"bare message", R"({"message":"Bad gateway"})", {"error:Stream error: Bad gateway"}},
      {"a whole completion", R"({"choices":[{"message":{"content":"hi"}}]})", {html}},
      {"error without a message", R"({"error":{"code":1}})", {html}},
      {"empty body", "", {html}},
      {"comments only", ": keep-alive\n\n: keep-alive\n\n", {html}},
  };
  test::expect_stream_items(with_content_type<EchoEventParser>("text/html; charset=utf-8"), cases);
  test::expect_stream_items(with_content_type<StreamShell<LineFraming, DataLineHooks>>("text/html; charset=utf-8"), cases);
  test::expect_stream_items([] { return EchoEventParser(); }, {
      {"no content type", "plain words", {"error:Stream error: no stream events in a reply without a content type"}},
  });
  // A dialect's own reader replaces the common shapes.
  test::expect_stream_items(with_content_type<StreamShell<SseFraming, FaultHooks>>("text/plain"), {
      {"its shape", "status fault=disk full", {"error:Stream error: disk full"}},
      {"a common shape", R"({"message":"x"})", {"error:Stream error: no stream events in a reply of content type \"text/plain\""}},
  });
}

TEST(StreamShell, LineFieldsOfALineStream) {
  EXPECT_EQ(line_field("data: x", "data"), "x");
  EXPECT_EQ(line_field("data:x", "data"), "x");
  EXPECT_EQ(line_field("data:  x", "data"), " x");
  EXPECT_EQ(line_field("data", "data"), std::nullopt);
  EXPECT_EQ(line_field("database: x", "data"), std::nullopt);
  EXPECT_EQ(line_field("event: ping", "data"), std::nullopt);
}

}  // namespace
}  // namespace ombrix
