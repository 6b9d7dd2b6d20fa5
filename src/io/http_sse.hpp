// Line and server-sent-event streams over a streamed HTTP reply body.
#pragma once
#include "io/http.hpp"
#include "io/sse.hpp"

namespace ombrix::io {

// A line over the cap ends the stream as a transfer error carrying "line exceeds N bytes".
template <>
struct StreamErrorFromText<HttpError> {
  static HttpError make(std::string message) { return HttpError{HttpError::Kind::Transfer, std::move(message)}; }
};

using HttpLineStream = LineStream<HttpBody>;
using HttpSseStream = SseStream<HttpBody>;

}  // namespace ombrix::io
