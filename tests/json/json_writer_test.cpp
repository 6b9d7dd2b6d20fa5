/*
 * Tests number formatting and output escaping. format_f32 and format_f64 give the shortest text
 * that reads back to the same value, with ".0" on whole numbers and null for NaN. json::float32
 * keeps that short text inside nlohmann values. dump sorts keys and replaces invalid UTF-8, and
 * the streaming Writer adds commas and escapes.
 */
#include <gtest/gtest.h>

#include "json/writer.hpp"

using namespace ombrix;

TEST(JsonWriter, FloatsInTheirShortestForm) {
  EXPECT_EQ(json::format_f32(0.7f), "0.7");
  EXPECT_EQ(json::format_f32(0.1f), "0.1");
  EXPECT_EQ(json::format_f32(1.0f), "1.0");
  EXPECT_EQ(json::format_f32(-2.5f), "-2.5");
  EXPECT_EQ(json::format_f32(1e-7f), "1e-07");
  EXPECT_EQ(json::format_f32(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(json::format_f64(0.7), "0.7");

  // In a generic value too: never the widened 0.699999988079071.
  nlohmann::json body{{"temperature", json::float32(0.7f)}, {"top_p", json::float32(0.95f)}, {"n", 1}};
  EXPECT_EQ(json::dump(body), R"({"n":1,"temperature":0.7,"top_p":0.95})");
  EXPECT_EQ(json::dump(json::float32(1.0f)), "1.0");
  // Plain nlohmann stores the float as a double, so the widened digits show.
  EXPECT_EQ(nlohmann::json(0.7f).dump(), "0.699999988079071");  // what the helpers avoid
}

TEST(JsonWriter, DumpsSortedAndNeverThrows) {
  nlohmann::json v{{"b", 1}, {"a", {{"d", nullptr}, {"c", true}}}, {"s", std::string("bad\xFFutf8")}};
  // The invalid byte is replaced, not thrown on, and keys are sorted at every level.
  EXPECT_EQ(json::dump(v), "{\"a\":{\"c\":true,\"d\":null},\"b\":1,\"s\":\"bad\xEF\xBF\xBDutf8\"}");
}

TEST(JsonWriter, StreamingWriterPlacesCommasAndEscapes) {
  json::Writer w;
  w.begin_object();
  w.key("s");
  w.string("a\"b\\c\n\x01\xC3\xA9\xFF");
  w.key("list");
  w.begin_array();
  w.u64(1);
  w.i64(-2);
  w.f32(0.7f);
  w.f64(2.0);
  w.boolean(false);
  w.null();
  w.begin_object();
  w.end_object();
  // json() dumps its value with sorted keys, while raw inserts the text unchanged. Both still get
  // a comma before them.
  w.json(nlohmann::json{{"z", 1}, {"y", 2}});
  w.raw("[3]");
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.str(),
            "{\"s\":\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\xEF\xBF\xBD\",\"list\":[1,-2,0.7,2.0,false,null,{},"
            "{\"y\":2,\"z\":1},[3]]}");
}
