// Base64 (standard alphabet "A-Za-z0-9+/", "=" padding).
#pragma once
#include <cstddef>
#include <cstdint>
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

}  // namespace ombrix::io
