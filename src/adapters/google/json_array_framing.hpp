// Framing of a streamed JSON array of objects ("[{...},\r\n{...}]", the Gemini API's and Vertex
// AI's streamGenerateContent without server-sent events), for the stream shell. Works on bytes,
// so a character split between pieces comes out whole. A body that is one bare object gives that
// object. The closing bracket is an item of its own; a body that is neither an array nor an
// object, anything but objects inside the array, an element over the cap or a body that ends
// inside an element fail the stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix {

struct JsonArrayItem {
  bool end = false;          // the closing bracket
  std::string_view element;  // one object's text when !end
};

class JsonArrayFraming {
 public:
  using Payload = JsonArrayItem&;
  explicit JsonArrayFraming(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  template <class F>
  bool feed(std::string_view bytes, F&& on_payload) {
    if (failed()) return false;
    buffer_.append(bytes);
    std::size_t at = 0;
    while (step(at, on_payload)) {
    }
    buffer_.erase(0, at);
    if (in_element_) scanned_ -= at;
    return !failed();
  }

  template <class F>
  bool finish(F&& on_payload) {
    if (failed()) return false;
    if (in_element_) return fail("the streamed array ended inside an element");
    if (state_ == State::Start) return fail("the stream body is neither a JSON array nor an object");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  enum class State { Start, InArray, Done, Failed };

  bool failed() const { return state_ == State::Failed; }
  bool fail(std::string why) {
    state_ = State::Failed;
    error_ = std::move(why);
    return false;
  }

  static std::string unexpected(char c) {
    std::string why = "unexpected '";
    why += c;
    return why + "' in the streamed array";
  }

  std::string too_long() const { return "element exceeds " + std::to_string(max_bytes_) + " bytes"; }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // One step from `at`; false when more input is needed or the framing failed.
  template <class F>
  bool step(std::size_t& at, F& on_payload) {
    if (in_element_) return scan(at, on_payload);
    while (at < buffer_.size() && is_space(buffer_[at])) ++at;
    if (at == buffer_.size()) return false;
    const char c = buffer_[at];
    switch (state_) {
      case State::Start:
        if (c == '[') {
          state_ = State::InArray;
          ++at;
          return true;
        }
        if (c == '{') return open(at, true);
        return fail("the stream body is neither a JSON array nor an object");
      case State::InArray:
        if (c == ',') {
          ++at;
          return true;
        }
        if (c == ']') {
          state_ = State::Done;
          ++at;
          JsonArrayItem item{true, {}};
          on_payload(item);
          return true;
        }
        if (c == '{') return open(at, false);
        return fail(unexpected(c));
      case State::Done:  // whatever follows the array is not read
        at = buffer_.size();
        return false;
      case State::Failed:
        return false;
    }
    return false;
  }

  bool open(std::size_t at, bool lone) {
    in_element_ = true;
    lone_ = lone;
    scanned_ = at;
    depth_ = 0;
    in_string_ = escape_ = false;
    return true;
  }

  // Scans the element that starts at `at` for its closing brace.
  template <class F>
  bool scan(std::size_t& at, F& on_payload) {
    for (; scanned_ < buffer_.size(); ++scanned_) {
      const char c = buffer_[scanned_];
      if (escape_) {
        escape_ = false;
      } else if (in_string_) {
        if (c == '\\') escape_ = true;
        else if (c == '"') in_string_ = false;
      } else if (c == '"') {
        in_string_ = true;
      } else if (c == '{') {
        ++depth_;
      } else if (c == '}' && --depth_ == 0) {
        if (scanned_ + 1 - at > max_bytes_) return fail(too_long());
        JsonArrayItem item{false, std::string_view(buffer_).substr(at, scanned_ + 1 - at)};
        in_element_ = false;
        at = scanned_ + 1;
        if (lone_) state_ = State::Done;
        on_payload(item);
        return true;
      }
    }
    if (buffer_.size() - at > max_bytes_) return fail(too_long());
    return false;
  }

  std::size_t max_bytes_;
  State state_ = State::Start;
  std::string buffer_;
  std::string error_;
  bool in_element_ = false;
  bool lone_ = false;
  std::size_t scanned_ = 0;  // next byte of the open element to look at
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
};

}  // namespace ombrix
