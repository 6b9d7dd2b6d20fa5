// The AWS region: where it comes from when none is given, and what a usable one looks like.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ombrix::aws {

// AWS_REGION, else AWS_DEFAULT_REGION, else "us-east-1". A variable that is set but empty is
// taken as it is (validate_region then refuses it).
std::string region_from_env();

// A region goes into host names and the signing scope: it must be one DNS label ("eu-west-3").
// The error text names the region.
std::expected<void, std::string> validate_region(std::string_view region);

}  // namespace ombrix::aws
