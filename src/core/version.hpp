#pragma once
#include <string_view>

namespace ombrix {
// The library's version, as released.
std::string_view version();
}  // namespace ombrix
