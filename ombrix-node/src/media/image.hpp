// Image generation: the request class, one generated image, and the size, style, format and
// quality enums (over the core's own records and enums).
#pragma once
#include "core/image.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

template <>
struct JsEnum<ombrix::ImageSize> {
  static constexpr const char* name = "JsImageSize";
  static constexpr std::array<const char*, 5> members{"Square256", "Square512", "Square1024", "Portrait1024x1792",
                                                      "Landscape1792x1024"};
};
template <>
struct JsEnum<ombrix::ImageStyle> {
  static constexpr const char* name = "JsImageStyle";
  static constexpr std::array<const char*, 2> members{"Natural", "Vivid"};
};
template <>
struct JsEnum<ombrix::ImageResponseFormat> {
  static constexpr const char* name = "JsImageFormat";
  static constexpr std::array<const char*, 2> members{"Url", "B64Json"};
};
template <>
struct JsEnum<ombrix::ImageQuality> {
  static constexpr const char* name = "JsImageQuality";
  static constexpr std::array<const char*, 2> members{"Standard", "Hd"};
};

// The client forwards model, prompt, n, size and quality; the other fields stay on the object.
struct JsImageGenerationRequest : ValueClass<JsImageGenerationRequest, ombrix::ImageGenerationRequest> {
  static constexpr ClassInfo info =
      class_info("JsImageGenerationRequest", "ombrix_node::image::JsImageGenerationRequest");
  static void members(ClassBuilder<JsImageGenerationRequest>& c);
};

struct JsGeneratedImage : ValueClass<JsGeneratedImage, ombrix::GeneratedImage> {
  static constexpr ClassInfo info = class_info("JsGeneratedImage", "ombrix_node::image::JsGeneratedImage");
  static void members(ClassBuilder<JsGeneratedImage>& c);
};

// The plain result object: { created, images: JsGeneratedImage[] }.
napi_value image_response_to_js(napi_env env, ombrix::ImageGenerationResponse response);

}  // namespace ombrix_node
