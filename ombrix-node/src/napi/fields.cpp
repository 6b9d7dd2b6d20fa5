/*
 * Implements read_u8 on top of read_u32: 255 passes, and 256 is refused with InvalidArg and a
 * message naming the value.
 */
#include "napi/fields.hpp"

namespace ombrix_node {

std::uint8_t read_u8(napi_env env, napi_value value) {
  std::uint32_t n = read_u32(env, value);
  if (n > 0xff)
    throw BindingError(napi_invalid_arg, "value `" + std::to_string(n) + "` is out of range for type `u8` (0 to 255)");
  return static_cast<std::uint8_t>(n);
}

}  // namespace ombrix_node
