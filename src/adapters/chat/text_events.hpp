// The event mapping of the line streams of watsonx, Databricks, Cloudflare and Baseten: each
// readable event adds at most one text delta, numbered in order (line_stream.hpp reads the lines).
//
//   std::string watsonx_text(WatsonxStreamChunk& e);     // "" when the event carries no text
//   using WatsonxStreamParser = LineStreamParser<TextEvents<WatsonxStreamChunk, watsonx_text>>;
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "adapters/kit/line_stream.hpp"
#include "adapters/kit/service_frame.hpp"

namespace ombrix {

// "data:" lines, "[DONE]" as MessageStop (reading goes on), a broken body as one Stream error
// item "Stream error: <the HTTP client's text>".
inline constexpr LineRules kDataLineRules{
    .payload = LinePayload::DataField, .done = DoneMarker::MessageStop, .body_failure = BodyFailure::Stream};

// `ErrorOf` (std::optional<Error>(std::string_view)), when given, reads a payload that is no event as the service's error report (none
// when it is not one either): the stream then ends with that error.
template <class Chunk, std::string (*TextOf)(Chunk&), auto ErrorOf = nullptr, LineRules Rules = kDataLineRules>
struct TextEvents {
  static constexpr LineRules rules = Rules;
  using Event = Chunk;
  void on_event(Event& event, StreamOut& out) { texts.push(TextOf(event), out); }
  void on_unreadable(std::string_view payload, StreamOut& out) {
    if constexpr (!std::is_null_pointer_v<decltype(ErrorOf)>) {
      if (auto error = ErrorOf(payload)) out.fail(std::move(*error));
    }
  }
  CountedText texts;
};

}  // namespace ombrix
