#include "io/sse.hpp"

#include <gtest/gtest.h>

#include "support/pieces.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ombrix::io {
namespace {

using Events = std::vector<SseEvent>;

Events decode(const std::vector<std::string_view>& pieces, std::size_t cap = LineReader::default_max_line_bytes) {
  SseDecoder decoder(cap);
  Events events;
  for (auto piece : pieces) EXPECT_TRUE(decoder.feed(piece, events));
  EXPECT_TRUE(decoder.finish(events));
  return events;
}

SseEvent ev(std::string event, std::string data, std::string id = "") {
  return SseEvent{std::move(event), std::move(data), std::move(id)};
}

TEST(SseDecoder, Fields) {
  struct Case {
    const char* name;
    std::string_view stream;
    Events events;
  };
  const Case cases[] = {
      {"data with and without the space", "data: a\n\ndata:b\n\ndata:  c\n\n",
       {ev("message", "a"), ev("message", "b"), ev("message", " c")}},
      {"data lines joined", "data: {\"a\":\ndata: 1}\ndata:\n\n", {ev("message", "{\"a\":\n1}\n")}},
      {"event type", "event: message_start\ndata: {}\n\nevent:ping\ndata: x\n\n",
       {ev("message_start", "{}"), ev("ping", "x")}},
      {"type does not leak into the next event", "event: a\ndata: 1\n\ndata: 2\n\n", {ev("a", "1"), ev("message", "2")}},
      {"comments and unknown fields ignored", ": keep-alive\nfoo: bar\ndata: x\n:data: y\nDATA: z\n\n",
       {ev("message", "x")}},
      {"field without colon", "data\n\n", {ev("message", "")}},
      {"empty data is still an event", "data:\n\n", {ev("message", "")}},
      {"blank line without data dispatches nothing", "event: lonely\n\n\n\ndata: x\n\n", {ev("message", "x")}},
      {"value keeps further colons", "data: a: b:c\n\n", {ev("message", "a: b:c")}},
      {"id persists across events", "id: 7\ndata: a\n\ndata: b\n\nid\ndata: c\n\n",
       {ev("message", "a", "7"), ev("message", "b", "7"), ev("message", "c", "")}},
      {"id containing NUL ignored", std::string_view("id: 1\ndata: a\n\nid: 2\0x\ndata: b\n\n", 32),
       {ev("message", "a", "1"), ev("message", "b", "1")}},
      {"CR and CRLF line ends", "data: a\r\rdata: b\r\n\r\n", {ev("message", "a"), ev("message", "b")}},
      {"byte order mark at the start", "\xEF\xBB\xBF" "data: a\n\n", {ev("message", "a")}},
      {"pending event dispatched at the end", "data: a\n\ndata: b\ndata: c", {ev("message", "a"), ev("message", "b\nc")}},
      {"no data pending at the end", "data: a\n\nevent: x\n: done", {ev("message", "a")}},
      {"OpenAI style", "data: {\"x\":1}\n\ndata: [DONE]\n\n", {ev("message", "{\"x\":1}"), ev("message", "[DONE]")}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode({c.stream}), c.events) << c.name;
}

TEST(SseDecoder, Retry) {
  SseDecoder decoder;
  Events events;
  ASSERT_TRUE(decoder.feed("retry: 1500\n\nretry: 2x\nretry: -1\nretry:\n\n", events));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(decoder.retry(), 1500u);
}

TEST(SseDecoder, SameEventsAtEveryPiecePosition) {
  const std::string stream =
      "\xEF\xBB\xBF: hello\r\nevent: message_start\r\ndata: {\"t\":\"h\xC3\xA9llo \xF0\x9F\x98\x80\"}\r\n\r\n"
      "id: 42\ndata: line one\ndata:line two\n\n"
      "data: cr only\r\rretry: 10\ndata: \xFF broken\n\ndata: tail";
  const Events expected = {ev("message_start", "{\"t\":\"h\xC3\xA9llo \xF0\x9F\x98\x80\"}"),
                           ev("message", "line one\nline two", "42"), ev("message", "cr only", "42"),
                           ev("message", "\xEF\xBF\xBD broken", "42"), ev("message", "tail", "42")};
  for (const auto& cut : test::every_cut(stream)) EXPECT_EQ(decode(cut.pieces), expected) << cut.name;
}

TEST(SseDecoder, OverlongLineFails) {
  SseDecoder decoder(16);
  Events events;
  EXPECT_TRUE(decoder.feed("data: short\n\n", events));
  EXPECT_FALSE(decoder.feed("data: this line is too long\n\n", events));
  EXPECT_EQ(decoder.error(), "line exceeds 16 bytes");
  EXPECT_FALSE(decoder.finish(events));
  EXPECT_EQ(events, Events{ev("message", "short")});
}

// The cap holds for one event's data lines together: an endless run of short data lines fails
// instead of growing the event without bound.
TEST(SseDecoder, OverlongEventFails) {
  SseDecoder decoder(16);
  Events events;
  // 8 bytes, the joining "\n" and 7 bytes: exactly the cap. Each event starts its count afresh.
  EXPECT_TRUE(decoder.feed("data: 12345678\ndata: 1234567\n\ndata: 12345678\n", events));
  EXPECT_FALSE(decoder.feed("data: 1234567\ndata:\n", events));
  EXPECT_EQ(decoder.error(), "event exceeds 16 bytes");
  EXPECT_FALSE(decoder.feed("\ndata: x\n\n", events));
  EXPECT_FALSE(decoder.finish(events));
  EXPECT_EQ(events, Events{ev("message", "12345678\n1234567")});

  SseDecoder endless(64);
  std::size_t lines = 0;
  while (endless.feed("data: x\n", events)) ++lines;
  EXPECT_EQ(lines, 32u);  // 32 "x" and 31 "\n" fit in 64 bytes; the next line does not
  EXPECT_EQ(endless.error(), "event exceeds 64 bytes");
}

}  // namespace
}  // namespace ombrix::io
