// Base64 (standard alphabet "A-Za-z0-9+/", "=" padding).
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrix::io {

std::string base64_encode(std::string_view bytes);
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Decodes standard Base64. Padding may be omitted (a length of 4n+2 or 4n+3 is completed as if it
// were padded), but when present it must be exactly right and only at the end. Whitespace, the
// URL-safe alphabet, a lone trailing character (length 4n+1) and any other byte are malformed:
// the result is std::nullopt. Unused low bits of the last character are ignored.
std::optional<std::string> base64_decode(std::string_view text);

// Decodes standard Base64 that is exactly canonical: "=" padding present and correct, no unused
// bits set in the last character, nothing outside the alphabet (white space included). The error
// describes the fault: "Invalid symbol 10, offset 4.", "Invalid input length: 5",
// "Invalid last symbol 66, offset 2.", "Invalid padding".
std::expected<std::string, std::string> base64_decode_canonical(std::string_view text);

}  // namespace ombrix::io
