// Per-environment state of the addon (the main thread and every worker thread that loads it
// have their own): the registered class constructors, the dispatcher, and the marker of the
// construction the addon is making right now.
#pragma once
#include <node_api.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace ombrix_node {

class Dispatcher;

struct EnvData {
  napi_env env = nullptr;
  std::unordered_map<std::string, napi_ref> classes;  // registered name -> constructor
  std::shared_ptr<Dispatcher> dispatcher;
  // Address of the construction the addon is making (see classes.hpp); null otherwise.
  void* pending_construction = nullptr;
  napi_ref make_stream_chunk = nullptr;  // see JsStreamChunk (types/stream.hpp)
};

// The environment's data; JavaScript thread only.
EnvData& env_data(napi_env env);

// Called once by the entry point: makes the environment's data and dispatcher, starts the
// shared runtime and registers the clean-up hook. When the last environment that loaded the
// addon is cleaned up, the shared runtime is shut down without waiting for running tasks.
void init_environment(napi_env env);

// The reference to the constructor registered under `name` in this environment, or nullptr.
napi_ref registered_class(napi_env env, const std::string& name);

}  // namespace ombrix_node
