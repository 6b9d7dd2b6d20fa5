// Core errors as JavaScript sees them.
//
// Promise-returning client methods reject with the coded form (`convert_error`): `code`
// "GenericFailure", message "[CODE] payload", e.g. "[TIMEOUT] Request timed out",
// "[SERVER] Server error (503): busy", "[RATE_LIMITED] slow down (retry after 30.0s)".
// Constructors, builders, stream error items and stream callbacks report the error's full
// display text instead (`display_error`), with no bracketed code.
#pragma once
#include <string>

#include "core/error.hpp"
#include "napi/errors.hpp"

namespace ombrix_node {

// "[" + code + "] " + payload; safe on any thread.
std::string coded_message(const ombrix::Error& error);

// The rejection of a client promise: code "GenericFailure", the coded message.
JsError convert_error(const ombrix::Error& error);

// code "GenericFailure", the error's display text.
JsError display_error(const ombrix::Error& error);

enum class ErrorForm { Coded, Display };
inline JsError to_js_error(const ombrix::Error& error, ErrorForm form) {
  return form == ErrorForm::Coded ? convert_error(error) : display_error(error);
}

}  // namespace ombrix_node
