/*
 * Exposes image generation to JavaScript. JsImageGenerationRequest wraps the core request record
 * directly, so property edits and with-methods act on the same members the client forwards.
 * JsGeneratedImage wraps one core image. image_response_to_js turns a core response into {
 * created, images }, with each image returned as a JsGeneratedImage instance rather than a plain
 * object.
 */
#include "media/image.hpp"

#include "napi/fields.hpp"

namespace ombrix_node {

using ombrix::GeneratedImage;
using ombrix::ImageGenerationRequest;

void JsImageGenerationRequest::members(ClassBuilder<JsImageGenerationRequest>& c) {
  using R = ImageGenerationRequest;
  // Model comes from argument 0 and prompt from argument 1. Reading the model into a local first
  // fixes that order, since a constructor call evaluates its arguments in unspecified order.
  c.constructor([](CallContext& ctx) {
    auto model = argument<std::string>(ctx, 0);
    return R(std::move(model), argument<std::string>(ctx, 1));
  });
  field(c, "model", &R::model);
  field(c, "prompt", &R::prompt);
  field(c, "n", &R::n);
  field(c, "size", &R::size);
  field(c, "quality", &R::quality);
  field(c, "style", &R::style);
  field(c, "responseFormat", &R::response_format);
  field(c, "negativePrompt", &R::negative_prompt);
  field(c, "seed", &R::seed);
  with_field(c, "withFormat", &R::response_format);
  with_field(c, "withN", &R::n);
  with_field(c, "withNegativePrompt", &R::negative_prompt);
  with_field(c, "withQuality", &R::quality);
  with_field(c, "withSeed", &R::seed);
  with_field(c, "withSize", &R::size);
  with_field(c, "withStyle", &R::style);
}

void JsGeneratedImage::members(ClassBuilder<JsGeneratedImage>& c) {
  using G = GeneratedImage;
  c.constructor([](CallContext&) { return G{}; });
  // fromB64 and fromUrl each fill just one image source, leaving the other source and the revised
  // prompt absent.
  c.static_method("fromB64", [](CallContext& ctx) {
    G image;
    image.b64_json = argument<std::string>(ctx, 0);
    return make(ctx, std::move(image));
  });
  c.static_method("fromUrl", [](CallContext& ctx) {
    G image;
    image.url = argument<std::string>(ctx, 0);
    return make(ctx, std::move(image));
  });
  field(c, "url", &G::url);
  field(c, "b64Json", &G::b64_json);
  field(c, "revisedPrompt", &G::revised_prompt);
  // The length of the base64 text in bytes, not of the decoded image.
  c.getter("size", [](CallContext& ctx, const G& g) {
    return js_u32(ctx.env(), g.b64_json ? static_cast<std::uint32_t>(g.b64_json->size()) : 0);
  });
  // Returns a new image with the same URL and base64 text and the given prompt; the receiver is
  // const and stays unchanged.
  c.method("withRevisedPrompt", [](CallContext& ctx, const G& g) {
    auto prompt = argument<std::string>(ctx, 0);
    return to_js(ctx.env(), G{g.url, g.b64_json, std::move(prompt)});
  });
}

napi_value image_response_to_js(napi_env env, ombrix::ImageGenerationResponse response) {
  napi_value out = js_new_object(env);
  js_set_property(env, out, "created", js_i64(env, response.created));
  js_set_property(env, out, "images", js_array(env, response.images, [](napi_env env, const GeneratedImage& image) {
                    return JsGeneratedImage::to_js(env, image);
                  }));
  return out;
}

OMBRIX_ENUM(ombrix::ImageSize);
OMBRIX_ENUM(ombrix::ImageStyle);
OMBRIX_ENUM(ombrix::ImageResponseFormat);
OMBRIX_ENUM(ombrix::ImageQuality);
OMBRIX_CLASS(JsImageGenerationRequest);
OMBRIX_CLASS(JsGeneratedImage);

}  // namespace ombrix_node
