/*
 * Instantiates the JavaScript enum registration for each of the nine core enums whose names and
 * member lists are given in enums.hpp.
 */
#include "types/enums.hpp"

namespace ombrix_node {

OMBRIX_ENUM(ombrix::Role);
OMBRIX_ENUM(ombrix::StopReason);
OMBRIX_ENUM(ombrix::BatchStatus);
OMBRIX_ENUM(ombrix::CacheControl);
OMBRIX_ENUM(ombrix::ThinkingType);
OMBRIX_ENUM(ombrix::ThinkingEffort);
OMBRIX_ENUM(ombrix::StreamEventType);
OMBRIX_ENUM(ombrix::EncodingFormat);
OMBRIX_ENUM(ombrix::EmbeddingInputType);

}  // namespace ombrix_node
