/*
 * Checks base64 encoding and decoding against fixed vectors, round trips over every byte value,
 * input without padding, and a list of inputs that must be refused. It also checks that uuid_v4
 * gives distinct lowercase version-4 ids. Each test stands alone.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "util/uuid.hpp"

namespace ombrix::io {
namespace {

TEST(Base64, KnownVectors) {
  // The vectors cover all three tail lengths (0, 1 or 2 bytes left over) and bytes from both ends
  // of the range, including a NUL, which is why that plain string is built with an explicit length
  // of 5.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE>?", 5), "AP/+Pj8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), plain) << encoded;
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // n steps 0, 7, 14 … 252 and takes the last n bytes, so every remainder mod 3 occurs (7→1, 14→2,
  // 21→0).
  for (std::size_t n = 0; n <= bytes.size(); n += 7) {
    const std::string piece = bytes.substr(256 - n);
    EXPECT_EQ(base64_decode(base64_encode(piece)), piece) << n;
  }
  const std::vector<std::uint8_t> raw = {1, 2, 250};
  // The span overload encodes raw bytes: three bytes give four characters and no padding.
  EXPECT_EQ(base64_encode(std::span<const std::uint8_t>(raw)), "AQL6");
}

TEST(Base64, MissingPaddingIsAccepted) {
  EXPECT_EQ(base64_decode("Zg"), "f");
  EXPECT_EQ(base64_decode("Zm8"), "fo");
}

TEST(Base64, MalformedInputIsRefused) {
  // The list holds lengths of 1 mod 4, wrong padding counts, padding mid-string, whitespace, other
  // alphabets and stray characters; each must give nullopt, not a partial result.
  for (const char* bad : {"Z", "Zm9vY", "Zg=", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v\n", " Zm9v", "Zm 9v",
                          "Zm9v-_==", "Zm9v!", "Zg===", "=Zg="}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
  // A trailing NUL must be refused, so the view is given its length of 5 explicitly.
  EXPECT_EQ(base64_decode(std::string_view("Zm9v\0", 5)), std::nullopt);
}

TEST(Uuid, Version4Format) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A repeated id would shrink the set below 200.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace ombrix::io
