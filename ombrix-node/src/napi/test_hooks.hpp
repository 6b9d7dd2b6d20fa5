// Test-only hooks defined beside those of test_hooks.cpp, on the same `__test` object.
#pragma once
#include "napi/classes.hpp"

namespace ombrix_node {

// mediaClient, mediaRequests (test_hooks_media.cpp).
void define_media_test_hooks(napi_env env, napi_value hooks);

}  // namespace ombrix_node
