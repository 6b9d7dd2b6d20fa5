// Server-sent events: a pure incremental decoder, and async adapters over a pulled HTTP body.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <concepts>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/asio.hpp"
#include "io/line_reader.hpp"

namespace ombrix::io {

struct SseEvent {
  // The "event" field; "message" when the event named no type.
  std::string event;
  // The "data" lines joined with "\n".
  std::string data;
  // The last "id" seen on the stream so far (ids persist from event to event); empty when none.
  std::string id;

  bool operator==(const SseEvent&) const = default;
};

// Incremental server-sent-events decoder: bytes in (arbitrary pieces), events out through a
// callback `on_event(SseEvent&)` (the callee may move from the event). Lines end at LF, CRLF or
// CR; "data" with or without the one leading space; several data lines joined by "\n"; comments
// (":") and unknown fields ignored; a blank line dispatches the event if it has data. At finish(),
// a last line without a line end is still read and a pending event with data is dispatched.
class SseDecoder {
 public:
  explicit SseDecoder(std::size_t max_line_bytes = LineReader::default_max_line_bytes) noexcept
      : lines_(max_line_bytes) {}

  // Returns false once a line exceeds the cap (see error()).
  template <class OnEvent>
  bool feed(std::string_view piece, OnEvent&& on_event) {
    return lines_.feed(piece, [&](std::string_view line) {
      if (take_line(line)) dispatch(on_event);
    });
  }
  bool feed(std::string_view piece, std::vector<SseEvent>& out) {
    return feed(piece, [&out](SseEvent& e) { out.push_back(std::move(e)); });
  }

  // Ends the input. The decoder starts over afterwards (the last event id and retry are kept).
  template <class OnEvent>
  bool finish(OnEvent&& on_event) {
    const bool ok = lines_.finish([&](std::string_view line) {
      if (take_line(line)) dispatch(on_event);
    });
    if (!ok) return false;
    if (has_data_) dispatch(on_event);
    event_.event.clear();
    at_start_ = true;
    return true;
  }
  bool finish(std::vector<SseEvent>& out) {
    return finish([&out](SseEvent& e) { out.push_back(std::move(e)); });
  }

  bool failed() const noexcept { return lines_.failed(); }
  const std::string& error() const noexcept { return lines_.error(); }
  // The last valid "retry" field, in milliseconds.
  std::optional<std::uint64_t> retry() const noexcept { return retry_; }
  const std::string& last_event_id() const noexcept { return last_id_; }

 private:
  // Applies one line; true when it completes an event that must be dispatched.
  bool take_line(std::string_view line);
  void prepare_dispatch();
  template <class OnEvent>
  void dispatch(OnEvent& on_event) {
    prepare_dispatch();
    on_event(event_);
    event_.event.clear();
    event_.data.clear();
    has_data_ = false;
  }

  LineReader lines_;
  SseEvent event_;  // the event being assembled; event_.event doubles as the type buffer
  bool has_data_ = false;
  bool at_start_ = true;
  std::string last_id_;
  std::optional<std::uint64_t> retry_;
};

namespace detail {

template <class Body>
decltype(auto) body_object(Body& body) {
  if constexpr (requires { body.next(); }) {
    return (body);
  } else {
    return (*body);
  }
}

template <class Body>
using body_result_t = typename std::remove_cvref_t<decltype(detail::body_object(
    std::declval<Body&>()).next())>::value_type;

}  // namespace detail

// The error type of a body whose next() yields std::expected<std::optional<std::string>, E>.
template <class Body>
using body_error_t = typename detail::body_result_t<Body>::error_type;

// Turns a decoder's failure text ("line exceeds N bytes") into the body's error type E. Works for
// an E constructible from std::string; specialize it (with a static `E make(std::string)`) for
// other error types.
template <class E>
struct StreamErrorFromText {};
template <class E>
  requires std::constructible_from<E, std::string>
struct StreamErrorFromText<E> {
  static E make(std::string message) { return E(std::move(message)); }
};

// Pulls pieces from a body (an object, or a pointer-like handle to one, with
// `asio::awaitable<std::expected<std::optional<std::string>, E>> next()`: a piece, the end, or an
// error) through a decoder and hands out one item per next(): the item, std::nullopt at the end,
// or an error. Items already decoded are delivered before a body error; after an error the
// stream has ended. The decoder's own failure becomes an E through `make_error`, by default
// StreamErrorFromText<E>::make.
template <class Body, class Decoder, class Item>
class DecodedStream {
 public:
  using Error = body_error_t<Body>;
  using MakeError = std::function<Error(std::string message)>;

  DecodedStream(Body body, Decoder decoder, MakeError make_error)
      : body_(std::move(body)), decoder_(std::move(decoder)), make_error_(std::move(make_error)) {
    if (!make_error_) {
      if constexpr (requires(std::string m) { StreamErrorFromText<Error>::make(std::move(m)); }) {
        make_error_ = [](std::string message) { return StreamErrorFromText<Error>::make(std::move(message)); };
      }
    }
  }

  asio::awaitable<std::expected<std::optional<Item>, Error>> next() {
    for (;;) {
      if (!ready_.empty()) {
        Item item = std::move(ready_.front());
        ready_.pop_front();
        co_return std::optional<Item>(std::move(item));
      }
      if (error_) {
        Error e = std::move(*error_);
        error_.reset();
        co_return std::unexpected(std::move(e));
      }
      if (ended_) co_return std::optional<Item>();
      auto piece = co_await detail::body_object(body_).next();
      if (!piece) {
        ended_ = true;
        error_.emplace(std::move(piece).error());
        continue;
      }
      auto push = [this](auto&& item) { ready_.emplace_back(std::move(item)); };
      bool ok;
      if (*piece) {
        ok = decoder_.feed(**piece, push);
      } else {
        ended_ = true;
        ok = decoder_.finish(push);
      }
      if (!ok) {
        ended_ = true;
        error_.emplace(make_error_(decoder_.error()));
      }
    }
  }

  Body& body() noexcept { return body_; }

 private:
  Body body_;
  Decoder decoder_;
  MakeError make_error_;
  std::deque<Item> ready_;
  std::optional<Error> error_;
  bool ended_ = false;
};

// Lines of a body (see LineReader), one per next().
template <class Body>
class LineStream : public DecodedStream<Body, LineReader, std::string> {
  using Base = DecodedStream<Body, LineReader, std::string>;

 public:
  explicit LineStream(Body body, std::size_t max_line_bytes = LineReader::default_max_line_bytes,
                      typename Base::MakeError make_error = {})
      : Base(std::move(body), LineReader(max_line_bytes), std::move(make_error)) {}
};

// Server-sent events of a body (see SseDecoder), one per next().
template <class Body>
class SseStream : public DecodedStream<Body, SseDecoder, SseEvent> {
  using Base = DecodedStream<Body, SseDecoder, SseEvent>;

 public:
  explicit SseStream(Body body, std::size_t max_line_bytes = LineReader::default_max_line_bytes,
                     typename Base::MakeError make_error = {})
      : Base(std::move(body), SseDecoder(max_line_bytes), std::move(make_error)) {}
};

}  // namespace ombrix::io
