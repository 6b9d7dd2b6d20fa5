// Errors at the JavaScript boundary.
//
// Synchronous failures inside a binding callback are thrown as C++ `BindingError`s (a Node-API
// status and a message); `guarded` turns whatever a callback throws into the JavaScript
// exception: an `Error` whose `code` is the status name ("InvalidArg", "StringExpected", ...).
// A JavaScript exception that is already pending always wins over a new error.
//
// Asynchronous failures travel to the JavaScript thread as a `JsError` (a code and a message,
// plain strings, safe to build on any thread) and become the rejection of a promise there.
#pragma once
#include <napi.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace ombrix_node {

// "InvalidArg", "ObjectExpected", ... by Node-API status; "Unknown" outside the known range.
std::string_view status_name(napi_status status);

// A failed conversion or check; thrown inside binding callbacks.
class BindingError : public std::runtime_error {
 public:
  BindingError(napi_status status, std::string message)
      : std::runtime_error(std::move(message)), status_(status) {}
  napi_status status() const { return status_; }

 private:
  napi_status status_;
};

// Thrown when a JavaScript exception is already pending: `guarded` leaves it in place.
struct PendingJsException : BindingError {
  PendingJsException() : BindingError(napi_pending_exception, "A JavaScript exception is pending") {}
};

// Throws `PendingJsException` when a JavaScript exception is pending, else BindingError(status,
// message). For checking the status of raw Node-API calls.
[[noreturn]] void throw_status(napi_env env, napi_status status, std::string message);
inline void check(napi_env env, napi_status status, const char* message) {
  if (status != napi_ok) throw_status(env, status, message);
}

// A JavaScript error to be made later, on the JavaScript thread.
struct JsError {
  std::string code;  // the `code` property; empty for none
  std::string message;

  static JsError generic(std::string message) { return {"GenericFailure", std::move(message)}; }
  static JsError from(const BindingError& e) { return {std::string(status_name(e.status())), e.what()}; }

  // JavaScript thread only.
  napi_value make(napi_env env) const;
};

// Throws a JavaScript error (made with napi_create_error) carrying `code` — unless an exception
// is already pending, which then stays the one that propagates.
void throw_js_error(napi_env env, const char* code, const std::string& message);

// Runs a binding callback body; every C++ exception becomes the JavaScript exception it stands
// for and the callback returns nullptr.
template <typename F>
napi_value guarded(napi_env env, F&& body) noexcept {
  try {
    return body();
  } catch (const PendingJsException&) {
  } catch (const BindingError& e) {
    throw_js_error(env, std::string(status_name(e.status())).c_str(), e.what());
  } catch (const Napi::Error& e) {
    try {
      e.ThrowAsJavaScriptException();
    } catch (...) {
      // Another exception is pending already; it propagates.
    }
  } catch (const std::exception& e) {
    throw_js_error(env, "GenericFailure", e.what());
  } catch (...) {
    throw_js_error(env, "GenericFailure", "unknown native failure");
  }
  return nullptr;
}

}  // namespace ombrix_node
