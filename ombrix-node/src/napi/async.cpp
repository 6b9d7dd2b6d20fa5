/*
 * Implements PendingPromise: creating one makes a deferred promise, takes a reference on each
 * object or function to keep alive, and holds the environment's dispatcher. Both `resolve` and
 * `reject` clear the deferred before settling, so only the first of them acts; each then releases
 * the references and the dispatcher hold. `current_exception_as_js` turns the exception in flight
 * into the JavaScript value to reject with. A move hands the deferred, references and hold to the
 * new owner and leaves the source unable to settle.
 */
#include "napi/async.hpp"

namespace ombrix_node {

PendingPromise::PendingPromise(napi_env env, std::initializer_list<napi_value> keep_alive) {
  check(env, napi_create_promise(env, &deferred_, &promise_), "Failed to create a promise");
  try {
    // Undefined, null and primitive values are skipped, so only objects and functions get a
    // reference.
    for (napi_value v : keep_alive) {
      napi_valuetype t = napi_undefined;
      if (!v || napi_typeof(env, v, &t) != napi_ok || (t != napi_object && t != napi_function)) continue;
      napi_ref ref = nullptr;
      check(env, napi_create_reference(env, v, 1, &ref), "failed to create napi ref");
      refs_.push_back(ref);
    }
  } catch (...) {
    for (napi_ref ref : refs_) napi_delete_reference(env, ref);
    napi_value ignored = nullptr;
    napi_get_undefined(env, &ignored);
    napi_resolve_deferred(env, deferred_, ignored);
    throw;
  }
  // The hold is taken only after every reference succeeded, so a throw above never leaves a hold
  // without its release.
  dispatcher_ = env_data(env).dispatcher;
  dispatcher_->hold();
}

// Takes no references and no dispatcher hold, so settling it only settles the promise.
PendingPromise::PendingPromise(napi_env env, Immediate) {
  check(env, napi_create_promise(env, &deferred_, &promise_), "Failed to create a promise");
}

PendingPromise::PendingPromise(PendingPromise&& other) noexcept
    : deferred_(std::exchange(other.deferred_, nullptr)),
      promise_(other.promise_),
      refs_(std::move(other.refs_)),
      dispatcher_(std::move(other.dispatcher_)) {}

void PendingPromise::resolve(napi_env env, napi_value value) {
  // A second settle, or a settle on a moved-from promise, finds no deferred and does nothing.
  if (!deferred_) return;
  napi_resolve_deferred(env, std::exchange(deferred_, nullptr), value);
  release(env);
}

void PendingPromise::reject(napi_env env, napi_value error) {
  if (!deferred_) return;
  napi_reject_deferred(env, std::exchange(deferred_, nullptr), error);
  release(env);
}

void PendingPromise::release(napi_env env) {
  for (napi_ref ref : refs_) {
    std::uint32_t count = 0;
    if (napi_reference_unref(env, ref, &count) != napi_ok || napi_delete_reference(env, ref) != napi_ok)
      napi_fatal_error("ombrix", NAPI_AUTO_LENGTH, "failed to delete napi ref", NAPI_AUTO_LENGTH);
  }
  refs_.clear();
  // Moving the pointer out first makes a repeated release a no-op.
  if (dispatcher_) std::exchange(dispatcher_, nullptr)->release();
}

napi_value PendingPromise::current_exception_as_js(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value error = nullptr;
    napi_get_and_clear_last_exception(env, &error);
    // A Napi::Error being handled also owns this exception; taking it here is what settles.
    return error;
  }
  // Rethrowing sorts the in-flight exception by type, so this must be called from inside a catch
  // block.
  try {
    throw;
  } catch (const BindingError& e) {
    return JsError::from(e).make(env);
  } catch (const Napi::Error& e) {
    return e.Value();
  } catch (const std::exception& e) {
    return JsError::generic(e.what()).make(env);
  } catch (...) {
    return JsError::generic("unknown native failure").make(env);
  }
}

}  // namespace ombrix_node
