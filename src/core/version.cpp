/*
 * Returns the OMBRIX_VERSION macro's value as a string view.
 */
#include "core/version.hpp"

namespace ombrix {
std::string_view version() { return OMBRIX_VERSION; }
}  // namespace ombrix
