/*
 * Supplies the Fireworks service description to the text-only provider template, along with the
 * rule that turns a bare model name into the Fireworks account path. The template for Fireworks is
 * instantiated once here, matching the extern declaration in the header.
 */
#include "adapters/plain/fireworks.hpp"

namespace ombrix {

std::string fireworks_model_id(std::string_view model) {
  // Example: "accounts/x/models/m" is sent unchanged, while "m" becomes
  // "accounts/fireworks/models/m".
  if (model.starts_with("accounts/")) return std::string(model);
  return "accounts/fireworks/models/" + std::string(model);
}

const TextOnlyService& Fireworks::service() {
  static constexpr TextOnlyService kService{.name = "fireworks",
                                            .default_model = "accounts/fireworks/models/llama-v3p1-70b-instruct",
                                            .api_key_variable = "FIREWORKS_API_KEY",
                                            .public_host = "https://api.fireworks.ai",
                                            .path = "/inference/v1/chat/completions",
                                            .tools = true,
                                            .vision = true,
                                            .tool_calls_is_tool_use = true,
                                            .model_sent = fireworks_model_id};
  return kService;
}

template class TextOnlyProvider<Fireworks>;

}  // namespace ombrix
