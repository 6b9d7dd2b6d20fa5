/*
 * Converts plain values between Node-API handles and C++ types, and between JavaScript values and
 * nlohmann::json. Each reader checks the JavaScript type with type_of first, so a mismatch is
 * reported through expected or read_string with the given value's type or text. Only after that
 * check does it ask Node-API for the value. Writers wrap the Node-API creation calls and pass each
 * status to check. JsonReader walks a JavaScript value depth-first and keeps the chain of open
 * containers, which lets it refuse cycles and excessive depth. json_to_js_at walks a json tree
 * back with a depth counter, and both directions share the kMaxJsonDepth limit.
 */
#include "napi/convert.hpp"

#include <cmath>

#include "napi/errors.hpp"

namespace ombrix_node {
namespace {

// A failed napi_typeof goes to check with a message instead of silently returning the
// napi_undefined default.
napi_valuetype type_of(napi_env env, napi_value value) {
  napi_valuetype t = napi_undefined;
  check(env, napi_typeof(env, value, &t), "Failed to read the type of a value");
  return t;
}

// The first read, with a null buffer, only reports the UTF-8 byte length; for "héllo" it gives 6.
// The second read fills a string of that size, and the capacity passed counts the terminating NUL
// that Node-API writes.
std::string string_of(napi_env env, napi_value value) {
  std::size_t length = 0;
  check(env, napi_get_value_string_utf8(env, value, nullptr, 0, &length), "Failed to read a string");
  std::string out(length, '\0');
  check(env, napi_get_value_string_utf8(env, value, out.data(), length + 1, &length), "Failed to read a string");
  // Trims to the byte count the second read actually copied.
  out.resize(length);
  return out;
}

// Text of `value` for a conversion message; never throws and leaves no exception pending.
std::string describe(napi_env env, napi_value value) {
  // Returns an empty string on any failure instead of throwing, since describe must not throw.
  auto coerce = [&](napi_value v) -> std::string {
    napi_value s = nullptr;
    if (napi_coerce_to_string(env, v, &s) != napi_ok) return {};
    std::size_t length = 0;
    if (napi_get_value_string_utf8(env, s, nullptr, 0, &length) != napi_ok) return {};
    std::string out(length, '\0');
    napi_get_value_string_utf8(env, s, out.data(), length + 1, &length);
    return out;
  };
  // Drops any exception raised by a getter, by toJSON or by JSON.stringify, so describe leaves
  // nothing pending.
  auto clear = [&] {
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_value ignored;
      napi_get_and_clear_last_exception(env, &ignored);
    }
  };
  napi_valuetype t = napi_undefined;
  // If napi_typeof fails, t stays napi_undefined and the value falls to the default branch.
  napi_typeof(env, value, &t);
  switch (t) {
    case napi_number:
    case napi_boolean:
      return coerce(value);
    // An object is shown by its JSON.stringify text, so {a:1} gives Object {"a":1}. If stringify
    // throws or returns a non-string such as undefined, the result is just "Object".
    case napi_object: {
      napi_value global, json, stringify, text = nullptr;
      napi_get_global(env, &global);
      if (napi_get_named_property(env, global, "JSON", &json) == napi_ok &&
          napi_get_named_property(env, json, "stringify", &stringify) == napi_ok &&
          napi_call_function(env, json, stringify, 1, &value, &text) == napi_ok &&
          type_of(env, text) == napi_string)
        return "Object " + coerce(text);
      clear();
      return "Object";
    }
    // A function named f gives "function f(..) " with a trailing space. A missing or non-string
    // name gives "function anonymous(..) ".
    case napi_function: {
      napi_value name = nullptr;
      std::string n;
      if (napi_get_named_property(env, value, "name", &name) == napi_ok) {
        napi_valuetype nt;
        if (napi_typeof(env, name, &nt) == napi_ok && nt == napi_string) n = coerce(name);
      }
      clear();
      return "function " + (n.empty() ? std::string("anonymous") : n) + "(..) ";
    }
    // Strings, symbols, undefined, null, bigints and externals are shown by type name only, e.g.
    // "Symbol".
    default:
      return std::string(js_type_name(env, value));
  }
}

// The message names only the type: a string given where a u32 is wanted reads "Failed to convert
// napi value String into type `u32`".
[[noreturn]] void expected(napi_env env, napi_status status, napi_value value, std::string_view type) {
  throw_status(env, status,
               "Failed to convert napi value " + std::string(js_type_name(env, value)) + " into type `" +
                   std::string(type) + "`");
}

// Always throws with napi_invalid_arg, e.g. "A symbol cannot be represented as a generic JSON
// value".
[[noreturn]] void no_json_form(std::string_view what) {
  throw BindingError(napi_invalid_arg, std::string(what) + " cannot be represented as a generic JSON value");
}

// Each reader serves a single conversion, because ancestors_ holds the containers currently open
// on the recursion path.
class JsonReader {
 public:
  explicit JsonReader(napi_env env) : env_(env) {}

  // Every case either returns or calls the [[noreturn]] no_json_form, so no case falls into the
  // next. The last call covers a type value not listed in the switch.
  nlohmann::json read(napi_value value) {
    switch (type_of(env_, value)) {
      case napi_null:
        return nullptr;
      case napi_boolean: {
        bool b = false;
        check(env_, napi_get_value_bool(env_, value, &b), "Failed to read a boolean");
        return b;
      }
      case napi_number:
        return number(value);
      case napi_string:
        return string_of(env_, value);
      case napi_bigint:
        return bigint(value);
      case napi_object:
        return container(value);
      case napi_undefined:
        no_json_form("undefined");
      case napi_symbol:
        no_json_form("A symbol");
      case napi_function:
        no_json_form("A function");
      case napi_external:
        no_json_form("An external value");
    }
    no_json_form("A value of unknown type");
  }

 private:
  // Integral values inside 32-bit ranges become JSON integers: unsigned for 0..4294967295 and
  // signed for -2147483648..-1. Everything else, e.g. 3.5 or 1e10, stays a double. NaN and both
  // infinities are refused with their own message.
  nlohmann::json number(napi_value value) {
    double d = 0;
    check(env_, napi_get_value_double(env_, value, &d), "Failed to read a number");
    if (!std::isfinite(d))
      no_json_form(std::isnan(d) ? "The number NaN" : d > 0 ? "The number Infinity" : "The number -Infinity");
    if (std::trunc(d) == d) {
      // -0 passes d >= 0 and becomes unsigned 0.
      if (d >= 0 && d <= 4294967295.0) return static_cast<std::uint64_t>(d);
      if (d >= -2147483648.0 && d < 0) return static_cast<std::int64_t>(d);
    }
    return d;
  }

  // A negative BigInt that fits int64 becomes a signed integer, and a non-negative one that fits
  // uint64 becomes unsigned. Anything wider becomes its decimal text, so 2n**64n gives the string
  // "18446744073709551616".
  nlohmann::json bigint(napi_value value) {
    std::int64_t i = 0;
    bool lossless = false;
    check(env_, napi_get_value_bigint_int64(env_, value, &i, &lossless), "Failed to read a BigInt");
    if (lossless && i < 0) return i;
    std::uint64_t u = 0;
    check(env_, napi_get_value_bigint_uint64(env_, value, &u, &lossless), "Failed to read a BigInt");
    if (lossless) return u;
    napi_value text = nullptr;
    check(env_, napi_coerce_to_string(env_, value, &text), "Failed to read a BigInt");
    return string_of(env_, text);
  }

  // Depth is checked before cycles. A container is refused once kMaxJsonDepth containers are
  // already open. Only the current path is compared, so an object reached twice through siblings,
  // as in [o, o], is converted twice rather than refused.
  nlohmann::json container(napi_value value) {
    if (ancestors_.size() >= kMaxJsonDepth)
      throw BindingError(napi_invalid_arg, "A value nested deeper than " + std::to_string(kMaxJsonDepth) +
                                               " levels cannot be represented as a generic JSON value");
    for (napi_value ancestor : ancestors_) {
      bool same = false;
      check(env_, napi_strict_equals(env_, ancestor, value, &same), "Failed to compare values");
      if (same)
        throw BindingError(napi_invalid_arg,
                           "A cyclic structure (an object that contains itself) cannot be represented as a "
                           "generic JSON value");
    }
    // Pushed before the children are read so nested reads can see this container, and popped only
    // after all of them succeed. After a throw the reader is discarded with its stack.
    ancestors_.push_back(value);
    // Element, key and property handles are released when this scope closes, so large containers
    // do not pile handles into the caller's scope. The result is C++ data, so nothing has to
    // escape.
    Napi::HandleScope scope(env_);
    nlohmann::json out;
    bool is_array = false;
    check(env_, napi_is_array(env_, value, &is_array), "Failed to read an array");
    if (is_array) {
      out = nlohmann::json::array();
      std::uint32_t length = 0;
      check(env_, napi_get_array_length(env_, value, &length), "Failed to read an array");
      for (std::uint32_t i = 0; i < length; ++i) {
        napi_value element = nullptr;
        check(env_, napi_get_element(env_, value, i, &element), "Failed to read an array element");
        out.push_back(read(element));
      }
    } else {
      out = nlohmann::json::object();
      napi_value names = nullptr;
      check(env_, napi_get_property_names(env_, value, &names), "Failed to read the properties of an object");
      std::uint32_t count = 0;
      check(env_, napi_get_array_length(env_, names, &count), "Failed to read the properties of an object");
      for (std::uint32_t i = 0; i < count; ++i) {
        napi_value key = nullptr, property = nullptr, key_text = nullptr;
        check(env_, napi_get_element(env_, names, i, &key), "Failed to read a property name");
        check(env_, napi_get_property(env_, value, key, &property), "Failed to read a property");
        check(env_, napi_coerce_to_string(env_, key, &key_text), "Failed to read a property name");
        // Keys are coerced to text; operator[] assigns, so two keys with the same text leave one
        // entry holding the later value.
        out[string_of(env_, key_text)] = read(property);
      }
    }
    ancestors_.pop_back();
    return out;
  }

  napi_env env_;
  std::vector<napi_value> ancestors_;
};

// An own data property, as JSON.parse makes it: assigning "__proto__" would replace the object's
// prototype with the service's or caller's value instead.
void define_own(napi_env env, napi_value object, std::string_view key, napi_value value) {
  // napi_default_jsproperty makes the property writable, enumerable and configurable, like an
  // ordinary data property.
  napi_property_descriptor property{};
  property.name = js_string(env, key);
  property.value = value;
  property.attributes = napi_default_jsproperty;
  check(env, napi_define_properties(env, object, 1, &property), "Failed to define properties");
}

// The root is depth 0, and only containers check the limit, so scalars convert at any depth. A
// container at depth kMaxJsonDepth is refused.
napi_value json_to_js_at(napi_env env, const nlohmann::json& value, std::size_t depth) {
  constexpr double max_safe = 9007199254740991.0;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    // nlohmann::json's discarded marker becomes null, like a real null.
    case nlohmann::json::value_t::discarded:
      return js_null(env);
    case nlohmann::json::value_t::boolean:
      return js_bool(env, value.get<bool>());
    case nlohmann::json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // The test is on the converted double. 2^53 - 1 stays a Number, while 2^53 and everything
      // above round to at least 2^53 and become BigInts.
      if (static_cast<double>(u) <= max_safe) return js_number(env, static_cast<double>(u));
      napi_value out = nullptr;
      check(env, napi_create_bigint_uint64(env, u, &out), "Failed to create a BigInt");
      return out;
    }
    case nlohmann::json::value_t::number_integer: {
      auto i = value.get<std::int64_t>();
      // Outside ±(2^53 - 1) a signed value becomes a BigInt, e.g. -9007199254740992 becomes
      // -9007199254740992n.
      if (i >= -9007199254740991LL && i <= 9007199254740991LL) return js_number(env, static_cast<double>(i));
      napi_value out = nullptr;
      check(env, napi_create_bigint_int64(env, i, &out), "Failed to create a BigInt");
      return out;
    }
    case nlohmann::json::value_t::number_float:
      return js_number(env, value.get<double>());
    case nlohmann::json::value_t::string:
      return js_string(env, value.get_ref<const std::string&>());
    // Binary values have no JavaScript form here and become null.
    case nlohmann::json::value_t::binary:
      return js_null(env);
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      break;
  }
  if (depth >= kMaxJsonDepth)
    throw BindingError(napi_invalid_arg, "A generic JSON value nested deeper than " + std::to_string(kMaxJsonDepth) +
                                             " levels cannot be converted to a JavaScript value");
  // Only the finished container escapes to the caller's scope. The child handles stay reachable
  // through it, while their local handles close with this scope.
  Napi::EscapableHandleScope scope(env);
  napi_value out;
  if (value.is_array()) {
    out = js_new_array(env, value.size());
    std::uint32_t i = 0;
    // Indices are uint32, the JavaScript array index type.
    for (const auto& element : value) js_set_element(env, out, i++, json_to_js_at(env, element, depth + 1));
  } else {
    out = js_new_object(env);
    for (const auto& [key, element] : value.items()) define_own(env, out, key, json_to_js_at(env, element, depth + 1));
  }
  return scope.Escape(out);
}

}  // namespace

// Falls back to "Unknown" when napi_typeof fails or reports a type missing from the switch.
std::string_view js_type_name(napi_env env, napi_value value) {
  napi_valuetype t = napi_undefined;
  if (napi_typeof(env, value, &t) != napi_ok) return "Unknown";
  switch (t) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    case napi_bigint: return "BigInt";
  }
  return "Unknown";
}

bool is_nullish(napi_env env, napi_value value) {
  // A null handle, which read_property returns for an absent property, counts as nullish, so
  // read_optional_bool gives none for it.
  if (!value) return true;
  auto t = type_of(env, value);
  return t == napi_undefined || t == napi_null;
}

std::string read_string(napi_env env, napi_value value) {
  // The message quotes the value through describe, e.g. 42 gives "Failed to convert JavaScript
  // value `42` into type `String`".
  if (type_of(env, value) != napi_string)
    throw_status(env, napi_string_expected,
                 "Failed to convert JavaScript value `" + describe(env, value) + "` into type `String`");
  return string_of(env, value);
}

std::uint32_t read_u32(napi_env env, napi_value value) {
  std::uint32_t n = 0;
  // Only the type is checked here; how fractions and out-of-range numbers come out is left to
  // napi_get_value_uint32.
  if (type_of(env, value) != napi_number) expected(env, napi_number_expected, value, "u32");
  check(env, napi_get_value_uint32(env, value, &n), "Failed to read a number");
  return n;
}

std::int32_t read_i32(napi_env env, napi_value value) {
  std::int32_t n = 0;
  if (type_of(env, value) != napi_number) expected(env, napi_number_expected, value, "i32");
  check(env, napi_get_value_int32(env, value, &n), "Failed to read a number");
  return n;
}

std::int64_t read_i64(napi_env env, napi_value value) {
  std::int64_t n = 0;
  if (type_of(env, value) != napi_number) expected(env, napi_number_expected, value, "i64");
  check(env, napi_get_value_int64(env, value, &n), "Failed to read a number");
  return n;
}

double read_f64(napi_env env, napi_value value) {
  double d = 0;
  if (type_of(env, value) != napi_number) expected(env, napi_number_expected, value, "f64");
  check(env, napi_get_value_double(env, value, &d), "Failed to read a number");
  return d;
}

bool read_bool(napi_env env, napi_value value) {
  bool b = false;
  if (type_of(env, value) != napi_boolean) expected(env, napi_boolean_expected, value, "bool");
  check(env, napi_get_value_bool(env, value, &b), "Failed to read a boolean");
  return b;
}

std::optional<bool> read_optional_bool(napi_env env, napi_value value) {
  if (is_nullish(env, value)) return std::nullopt;
  return read_bool(env, value);
}

std::vector<napi_value> read_array(napi_env env, napi_value value) {
  bool is_array = false;
  // A failed napi_is_array is reported the same way as a non-array. The element handles live in
  // the caller's handle scope.
  if (napi_is_array(env, value, &is_array) != napi_ok || !is_array)
    throw_status(env, napi_invalid_arg, "Given napi value is not an array");
  std::uint32_t length = 0;
  check(env, napi_get_array_length(env, value, &length), "Failed to read an array");
  std::vector<napi_value> out(length);
  for (std::uint32_t i = 0; i < length; ++i)
    check(env, napi_get_element(env, value, i, &out[i]), "Failed to read an array element");
  return out;
}

std::vector<std::string> read_strings(napi_env env, napi_value value) {
  std::vector<std::string> out;
  // The first non-string element throws read_string's error, and the strings already read are
  // dropped.
  for (napi_value element : read_array(env, value)) out.push_back(read_string(env, element));
  return out;
}

napi_value read_property(napi_env env, napi_value object, const char* name) {
  napi_value value = nullptr;
  check(env, napi_get_named_property(env, object, name, &value), "Failed to read a property");
  // Absent and undefined both give nullptr; null comes back as a real handle so the field's reader
  // can reject or accept it.
  return type_of(env, value) == napi_undefined ? nullptr : value;
}

void rethrow_on_field(const BindingError& error, std::string_view owner, std::string_view name) {
  // Keeps the original status and appends the field, e.g. "... on RetryConfigOptions.jitter".
  throw BindingError(error.status(), std::string(error.what()) + " on " + std::string(owner) + "." + std::string(name));
}

// A fresh reader per call starts each conversion with an empty ancestor stack.
nlohmann::json json_from_js(napi_env env, napi_value value) { return JsonReader(env).read(value); }

napi_value json_to_js(napi_env env, const nlohmann::json& value) { return json_to_js_at(env, value, 0); }

napi_value js_null(napi_env env) {
  napi_value v = nullptr;
  check(env, napi_get_null(env, &v), "Failed to get null");
  return v;
}

napi_value js_string(napi_env env, std::string_view text) {
  napi_value v = nullptr;
  check(env, napi_create_string_utf8(env, text.data(), text.size(), &v), "Failed to create a string");
  return v;
}

napi_value js_u32(napi_env env, std::uint32_t n) {
  napi_value v = nullptr;
  check(env, napi_create_uint32(env, n, &v), "Failed to create a number");
  return v;
}

napi_value js_number(napi_env env, double n) {
  napi_value v = nullptr;
  check(env, napi_create_double(env, n, &v), "Failed to create a number");
  return v;
}

napi_value js_i64(napi_env env, std::int64_t n) {
  napi_value v = nullptr;
  check(env, napi_create_int64(env, n, &v), "Failed to create a number");
  return v;
}

napi_value js_bool(napi_env env, bool b) {
  napi_value v = nullptr;
  check(env, napi_get_boolean(env, b, &v), "Failed to get a boolean");
  return v;
}

napi_value js_optional_string(napi_env env, const std::optional<std::string>& text) {
  return text ? js_string(env, *text) : js_null(env);
}

napi_value js_new_array(napi_env env, std::size_t length) {
  napi_value v = nullptr;
  check(env, napi_create_array_with_length(env, length, &v), "Failed to create napi Array");
  return v;
}

void js_set_element(napi_env env, napi_value array, std::uint32_t index, napi_value element) {
  // Uses throw_status with the failing status instead of check, so the message can name the index.
  if (napi_status s = napi_set_element(env, array, index, element); s != napi_ok)
    throw_status(env, s, "Failed to set element with index `" + std::to_string(index) + "`");
}

napi_value js_new_object(napi_env env) {
  napi_value v = nullptr;
  check(env, napi_create_object(env, &v), "Failed to create object");
  return v;
}

void js_set_property(napi_env env, napi_value object, std::string_view key, napi_value value) {
  // This is plain assignment, unlike define_own, so a "__proto__" key goes through the prototype
  // setter.
  check(env, napi_set_property(env, object, js_string(env, key), value), "Failed to define properties");
}

}  // namespace ombrix_node
