// Records of the image-generation operation (ImageProvider). Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrix {

// The orders are fixed: they match the binding's numeric enums position by position.
enum class ImageSize : std::uint8_t {
  Square256 = 0,
  Square512 = 1,
  Square1024 = 2,
  Portrait1024x1792 = 3,
  Landscape1792x1024 = 4,
};
enum class ImageQuality : std::uint8_t { Standard = 0, Hd = 1 };
enum class ImageStyle : std::uint8_t { Natural = 0, Vivid = 1 };
enum class ImageResponseFormat : std::uint8_t { Url = 0, B64Json = 1 };

struct ImageGenerationRequest {
  std::string model;
  std::string prompt;
  std::optional<std::string> negative_prompt;
  std::optional<std::uint8_t> n;  // number of images
  std::optional<ImageSize> size;
  std::optional<ImageQuality> quality;
  std::optional<ImageStyle> style;
  std::optional<ImageResponseFormat> response_format;
  std::optional<std::int64_t> seed;

  ImageGenerationRequest() = default;
  ImageGenerationRequest(std::string model, std::string prompt)
      : model(std::move(model)), prompt(std::move(prompt)) {}
  friend bool operator==(const ImageGenerationRequest&, const ImageGenerationRequest&) = default;
};

struct GeneratedImage {
  std::optional<std::string> url;
  std::optional<std::string> b64_json;  // the image as base64 text
  std::optional<std::string> revised_prompt;
  friend bool operator==(const GeneratedImage&, const GeneratedImage&) = default;
};

struct ImageGenerationResponse {
  std::int64_t created = 0;  // as the service reports it
  std::vector<GeneratedImage> images;
  friend bool operator==(const ImageGenerationResponse&, const ImageGenerationResponse&) = default;
};

}  // namespace ombrix
