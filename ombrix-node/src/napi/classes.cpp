/*
 * Implements the class and call machinery. CallContext reads one call's receiver, arguments and
 * data. Named functions route calls through a shared trampoline that carries the body pointer as
 * data. Builds the enum error texts. Instance creation is a handshake. `construct` publishes the
 * Construction's address in the environment data and runs `new` with an external marker. The
 * constructor trampoline checks the marker through `claim`, attaches the value with `attach`
 * (wrap, then type tag) and marks it consumed. `unwrap` checks the tag before it reads the wrapped
 * pointer. `define` builds the class and keeps a reference to its constructor.
 */
#include "napi/classes.hpp"

namespace ombrix_node {

CallContext::CallContext(napi_env env, napi_callback_info info) : env_(env), info_(info) {
  if (napi_get_cb_info(env, info, &argc_, args_.data(), &this_, &data_) != napi_ok ||
      napi_get_undefined(env, &undefined_) != napi_ok)
    throw_status(env, napi_generic_failure, "Failed to initialize napi function call.");
  // Node-API reports the real argument count even when more arguments exist than the array holds.
  // Ten arguments give argc_ 10, which is cut to 8 so argc() never points past the array.
  if (argc_ > kMaxArgs) argc_ = kMaxArgs;
}

napi_value CallContext::new_target() const {
  napi_value target = nullptr;
  // A failed read gives null, the same result as a call made without `new`.
  if (napi_get_new_target(env_, info_, &target) != napi_ok) return nullptr;
  return target;
}

napi_value js_function(napi_env env, const char* name, FunctionBody body) {
  // A lambda with no captures converts to napi_callback. The body pointer comes back through the
  // call's data.
  napi_callback trampoline = [](napi_env env, napi_callback_info info) -> napi_value {
    return guarded(env, [&] {
      CallContext ctx(env, info);
      return reinterpret_cast<FunctionBody>(ctx.data())(ctx);
    });
  };
  napi_value f = nullptr;
  check(env, napi_create_function(env, name, NAPI_AUTO_LENGTH, trampoline, reinterpret_cast<void*>(body), &f),
        "Failed to create a function");
  return f;
}

BindingError enum_conversion_error(const BindingError& cause, const char* enum_name) {
  // For JsRole this reads "Failed to convert napi value into enum `JsRole`. " followed by the
  // status name, a comma and the cause's text.
  return BindingError(cause.status(), std::string("Failed to convert napi value into enum `") + enum_name + "`. " +
                                          std::string(status_name(cause.status())) + ", " + cause.what());
}

BindingError enum_mismatch_error(std::string_view value, const char* enum_name) {
  // Reading 7 into a three-member enum JsRole gives "value `7` does not match any variant of enum
  // `JsRole`".
  return BindingError(napi_invalid_arg,
                      "value `" + std::string(value) + "` does not match any variant of enum `" + enum_name + "`");
}

namespace detail {

void attach(napi_env env, napi_value object, const ClassInfo& cls, void* value, napi_finalize finalize) {
  napi_valuetype t = napi_undefined;
  // Non-objects are refused here with napi_object_expected, before napi_wrap can report some other
  // status.
  if (napi_typeof(env, object, &t) != napi_ok || t != napi_object)
    throw BindingError(napi_object_expected, std::string("Failed to wrap native object of class `") + cls.qualified + "`");
  napi_status s = napi_wrap(env, object, value, finalize, nullptr, nullptr);
  if (s != napi_ok) throw_status(env, s, std::string("Failed to wrap native object of class `") + cls.qualified + "`");
  s = napi_type_tag_object(env, object, &cls.tag);
  // Removing the wrap keeps an object from holding a value without the tag. The finalizer does not
  // run, so the value stays with the caller as documented.
  if (s != napi_ok) {
    void* ignored = nullptr;
    napi_remove_wrap(env, object, &ignored);
    throw_status(env, s, std::string("Failed to wrap native object of class `") + cls.qualified + "`");
  }
}

Construction* claim(napi_env env, napi_value marker, const ClassInfo& cls) {
  napi_valuetype t = napi_undefined;
  // Any failure means the marker is not the addon's. The caller then falls back to the JavaScript
  // constructor path.
  if (!marker || napi_typeof(env, marker, &t) != napi_ok || t != napi_external) return nullptr;
  void* data = nullptr;
  if (napi_get_value_external(env, marker, &data) != napi_ok) return nullptr;
  EnvData& d = env_data(env);
  // Only the address of the construction in progress counts; it is never dereferenced before
  // it has been recognised as ours.
  if (!data || data != d.pending_construction) return nullptr;
  auto* c = static_cast<Construction*>(data);
  // A marker made for another class, or one already consumed by an earlier attach, is refused.
  if (c->cls != &cls || c->consumed) return nullptr;
  return c;
}

napi_status construct(napi_env env, napi_value ctor, Construction& c, napi_value* result) {
  napi_value marker = nullptr;
  // The external has no finalizer. It only carries the address of `c`, which lives in the caller
  // for the length of this call.
  if (napi_status s = napi_create_external(env, &c, nullptr, nullptr, &marker); s != napi_ok) return s;
  EnvData& d = env_data(env);
  // The outer value is restored after napi_new_instance whatever its status, so a nested
  // construction cannot leave its own address published.
  void* outer = d.pending_construction;  // a construction may start another one (subclasses)
  d.pending_construction = &c;
  napi_status s = napi_new_instance(env, ctor, 1, &marker, result);
  d.pending_construction = outer;
  return s;
}

void* unwrap(napi_env env, napi_value object, const ClassInfo& cls, napi_status* status) {
  napi_valuetype t = napi_undefined;
  if (!object || napi_typeof(env, object, &t) != napi_ok || (t != napi_object && t != napi_function)) {
    *status = napi_invalid_arg;
    return nullptr;
  }
  bool tagged = false;
  // Checking the tag first means a wrapped object from another class or another addon is never
  // cast to this class's value type.
  if (napi_status s = napi_check_object_type_tag(env, object, &cls.tag, &tagged); s != napi_ok || !tagged) {
    *status = s == napi_ok ? napi_invalid_arg : s;
    return nullptr;
  }
  void* value = nullptr;
  if (napi_status s = napi_unwrap(env, object, &value); s != napi_ok || !value) {
    *status = s == napi_ok ? napi_invalid_arg : s;
    return nullptr;
  }
  return value;
}

void define(napi_env env, napi_value exports, const ClassInfo& cls, napi_callback constructor,
            const std::vector<napi_property_descriptor>& properties) {
  // Instance members go on the prototype as plain properties rather than through
  // napi_define_class, whose receiver signature would make V8 refuse a foreign receiver with
  // "Illegal invocation" before the member can name the class it expected.
  std::vector<napi_property_descriptor> statics, instance;
  // Entries with napi_static go to napi_define_class. All others are defined on the prototype.
  for (const auto& p : properties) ((p.attributes & napi_static) ? statics : instance).push_back(p);
  napi_value ctor = nullptr;
  check(env, napi_define_class(env, cls.name, NAPI_AUTO_LENGTH, constructor, nullptr, statics.size(), statics.data(), &ctor),
        "Failed to define class");
  napi_value prototype = nullptr;
  check(env, napi_get_named_property(env, ctor, "prototype", &prototype), "Failed to define class");
  check(env, napi_define_properties(env, prototype, instance.size(), instance.data()), "Failed to define properties");
  napi_ref ref = nullptr;
  // A reference count of 1 keeps the constructor alive for `to_js`. Defining the same name again
  // deletes the old reference instead of leaking it.
  check(env, napi_create_reference(env, ctor, 1, &ref), "Failed to reference a class");
  auto& classes = env_data(env).classes;
  if (auto it = classes.find(cls.name); it != classes.end()) napi_delete_reference(env, it->second);
  classes[cls.name] = ref;
  check(env, napi_set_named_property(env, exports, cls.name, ctor), "Failed to export a class");
}

void no_constructor(napi_env env) {
  // After the JavaScript error is set, unwinding uses PendingJsException, the type that marks an
  // exception already pending.
  throw_js_error(env, nullptr, "Class contains no `constructor`, can not new it!");
  throw PendingJsException();
}

}  // namespace detail
}  // namespace ombrix_node
