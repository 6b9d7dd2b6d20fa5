/*
 * Encodes bytes with the standard alphabet and decodes in two ways: a lenient decoder driven by a
 * reverse lookup table, and a strict one that checks the characters, length, padding and unused
 * bits before decoding.
 */
#include "util/base64.hpp"

#include <array>

namespace ombrix::io {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reverse table is built at compile time with -1 for every byte outside the alphabet, '='
// included, so the decoder rejects such bytes with a single lookup.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}();

std::string encode(const unsigned char* p, std::size_t n) {
  std::string out;
  // Four characters for each started group of three bytes; for example, 4 bytes give 8 characters.
  out.resize((n + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t w = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = kAlphabet[(w >> 18) & 63];
    *o++ = kAlphabet[(w >> 12) & 63];
    *o++ = kAlphabet[(w >> 6) & 63];
    *o++ = kAlphabet[w & 63];
  }
  if (const std::size_t rest = n - i; rest > 0) {
    // One leftover byte fills two characters followed by "=="; two leftover bytes fill three
    // characters followed by "=".
    const std::uint32_t w = (std::uint32_t{p[i]} << 16) | (rest == 2 ? std::uint32_t{p[i + 1]} << 8 : 0);
    *o++ = kAlphabet[(w >> 18) & 63];
    *o++ = kAlphabet[(w >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(w >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes.data(), bytes.size()); }

std::optional<std::string> base64_decode(std::string_view text) {
  // Strip the padding, checking that it completes the last group exactly.
  std::size_t padding = 0;
  while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') ++padding;
  // The loop counts at most three '=' characters, so three trailing '=' are rejected here as too
  // many.
  if (padding > 0) {
    if (padding > 2 || text.size() % 4 != 0) return std::nullopt;
    text.remove_suffix(padding);
  }
  if (text.size() % 4 == 1) return std::nullopt;

  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = kValues[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;  // includes a "=" left in the middle
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // A byte is emitted each time 8 bits have gathered; fewer than 8 bits left at the end are
    // dropped, and since only acc's low bits are read, bits shifted off its top do not matter.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::expected<std::string, std::string> base64_decode_canonical(std::string_view text) {
  auto value = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  auto symbol = [&](std::string_view what, std::size_t at) {
    return std::unexpected(std::string(what) + std::to_string(static_cast<unsigned char>(text[at])) + ", offset " +
                           std::to_string(at) + ".");
  };
  // Everything before the first '=' must be in the alphabet, and everything from it onward must be
  // '='.
  std::size_t data = text.find('=');
  if (data == std::string_view::npos) data = text.size();
  for (std::size_t i = 0; i < data; ++i)
    if (value(static_cast<unsigned char>(text[i])) < 0) return symbol("Invalid symbol ", i);
  for (std::size_t i = data; i < text.size(); ++i)
    if (text[i] != '=') return symbol("Invalid symbol ", i);
  if (data % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(text.size()));
  const std::size_t padding = text.size() - data;
  // The padding must bring the length to a multiple of four; for example, 6 data characters need
  // exactly 2 '='.
  if ((data + padding) % 4 != 0 || padding != (4 - data % 4) % 4) return std::unexpected(std::string("Invalid padding"));
  // The bits of the last character that no whole byte takes must be zero.
  if (data % 4 != 0) {
    // Two leftover characters carry 12 bits, which is one byte with 4 to spare; three carry 18
    // bits, which is two bytes with 2 to spare.
    const int unused_bits = data % 4 == 2 ? 4 : 2;
    if (value(static_cast<unsigned char>(text[data - 1])) & ((1 << unused_bits) - 1))
      return symbol("Invalid last symbol ", data - 1);
  }
  std::string out;
  out.reserve(data / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < data; ++i) {
    bits = (bits << 6) | static_cast<std::uint32_t>(value(static_cast<unsigned char>(text[i])));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace ombrix::io
