// The line-stream reader under each of its configurations: which lines carry payloads, what
// "[DONE]" does, unreadable payloads and error reports, body failures; every body cut at every
// position gives the same items.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/kit/line_stream.hpp"
#include "support/chunk_text.hpp"
#include "support/pieces.hpp"

namespace ombrix {
namespace {

using Items = std::vector<std::string>;

// A record of the test: {"t": "..."} gives a text delta with its text at index 0.
struct TestEvent {
  // The only member, so {"t":1} or a cut-off object is not this record and is skipped.
  std::string t;
  static constexpr std::string_view json_name = "TestEvent";
  static constexpr auto json_fields() { return std::tuple{json::field("t", &TestEvent::t)}; }
};

// Each alias fixes its LineRules at compile time; every record read becomes a text delta at index
// 0.
template <LineRules Rules>
struct TestEvents {
  static constexpr LineRules rules = Rules;
  using Event = TestEvent;
  void on_event(TestEvent& event, StreamOut& out) { out.push(StreamChunk::text_delta(std::move(event.t), 0)); }
};

// A payload that is no record becomes a text delta at index 1, as a service's fallback would.
struct FallbackEvents : TestEvents<LineRules{.payload = LinePayload::DataFieldOptional, .done = DoneMarker::Skipped}> {
  void on_unreadable(std::string_view payload, StreamOut& out) {
    out.push(StreamChunk::text_delta(std::string(payload), 1));
  }
};

using DataLines = TestEvents<LineRules{}>;
using NdJson = TestEvents<LineRules{.payload = LinePayload::WholeLine, .done = DoneMarker::None}>;

template <class Events>
Items parse(const std::vector<std::string_view>& pieces, std::size_t cap = 1 << 20) {
  LineStreamParser<Events> parser({}, cap);
  Items items = test::parsed_items(parser, pieces);
  EXPECT_TRUE(parser.ended());
  return items;
}

template <class Events>
void expect_every_cut(const std::string& body, const Items& expected) {
  for (const test::Cut& cut : test::every_cut(body)) {
    SCOPED_TRACE(cut.name);
    ASSERT_EQ(parse<Events>(cut.pieces), expected);
  }
}

const std::string kEuro = "\xE2\x82\xAC";  // three bytes, cut in every way below

TEST(LineStream, DataLines) {
  // With the default rules, only data lines carry payloads; comment, event and id lines are
  // skipped. The blanks around a data line and a missing space after "data:" are tolerated. A
  // payload that is not the record is skipped. "[DONE]" gives MessageStop but reading goes on, a
  // lone "\r" ends a line, and the final line without an end is read.
  const std::string body =
      ": comment\r\n"
      "event: message\n"
      "id: 1\n"
      "data: {\"t\":\"a" + kEuro + "\"}\r\n\r\n"
      "data:{\"t\":\"no blank\"}\n"
      "   data: {\"t\":\"blanks around\"}   \n"
      "{\"t\":\"not a data line\"}\n"
      "data: {\"t\":1}\n"          // not the record: skipped
      "data: {\"t\":\"cut\"\n"      // cut short: skipped
      "data: [DONE]\n"
      "data: {\"t\":\"after done\"}\r"
      "data: {\"t\":\"last, no line end\"}";
  expect_every_cut<DataLines>(body, {"ContentBlockDelta 0 text:a" + kEuro, "ContentBlockDelta 0 text:no blank",
                                     "ContentBlockDelta 0 text:blanks around", "MessageStop",
                                     "ContentBlockDelta 0 text:after done",
                                     "ContentBlockDelta 0 text:last, no line end"});
}

TEST(LineStream, NewlineDelimitedJson) {
  // Whole-line JSON: blank lines and surrounding blanks are ignored. A "data:" prefix makes the
  // line unreadable, and "[DONE]" is just an unreadable payload; both are dropped, since NdJson
  // has no fallback.
  const std::string body =
      "{\"t\":\"one\"}\n"
      "\n"
      "  {\"t\":\"" + kEuro + "\"}  \r\n"
      "data: {\"t\":\"prefixed\"}\n"   // not JSON as a whole line: skipped
      "[DONE]\n"                      // no end marker: an unreadable payload
      "{\"t\":\"last\"}";
  expect_every_cut<NdJson>(body, {"ContentBlockDelta 0 text:one", "ContentBlockDelta 0 text:" + kEuro,
                                  "ContentBlockDelta 0 text:last"});
}

TEST(LineStream, OptionalDataFieldAndFallback) {
  // Both prefixed and bare JSON lines are records. "[DONE]" is skipped without a MessageStop, and
  // unreadable payloads go to the fallback with any "data: " prefix removed.
  const std::string body =
      "data: {\"t\":\"a\"}\n"
      "{\"t\":\"b\"}\n"
      "data: [DONE]\n"
      "plain text\n"
      "data: more text";
  expect_every_cut<FallbackEvents>(body, {"ContentBlockDelta 0 text:a", "ContentBlockDelta 0 text:b",
                                          "ContentBlockDelta 1 text:plain text", "ContentBlockDelta 1 text:more text"});
}

TEST(LineStream, ErrorReportsEndTheStream) {
  const std::string a = "data: {\"t\":\"a\"}\n";
  struct Case {
    const char* name;
    std::string body;
    Items items;
  };
  // An error report ends the stream and drops the lines after it. An error event turns its next
  // data line into an error carrying the raw payload, but the event name is cleared by the blank
  // line. Null or empty errors beside choices are not reports. With a cap of 64, "data: " plus 80
  // bytes is 86 bytes and ends the stream. Invalid UTF-8 becomes the replacement bytes EF BF BD.
  const std::vector<Case> cases = {
      {"an error member", a + "data: {\"error\":{\"message\":\"overloaded\",\"type\":\"server\"}}\n" + a,
       {"ContentBlockDelta 0 text:a", "error:Stream error: overloaded"}},
      {"an error text", a + "data: {\"error\":\"gone\"}\n", {"ContentBlockDelta 0 text:a", "error:Stream error: gone"}},
      {"an error object without a message", "data: {\"object\":\"error\",\"code\":3}\n",
       {"error:Stream error: {\"object\":\"error\",\"code\":3}"}},
      {"a typed error with a detail", "data: {\"type\":\"error\",\"detail\":\"bad\"}\n", {"error:Stream error: bad"}},
      {"an error event", a + "event: error\ndata: {\"t\":\"x\"}\n", {"ContentBlockDelta 0 text:a", "error:Stream error: {\"t\":\"x\"}"}},
      {"an event name lasts until the blank line", "event: error\n\n" + a, {"ContentBlockDelta 0 text:a"}},
      {"a null error and an error beside choices are no reports",
       "data: {\"error\":null}\ndata: {\"error\":{},\"choices\":[]}\n" + a, {"ContentBlockDelta 0 text:a"}},
      {"a line over the cap", a + "data: " + std::string(80, 'x') + "\n" + a,
       {"ContentBlockDelta 0 text:a", "error:Stream error: line exceeds 64 bytes"}},
      {"invalid UTF-8 is replaced", "data: {\"t\":\"a\xFF\"}\n", {"ContentBlockDelta 0 text:a\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const test::Cut& cut : test::every_cut(c.body)) {
      SCOPED_TRACE(cut.name);
      ASSERT_EQ(parse<DataLines>(cut.pieces, 64), c.items);
    }
  }
}

// A record whose members are all optional reads an error report too: the report must win.
struct LenientEvent {
  std::optional<std::string> t;
  static constexpr std::string_view json_name = "LenientEvent";
  static constexpr auto json_fields() { return std::tuple{json::field("t", &LenientEvent::t)}; }
};
struct LenientEvents {
  static constexpr LineRules rules{.payload = LinePayload::WholeLine, .done = DoneMarker::None};
  using Event = LenientEvent;
  void on_event(LenientEvent& event, StreamOut& out) { out.push(StreamChunk::text_delta(event.t.value_or("-"), 0)); }
};

TEST(LineStream, ErrorReportBeforeALenientRecord) {
  expect_every_cut<LenientEvents>("{\"t\":\"a\"}\n{\"message\":\"busy\",\"object\":\"error\"}\n{}\n",
                                  {"ContentBlockDelta 0 text:a", "error:Stream error: busy"});
}

TEST(LineStream, BodyFailures) {
  struct Case {
    BodyFailure failure;
    std::string item;
  };
  // The failure kind decides the prefix, and Stream repeats "Stream error:". The query holding the
  // key is left out of the URL in every text.
  const std::vector<Case> cases = {
      {BodyFailure::Network, "error:Network error: request or response body error for url (http://h/p)"},
      {BodyFailure::Stream, "error:Stream error: Stream error: request or response body error for url (http://h/p)"},
      {BodyFailure::Other, "error:request or response body error for url (http://h/p)"},
  };
  for (const Case& c : cases) {
    Error error = line_body_error(c.failure, Error::network("request or response body error", "http://h/p?key=k"));
    EXPECT_EQ(test::item_text(std::unexpected(error)), c.item);
  }
  // Items before the failure come first; nothing after it.
  LineStreamParser<DataLines> parser;
  parser.feed("data: {\"t\":\"a\"}\ndata: {\"t\":");
  // After fail, the later feed and finish add nothing: the half-written record stays unread, and
  // the error is the last item.
  parser.fail(Error::network("cut"));
  parser.feed("\"b\"}\n");
  parser.finish();
  Items items;
  while (auto item = parser.pop()) items.push_back(test::item_text(*item));
  EXPECT_EQ(items, (Items{"ContentBlockDelta 0 text:a", "error:Network error: cut"}));
  EXPECT_TRUE(parser.ended());
}

TEST(LineStream, ErrorObjects) {
  // A report needs an error member or "object":"error" at the top level of a JSON object; the word
  // "error" elsewhere, or inside an array, is not enough.
  EXPECT_EQ(error_object("{\"t\":\"error\"}"), std::nullopt);
  EXPECT_EQ(error_object("not json, error"), std::nullopt);
  EXPECT_EQ(error_object("[\"error\"]"), std::nullopt);
  EXPECT_EQ(error_object("{\"error\":{\"message\":\"m\"}}"), Error::stream("m"));
  EXPECT_EQ(error_object("{\"object\":\"error\",\"message\":\"m\"}"), Error::stream("m"));
}

}  // namespace
}  // namespace ombrix
