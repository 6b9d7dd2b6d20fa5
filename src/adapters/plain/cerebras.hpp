// The Cerebras adapter: the text-only family (text_only.hpp) at the Cerebras API, registered as
// "cerebras". No tools, no vision; the model id is sent unchanged. Its reply records are
// CerebrasResponse, CerebrasUsage, ... (Cerebras::Records).
#pragma once

#include "adapters/plain/text_only.hpp"

namespace ombrix {

struct Cerebras {
  using Records = TextOnlyRecords<"Cerebras">;
  // "cerebras", default model "llama3.1-70b", key CEREBRAS_API_KEY, address
  // https://api.cerebras.ai/v1/chat/completions (host setting OMBRIX_CEREBRAS_BASE_URL).
  static const TextOnlyService& service();
};

using CerebrasProvider = TextOnlyProvider<Cerebras>;
extern template class TextOnlyProvider<Cerebras>;

}  // namespace ombrix
