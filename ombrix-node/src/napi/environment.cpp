/*
 * Keeps the addon's per-environment state for as long as its Node.js environment lives.
 * init_environment attaches an EnvData as instance data, makes its Dispatcher, starts the shared
 * runtime and registers a clean-up hook that holds a second owner of the dispatcher. At tear-down
 * the hook closes the dispatcher. A process-wide count of live environments makes the last
 * clean-up close all streams and shut the runtime down.
 */
#include "napi/environment.hpp"

#include <atomic>

#include "client/stream_bridge.hpp"
#include "io/runtime.hpp"
#include "napi/dispatcher.hpp"
#include "napi/errors.hpp"

namespace ombrix_node {
namespace {

// Raised only once an environment is fully set up, and lowered again when the hook cannot be
// registered.
std::atomic<int> g_live_environments{0};

void delete_env_data(napi_env env, void* data, void*) {
  auto* d = static_cast<EnvData*>(data);
  // The map holds raw napi_ref values, so each constructor reference is deleted here before the
  // struct.
  for (auto& [name, ref] : d->classes) napi_delete_reference(env, ref);
  delete d;
}

void cleanup_environment(void* arg) {
  auto* dispatcher = static_cast<std::shared_ptr<Dispatcher>*>(arg);
  (*dispatcher)->close();
  // This only drops the hook's own owner; EnvData still holds the dispatcher until delete_env_data
  // runs.
  delete dispatcher;
  // Running tasks are not awaited: the runtime stops them, cancels transfers and leaves busy
  // worker threads behind after a bounded wait.
  if (g_live_environments.fetch_sub(1) == 1) {
    StreamHandler::close_all();
    ombrix::io::shutdown_runtime();
  }
}

}  // namespace

EnvData& env_data(napi_env env) {
  void* data = nullptr;
  // A null pointer here means init_environment never ran or failed in this environment.
  if (napi_get_instance_data(env, &data) != napi_ok || !data)
    throw BindingError(napi_generic_failure, "The addon is not initialised in this environment");
  return *static_cast<EnvData*>(data);
}

void init_environment(napi_env env) {
  auto* data = new EnvData{env, {}, nullptr, nullptr};
  // The data belongs to Node-API only when this succeeds; on failure it is deleted here before the
  // throw.
  if (napi_status s = napi_set_instance_data(env, data, &delete_env_data, nullptr); s != napi_ok) {
    delete data;
    throw_status(env, s, "Failed to attach the addon's environment data");
  }
  data->dispatcher = Dispatcher::create(env);
  ombrix::io::executor();  // the shared runtime exists from load on
  g_live_environments.fetch_add(1);
  auto* hook_arg = new std::shared_ptr<Dispatcher>(data->dispatcher);
  if (napi_status s = napi_add_env_cleanup_hook(env, &cleanup_environment, hook_arg); s != napi_ok) {
    g_live_environments.fetch_sub(1);
    delete hook_arg;
    throw_status(env, s, "Failed to register the environment clean-up hook");
  }
}

napi_ref registered_class(napi_env env, const std::string& name) {
  auto& classes = env_data(env).classes;
  auto it = classes.find(name);
  return it == classes.end() ? nullptr : it->second;
}

}  // namespace ombrix_node
