// Properties and builders over the fields of a plain record, for classes whose fields JavaScript
// reads and writes:
//
//   struct JsSynthesisRequest : ValueClass<JsSynthesisRequest, SynthesisRecord> { ... };
//   field(c, "text", &SynthesisRecord::text);            // getter and setter
//   field(c, "voiceId", &SynthesisRecord::voice_id);     // optional: null reads, null clears
//   with_field(c, "withVoice", &SynthesisRecord::voice_id);   // a changed copy; null refused
//
// The conversion follows the field's type (JsConv below). A setter converts its argument before
// it changes anything, so a refused value leaves the field as it was. Getters copy: a list reads
// as a new array on every read, an absent optional as null.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "napi/classes.hpp"

namespace ombrix_node {

// to(env, value) writes a JavaScript value; from(env, js) reads one or throws BindingError.
template <typename T>
struct JsConv;

template <>
struct JsConv<std::string> {
  static napi_value to(napi_env env, const std::string& v) { return js_string(env, v); }
  static std::string from(napi_env env, napi_value v) { return read_string(env, v); }
};

template <>
struct JsConv<bool> {
  static napi_value to(napi_env env, bool v) { return js_bool(env, v); }
  static bool from(napi_env env, napi_value v) { return read_bool(env, v); }
};

template <>
struct JsConv<std::uint32_t> {
  static napi_value to(napi_env env, std::uint32_t v) { return js_u32(env, v); }
  static std::uint32_t from(napi_env env, napi_value v) { return read_u32(env, v); }
};

// Read as an unsigned 32-bit number (so -1 wraps), refused above 255.
std::uint8_t read_u8(napi_env env, napi_value value);

template <>
struct JsConv<std::uint8_t> {
  static napi_value to(napi_env env, std::uint8_t v) { return js_u32(env, v); }
  static std::uint8_t from(napi_env env, napi_value v) { return read_u8(env, v); }
};

template <>
struct JsConv<std::int64_t> {
  static napi_value to(napi_env env, std::int64_t v) { return js_i64(env, v); }
  static std::int64_t from(napi_env env, napi_value v) { return read_i64(env, v); }
};

template <>
struct JsConv<double> {
  static napi_value to(napi_env env, double v) { return js_number(env, v); }
  static double from(napi_env env, napi_value v) { return read_f64(env, v); }
};

template <>
struct JsConv<std::vector<std::string>> {
  static napi_value to(napi_env env, const std::vector<std::string>& v) {
    return js_array(env, v, [](napi_env env, const std::string& s) { return js_string(env, s); });
  }
  static std::vector<std::string> from(napi_env env, napi_value v) { return read_strings(env, v); }
};

// A list of bytes is a plain array of numbers, never a Buffer.
template <>
struct JsConv<std::vector<std::uint8_t>> {
  static napi_value to(napi_env env, const std::vector<std::uint8_t>& v) {
    return js_array(env, v, [](napi_env env, std::uint8_t b) { return js_u32(env, b); });
  }
  static std::vector<std::uint8_t> from(napi_env env, napi_value v) {
    std::vector<napi_value> elements = read_array(env, v);
    std::vector<std::uint8_t> out;
    out.reserve(elements.size());
    for (napi_value element : elements) out.push_back(read_u8(env, element));
    return out;
  }
};

// Numeric enums declared with JsEnum<E>.
template <typename E>
  requires std::is_enum_v<E>
struct JsConv<E> {
  static napi_value to(napi_env env, E v) { return enum_to_js(env, v); }
  static E from(napi_env env, napi_value v) { return read_enum<E>(env, v); }
};

// Null or undefined make it absent.
template <typename T>
struct JsConv<std::optional<T>> {
  static napi_value to(napi_env env, const std::optional<T>& v) { return v ? JsConv<T>::to(env, *v) : js_null(env); }
  static std::optional<T> from(napi_env env, napi_value v) {
    if (is_nullish(env, v)) return std::nullopt;
    return JsConv<T>::from(env, v);
  }
};

namespace detail {
template <typename T>
struct Unoptional {
  using type = T;
};
template <typename T>
struct Unoptional<std::optional<T>> {
  using type = T;
};
}  // namespace detail

// The field's getter and setter.
template <typename Self, typename V, typename T>
void field(ClassBuilder<Self>& c, const char* name, T V::*member) {
  c.property(
      name, [member](CallContext& ctx, const V& v) { return JsConv<T>::to(ctx.env(), v.*member); },
      [member](CallContext& ctx, V& v) { v.*member = JsConv<T>::from(ctx.env(), ctx.arg(0)); });
}

// A getter without a setter over a field.
template <typename Self, typename V, typename T>
void read_only_field(ClassBuilder<Self>& c, const char* name, T V::*member) {
  c.getter(name, [member](CallContext& ctx, const V& v) { return JsConv<T>::to(ctx.env(), v.*member); });
}

// A builder: a copy of the receiver with the field set to the one required argument (for an
// optional field, null and undefined are refused like any value of the wrong kind).
template <typename Self, typename V, typename T>
void with_field(ClassBuilder<Self>& c, const char* name, T V::*member) {
  c.method(name, [member](CallContext& ctx, const V& v) {
    auto value = JsConv<typename detail::Unoptional<T>::type>::from(ctx.env(), ctx.arg(0));
    V copy = v;
    copy.*member = std::move(value);
    return Self::to_js(ctx.env(), std::move(copy));
  });
}

// An optional constructor argument: omitted, undefined and null are absent.
template <typename T>
std::optional<T> optional_argument(CallContext& ctx, std::size_t i) {
  return JsConv<std::optional<T>>::from(ctx.env(), ctx.arg(i));
}

// A constructor argument.
template <typename T>
T argument(CallContext& ctx, std::size_t i) {
  return JsConv<T>::from(ctx.env(), ctx.arg(i));
}

}  // namespace ombrix_node
