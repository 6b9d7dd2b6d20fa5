// The ES module entry. index.js fills module.exports when the addon loads, which Node's
// detection of CommonJS named exports cannot see, so the names are listed here; the exports test
// keeps this list equal to the addon's.
import { createRequire } from 'node:module';

const addon = createRequire(import.meta.url)('./index.js');

export default addon;

export const {
  version,
  // enums
  JsRole,
  JsStopReason,
  JsBatchStatus,
  JsCacheControl,
  JsThinkingType,
  JsThinkingEffort,
  JsStreamEventType,
  JsEncodingFormat,
  JsEmbeddingInputType,
  JsProvider,
  JsModelStatus,
  // value classes
  JsMessage,
  JsContentBlock,
  JsCacheBreakpoint,
  JsThinkingConfig,
  JsStructuredOutput,
  JsToolDefinition,
  JsToolBuilder,
  JsCompletionRequest,
  JsTokenCountRequest,
  JsTokenCountResult,
  JsUsage,
  JsCompletionResponse,
  JsContentDelta,
  JsStreamChunk,
  JsAsyncStreamIterator,
  JsEmbeddingRequest,
  JsEmbedding,
  JsEmbeddingUsage,
  JsEmbeddingResponse,
  JsBatchRequest,
  JsBatchRequestCounts,
  JsBatchError,
  JsBatchJob,
  JsBatchResult,
  JsRetryConfig,
  JsModelInfo,
  // the client
  JsOmbrixClient,
  JsClientBuilder,
  // the model catalog
  getAllModels,
  getModelInfo,
  listProviders,
  getCheapestModel,
  getCurrentModels,
  getRegistryStats,
  getAvailableModels,
  getClassifierModels,
  getModelsByProvider,
  getModelsWithCapability,
  supportsStructuredOutput,
} = addon;
