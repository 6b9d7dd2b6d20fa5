// The addon's single entry point.
#include <napi.h>

#include "core/version.hpp"
#include "napi/environment.hpp"
#include "napi/registry.hpp"

namespace ombrix_node {
namespace {

// Adds a `version` string to the exports, copied from the core library's version text.
void init_version(Napi::Env env, Napi::Object exports) {
  exports.Set("version", Napi::String::New(env, std::string(ombrix::version())));
}
OMBRIX_EXPORT("version", &init_version);

}  // namespace
}  // namespace ombrix_node

// The environment data is set up before any exports are defined, because class definitions record
// their constructors in it.
static Napi::Object init_addon(Napi::Env env, Napi::Object exports) {
  ombrix_node::init_environment(env);
  ombrix_node::define_exports(env, exports);
  return exports;
}

NODE_API_MODULE(ombrix, init_addon)
