// The event-stream decoder: every header type round trip, any split of the bytes, checksum and
// length faults, a body that ends inside a message, and the recorded Bedrock streams frame by frame.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/aws/event_stream.hpp"
#include "support/cassette.hpp"
#include "support/pieces.hpp"

namespace ombrix::aws {
namespace {

using Value = EventHeaderValue;

EventMessage event(std::string type, std::string payload) {
  return {{{":message-type", {std::string("event")}}, {":event-type", {std::move(type)}}}, std::move(payload)};
}

struct Decoded {
  std::vector<EventMessage> messages;
  std::string error;  // "" when the stream was sound
};

Decoded decode(const std::vector<std::string_view>& pieces) {
  EventStreamDecoder decoder;
  Decoded out;
  auto take = [&](EventMessage& m) { out.messages.push_back(m); };
  bool ok = true;
  for (auto piece : pieces) ok = ok && decoder.feed(piece, take);
  if (ok) decoder.finish(take);
  out.error = decoder.error();
  return out;
}

bool same(const EventMessage& a, const EventMessage& b) { return a.headers == b.headers && a.payload == b.payload; }

TEST(EventStream, Crc32IsTheIeeeChecksum) {
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32("6789", crc32("12345")), 0xCBF43926u);
}

TEST(EventStream, EveryHeaderTypeSurvivesAnySplit) {
  EventMessage rich{{{"t", {true}},
                     {"f", {false}},
                     {"b", {std::int8_t{-2}}},
                     {"s", {std::int16_t{-300}}},
                     {"i", {std::int32_t{-70000}}},
                     {"l", {std::int64_t{-5'000'000'000}}},
                     {"y", {Value::Bytes{std::string("\0\1\2", 3)}}},
                     {"str", {std::string("h\xC3\xA9llo")}},
                     {"ts", {Value::Timestamp{1'700'000'000'000}}},
                     {"id", {Value::Uuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}}},
                    "{\"a\":1}"};
  const std::vector<EventMessage> sent{rich, event("empty", ""), EventMessage{{}, "no headers"}};
  std::string bytes;
  for (const auto& m : sent) bytes += encode_event_message(m);
  for (const auto& cut : test::every_cut(bytes)) {
    SCOPED_TRACE(cut.name);
    Decoded got = decode(cut.pieces);
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(got.messages.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(same(got.messages[i], sent[i])) << i;
  }
  EXPECT_EQ(decode({bytes}).messages[1].string_header(":event-type"), "empty");
  EXPECT_EQ(decode({bytes}).messages[0].string_header("b"), std::nullopt) << "not a string header";
}

TEST(EventStream, CorruptOrCutStreamsFail) {
  const std::string good = encode_event_message(event("chunk", "{\"bytes\":\"eyJ9\"}"));
  auto flip = [&](std::size_t at) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    return bad;
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
    std::size_t messages;
  };
  const std::vector<Case> cases{
      {"prelude checksum", flip(9), "event stream prelude checksum mismatch", 0},
      {"total length", flip(3), "event stream prelude checksum mismatch", 0},
      {"payload byte", flip(good.size() - 6), "event stream message checksum mismatch", 0},
      {"message checksum", flip(good.size() - 1), "event stream message checksum mismatch", 0},
      {"cut in the prelude", good + good.substr(0, 5), "event stream ended inside a message (5 bytes left over)", 1},
      {"cut in the payload", good.substr(0, good.size() - 2), "event stream ended inside a message (" +
                                                                  std::to_string(good.size() - 2) + " bytes left over)",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded got = decode({c.bytes});
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.messages.size(), c.messages);
  }
  // Lengths that cannot hold a message, with a valid prelude checksum.
  std::string tiny("\0\0\0\x08\0\0\0\0", 8);
  std::uint32_t crc = crc32(tiny);
  for (int shift = 24; shift >= 0; shift -= 8) tiny.push_back(static_cast<char>((crc >> shift) & 0xFF));
  EXPECT_EQ(decode({tiny}).error, "event stream message with impossible lengths (total 8, headers 0)");
  EventStreamDecoder small(32);
  EXPECT_FALSE(small.feed(good, [](EventMessage&) {}));
  EXPECT_TRUE(small.error().find("exceeds 32 bytes") != std::string::npos);
}

TEST(EventStream, RecordedBedrockStreamsDecodeFrameByFrame) {
  std::filesystem::path dir = std::filesystem::path(OMBRIX_SHARED_DIR) / "real-traffic" / "bedrock";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no recorded traffic";
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.path().string().ends_with(".eventstream.bin")) continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto bytes = test::read_file(entry.path());
    ASSERT_TRUE(bytes);
    Decoded whole = decode({*bytes});
    EXPECT_EQ(whole.error, "");
    ASSERT_FALSE(whole.messages.empty());
    for (const auto& m : whole.messages) EXPECT_TRUE(m.string_header(":message-type").has_value());
    // Re-encoding gives the recorded bytes back, so every field was read as sent.
    std::string again;
    for (const auto& m : whole.messages) again += encode_event_message(m);
    EXPECT_EQ(again, *bytes);
    Decoded split = decode(test::random_cut(*bytes, 7).pieces);
    EXPECT_EQ(split.messages.size(), whole.messages.size());
    ++files;
  }
  EXPECT_GT(files, 20);
}

}  // namespace
}  // namespace ombrix::aws
