// The Fireworks adapter: the text-only family (text_only.hpp) at the Fireworks API, registered as
// "fireworks". It answers yes to tools and vision (neither is sent), reads the finish reason
// "tool_calls" as ToolUse, and names models by account. Its reply records are FWResponse,
// FWUsage, ... (Fireworks::Records).
#pragma once

#include <string>
#include <string_view>

#include "adapters/plain/text_only.hpp"

namespace ombrix {

// The id sent: unchanged when it starts with "accounts/" (any account), else the service's own
// account's "accounts/fireworks/models/" in front of it.
std::string fireworks_model_id(std::string_view model);

struct Fireworks {
  using Records = TextOnlyRecords<"FW">;
  // "fireworks", default model "accounts/fireworks/models/llama-v3p1-70b-instruct", key
  // FIREWORKS_API_KEY, address https://api.fireworks.ai/inference/v1/chat/completions (host
  // setting OMBRIX_FIREWORKS_BASE_URL).
  static const TextOnlyService& service();
};

using FireworksProvider = TextOnlyProvider<Fireworks>;
extern template class TextOnlyProvider<Fireworks>;

}  // namespace ombrix
