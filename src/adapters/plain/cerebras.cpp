/*
 * Supplies the Cerebras service description to the shared text-only provider template, which is
 * instantiated once here to match the header's extern declaration.
 */
#include "adapters/plain/cerebras.hpp"

namespace ombrix {

const TextOnlyService& Cerebras::service() {
  static constexpr TextOnlyService kService{.name = "cerebras",
                                            .default_model = "llama3.1-70b",
                                            .api_key_variable = "CEREBRAS_API_KEY",
                                            .public_host = "https://api.cerebras.ai",
                                            .path = "/v1/chat/completions"};
  return kService;
}

template class TextOnlyProvider<Cerebras>;

}  // namespace ombrix
