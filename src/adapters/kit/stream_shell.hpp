// The stream-parser shell every adapter's stream parser is built from: bytes of a streamed reply
// body in, stream items out. Pure (no I/O, no clock), so a test can feed it any split of a body.
//
// A parser is a framing (how the body is cut into payloads) and a dialect's hooks (what one
// payload means). The shell owns everything else: the item queue, the end of the stream, body
// failures, the framing's own failures (a line over the cap) and a reply that is no stream at all
// (an HTML page, a gateway's error object sent with 200): a body that ends without having yielded
// a single item ends with one error item, never as a quiet, empty success.
//
//   struct MyHooks {
//     void on_payload(io::SseEvent& event, StreamOut& out) {      // the framing's Payload
//       if (event.data == "[DONE]") return out.push(StreamChunk::of(StreamEventType::MessageStop));
//       ... out.push(chunk) for each item, or out.fail(Error::stream(text)) to end the stream
//     }
//     // optional: how a failed body read shows in the stream (default: the error as it is)
//     Error on_body_error(Error error) const;
//     // optional: items held back until the body ended normally
//     void on_end(StreamOut& out);
//     // optional: the service's error message in a reply body that yielded no item (default:
//     // the common {"error": {"message": ...}}, {"error": "..."} and {"message": ...} shapes)
//     std::optional<std::string> unstreamed_error_message(std::string_view body) const;
//   };
//   using MyStreamParser = StreamShell<SseFraming, MyHooks>;
//
// Framings here: SseFraming (server-sent events) and LineFraming (lines: "data:" lines, NDJSON).
// Another framing (JSON array elements, binary event frames) is a class of this shape:
//
//   struct MyFraming {
//     using Payload = ...;                        // what the hooks' on_payload takes (by reference)
//     explicit MyFraming(std::size_t max_bytes);  // the cap of one unit of the framing
//     template <class F> bool feed(std::string_view bytes, F&& on_payload);  // false once failed
//     template <class F> bool finish(F&& on_payload);                        // the body ended
//     const std::string& error() const;           // why it failed: "line exceeds N bytes"
//   };
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/response.hpp"
#include "io/line_reader.hpp"
#include "io/sse.hpp"

namespace ombrix {

// The message of a body in one of the common error shapes: {"error": {"message": "..."}},
// {"error": "..."} or {"message": "..."}; none for any other body.
std::optional<std::string> common_error_message(std::string_view body);
// Error::Stream for a reply body that yielded no stream item, naming its content type.
Error no_stream_error(std::string_view content_type);

// Where a dialect's hooks put the items of a payload.
class StreamOut {
 public:
  void push(StreamChunk chunk) {
    ready_.emplace_back(std::move(chunk));
    ++made_;
  }
  // One error item; the stream ends with it and later payloads are not read.
  void fail(Error error) {
    ready_.emplace_back(std::unexpected(std::move(error)));
    ++made_;
    ended_ = true;
  }
  // Ends the stream normally after the items pushed so far (a service's end marker); later
  // payloads are not read.
  void end() { ended_ = true; }
  bool ended() const { return ended_; }

 private:
  template <class, class>
  friend class StreamShell;
  std::deque<Result<StreamChunk>> ready_;
  std::size_t made_ = 0;
  bool ended_ = false;
};

template <class Framing, class Hooks>
class StreamShell {
 public:
  using Item = Result<StreamChunk>;

  explicit StreamShell(Hooks hooks = {}, std::size_t max_bytes = io::LineReader::default_max_line_bytes)
      : hooks_(std::move(hooks)), framing_(max_bytes) {}

  // The reply's content type, named by the error of a body that yields no item.
  void set_content_type(std::string_view content_type) { content_type_.assign(content_type); }

  // A piece of the body, as it arrived.
  void feed(std::string_view bytes) {
    if (out_.ended_) return;
    if (out_.made_ == 0) keep_head(bytes);
    // A framing failure after the hooks ended the stream (later in the same piece) is not read.
    if (!framing_.feed(bytes, [this](typename Framing::Payload payload) { take(payload); }) && !out_.ended_) {
      out_.fail(Error::stream(framing_.error()));
    }
  }

  // The body ended normally: the framing's last unit is still read.
  void finish() {
    if (out_.ended_) return;
    if (!framing_.finish([this](typename Framing::Payload payload) { take(payload); })) {
      if (!out_.ended_) out_.fail(Error::stream(framing_.error()));
      return;
    }
    if constexpr (requires { hooks_.on_end(out_); }) {
      if (!out_.ended_) hooks_.on_end(out_);
    }
    if (out_.made_ == 0) return out_.fail(unstreamed_error());
    out_.ended_ = true;
  }

  // The body failed (transport error, time limit): one error item after the items already made.
  void fail(Error error) {
    if (out_.ended_) return;
    if constexpr (requires { hooks_.on_body_error(std::move(error)); }) {
      out_.fail(hooks_.on_body_error(std::move(error)));
    } else {
      out_.fail(std::move(error));
    }
  }

  // The next item, or none when more input is needed (or the stream has ended).
  std::optional<Item> pop() {
    if (out_.ready_.empty()) return std::nullopt;
    std::optional<Item> item(std::move(out_.ready_.front()));
    out_.ready_.pop_front();
    return item;
  }
  // True once the stream is over and every item has been popped.
  bool ended() const { return out_.ended_ && out_.ready_.empty(); }

 private:
  void take(typename Framing::Payload payload) {
    if (!out_.ended_) hooks_.on_payload(payload, out_);
  }

  // The start of a body that has yielded nothing yet, enough to read an error object from.
  void keep_head(std::string_view bytes) {
    head_.append(bytes.substr(0, kHeadBytes - std::min(head_.size(), kHeadBytes)));
  }
  Error unstreamed_error() {
    std::optional<std::string> message;
    if constexpr (requires { hooks_.unstreamed_error_message(std::string_view{}); }) {
      message = hooks_.unstreamed_error_message(head_);
    } else {
      message = common_error_message(head_);
    }
    std::string().swap(head_);
    return message ? Error::stream(std::move(*message)) : no_stream_error(content_type_);
  }

  static constexpr std::size_t kHeadBytes = 64 * 1024;

  Hooks hooks_;
  Framing framing_;
  StreamOut out_;
  std::string head_;
  std::string content_type_;
};

// Server-sent events (see io::SseDecoder); one event at most `max_bytes` of data.
class SseFraming {
 public:
  using Payload = io::SseEvent&;
  explicit SseFraming(std::size_t max_bytes) : decoder_(max_bytes) {}
  template <class F>
  bool feed(std::string_view bytes, F&& on_payload) {
    return decoder_.feed(bytes, on_payload);
  }
  template <class F>
  bool finish(F&& on_payload) {
    return decoder_.finish(on_payload);
  }
  const std::string& error() const { return decoder_.error(); }

 private:
  io::SseDecoder decoder_;
};

// Lines (see io::LineReader), each at most `max_bytes`: for "data:" line streams and NDJSON.
class LineFraming {
 public:
  using Payload = std::string_view;
  explicit LineFraming(std::size_t max_bytes) : lines_(max_bytes) {}
  template <class F>
  bool feed(std::string_view bytes, F&& on_payload) {
    return lines_.feed(bytes, on_payload);
  }
  template <class F>
  bool finish(F&& on_payload) {
    return lines_.finish(on_payload);
  }
  const std::string& error() const { return lines_.error(); }

 private:
  io::LineReader lines_;
};

// The value of a "<name>:" line of a line stream, without the one blank that may follow the colon;
// none for a line of another field.
std::optional<std::string_view> line_field(std::string_view line, std::string_view name);

}  // namespace ombrix
