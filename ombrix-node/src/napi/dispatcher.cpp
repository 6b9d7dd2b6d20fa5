/*
 * Lets other threads post C++ jobs to run on the JavaScript thread. post appends to a queue under
 * a mutex and wakes the thread-safe function only when signalled_ is clear, so many posts can
 * share one call. call_js then drains the whole queue as one batch. If jobs remain after a batch,
 * drain reschedules itself through setImmediate, and falls back to another thread-safe call when
 * that fails. hold and release count users that keep the event loop alive, and close stops new
 * posts.
 */
#include "napi/dispatcher.hpp"

#include "napi/errors.hpp"

namespace ombrix_node {

std::shared_ptr<Dispatcher> Dispatcher::create(napi_env env) {
  std::shared_ptr<Dispatcher> self(new Dispatcher(env));
  // The thread-safe function's context keeps the dispatcher alive until its finalizer ran.
  auto* context = new std::shared_ptr<Dispatcher>(self);
  napi_value name = nullptr;
  napi_create_string_utf8(env, "ombrix.dispatcher", NAPI_AUTO_LENGTH, &name);
  napi_threadsafe_function tsfn = nullptr;
  // The queue is unbounded (0) with one initial thread. finalize receives the heap shared_ptr,
  // which it closes and then frees.
  napi_status status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, context, &finalize,
                                                       context, &call_js, &tsfn);
  if (status != napi_ok) {
    delete context;
    throw_status(env, status, "Failed to create the thread-safe function of the dispatcher");
  }
  // Unref'd at once so an idle dispatcher does not keep Node running until hold is called.
  napi_unref_threadsafe_function(env, tsfn);
  self->tsfn_ = tsfn;
  // The dispatcher outlives these references: the environment's data holds it until tear-down.
  napi_value global = nullptr, set_immediate = nullptr, drain_fn = nullptr;
  // A captureless lambda converts to napi_callback; the Dispatcher pointer comes back as the
  // callback's data.
  napi_callback run = [](napi_env env, napi_callback_info info) -> napi_value {
    void* data = nullptr;
    if (napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data) == napi_ok && data)
      static_cast<Dispatcher*>(data)->drain(env);
    return nullptr;
  };
  // If any step fails, the references stay empty and drain_next_turn returns false, so drain uses
  // the thread-safe function instead.
  if (napi_get_global(env, &global) == napi_ok &&
      napi_get_named_property(env, global, "setImmediate", &set_immediate) == napi_ok &&
      napi_create_function(env, "ombrixDispatch", NAPI_AUTO_LENGTH, run, self.get(), &drain_fn) == napi_ok) {
    napi_create_reference(env, set_immediate, 1, &self->set_immediate_);
    napi_create_reference(env, drain_fn, 1, &self->drain_fn_);
  }
  return self;
}

bool Dispatcher::post(Job job) {
  std::unique_lock lock(mutex_);
  if (!tsfn_) {
    lock.unlock();
    return false;  // `job` is destroyed here, on the posting thread
  }
  queue_.push_back(std::move(job));
  // Only the first post after a drain signals; later ones wait for the pending drain.
  if (!signalled_) {
    signalled_ = true;
    if (napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking) != napi_ok) {
      // The environment is closing; its finalizer will close us.
      signalled_ = false;
      return false;
    }
  }
  return true;
}

void Dispatcher::hold() {
  std::lock_guard lock(mutex_);
  // Only the 0-to-1 transition refs, so two holds and one release still keep the loop alive.
  if (holds_++ == 0 && tsfn_) napi_ref_threadsafe_function(env_, tsfn_);
}

void Dispatcher::release() {
  std::lock_guard lock(mutex_);
  // Surplus releases are ignored instead of wrapping the count.
  if (holds_ == 0) return;
  if (--holds_ == 0 && tsfn_) napi_unref_threadsafe_function(env_, tsfn_);
}

// Jobs are destroyed when this function returns, after the lock is released, so a job's destructor
// may take the mutex again.
void Dispatcher::close() {
  std::vector<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    tsfn_ = nullptr;
    dropped.swap(queue_);
  }
}

void Dispatcher::call_js(napi_env env, napi_value, void* context, void*) {
  if (!env) return;  // the thread-safe function is being torn down
  (*static_cast<std::shared_ptr<Dispatcher>*>(context))->drain(env);
}

bool Dispatcher::drain_next_turn(napi_env env) {
  napi_value global = nullptr, set_immediate = nullptr, fn = nullptr, ignored = nullptr;
  if (!set_immediate_ || !drain_fn_) return false;
  if (napi_get_reference_value(env, set_immediate_, &set_immediate) != napi_ok || !set_immediate ||
      napi_get_reference_value(env, drain_fn_, &fn) != napi_ok || !fn || napi_get_global(env, &global) != napi_ok)
    return false;
  return napi_call_function(env, global, set_immediate, 1, &fn, &ignored) == napi_ok;
}

void Dispatcher::drain(napi_env env) {
  std::vector<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    // The whole batch is taken at once, so the lock is not held while jobs run.
    jobs.swap(queue_);  // `signalled_` stays set: what is posted meanwhile waits for the next turn
  }
  for (auto& job : jobs) {
    napi_handle_scope scope = nullptr;
    // A scope per job frees the handles that job made before the next job starts.
    napi_open_handle_scope(env, &scope);
    try {
      job(env);
    } catch (...) {
      // Jobs settle their own failures; nothing may escape into Node.
    }
    bool pending = false;
    // A pending exception goes to Node as uncaught rather than leaking into the next job.
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_value error = nullptr;
      napi_get_and_clear_last_exception(env, &error);
      napi_fatal_exception(env, error);
    }
    napi_close_handle_scope(env, scope);
  }
  std::unique_lock lock(mutex_);
  if (queue_.empty() || !tsfn_) {
    signalled_ = false;
    return;
  }
  lock.unlock();
  // On success signalled_ stays set, so posts add no wake-up while setImmediate will drain.
  if (drain_next_turn(env)) return;
  lock.lock();
  signalled_ = false;
  // signalled_ ends up true only if the fallback wake-up was accepted.
  if (tsfn_ && napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking) == napi_ok) signalled_ = true;
}

void Dispatcher::finalize(napi_env, void* data, void*) {
  auto* context = static_cast<std::shared_ptr<Dispatcher>*>(data);
  (*context)->close();
  delete context;
}

}  // namespace ombrix_node
