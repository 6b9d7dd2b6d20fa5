/*
 * Tests the UTF-8 repair routines against each other. sanitize_utf8 replaces bad bytes with the
 * replacement character, and is_valid_utf8 must agree with whether repair changed anything.
 * Utf8Decoder must give the same repaired text however the input is split into pieces. The decoder
 * keeps an incomplete trailing sequence between decode calls, and finish emits whatever is still
 * held, so a stream is only complete once finish has run.
 */
#include "io/utf8.hpp"

#include <gtest/gtest.h>

#include "support/pieces.hpp"

#include <string>
#include <string_view>

namespace ombrix::io {
namespace {

// Built once from utf8_replacement so that expected outputs can be written as concatenations.
const std::string kFffd(utf8_replacement);

// Valid text of every sequence length, with invalid bytes between.
const std::string kMixed =
    "a\xC3\xA9z \xE2\x82\xAC\xF0\x9F\x98\x80 x\xFFy\xC3(\xE2\x82z\xF0\x9F\x98w\xED\xA0\x80 end\xC3";

TEST(Utf8, RepairsOnlyInvalidBytes) {
  struct Case {
    std::string_view in;
    std::string out;
  };
  // The rows keep two rules apart. A lead byte that can never start a valid sequence, or a stray
  // continuation byte, becomes one replacement per byte. A valid prefix cut short by another byte
  // or by the end of input becomes a single replacement for the whole prefix.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xFF", kFffd},
      {"a\x80"
       "b",
       "a" + kFffd + "b"},
      {"\xC0\xAF", kFffd + kFffd},                        // overlong "/": lead never valid
      {"\xE0\x80\xAF", kFffd + kFffd + kFffd},            // overlong 3-byte form
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},            // surrogate U+D800
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xE2\x82z", kFffd + "z"},                         // truncated 3-byte sequence: one U+FFFD
      {"\xF0\x9F\x98", kFffd},                            // truncated at the end
      {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + kFffd},
      {std::string_view("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    // The input is printed on failure because most rows hold bytes that gtest would not show
    // readably.
    EXPECT_EQ(sanitize_utf8(c.in), c.out) << testing::PrintToString(std::string(c.in));
    // Validity comes from the table itself: an input counts as valid exactly when sanitizing
    // leaves it unchanged, so the embedded-NUL row also checks that NUL is accepted.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(std::string(c.in));
  }
}

TEST(Utf8, DecoderMatchesWholeDecodeAtEverySplit) {
  // The one-shot sanitize of the whole text is the reference that every split must reproduce.
  const std::string whole = sanitize_utf8(kMixed);
  for (const auto& cut : test::every_cut(kMixed)) {
    Utf8Decoder decoder;
    std::string out;
    // decode(piece, out) appends to out, so the pieces build one string.
    for (auto piece : cut.pieces) decoder.decode(piece, out);
    // kMixed ends with a lone lead byte, so without finish its replacement would never appear and
    // the comparison would fail.
    decoder.finish(out);
    EXPECT_EQ(out, whole) << cut.name;
  }
}

TEST(Utf8, DecoderHoldsBackASplitCharacterUntilComplete) {
  Utf8Decoder decoder;
  EXPECT_EQ(decoder.decode("ab\xF0\x9F"), "ab");
  // The two held bytes are the incomplete prefix; nothing of it was emitted yet.
  EXPECT_EQ(decoder.pending(), 2u);
  // A third byte still does not finish the sequence, so it is held too and the result is empty.
  EXPECT_EQ(decoder.decode("\x98"), "");
  EXPECT_EQ(decoder.decode("\x80!"), "\xF0\x9F\x98\x80!");
  EXPECT_EQ(decoder.pending(), 0u);
  // A dangling partial sequence is flushed as one replacement character.
  EXPECT_EQ(decoder.decode("\xE2\x82"), "");
  EXPECT_EQ(decoder.finish(), kFffd);
  // The held bytes are cleared once flushed, so a second finish adds nothing.
  EXPECT_EQ(decoder.finish(), "");
}

}  // namespace
}  // namespace ombrix::io
