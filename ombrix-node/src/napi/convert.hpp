// Conversions of plain values between JavaScript and C++ (JavaScript thread only).
//
// Readers throw BindingError with the Node-API status of the failed read ("StringExpected",
// "NumberExpected", "BooleanExpected", "InvalidArg" for a missing array) and a message naming the
// value given and the type expected. Writers throw Napi::Error when Node-API refuses.
//
// Generic JSON values: objects keep their keys in byte-wise sorted order (nlohmann::json's
// map); both directions refuse values nested deeper than kMaxJsonDepth levels, and a cyclic
// JavaScript object is refused as such, with code "InvalidArg".
#pragma once
#include <napi.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "napi/errors.hpp"

namespace ombrix_node {

inline constexpr std::size_t kMaxJsonDepth = 128;

// "Undefined", "Null", "Boolean", "Number", "String", "Symbol", "Object", "Function", "External",
// "BigInt".
std::string_view js_type_name(napi_env env, napi_value value);
bool is_nullish(napi_env env, napi_value value);

std::string read_string(napi_env env, napi_value value);
std::uint32_t read_u32(napi_env env, napi_value value);  // Node-API's unsigned 32-bit read
std::int32_t read_i32(napi_env env, napi_value value);   // Node-API's signed 32-bit read
std::int64_t read_i64(napi_env env, napi_value value);   // Node-API's signed 64-bit read
double read_f64(napi_env env, napi_value value);
bool read_bool(napi_env env, napi_value value);
// Undefined or null give none; anything else must be a boolean.
std::optional<bool> read_optional_bool(napi_env env, napi_value value);
// The elements of a JavaScript array; "Given napi value is not an array" otherwise.
std::vector<napi_value> read_array(napi_env env, napi_value value);
std::vector<std::string> read_strings(napi_env env, napi_value value);

// Plain options objects: the property `name` of `object`, or nullptr when it is absent or
// undefined (null is a value and must convert).
napi_value read_property(napi_env env, napi_value object, const char* name);
// `message` + " on " + owner + "." + name, keeping the status (e.g. " on RetryConfigOptions.jitter").
[[noreturn]] void rethrow_on_field(const BindingError& error, std::string_view owner, std::string_view name);

// The property read with `read(env, value)`; none when absent or undefined. A failed conversion
// has " on <owner>.<name>" appended to its message.
template <typename Read>
auto read_field(napi_env env, napi_value object, std::string_view owner, const char* name, Read&& read)
    -> std::optional<std::invoke_result_t<Read&, napi_env, napi_value>> {
  napi_value value = read_property(env, object, name);
  if (!value) return std::nullopt;
  try {
    return read(env, value);
  } catch (const PendingJsException&) {
    throw;
  } catch (const BindingError& e) {
    rethrow_on_field(e, owner, name);
  }
}

nlohmann::json json_from_js(napi_env env, napi_value value);
napi_value json_to_js(napi_env env, const nlohmann::json& value);

// Writers.
napi_value js_null(napi_env env);
napi_value js_string(napi_env env, std::string_view text);
napi_value js_u32(napi_env env, std::uint32_t n);
napi_value js_number(napi_env env, double n);
napi_value js_i64(napi_env env, std::int64_t n);
napi_value js_bool(napi_env env, bool b);
napi_value js_optional_string(napi_env env, const std::optional<std::string>& text);
napi_value js_new_array(napi_env env, std::size_t length);
void js_set_element(napi_env env, napi_value array, std::uint32_t index, napi_value element);
napi_value js_new_object(napi_env env);
void js_set_property(napi_env env, napi_value object, std::string_view key, napi_value value);

// A new array of `f(env, element)` for each element of `range`, in order.
template <typename Range, typename F>
napi_value js_array(napi_env env, const Range& range, F&& f) {
  napi_value array = js_new_array(env, std::size(range));
  std::uint32_t i = 0;
  for (const auto& element : range) js_set_element(env, array, i++, f(env, element));
  return array;
}

}  // namespace ombrix_node
