// Asynchronous calls: a promise returned at once, a core coroutine run on the shared runtime,
// the promise settled on the JavaScript thread.
//
//   // inside a binding callback (JavaScript thread):
//   return spawn_promise(env, client->complete(std::move(request_copy)),
//                        [](napi_env env, ombrix::CompletionResponse r) {
//                          return JsCompletionResponse::to_js(env, std::move(r));
//                        },
//                        ErrorForm::Coded, {ctx.self(), ctx.arg(0)});
//
// - The task is any asio::awaitable<Result<T>>; make it by calling a coroutine whose parameters
//   are values (never a lambda coroutine with captures: they dangle once the lambda is gone).
//   Creating it runs nothing: it starts on the runtime.
// - `to_js` runs on the JavaScript thread with the value; what it throws (BindingError,
//   Napi::Error) rejects the promise instead. For Result<void> it takes only the env.
// - A failed Result rejects with the coded form (client methods) or the display text.
// - `keep_alive` values get a Node-API reference until the promise settles, so a pending call
//   keeps its objects (and their native values, which the task may read) alive.
// - While the call is pending the dispatcher holds the event loop open.
//
// For anything else crossing back to the JavaScript thread (stream callbacks included) use the
// dispatcher itself (`env_data(env).dispatcher`, hold/post/release).
#pragma once
#include <node_api.h>

#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "io/asio.hpp"
#include "io/runtime.hpp"
#include "napi/dispatcher.hpp"
#include "napi/environment.hpp"
#include "napi/error_conversion.hpp"
#include "napi/errors.hpp"

namespace ombrix_node {
namespace asio = ombrix::asio;

// A promise made on the JavaScript thread and settled there later, once. It keeps JavaScript
// objects alive through references and holds the dispatcher (the event loop stays open) until
// it settles. Destroying an unsettled one (only when the environment is gone) leaks its
// handles without touching Node-API.
class PendingPromise {
 public:
  PendingPromise(napi_env env, std::initializer_list<napi_value> keep_alive = {});
  // A promise settled before the call that made it returns: it holds nothing open.
  struct Immediate {};
  PendingPromise(napi_env env, Immediate);
  PendingPromise(PendingPromise&& other) noexcept;
  PendingPromise& operator=(PendingPromise&&) = delete;
  PendingPromise(const PendingPromise&) = delete;

  // Only valid in the call that made it.
  napi_value promise() const { return promise_; }

  // JavaScript thread. Each settles the promise and releases everything held.
  void resolve(napi_env env, napi_value value);
  void reject(napi_env env, napi_value error);
  void reject(napi_env env, const JsError& error) { reject(env, error.make(env)); }
  // Resolves with `produce()`, or rejects with what it throws.
  template <typename F>
  void settle_with(napi_env env, F&& produce) {
    napi_value value = nullptr;
    try {
      value = produce();
    } catch (...) {
      reject(env, current_exception_as_js(env));
      return;
    }
    resolve(env, value);
  }

  // The JavaScript error for the exception being handled (a pending JavaScript exception is
  // taken and cleared).
  static napi_value current_exception_as_js(napi_env env);

 private:
  void release(napi_env env);

  napi_deferred deferred_ = nullptr;
  napi_value promise_ = nullptr;
  std::vector<napi_ref> refs_;
  std::shared_ptr<Dispatcher> dispatcher_;
};

namespace detail {

template <typename T, typename ToJs>
asio::awaitable<void> run_and_settle(asio::awaitable<ombrix::Result<T>> task, std::shared_ptr<Dispatcher> dispatcher,
                                     PendingPromise pending, ToJs to_js, ErrorForm form) {
  std::optional<ombrix::Result<T>> result;
  std::optional<JsError> failure;
  try {
    result.emplace(co_await std::move(task));
  } catch (const std::exception& e) {
    failure = JsError::generic(e.what());
  } catch (...) {
    failure = JsError::generic("unknown failure in an asynchronous task");
  }
  if (result && !*result) {
    failure = to_js_error(result->error(), form);
    result.reset();
  }
  dispatcher->post([pending = std::move(pending), result = std::move(result), failure = std::move(failure),
                    to_js = std::move(to_js)](napi_env env) mutable {
    if (failure) return pending.reject(env, *failure);
    pending.settle_with(env, [&]() -> napi_value {
      if constexpr (std::is_void_v<T>) return to_js(env);
      else return to_js(env, std::move(**result));
    });
  });
}

}  // namespace detail

// See the top of this file. Returns the promise.
template <typename T, typename ToJs>
napi_value spawn_promise(napi_env env, asio::awaitable<ombrix::Result<T>> task, ToJs to_js,
                         ErrorForm form = ErrorForm::Coded, std::initializer_list<napi_value> keep_alive = {}) {
  PendingPromise pending(env, keep_alive);
  napi_value promise = pending.promise();
  auto dispatcher = env_data(env).dispatcher;
  asio::co_spawn(ombrix::io::executor(),
                 detail::run_and_settle<T>(std::move(task), std::move(dispatcher), std::move(pending), std::move(to_js),
                                           form),
                 asio::detached);
  return promise;
}

}  // namespace ombrix_node
