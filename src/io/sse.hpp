// Server-sent events: a pure incremental decoder (the stream-parser shell frames replies with it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// The cap on one line also holds for one event's data lines together, so an endless run of short
// data lines fails the decoder instead of growing it without bound.
class SseDecoder {
 public:
  explicit SseDecoder(std::size_t max_line_bytes = LineReader::default_max_line_bytes) noexcept
      : lines_(max_line_bytes) {}

  // Returns false once a line or an event exceeds the cap (see error()).
  template <class OnEvent>
  bool feed(std::string_view piece, OnEvent&& on_event) {
    if (failed()) return false;
    const bool ok = lines_.feed(piece, [&](std::string_view line) {
      if (error_.empty() && take_line(line)) dispatch(on_event);
    });
    return ok && error_.empty();
  }
  bool feed(std::string_view piece, std::vector<SseEvent>& out) {
    return feed(piece, [&out](SseEvent& e) { out.push_back(std::move(e)); });
  }

  // Ends the input. The decoder starts over afterwards (the last event id and retry are kept).
  template <class OnEvent>
  bool finish(OnEvent&& on_event) {
    if (failed()) return false;
    const bool ok = lines_.finish([&](std::string_view line) {
      if (error_.empty() && take_line(line)) dispatch(on_event);
    });
    if (!ok || !error_.empty()) return false;
    if (has_data_) dispatch(on_event);
    event_.event.clear();
    at_start_ = true;
    return true;
  }
  bool finish(std::vector<SseEvent>& out) {
    return finish([&out](SseEvent& e) { out.push_back(std::move(e)); });
  }

  bool failed() const noexcept { return lines_.failed() || !error_.empty(); }
  // "line exceeds N bytes" or "event exceeds N bytes" once failed, empty otherwise.
  const std::string& error() const noexcept { return error_.empty() ? lines_.error() : error_; }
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
  std::string error_;  // the event cap's failure
};

}  // namespace ombrix::io
