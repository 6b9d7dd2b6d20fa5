// The compiled-in catalog text, generated at build time from src/models/catalog_data.txt.
#pragma once

#include <span>
#include <string_view>

namespace ombrix::models {

// The text in pieces that each end at a line boundary.
std::span<const std::string_view> catalog_text() noexcept;

}  // namespace ombrix::models
