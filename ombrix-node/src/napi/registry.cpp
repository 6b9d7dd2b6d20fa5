#include "napi/registry.hpp"

#include <vector>

namespace ombrix_node {
namespace {
struct Entry {
  const char* name;
  ExportInit init;
};
// Function-local static: registrars run during static initialisation in any order.
std::vector<Entry>& entries() {
  static std::vector<Entry> list;
  return list;
}
}  // namespace

ExportRegistrar::ExportRegistrar(const char* name, ExportInit init) { entries().push_back({name, init}); }

void define_exports(Napi::Env env, Napi::Object exports) {
  for (const auto& e : entries()) e.init(env, exports);
}

}  // namespace ombrix_node
