#include "io/line_reader.hpp"

#include <gtest/gtest.h>

#include "support/pieces.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ombrix::io {
namespace {

using Lines = std::vector<std::string>;

// LF, CRLF and lone CR ends, an empty line, CR CR LF, multi-byte characters, invalid bytes and a
// last line without an end.
const std::string kFixture =
    "first\nsecond\r\nthird\rfourth\n\nfif\xC3\xA9th \xF0\x9F\x98\x80\r\r\nbad\xFF\xE2\x82!\r\nlast \xE2\x82\xAC";
const Lines kExpected = {"first",
                         "second",
                         "third",
                         "fourth",
                         "",
                         "fif\xC3\xA9th \xF0\x9F\x98\x80",
                         "",
                         "bad\xEF\xBF\xBD\xEF\xBF\xBD!",
                         "last \xE2\x82\xAC"};

bool read_pieces(LineReader& reader, const std::vector<std::string_view>& pieces, Lines& lines) {
  auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  for (auto piece : pieces) {
    if (!reader.feed(piece, collect)) return false;
  }
  return reader.finish(collect);
}

Lines read_all(const std::vector<std::string_view>& pieces, std::size_t cap = LineReader::default_max_line_bytes) {
  LineReader reader(cap);
  Lines lines;
  EXPECT_TRUE(read_pieces(reader, pieces, lines)) << reader.error();
  return lines;
}

TEST(LineReader, SplitsTheSameAtEveryPiecePosition) {
  for (const auto& cut : test::every_cut(kFixture)) EXPECT_EQ(read_all(cut.pieces), kExpected) << cut.name;
}

TEST(LineReader, LineEndsAcrossPieces) {
  // A CR closing a piece and an LF opening the next are one line end, even after empty pieces.
  EXPECT_EQ(read_all({"a\r", "", "\nb"}), (Lines{"a", "b"}));
  // A CR closing a piece followed by anything else is a line end of its own.
  EXPECT_EQ(read_all({"a\r", "\r", "\n"}), (Lines{"a", ""}));
  EXPECT_EQ(read_all({"a\r", "b\n"}), (Lines{"a", "b"}));
  // Nothing after the last line end means no further line.
  EXPECT_EQ(read_all({"a\n"}), (Lines{"a"}));
  EXPECT_EQ(read_all({"a\r"}), (Lines{"a"}));
  EXPECT_EQ(read_all({""}), Lines{});
}

TEST(LineReader, LineIsDeliveredAsSoonAsItsEndArrives) {
  LineReader reader;
  Lines lines;
  auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  ASSERT_TRUE(reader.feed("par", collect));
  ASSERT_TRUE(reader.feed("tial\r", collect));
  EXPECT_EQ(lines, Lines{"partial"});
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(LineReader, LongLineFailsInsteadOfGrowing) {
  // A line of exactly the cap passes, at once or assembled from pieces.
  EXPECT_EQ(read_all({"12345678\nx"}, 8), (Lines{"12345678", "x"}));
  EXPECT_EQ(read_all({"1234", "5678", "\r\n"}, 8), Lines{"12345678"});

  struct Case {
    std::vector<std::string_view> pieces;
    Lines before;  // lines delivered before the failure
  };
  const Case cases[] = {
      {{"ok\n123456789\n"}, {"ok"}},          // whole line inside one piece
      {{"ok\n12345", "6789"}, {"ok"}},        // unfinished line grows past the cap
      {{"ok\n1234", "56789\n"}, {"ok"}},      // buffered part plus the rest
      {{"123456789"}, {}},                    // never ends: fails without waiting for the end
  };
  for (const auto& c : cases) {
    LineReader reader(8);
    Lines lines;
    EXPECT_FALSE(read_pieces(reader, c.pieces, lines));
    EXPECT_EQ(lines, c.before);
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(reader.error(), "line exceeds 8 bytes");
    EXPECT_EQ(reader.buffered(), 0u);
    // Once failed it stays failed and delivers nothing more.
    EXPECT_FALSE(reader.feed("more\n", [&lines](std::string_view l) { lines.emplace_back(l); }));
    EXPECT_EQ(lines, c.before);
  }
}

TEST(LineReader, UnendedLongStreamKeepsMemoryBounded) {
  LineReader reader(1000);
  const std::string piece(300, 'x');
  int fed = 0;
  while (reader.feed(piece, [](std::string_view) {})) {
    ASSERT_LE(reader.buffered(), 1000u);
    ++fed;
  }
  EXPECT_EQ(fed, 3);
}

}  // namespace
}  // namespace ombrix::io
