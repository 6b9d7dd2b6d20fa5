// Buffered line splitter over pieces of a byte stream.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "io/utf8.hpp"

namespace ombrix::io {

// Splits a byte stream that arrives in arbitrary pieces into lines. A line ends at LF, CRLF or a
// lone CR (a CR closing one piece and an LF opening the next are one line end). Lines are handed
// out without their end, as valid UTF-8 (invalid bytes become U+FFFD), through a callback
// `on_line(std::string_view)`; the view is valid only during the call. Only an unfinished line is
// buffered, so each input byte is scanned once. A line longer than the cap fails the reader
// instead of growing its buffer.
class LineReader {
 public:
  static constexpr std::size_t default_max_line_bytes = std::size_t{16} << 20;

  explicit LineReader(std::size_t max_line_bytes = default_max_line_bytes) noexcept
      : max_line_bytes_(max_line_bytes) {}

  // Delivers every line completed by `piece`. Returns false once a line exceeds the cap (then
  // error() says so and every later call returns false without delivering anything).
  template <class OnLine>
  bool feed(std::string_view piece, OnLine&& on_line);

  // Ends the input: delivers a last line that had no line end. Returns false when failed.
  // Afterwards the reader starts over (unless failed).
  template <class OnLine>
  bool finish(OnLine&& on_line);

  bool failed() const noexcept { return !error_.empty(); }
  // "line exceeds N bytes" once failed, empty otherwise.
  const std::string& error() const noexcept { return error_; }
  std::size_t max_line_bytes() const noexcept { return max_line_bytes_; }
  // Bytes of the unfinished line held back.
  std::size_t buffered() const noexcept { return partial_.size(); }
  void reset() noexcept {
    partial_.clear();
    skip_lf_ = false;
    error_.clear();
  }

 private:
  template <class OnLine>
  void emit(std::string_view line, OnLine& on_line) {
    if (is_valid_utf8(line)) {
      on_line(line);
    } else {
      scratch_.clear();
      append_sanitized_utf8(line, scratch_);
      on_line(std::string_view(scratch_));
    }
  }
  void fail() {
    error_ = "line exceeds " + std::to_string(max_line_bytes_) + " bytes";
    partial_.clear();
    partial_.shrink_to_fit();
  }

  std::size_t max_line_bytes_;
  std::string partial_;  // the unfinished line
  std::string scratch_;  // repaired copy of a line with invalid UTF-8
  bool skip_lf_ = false;  // the previous piece ended with CR
  std::string error_;
};

template <class OnLine>
bool LineReader::feed(std::string_view piece, OnLine&& on_line) {
  if (failed()) return false;
  const char* p = piece.data();
  const char* const end = p + piece.size();
  if (skip_lf_ && p != end) {
    if (*p == '\n') ++p;
    skip_lf_ = false;
  }
  auto find = [end](const char* from, char c) {
    const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return hit ? static_cast<const char*>(hit) : end;
  };
  // Next LF and next CR at or after p; each is searched again only once p has passed it.
  const char* lf = p;
  const char* cr = p;
  bool lf_known = false, cr_known = false;
  while (p != end) {
    if (!lf_known || lf < p) lf = find(p, '\n'), lf_known = true;
    if (!cr_known || cr < p) cr = find(p, '\r'), cr_known = true;
    const char* eol = lf < cr ? lf : cr;
    if (eol == end) break;
    const auto length = static_cast<std::size_t>(eol - p);
    if (partial_.empty()) {
      if (length > max_line_bytes_) return fail(), false;
      emit(std::string_view(p, length), on_line);
    } else {
      if (partial_.size() + length > max_line_bytes_) return fail(), false;
      partial_.append(p, length);
      emit(std::string_view(partial_), on_line);
      partial_.clear();
    }
    p = eol + 1;
    if (*eol == '\r') {
      if (p == end) {
        skip_lf_ = true;
      } else if (*p == '\n') {
        ++p;
      }
    }
  }
  if (p != end) {
    if (partial_.size() + static_cast<std::size_t>(end - p) > max_line_bytes_) return fail(), false;
    partial_.append(p, end);
  }
  return true;
}

template <class OnLine>
bool LineReader::finish(OnLine&& on_line) {
  if (failed()) return false;
  if (!partial_.empty()) {
    emit(std::string_view(partial_), on_line);
    partial_.clear();
  }
  skip_lf_ = false;
  return true;
}

}  // namespace ombrix::io
