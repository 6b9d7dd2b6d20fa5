/*
 * Implements the boundary helpers. status_name maps a napi_status to its name by numeric value,
 * throw_status and throw_js_error both defer to an already pending JavaScript exception, and
 * JsError::make builds the error object on the JavaScript thread.
 */
#include "napi/errors.hpp"

#include <array>

namespace ombrix_node {

std::string_view status_name(napi_status status) {
  static constexpr std::array<std::string_view, 23> names = {
      "Ok",
      "InvalidArg",
      "ObjectExpected",
      "StringExpected",
      "NameExpected",
      "FunctionExpected",
      "NumberExpected",
      "BooleanExpected",
      "ArrayExpected",
      "GenericFailure",
      "PendingException",
      "Cancelled",
      "EscapeCalledTwice",
      "HandleScopeMismatch",
      "CallbackScopeMismatch",
      "QueueFull",
      "Closing",
      "BigintExpected",
      "DateExpected",
      "ArrayBufferExpected",
      "DetachableArraybufferExpected",
      "WouldDeadlock",
      "NoExternalBuffersAllowed",
  };
  // The table is indexed by the status's numeric value, so its order must follow napi_status; a
  // value of 23 or more gives "Unknown".
  auto i = static_cast<std::size_t>(status);
  return i < names.size() ? names[i] : "Unknown";
}

void throw_status(napi_env env, napi_status status, std::string message) {
  bool pending = false;
  // napi_pending_exception counts as pending without asking; a failed query counts as no
  // exception.
  if (status == napi_pending_exception || (napi_is_exception_pending(env, &pending) == napi_ok && pending))
    throw PendingJsException();
  throw BindingError(status, std::move(message));
}

napi_value JsError::make(napi_env env) const {
  napi_value code_value = nullptr;
  napi_value message_value = nullptr;
  napi_value error = nullptr;
  // With an empty code, code_value stays null and the error is made without a code property.
  if (!code.empty()) napi_create_string_utf8(env, code.data(), code.size(), &code_value);
  napi_create_string_utf8(env, message.data(), message.size(), &message_value);
  napi_create_error(env, code_value, message_value, &error);
  return error;
}

void throw_js_error(napi_env env, const char* code, const std::string& message) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return;
  napi_value error = JsError{code ? code : "", message}.make(env);
  // If making the error failed and left it null, nothing is thrown.
  if (error) napi_throw(env, error);
}

}  // namespace ombrix_node
