// The line-stream reader: a streamed body of text lines, each line one JSON event of the service
// (NDJSON) or the payload of a "data:" line, turned into stream items by the service's event
// mapping. Every line-oriented service uses this one reader; a service differs only in its
// LineRules and its event mapping:
//
//   struct MistralEvents {
//     static constexpr LineRules rules{.payload = LinePayload::DataField, .done = DoneMarker::MessageStop};
//     using Event = MistralStreamEvent;                          // the record one payload is read as
//     void on_event(Event& event, StreamOut& out);               // its items (keeps its own state)
//     void on_unreadable(std::string_view payload, StreamOut& out);  // optional, see below
//   };
//   using MistralStreamParser = LineStreamParser<MistralEvents>;     // MistralStreamParser parser;
//
// What every service gets: lines end at LF, CRLF or CR wherever the body is cut; a UTF-8
// character split between pieces comes out whole and invalid bytes become U+FFFD; a last line
// without a line end is still read; a line over the cap ends the stream with a Stream error item
// (stream_shell.hpp). Each line is trimmed of white space and empty lines are skipped.
//
// A payload that is an error report (error_object below) ends the stream as one Stream error
// item; so do, with the "data:" field, the payloads of an event named "error" ("event: error", up
// to the next blank line). Any other payload that is not a readable Event goes to `on_unreadable`
// when the mapping has one, and is skipped otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "adapters/kit/stream_shell.hpp"
#include "core/error.hpp"
#include "core/response.hpp"
#include "json/reader.hpp"

namespace ombrix {

// Which lines carry a payload.
enum class LinePayload : std::uint8_t {
  DataField,          // only "data:" lines (one blank after the colon optional); other lines skipped
  DataFieldOptional,  // every line; a leading "data:" field name is removed when present
  WholeLine,          // every line is one payload (newline-delimited JSON)
};

// What the payload "[DONE]" does.
enum class DoneMarker : std::uint8_t {
  None,         // nothing special: it is read like any other payload
  MessageStop,  // one MessageStop chunk; reading goes on with the next line
  Skipped,      // nothing
};

// How a body that fails while it is read (connection lost, time limit) shows in the stream.
enum class BodyFailure : std::uint8_t {
  Network,  // the body's Error::Network, as it is
  Stream,   // Error::Stream, message "Stream error: " + the HTTP client's text (shown twice, as sent)
  Other,    // Error::Other with the HTTP client's text
};

struct LineRules {
  LinePayload payload = LinePayload::DataField;
  DoneMarker done = DoneMarker::MessageStop;
  BodyFailure body_failure = BodyFailure::Network;
};

// A Stream error for a payload that is a JSON object reporting an error instead of an event:
// {"error": {"message": ...}} or {"error": "..."} (a non-null `error` member and no `choices`),
// or {"object": "error", ...} / {"type": "error", ...}. The message is the report's own
// (`error.message`, `message`, `detail`), else the payload text. None for anything else.
std::optional<Error> error_object(std::string_view payload);

// The error item of a failed body read under `failure`.
Error line_body_error(BodyFailure failure, Error error);

// Cuts lines into payloads by the rules (the part of the reader that does not depend on the
// service's records).
class LineSplitter {
 public:
  enum class Kind : std::uint8_t { None, Done, Payload, ErrorEvent };
  struct Taken {
    Kind kind = Kind::None;
    std::string_view payload;  // for Payload and ErrorEvent
  };

  explicit LineSplitter(LineRules rules) : rules_(rules) {}
  Taken take(std::string_view line);

 private:
  LineRules rules_;
  std::string event_;  // the name of the last "event:" line, until the blank line after it
};

// The shell's hooks for a service's event mapping `Events` (see the top of this file).
template <class Events>
class LineHooks {
 public:
  LineHooks(Events events = {}) : events_(std::move(events)) {}  // NOLINT: implicit on purpose

  void on_payload(std::string_view line, StreamOut& out) {
    LineSplitter::Taken taken = splitter_.take(line);
    switch (taken.kind) {
      case LineSplitter::Kind::None:
        return;
      case LineSplitter::Kind::Done:
        if (Events::rules.done == DoneMarker::MessageStop) out.push(StreamChunk::of(StreamEventType::MessageStop));
        return;
      case LineSplitter::Kind::ErrorEvent:
        return out.fail(error_object(taken.payload).value_or(Error::stream(std::string(taken.payload))));
      case LineSplitter::Kind::Payload:
        break;
    }
    // An error report first: a record whose members are all optional would read it as an event.
    if (auto error = error_object(taken.payload)) return out.fail(std::move(*error));
    auto event = json::read<typename Events::Event>(taken.payload);
    if (event) return events_.on_event(*event, out);
    if constexpr (requires { events_.on_unreadable(taken.payload, out); }) {
      events_.on_unreadable(taken.payload, out);
    }
  }

  Error on_body_error(Error error) const { return line_body_error(Events::rules.body_failure, std::move(error)); }

 private:
  Events events_;
  LineSplitter splitter_{Events::rules};
};

// Bytes of a line-oriented body in, stream items out (see stream_shell.hpp):
//   LineStreamParser<CohereEvents> parser;                 // or parser({}, max_line_bytes)
template <class Events>
using LineStreamParser = StreamShell<LineFraming, LineHooks<Events>>;

}  // namespace ombrix
