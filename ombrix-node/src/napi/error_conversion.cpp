/*
 * Turns core errors into the text JavaScript sees. coded_message picks a payload by error kind and
 * puts the kind's code in brackets before it. convert_error wraps that as a GenericFailure
 * JsError, and display_error uses the error's display text instead.
 */
#include "napi/error_conversion.hpp"

#include <cstdio>

namespace ombrix_node {

std::string coded_message(const ombrix::Error& error) {
  using ombrix::Error;
  std::string payload;
  switch (error.kind()) {
    case Error::Timeout:
      payload = "Request timed out";
      break;
    case Error::Server:
      payload = "Server error (" + std::to_string(error.status()) + "): " + error.message();
      break;
    case Error::RateLimited:
      payload = error.message();
      if (const auto& after = error.retry_after()) {
        // Fixed notation, one decimal, exact ties to even (1.25 s prints 1.2).
        char seconds[64];
        // Whole seconds and nanoseconds are combined: 2 s plus 500000000 ns prints 2.5.
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(after->secs) + after->nanos / 1e9);
        payload += std::string(" (retry after ") + seconds + "s)";
      }
      break;
    default:
      payload = error.message();
      break;
  }
  std::string out = "[";
  out.append(Error::code(error.kind())).append("] ").append(payload);
  return out;
}

JsError convert_error(const ombrix::Error& error) { return JsError::generic(coded_message(error)); }

JsError display_error(const ombrix::Error& error) { return JsError::generic(error.to_string()); }

}  // namespace ombrix_node
