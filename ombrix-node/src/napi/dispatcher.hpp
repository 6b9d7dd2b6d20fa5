// The crossing back to the JavaScript thread.
//
// One Dispatcher per Node.js environment owns one thread-safe function. Any thread may `post` a
// job; jobs run on the JavaScript thread in the order posted, many per wake-up (the
// thread-safe function is signalled once per batch, not once per job). The thread-safe
// function is unreferenced while no work is pending, so an idle process exits by itself:
// whoever starts work that will later post a job calls `hold()` first (JavaScript thread) and
// the job calls `release()` when it has run.
//
// A turn of the event loop runs one batch: jobs posted while a batch runs wait for the next
// turn (through setImmediate), so a steady flow of jobs never keeps timers, I/O and finalizers
// from running.
//
// A job that leaves a JavaScript exception pending (a user callback that threw) reports it as
// an uncaught exception and the next job runs normally.
//
// Once the environment is torn down, `post` returns false and drops the job on the posting
// thread. Jobs therefore hold Node-API handles only as raw values (napi_ref, napi_deferred) whose
// destruction does nothing: an undelivered job leaks them, which is harmless at tear-down.
#pragma once
#include <node_api.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ombrix_node {

class Dispatcher {
 public:
  using Job = std::move_only_function<void(napi_env)>;

  // JavaScript thread. Throws BindingError when the thread-safe function cannot be made.
  static std::shared_ptr<Dispatcher> create(napi_env env);

  // Any thread. False when the environment is gone (the job is dropped).
  bool post(Job job);

  // JavaScript thread: count pending work; the process is kept alive while the count is above 0.
  void hold();
  void release();

  // JavaScript thread, from the environment's clean-up: no job is delivered after this.
  void close();

  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  ~Dispatcher() = default;

 private:
  explicit Dispatcher(napi_env env) : env_(env) {}
  static void call_js(napi_env env, napi_value, void* context, void*);
  static void finalize(napi_env, void* data, void*);
  void drain(napi_env env);
  // Runs the next batch on the next turn of the event loop; false when it cannot be scheduled.
  bool drain_next_turn(napi_env env);

  napi_env env_;
  std::mutex mutex_;
  napi_threadsafe_function tsfn_ = nullptr;  // null once closed
  std::vector<Job> queue_;
  bool signalled_ = false;  // a wake-up is on its way, or a batch is running
  napi_ref set_immediate_ = nullptr;  // the global setImmediate
  napi_ref drain_fn_ = nullptr;       // a function that runs drain()
  std::size_t holds_ = 0;   // JavaScript thread only
};

}  // namespace ombrix_node
