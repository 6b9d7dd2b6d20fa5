// The SambaNova adapter: the text-only family (text_only.hpp) at the SambaNova API, registered as
// "sambanova". It answers yes to tools (none are sent) and no to vision; the model id is sent
// unchanged. Its reply records are SNResponse, SNUsage, ... (SambaNova::Records).
#pragma once

#include "adapters/plain/text_only.hpp"

namespace ombrix {

struct SambaNova {
  using Records = TextOnlyRecords<"SN">;
  // "sambanova", default model "Meta-Llama-3.1-70B-Instruct", key SAMBANOVA_API_KEY, address
  // https://api.sambanova.ai/v1/chat/completions (host setting OMBRIX_SAMBANOVA_BASE_URL).
  static const TextOnlyService& service();
};

using SambaNovaProvider = TextOnlyProvider<SambaNova>;
extern template class TextOnlyProvider<SambaNova>;

}  // namespace ombrix
