/*
 * Picks the region from the environment, with a fixed fallback, and accepts a region only when
 * io::is_valid_host_label does.
 */
#include "cloud/aws/region.hpp"

#include "io/settings.hpp"
#include "util/env.hpp"

namespace ombrix::aws {

std::string region_from_env() {
  if (auto region = io::env_get("AWS_REGION")) return *region;
  if (auto region = io::env_get("AWS_DEFAULT_REGION")) return *region;
  return "us-east-1";
}

std::expected<void, std::string> validate_region(std::string_view region) {
  if (io::is_valid_host_label(region)) return {};
  std::string shown;
  // Non-printable bytes become '?', so the error text stays printable.
  for (unsigned char c : region) shown += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return std::unexpected("invalid AWS region '" + shown + "'");
}

}  // namespace ombrix::aws
