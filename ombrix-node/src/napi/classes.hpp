// JavaScript classes over native values.
//
// A value class is a struct deriving from ValueClass<Self, Value> that names itself and lists
// its members:
//
//   struct JsUsage : ValueClass<JsUsage, ombrix::Usage> {
//     static constexpr ClassInfo info = class_info("JsUsage", "ombrix_node::types::response::JsUsage");
//     static void members(ClassBuilder<JsUsage>& c) {
//       c.getter("inputTokens", [](CallContext& ctx, const ombrix::Usage& u) {
//         return js_u32(ctx.env(), u.input_tokens);
//       });
//       c.static_method("zero", [](CallContext& ctx) { return JsUsage::make(ctx, ombrix::Usage{}); });
//     }
//   };
//   OMBRIX_CLASS(JsUsage);   // at namespace scope, in one .cpp file
//
// Members follow one shape: `static_method` bodies get the call; `getter` and `method` bodies
// also get the receiver's value, unwrapped (and type-checked) before the body runs. Bodies
// convert arguments with the readers of `CallContext` / convert.hpp, throw BindingError on bad
// input and return a napi_value. Static members carry only the static attribute; getters are
// enumerable and configurable accessors without a setter; methods are writable, enumerable and
// configurable. A `property` is a getter with a setter: the setter body gets the value to
// change and must convert its argument before it changes anything (napi/fields.hpp makes
// both halves for record fields).
//
// Instances come to exist only through the addon:
//   - `Self::to_js(env, value)` wraps a value in a new instance of the class registered in the
//     environment (results handed out by the client and by other classes);
//   - `Self::make(ctx, value)` inside a static makes an instance of the static's receiver;
//   - an optional JavaScript constructor (`c.constructor(...)`) for the few classes that have one.
// `new` on any other class throws "Class contains no `constructor`, can not new it!". The
// addon lets its own construction through with a marker JavaScript cannot forge: a Node-API
// external whose address is compared with the one construction the addon is making right now,
// and which carries the value itself, consumed once. So no instance ever exists without its
// value.
//
// Every instance is type-tagged with its class, so `Self::from_js` (borrow an argument) and the
// receiver unwrap never take an instance of one class for another, nor a foreign wrapped object.
//
// Values change only through the setters of `property` members, on the JavaScript thread; a
// task that needs a value copies it there when the call is made (state that changes elsewhere,
// like a stream iterator's, lives behind a pointer held as the value).
#pragma once
#include <napi.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "napi/convert.hpp"
#include "napi/environment.hpp"
#include "napi/errors.hpp"
#include "napi/registry.hpp"

namespace ombrix_node {

struct ClassInfo {
  const char* name;       // the JavaScript (registered) name
  const char* qualified;  // the C++ name, used in wrap failure texts
  napi_type_tag tag;      // carried by every instance
};

constexpr ClassInfo class_info(const char* name, const char* qualified) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a of the name
  for (const char* p = name; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 0x100000001b3ULL;
  return ClassInfo{name, qualified, napi_type_tag{0x6f6d627269782d6eULL, hash}};
}

// The receiver and arguments of one binding call. A missing argument reads as undefined.
class CallContext {
 public:
  static constexpr std::size_t kMaxArgs = 8;

  // Throws "Failed to initialize napi function call." when Node-API cannot read the call.
  CallContext(napi_env env, napi_callback_info info);

  napi_env env() const { return env_; }
  napi_value self() const { return this_; }
  std::size_t argc() const { return argc_; }
  napi_value arg(std::size_t i) const { return i < kMaxArgs ? args_[i] : undefined_; }
  void* data() const { return data_; }
  // The JavaScript name of the member being called (set by the class machinery).
  const char* member_name() const { return member_name_; }
  void set_member_name(const char* name) { member_name_ = name; }
  napi_value new_target() const;

  std::string string(std::size_t i) const { return read_string(env_, arg(i)); }
  std::uint32_t u32(std::size_t i) const { return read_u32(env_, arg(i)); }
  double f64(std::size_t i) const { return read_f64(env_, arg(i)); }
  bool boolean(std::size_t i) const { return read_bool(env_, arg(i)); }
  std::optional<bool> optional_boolean(std::size_t i) const { return read_optional_bool(env_, arg(i)); }
  std::vector<std::string> strings(std::size_t i) const { return read_strings(env_, arg(i)); }
  nlohmann::json json(std::size_t i) const { return json_from_js(env_, arg(i)); }

 private:
  napi_env env_;
  napi_value this_ = nullptr;
  std::array<napi_value, kMaxArgs> args_{};
  std::size_t argc_ = kMaxArgs;
  napi_value undefined_ = nullptr;
  void* data_ = nullptr;
  napi_callback_info info_;
  const char* member_name_ = "";
};

// A plain JavaScript function named `name` that runs `body` on each call; whatever the body
// throws becomes the JavaScript exception (see `guarded`).
using FunctionBody = napi_value (*)(CallContext&);
napi_value js_function(napi_env env, const char* name, FunctionBody body);

namespace detail {

// One construction the addon is making; the marker external points here.
struct Construction {
  const ClassInfo* cls;
  void* value;  // owned until consumed
  bool consumed = false;
};

// Attaches `value` to `object` (wrap + type tag); throws BindingError and leaves `value` with the
// caller on failure.
void attach(napi_env env, napi_value object, const ClassInfo& cls, void* value, napi_finalize finalize);

// The construction to consume when `marker` is the addon's marker for class `cls`, else null.
Construction* claim(napi_env env, napi_value marker, const ClassInfo& cls);

// Runs `new ctor(marker)` for `c`; returns the new object and the status of napi_new_instance.
napi_status construct(napi_env env, napi_value ctor, Construction& c, napi_value* result);

// The value attached to `object` when it is an instance of `cls`; null otherwise.
void* unwrap(napi_env env, napi_value object, const ClassInfo& cls, napi_status* status);

// Defines the class on `exports` and records its constructor in the environment.
void define(napi_env env, napi_value exports, const ClassInfo& cls, napi_callback constructor,
            const std::vector<napi_property_descriptor>& properties);

[[noreturn]] void no_constructor(napi_env env);

}  // namespace detail

template <typename Self>
class ClassBuilder;

template <typename Self, typename Value>
struct ValueClass {
  using value_type = Value;

  // Wraps `value` in a new instance of the class registered in this environment.
  static napi_value to_js(napi_env env, Value value) {
    napi_ref ref = registered_class(env, Self::info.name);
    if (!ref)
      throw BindingError(napi_invalid_arg, std::string("Failed to get constructor of class `") + Self::info.name +
                                               "` for the conversion");
    napi_value ctor = nullptr;
    if (napi_status s = napi_get_reference_value(env, ref, &ctor); s != napi_ok || !ctor)
      throw_status(env, s == napi_ok ? napi_generic_failure : s,
                   std::string("Failed to get constructor reference of class `") + Self::info.qualified + "`");
    return build(env, ctor, std::move(value), std::string("Failed to construct class `") + Self::info.qualified + "`",
                 std::string("Failed to wrap native object of class `") + Self::info.qualified + "`");
  }

  // Inside a static member: a new instance of the static's receiver (the class it is called on).
  static napi_value make(CallContext& ctx, Value value) {
    std::string member = ctx.member_name();
    return build(ctx.env(), ctx.self(), std::move(value), "Failed to create instance of class `" + member + "`",
                 "Failed to initialize class `" + member + "`");
  }

  // Borrows the value of an argument that must be an instance of this class.
  static const Value& from_js(napi_env env, napi_value value) {
    napi_status status = napi_ok;
    if (void* p = detail::unwrap(env, value, Self::info, &status)) return *static_cast<const Value*>(p);
    throw_status(env, status, std::string("Failed to recover `") + Self::info.name + "` type from napi value");
  }

  // Borrows every element of an array argument (all are checked before anything is copied).
  static std::vector<const Value*> from_js_array(napi_env env, napi_value value) {
    std::vector<const Value*> out;
    for (napi_value element : read_array(env, value)) out.push_back(&from_js(env, element));
    return out;
  }
  static std::vector<Value> copy_array(napi_env env, napi_value value) {
    std::vector<Value> out;
    for (const Value* v : from_js_array(env, value)) out.push_back(*v);
    return out;
  }

  // The value of a member's receiver.
  static const Value& receiver(napi_env env, napi_value self) { return mutable_receiver(env, self); }
  static Value& mutable_receiver(napi_env env, napi_value self) {
    napi_status status = napi_ok;
    if (void* p = detail::unwrap(env, self, Self::info, &status)) return *static_cast<Value*>(p);
    throw_status(env, status,
                 std::string("Failed to unwrap exclusive reference of `") + Self::info.name + "` type from napi value");
  }

  static void finalize(napi_env, void* data, void*) { delete static_cast<Value*>(data); }

 private:
  static napi_value build(napi_env env, napi_value ctor, Value value, std::string construct_failure,
                          std::string attach_failure) {
    detail::Construction c{&Self::info, new Value(std::move(value))};
    napi_value result = nullptr;
    napi_status status = detail::construct(env, ctor, c, &result);
    if (!c.consumed) delete static_cast<Value*>(c.value);
    if (status != napi_ok) throw_status(env, status, std::move(construct_failure));
    if (!c.consumed) throw BindingError(napi_generic_failure, std::move(attach_failure));
    return result;
  }
};

template <typename Self>
class ClassBuilder {
 public:
  using Value = typename Self::value_type;
  using StaticBody = std::function<napi_value(CallContext&)>;
  using MemberBody = std::function<napi_value(CallContext&, const Value&)>;
  using SetterBody = std::function<void(CallContext&, Value&)>;
  using ConstructorBody = std::function<Value(CallContext&)>;

  ClassBuilder& static_method(const char* name, StaticBody body) {
    entries_.push_back({name, Kind::Static, std::move(body), {}});
    return *this;
  }
  ClassBuilder& getter(const char* name, MemberBody body) {
    entries_.push_back({name, Kind::Getter, {}, std::move(body)});
    return *this;
  }
  ClassBuilder& method(const char* name, MemberBody body) {
    entries_.push_back({name, Kind::Method, {}, std::move(body)});
    return *this;
  }
  ClassBuilder& property(const char* name, MemberBody get, SetterBody set) {
    entries_.push_back({name, Kind::Property, {}, std::move(get), std::move(set)});
    return *this;
  }
  // Members that read their receiver themselves (`Self::receiver(ctx.env(), ctx.self())`), for
  // checks that must come before the unwrap.
  ClassBuilder& raw_getter(const char* name, StaticBody body) {
    entries_.push_back({name, Kind::RawGetter, std::move(body), {}});
    return *this;
  }
  ClassBuilder& raw_method(const char* name, StaticBody body) {
    entries_.push_back({name, Kind::RawMethod, std::move(body), {}});
    return *this;
  }
  // A JavaScript constructor (`new Class(...)`); without one, `new` throws.
  ClassBuilder& constructor(ConstructorBody body) {
    constructor_ = std::move(body);
    return *this;
  }

  // Registered through OMBRIX_CLASS; runs once per environment.
  static void define(Napi::Env env, Napi::Object exports) {
    const ClassBuilder& spec = instance();
    std::vector<napi_property_descriptor> properties;
    for (const Entry& e : spec.entries_) {
      napi_property_descriptor d{};
      d.utf8name = e.name;
      d.data = const_cast<Entry*>(&e);
      switch (e.kind) {
        case Kind::Static:
          d.method = &static_trampoline;
          d.attributes = napi_static;
          break;
        case Kind::Getter:
        case Kind::RawGetter:
          d.getter = e.kind == Kind::Getter ? &member_trampoline : &static_trampoline;
          d.attributes = static_cast<napi_property_attributes>(napi_enumerable | napi_configurable);
          break;
        case Kind::Property:
          d.getter = &member_trampoline;
          d.setter = &setter_trampoline;
          d.attributes = static_cast<napi_property_attributes>(napi_enumerable | napi_configurable);
          break;
        case Kind::Method:
        case Kind::RawMethod:
          d.method = e.kind == Kind::Method ? &member_trampoline : &static_trampoline;
          d.attributes = static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
          break;
      }
      properties.push_back(d);
    }
    detail::define(env, exports, Self::info, &constructor_trampoline, properties);
  }

 private:
  enum class Kind { Static, Getter, Method, RawGetter, RawMethod, Property };
  struct Entry {
    const char* name;
    Kind kind;
    StaticBody static_body;
    MemberBody member_body;
    SetterBody setter_body = {};
  };

  // The member list, built once per process from Self::members.
  static const ClassBuilder& instance() {
    static const ClassBuilder spec = [] {
      ClassBuilder b;
      Self::members(b);
      return b;
    }();
    return spec;
  }

  static napi_value static_trampoline(napi_env env, napi_callback_info info) {
    return guarded(env, [&] {
      CallContext ctx(env, info);
      auto* e = static_cast<const Entry*>(ctx.data());
      ctx.set_member_name(e->name);
      return e->static_body(ctx);
    });
  }

  static napi_value member_trampoline(napi_env env, napi_callback_info info) {
    return guarded(env, [&] {
      CallContext ctx(env, info);
      auto* e = static_cast<const Entry*>(ctx.data());
      ctx.set_member_name(e->name);
      const Value& value = Self::receiver(env, ctx.self());
      return e->member_body(ctx, value);
    });
  }

  static napi_value setter_trampoline(napi_env env, napi_callback_info info) {
    return guarded(env, [&]() -> napi_value {
      CallContext ctx(env, info);
      auto* e = static_cast<const Entry*>(ctx.data());
      ctx.set_member_name(e->name);
      e->setter_body(ctx, Self::mutable_receiver(env, ctx.self()));
      return nullptr;
    });
  }

  static napi_value constructor_trampoline(napi_env env, napi_callback_info info) {
    return guarded(env, [&]() -> napi_value {
      CallContext ctx(env, info);
      if (detail::Construction* c = detail::claim(env, ctx.arg(0), Self::info)) {
        detail::attach(env, ctx.self(), Self::info, c->value, &Self::finalize);
        c->consumed = true;
        return ctx.self();
      }
      const ClassBuilder& spec = instance();
      if (!spec.constructor_ || !ctx.new_target()) detail::no_constructor(env);
      auto* value = new Value(spec.constructor_(ctx));
      try {
        detail::attach(env, ctx.self(), Self::info, value, &Self::finalize);
      } catch (...) {
        delete value;
        throw;
      }
      return ctx.self();
    });
  }

  std::vector<Entry> entries_;
  ConstructorBody constructor_;
};

}  // namespace ombrix_node

// Registers a value class for definition on `exports` at load.
#define OMBRIX_CLASS(Class) OMBRIX_EXPORT(Class::info.name, &::ombrix_node::ClassBuilder<Class>::define)

namespace ombrix_node {

// Numeric enums: a specialisation names the JavaScript enum and its members in the order of the
// core enum's values (0, 1, 2, ...):
//   template <> struct JsEnum<ombrix::Role> {
//     static constexpr const char* name = "JsRole";
//     static constexpr std::array<const char*, 3> members{"System", "User", "Assistant"};
//   };
//   OMBRIX_ENUM(ombrix::Role);
template <typename E>
struct JsEnum;

// The failures of an enum argument (numeric or string): a value of the wrong kind, keeping the
// cause's status and text, and a value that names no member.
BindingError enum_conversion_error(const BindingError& cause, const char* enum_name);
BindingError enum_mismatch_error(std::string_view value, const char* enum_name);

// Node-API's signed 32-bit read (a fraction is cut off), then the member of that value.
template <typename E>
E read_enum(napi_env env, napi_value value) {
  std::int32_t n = 0;
  try {
    n = read_i32(env, value);
  } catch (const PendingJsException&) {
    throw;
  } catch (const BindingError& e) {
    throw enum_conversion_error(e, JsEnum<E>::name);
  }
  if (n < 0 || static_cast<std::size_t>(n) >= JsEnum<E>::members.size())
    throw enum_mismatch_error(std::to_string(n), JsEnum<E>::name);
  return static_cast<E>(n);
}

template <typename E>
napi_value enum_to_js(napi_env env, E value) {
  return js_u32(env, static_cast<std::uint32_t>(value));
}

// Exports the enum object: read-only, non-enumerable, non-configurable number properties.
template <typename E>
void define_enum(Napi::Env env, Napi::Object exports) {
  napi_value object = js_new_object(env);
  std::vector<napi_property_descriptor> properties;
  std::uint32_t i = 0;
  for (const char* member : JsEnum<E>::members) {
    napi_property_descriptor d{};
    d.utf8name = member;
    d.value = js_u32(env, i++);
    d.attributes = napi_default;
    properties.push_back(d);
  }
  check(env, napi_define_properties(env, object, properties.size(), properties.data()), "Failed to define properties");
  check(env, napi_set_named_property(env, exports, JsEnum<E>::name, object), "Failed to export an enum");
}

}  // namespace ombrix_node

#define OMBRIX_ENUM(E) OMBRIX_EXPORT(::ombrix_node::JsEnum<E>::name, &::ombrix_node::define_enum<E>)
