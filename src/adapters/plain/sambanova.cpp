/*
 * Supplies the SambaNova description that TextOnlyProvider reads through service(), and
 * instantiates that template here to match the header's extern declaration.
 */
#include "adapters/plain/sambanova.hpp"

namespace ombrix {

const TextOnlyService& SambaNova::service() {
  // model_sent is left null, so the request's model id goes out unchanged.
  static constexpr TextOnlyService kService{.name = "sambanova",
                                            .default_model = "Meta-Llama-3.1-70B-Instruct",
                                            .api_key_variable = "SAMBANOVA_API_KEY",
                                            .public_host = "https://api.sambanova.ai",
                                            .path = "/v1/chat/completions",
                                            .tools = true};
  return kService;
}

template class TextOnlyProvider<SambaNova>;

}  // namespace ombrix
