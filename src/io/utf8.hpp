// UTF-8 validation and repair, whole or piece by piece.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix::io {

// The replacement character U+FFFD, encoded.
inline constexpr std::string_view utf8_replacement = "\xEF\xBF\xBD";

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF,
// no truncated sequence at the end).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Appends `bytes` to `out`, replacing each maximal ill-formed subsequence (a truncated sequence at
// the end included) by one U+FFFD; well-formed text is copied unchanged.
void append_sanitized_utf8(std::string_view bytes, std::string& out);
std::string sanitize_utf8(std::string_view bytes);

// Incremental decoder: bytes arrive in arbitrary pieces, valid text leaves. A character split
// between two pieces is held back until it is complete and comes out whole; only invalid bytes
// become U+FFFD.
class Utf8Decoder {
 public:
  // Appends the text decodable so far to `out`.
  void decode(std::string_view bytes, std::string& out);
  // Ends the input: a dangling partial sequence becomes one U+FFFD. The decoder is reusable afterwards.
  void finish(std::string& out);
  // Convenience forms returning the text.
  std::string decode(std::string_view bytes);
  std::string finish();

  // Bytes of an unfinished character held back from the last piece (0..3).
  std::size_t pending() const noexcept { return pending_size_; }
  void reset() noexcept { pending_size_ = 0; }

 private:
  unsigned char pending_[4] = {};
  std::size_t pending_size_ = 0;
};

}  // namespace ombrix::io
