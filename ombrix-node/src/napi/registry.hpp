// Load-time registration of everything the addon exports. Each file that defines a class, enum
// or function adds one registrar at namespace scope; the entry point defines them all on
// `exports`, in registration order.
#pragma once
#include <napi.h>

namespace ombrix_node {

using ExportInit = void (*)(Napi::Env env, Napi::Object exports);

struct ExportRegistrar {
  ExportRegistrar(const char* name, ExportInit init);
};

// Runs every registered initializer against `exports`.
void define_exports(Napi::Env env, Napi::Object exports);

}  // namespace ombrix_node

#define OMBRIX_CONCAT_INNER(a, b) a##b
#define OMBRIX_CONCAT(a, b) OMBRIX_CONCAT_INNER(a, b)
// OMBRIX_EXPORT("JsRole", &init_role) at namespace scope in any addon source file.
#define OMBRIX_EXPORT(name, init) \
  static const ::ombrix_node::ExportRegistrar OMBRIX_CONCAT(ombrix_export_, __COUNTER__){name, init}
