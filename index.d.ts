// Types of the native addon's exports.
//
// Value classes copy on every read and absent values read as null; members whose names begin
// with "with" return a new instance. The chat classes are immutable (JsClientBuilder alone changes
// itself); the media, specialized and realtime settings classes have setters as well. Classes declared
// with a private constructor throw "Class contains no `constructor`, can not new it!" on `new`.
// Synchronous failures are Errors with a `code` naming a Node-API status ("InvalidArg",
// "StringExpected", "NumberExpected", ...).

export declare const version: string

// ---- numeric enums --------------------------------------------------------------------------

export declare const JsRole: {
  readonly System: 0
  readonly User: 1
  readonly Assistant: 2
}
export type JsRole = (typeof JsRole)[keyof typeof JsRole]

export declare const JsStopReason: {
  readonly EndTurn: 0
  readonly MaxTokens: 1
  readonly ToolUse: 2
  readonly StopSequence: 3
  readonly ContentFilter: 4
}
export type JsStopReason = (typeof JsStopReason)[keyof typeof JsStopReason]

export declare const JsBatchStatus: {
  readonly Validating: 0
  readonly InProgress: 1
  readonly Finalizing: 2
  readonly Completed: 3
  readonly Failed: 4
  readonly Expired: 5
  readonly Cancelled: 6
}
export type JsBatchStatus = (typeof JsBatchStatus)[keyof typeof JsBatchStatus]

export declare const JsCacheControl: {
  readonly Ephemeral: 0
  readonly Extended: 1
}
export type JsCacheControl = (typeof JsCacheControl)[keyof typeof JsCacheControl]

export declare const JsThinkingType: {
  readonly Enabled: 0
  readonly Disabled: 1
}
export type JsThinkingType = (typeof JsThinkingType)[keyof typeof JsThinkingType]

export declare const JsThinkingEffort: {
  readonly Low: 0
  readonly Medium: 1
  readonly High: 2
  readonly Max: 3
}
export type JsThinkingEffort = (typeof JsThinkingEffort)[keyof typeof JsThinkingEffort]

export declare const JsStreamEventType: {
  readonly MessageStart: 0
  readonly ContentBlockStart: 1
  readonly ContentBlockDelta: 2
  readonly ContentBlockStop: 3
  readonly MessageDelta: 4
  readonly MessageStop: 5
  readonly Ping: 6
  readonly Error: 7
}
export type JsStreamEventType = (typeof JsStreamEventType)[keyof typeof JsStreamEventType]

export declare const JsEncodingFormat: {
  readonly Float: 0
  readonly Base64: 1
}
export type JsEncodingFormat = (typeof JsEncodingFormat)[keyof typeof JsEncodingFormat]

export declare const JsEmbeddingInputType: {
  readonly Query: 0
  readonly Document: 1
}
export type JsEmbeddingInputType = (typeof JsEmbeddingInputType)[keyof typeof JsEmbeddingInputType]

// ---- generic JSON ---------------------------------------------------------------------------

/** A value with a JSON form: no undefined, functions or symbols; at most 128 levels deep; no cycles. */
export type JsonValue = null | boolean | number | bigint | string | JsonValue[] | { [key: string]: JsonValue }

// ---- messages and content blocks ------------------------------------------------------------

export interface JsToolUseInfo {
  id: string
  name: string
  input: JsonValue
}

export interface JsToolResultInfo {
  toolUseId: string
  content: string
  isError: boolean
}

export declare class JsMessage {
  private constructor()
  static user(text: string): JsMessage
  static system(text: string): JsMessage
  static assistant(text: string): JsMessage
  static userWithContent(blocks: JsContentBlock[]): JsMessage
  static assistantWithContent(blocks: JsContentBlock[]): JsMessage
  static toolResults(blocks: JsContentBlock[]): JsMessage
  get role(): JsRole
  get content(): JsContentBlock[]
  textContent(): string
  hasToolUse(): boolean
  toolUses(): JsContentBlock[]
}

export declare class JsContentBlock {
  private constructor()
  static text(text: string): JsContentBlock
  static textCached(text: string): JsContentBlock
  static image(mediaType: string, data: string): JsContentBlock
  static imageUrl(url: string): JsContentBlock
  static pdf(data: string): JsContentBlock
  static toolUse(id: string, name: string, input: JsonValue): JsContentBlock
  static toolResult(toolUseId: string, content: string, isError?: boolean | null): JsContentBlock
  static thinking(text: string): JsContentBlock
  get isText(): boolean
  get isImage(): boolean
  get isDocument(): boolean
  get isToolUse(): boolean
  get isToolResult(): boolean
  get isThinking(): boolean
  get textValue(): string | null
  get thinkingContent(): string | null
  asToolUse(): JsToolUseInfo | null
  asToolResult(): JsToolResultInfo | null
}

export declare class JsCacheBreakpoint {
  private constructor()
  static ephemeral(): JsCacheBreakpoint
  static extended(): JsCacheBreakpoint
  get cacheControl(): JsCacheControl
}

export declare class JsThinkingConfig {
  private constructor()
  static enabled(budgetTokens: number): JsThinkingConfig
  static disabled(): JsThinkingConfig
  static withEffort(effort: JsThinkingEffort): JsThinkingConfig
  static withEffortAndBudget(effort: JsThinkingEffort, budgetTokens: number): JsThinkingConfig
  get budgetTokens(): number | null
  get thinkingType(): JsThinkingType
  get isEnabled(): boolean
  get effort(): JsThinkingEffort | null
  get excludeFromResponse(): boolean
}

export declare class JsStructuredOutput {
  private constructor()
  static text(): JsStructuredOutput
  static jsonObject(): JsStructuredOutput
  static jsonSchema(name: string, schema: JsonValue): JsStructuredOutput
  get isTextOutput(): boolean
  get isJsonObject(): boolean
  get isJsonSchema(): boolean
}

/** A tool the model may call: its name, description and the JSON schema of its input. */
export declare class JsToolDefinition {
  /** Holds the three values as given, unchecked. */
  constructor(name: string, description: string, inputSchema: JsonValue)
  get name(): string
  get description(): string
  /** A fresh copy at every read; object keys in sorted order. */
  get inputSchema(): JsonValue
}

/**
 * Collects a tool's description and typed parameters. Every method returns a new builder and
 * leaves the receiver unchanged. `required` defaults to true; a name made required stays so.
 * A parameter declared again replaces its earlier schema.
 */
export declare class JsToolBuilder {
  constructor(name: string)
  description(description: string): JsToolBuilder
  /** {"description", "type": "string"} */
  stringParam(name: string, description: string, required?: boolean | null): JsToolBuilder
  numberParam(name: string, description: string, required?: boolean | null): JsToolBuilder
  integerParam(name: string, description: string, required?: boolean | null): JsToolBuilder
  booleanParam(name: string, description: string, required?: boolean | null): JsToolBuilder
  /** {"description", "enum": values, "type": "string"} */
  enumParam(name: string, description: string, values: string[], required?: boolean | null): JsToolBuilder
  /** {"description", "items": {"type": itemType}, "type": "array"} */
  arrayParam(name: string, description: string, itemType: string, required?: boolean | null): JsToolBuilder
  /** The schema is stored as given. */
  customParam(name: string, schema: JsonValue, required?: boolean | null): JsToolBuilder
  /** Input schema {"properties": {...}, "required": [...], "type": "object"}. */
  build(): JsToolDefinition
}

// ---- requests -------------------------------------------------------------------------------

export declare class JsCompletionRequest {
  private constructor()
  static create(model: string, messages: JsMessage[]): JsCompletionRequest
  get model(): string
  get messages(): JsMessage[]
  get system(): string | null
  get maxTokens(): number | null
  get temperature(): number | null
  get stream(): boolean
  hasCaching(): boolean
  hasThinking(): boolean
  hasStructuredOutput(): boolean
  withSystem(system: string): JsCompletionRequest
  withMaxTokens(maxTokens: number): JsCompletionRequest
  withTemperature(temperature: number): JsCompletionRequest
  withTopP(topP: number): JsCompletionRequest
  withStopSequences(sequences: string[]): JsCompletionRequest
  withTools(tools: JsToolDefinition[]): JsCompletionRequest
  withStreaming(): JsCompletionRequest
  withThinking(budgetTokens: number): JsCompletionRequest
  withThinkingEffort(effort: JsThinkingEffort): JsCompletionRequest
  withThinkingConfig(config: JsThinkingConfig): JsCompletionRequest
  withoutThinking(): JsCompletionRequest
  withInterleavedThinking(): JsCompletionRequest
  withExtendedOutput(): JsCompletionRequest
  withSystemCaching(): JsCompletionRequest
  withSystemCachingExtended(): JsCompletionRequest
  withPrediction(content: string): JsCompletionRequest
  withJsonOutput(): JsCompletionRequest
  withJsonSchema(name: string, schema: JsonValue): JsCompletionRequest
  withResponseFormat(format: JsStructuredOutput): JsCompletionRequest
  withExtra(extra: JsonValue): JsCompletionRequest
}

export declare class JsTokenCountRequest {
  private constructor()
  static create(model: string, messages: JsMessage[]): JsTokenCountRequest
  static fromCompletionRequest(request: JsCompletionRequest): JsTokenCountRequest
  get model(): string
  get messages(): JsMessage[]
  get system(): string | null
  withSystem(system: string): JsTokenCountRequest
  withTools(tools: JsToolDefinition[]): JsTokenCountRequest
}

export declare class JsTokenCountResult {
  private constructor()
  get inputTokens(): number
}

// ---- responses ------------------------------------------------------------------------------

export declare class JsUsage {
  private constructor()
  get inputTokens(): number
  get outputTokens(): number
  get cacheCreationInputTokens(): number
  get cacheReadInputTokens(): number
  /** inputTokens + outputTokens, exact even beyond 32 bits. */
  totalTokens(): number
}

export declare class JsCompletionResponse {
  private constructor()
  get id(): string
  get model(): string
  get content(): JsContentBlock[]
  get stopReason(): JsStopReason
  get usage(): JsUsage
  textContent(): string
  thinkingContent(): string | null
  toolUses(): JsContentBlock[]
  hasToolUse(): boolean
}

// ---- streaming ------------------------------------------------------------------------------

/** The present parts of a tool-use delta; absent parts are absent keys. */
export interface JsToolUseDelta {
  id?: string
  name?: string
  inputJsonDelta?: string
}

export declare class JsContentDelta {
  private constructor()
  get isText(): boolean
  get isThinking(): boolean
  get isToolUse(): boolean
  get text(): string | null
  get thinking(): string | null
  asToolUseDelta(): JsToolUseDelta | null
}

export declare class JsStreamChunk {
  private constructor()
  get eventType(): JsStreamEventType
  get isDone(): boolean
  get text(): string | null
  get delta(): JsContentDelta | null
  get index(): number | null
  get usage(): JsUsage | null
  get stopReason(): JsStopReason | null
}

/**
 * A streamed completion: call `next()` until it resolves with null. Not an async iterable.
 * An error item rejects `next()` (code "GenericFailure", the error's display text) and ends the stream.
 */
export declare class JsAsyncStreamIterator {
  private constructor()
  next(): Promise<JsStreamChunk | null>
  get isFinished(): Promise<boolean>
}

// ---- embeddings -----------------------------------------------------------------------------

export declare class JsEmbeddingRequest {
  constructor(model: string, text: string)
  static batch(model: string, texts: string[]): JsEmbeddingRequest
  get model(): string
  get dimensions(): number | null
  get textCount(): number
  texts(): string[]
  withDimensions(dimensions: number): JsEmbeddingRequest
  withInputType(inputType: JsEmbeddingInputType): JsEmbeddingRequest
  withEncodingFormat(format: JsEncodingFormat): JsEmbeddingRequest
}

export declare class JsEmbedding {
  private constructor()
  get index(): number
  get values(): number[]
  get dimensionCount(): number
  dotProduct(other: JsEmbedding): number
  cosineSimilarity(other: JsEmbedding): number
  euclideanDistance(other: JsEmbedding): number
}

export declare class JsEmbeddingUsage {
  private constructor()
  get promptTokens(): number
  get totalTokens(): number
}

export declare class JsEmbeddingResponse {
  private constructor()
  get model(): string
  get embeddings(): JsEmbedding[]
  get usage(): JsEmbeddingUsage
  get dimensionCount(): number
  first(): JsEmbedding | null
  values(): number[] | null
}

// ---- batches --------------------------------------------------------------------------------

export declare class JsBatchRequest {
  private constructor()
  static create(customId: string, request: JsCompletionRequest): JsBatchRequest
  get customId(): string
}

export declare class JsBatchRequestCounts {
  private constructor()
  get total(): number
  get succeeded(): number
  get failed(): number
  get pending(): number
}

export declare class JsBatchError {
  private constructor()
  get errorType(): string
  get message(): string
}

export declare class JsBatchJob {
  private constructor()
  get id(): string
  get status(): JsBatchStatus
  get createdAt(): string | null
  get startedAt(): string | null
  get endedAt(): string | null
  get expiresAt(): string | null
  get error(): string | null
  get requestCounts(): JsBatchRequestCounts
  isComplete(): boolean
  isInProgress(): boolean
}

export declare class JsBatchResult {
  private constructor()
  get customId(): string
  get response(): JsCompletionResponse | null
  get error(): JsBatchError | null
  isSuccess(): boolean
  isError(): boolean
}

// ---- retry policy ---------------------------------------------------------------------------

/** Fields of the retry policy; each missing or undefined one takes its default. */
export interface RetryConfigOptions {
  /** default 10 */
  maxRetries?: number
  /** default 1000 */
  initialDelayMs?: number
  /** default 300000 */
  maxDelayMs?: number
  /** default 2.0 */
  backoffMultiplier?: number
  /** default true */
  jitter?: boolean
}

/**
 * Exponential backoff for completions, stream openings and token counts. Values are taken as
 * given (no range checks); a field of the wrong type (null included) throws an error whose
 * message ends with " on RetryConfigOptions.<field>".
 */
export declare class JsRetryConfig {
  constructor(options?: RetryConfigOptions | null)
  /** 0 retries. */
  static none(): JsRetryConfig
  /** The defaults: 10 retries, 1000 ms, 300000 ms, x2, jitter. */
  static production(): JsRetryConfig
  /** 3 retries, maximum delay 30000 ms. */
  static conservative(): JsRetryConfig
  get maxRetries(): number
  get initialDelayMs(): number
  get maxDelayMs(): number
  get backoffMultiplier(): number
  get jitter(): boolean
}

// ---- model catalog --------------------------------------------------------------------------
// The compiled-in model catalog, queried without a client. Every function is synchronous; the
// catalog is parsed at the first query. Provider availability reads the environment on each call.

/** The catalog's providers; each member's value is its own name. */
export declare const JsProvider: {
  readonly Anthropic: "Anthropic"
  readonly OpenAI: "OpenAI"
  readonly Google: "Google"
  readonly Mistral: "Mistral"
  readonly Groq: "Groq"
  readonly DeepSeek: "DeepSeek"
  readonly Cohere: "Cohere"
  readonly Bedrock: "Bedrock"
  readonly AzureOpenAI: "AzureOpenAI"
  readonly VertexAI: "VertexAI"
  readonly TogetherAI: "TogetherAI"
  readonly OpenRouter: "OpenRouter"
  readonly Cerebras: "Cerebras"
  readonly SambaNova: "SambaNova"
  readonly Fireworks: "Fireworks"
  readonly AI21: "AI21"
  readonly HuggingFace: "HuggingFace"
  readonly Replicate: "Replicate"
  readonly Cloudflare: "Cloudflare"
  readonly Databricks: "Databricks"
  readonly Writer: "Writer"
  readonly Maritaca: "Maritaca"
  readonly NaverClova: "NaverClova"
  readonly Yandex: "Yandex"
  readonly GigaChat: "GigaChat"
  readonly Upstage: "Upstage"
  readonly SeaLion: "SeaLion"
  readonly Alibaba: "Alibaba"
  readonly AlephAlpha: "AlephAlpha"
  readonly Baidu: "Baidu"
  readonly Baseten: "Baseten"
  readonly DataRobot: "DataRobot"
  readonly LightOn: "LightOn"
  readonly NLPCloud: "NLPCloud"
  readonly Oracle: "Oracle"
  readonly Perplexity: "Perplexity"
  readonly RunPod: "RunPod"
  readonly SapAICore: "SapAICore"
  readonly Snowflake: "Snowflake"
  readonly Vllm: "Vllm"
  readonly WatsonX: "WatsonX"
  readonly Xai: "Xai"
  readonly DeepInfra: "DeepInfra"
  readonly NvidiaNIM: "NvidiaNIM"
  readonly Ollama: "Ollama"
  readonly Anyscale: "Anyscale"
  readonly GitHubModels: "GitHubModels"
  readonly FriendliAI: "FriendliAI"
  readonly Hyperbolic: "Hyperbolic"
  readonly LambdaLabs: "LambdaLabs"
  readonly Novita: "Novita"
  readonly Nebius: "Nebius"
  readonly Lepton: "Lepton"
  readonly Stability: "Stability"
  readonly Voyage: "Voyage"
  readonly Jina: "Jina"
  readonly Deepgram: "Deepgram"
  readonly ElevenLabs: "ElevenLabs"
  readonly GPT4All: "GPT4All"
  readonly Hunyuan: "Hunyuan"
  readonly MiniMax: "MiniMax"
  readonly Moonshot: "Moonshot"
  readonly Zhipu: "Zhipu"
  readonly Volcengine: "Volcengine"
  readonly Baichuan: "Baichuan"
  readonly Stepfun: "Stepfun"
  readonly Yi: "Yi"
  readonly Spark: "Spark"
  readonly LMStudio: "LMStudio"
  readonly Llamafile: "Llamafile"
  readonly Xinference: "Xinference"
  readonly LocalAI: "LocalAI"
  readonly Jan: "Jan"
  readonly Petals: "Petals"
  readonly Tgi: "Tgi"
  readonly Predibase: "Predibase"
  readonly OctoAI: "OctoAI"
  readonly Featherless: "Featherless"
  readonly OVHCloud: "OVHCloud"
  readonly Scaleway: "Scaleway"
  readonly Crusoe: "Crusoe"
  readonly Cerebrium: "Cerebrium"
  readonly Lightning: "Lightning"
  readonly AssemblyAI: "AssemblyAI"
  readonly RunwayML: "RunwayML"
  readonly Kakao: "Kakao"
  readonly LGExaone: "LGExaone"
  readonly PLaMo: "PLaMo"
  readonly Sarvam: "Sarvam"
  readonly Krutrim: "Krutrim"
  readonly NttTsuzumi: "NttTsuzumi"
  readonly SoftBankSarashina: "SoftBankSarashina"
  readonly Ionos: "Ionos"
  readonly Tilde: "Tilde"
  readonly SiloAI: "SiloAI"
  readonly SwissAI: "SwissAI"
  readonly Unify: "Unify"
  readonly Martian: "Martian"
  readonly Portkey: "Portkey"
  readonly Helicone: "Helicone"
  readonly SiliconFlow: "SiliconFlow"
  readonly Pika: "Pika"
  readonly Luma: "Luma"
  readonly Kling: "Kling"
  readonly HeyGen: "HeyGen"
  readonly DId: "DId"
  readonly TwelveLabs: "TwelveLabs"
  readonly RevAI: "RevAI"
  readonly Speechmatics: "Speechmatics"
  readonly PlayHT: "PlayHT"
  readonly Resemble: "Resemble"
  readonly Leonardo: "Leonardo"
  readonly Ideogram: "Ideogram"
  readonly BlackForestLabs: "BlackForestLabs"
  readonly Clarifai: "Clarifai"
  readonly Fal: "Fal"
  readonly Recraft: "Recraft"
  readonly Modal: "Modal"
  readonly Beam: "Beam"
  readonly Nscale: "Nscale"
  readonly Runware: "Runware"
  readonly AI71: "AI71"
  readonly Local: "Local"
  readonly Custom: "Custom"
}
export type JsProvider = (typeof JsProvider)[keyof typeof JsProvider]

export declare const JsModelStatus: {
  readonly Current: "Current"
  readonly Legacy: "Legacy"
  readonly Deprecated: "Deprecated"
}
export type JsModelStatus = (typeof JsModelStatus)[keyof typeof JsModelStatus]

/** Prices in US dollars per million tokens. */
export interface JsModelPricing {
  inputPer1M: number
  outputPer1M: number
  cachedInputPer1M?: number
}

export interface JsModelCapabilities {
  maxContext: number
  maxOutput: number
  vision: boolean
  tools: boolean
  streaming: boolean
  jsonMode: boolean
  structuredOutput: boolean
  thinking: boolean
  caching: boolean
}

/** Scores in percent; only the values the catalog has are present. */
export interface JsModelBenchmarks {
  mmlu?: number
  humaneval?: number
  math?: number
  gpqa?: number
  sweBench?: number
  ifeval?: number
  mmmu?: number
  mgsm?: number
  ttftMs?: number
  tokensPerSec?: number
}

export interface JsRegistryStats {
  totalModels: number
  currentModels: number
  providers: number
  availableModels: number
}

/** A read-only view of one catalog entry. */
export declare class JsModelInfo {
  private constructor()
  /** "provider/model" */
  get id(): string
  get name(): string
  get alias(): string | null
  get description(): string
  get status(): JsModelStatus
  get provider(): JsProvider
  get pricing(): JsModelPricing
  get capabilities(): JsModelCapabilities
  get benchmarks(): JsModelBenchmarks
  get canClassify(): boolean
  /** The price in dollars of one request with these token counts (cached input not counted). */
  estimateCost(inputTokens: number, outputTokens: number): number
  /** qualityScore() per dollar of mean price (the mean of input and output price); 0 when either is 0. */
  qualityPerDollar(): number
  /** Weighted mean of the benchmark scores present; 0 when there are none. */
  qualityScore(): number
  /** The id without its provider part (the text after the first "/"). */
  rawId(): string
}

export declare function getAllModels(): JsModelInfo[]
/** By full id, raw id or alias, exactly as written; null when the catalog has no such name. */
export declare function getModelInfo(name: string): JsModelInfo | null
/** The providers that have catalog entries, sorted by their id prefix. */
export declare function listProviders(): JsProvider[]
/**
 * The current model of an available provider with the lowest input + output price that meets
 * the requirements; null when none does.
 */
export declare function getCheapestModel(
  minContext: number | null | undefined,
  requireVision: boolean,
  requireTools: boolean,
): JsModelInfo | null
export declare function getCurrentModels(): JsModelInfo[]
export declare function getRegistryStats(): JsRegistryStats
/** The entries whose provider's API key variable is set (or that need none). */
export declare function getAvailableModels(): JsModelInfo[]
export declare function getClassifierModels(): JsModelInfo[]
export declare function getModelsByProvider(provider: JsProvider): JsModelInfo[]
/** Each given flag must equal the entry's flag (false selects entries without it); null or undefined places no condition. */
export declare function getModelsWithCapability(
  vision?: boolean | null,
  tools?: boolean | null,
  thinking?: boolean | null,
): JsModelInfo[]
export declare function supportsStructuredOutput(name: string): boolean

// ---- media and specialized services -----------------------------------------------------------
//
// Requests of these kinds have a setter beside each getter; setting an optional field to null or
// undefined makes it absent. Their with-members return a changed copy and refuse null. No service
// of this build registers a provider of these kinds: the client's calls reject with
// "[PROVIDER_NOT_FOUND] <Kind> provider '<name>' not configured. Available providers: []" (or
// the name alone for the ...WithProvider forms).

export declare const JsImageSize: {
  readonly Square256: 0
  readonly Square512: 1
  readonly Square1024: 2
  readonly Portrait1024x1792: 3
  readonly Landscape1792x1024: 4
}
export type JsImageSize = (typeof JsImageSize)[keyof typeof JsImageSize]

export declare const JsImageStyle: {
  readonly Natural: 0
  readonly Vivid: 1
}
export type JsImageStyle = (typeof JsImageStyle)[keyof typeof JsImageStyle]

export declare const JsImageFormat: {
  readonly Url: 0
  readonly B64Json: 1
}
export type JsImageFormat = (typeof JsImageFormat)[keyof typeof JsImageFormat]

export declare const JsImageQuality: {
  readonly Standard: 0
  readonly Hd: 1
}
export type JsImageQuality = (typeof JsImageQuality)[keyof typeof JsImageQuality]

/** The client forwards model, prompt, n, size and quality; the other fields stay on the object. */
export declare class JsImageGenerationRequest {
  constructor(model: string, prompt: string)
  get model(): string
  set model(value: string)
  get prompt(): string
  set prompt(value: string)
  /** 0 to 255 */
  get n(): number | null
  set n(value: number | null | undefined)
  get size(): JsImageSize | null
  set size(value: JsImageSize | null | undefined)
  get quality(): JsImageQuality | null
  set quality(value: JsImageQuality | null | undefined)
  get style(): JsImageStyle | null
  set style(value: JsImageStyle | null | undefined)
  get responseFormat(): JsImageFormat | null
  set responseFormat(value: JsImageFormat | null | undefined)
  get negativePrompt(): string | null
  set negativePrompt(value: string | null | undefined)
  get seed(): number | null
  set seed(value: number | null | undefined)
  withFormat(format: JsImageFormat): JsImageGenerationRequest
  withN(n: number): JsImageGenerationRequest
  withNegativePrompt(prompt: string): JsImageGenerationRequest
  withQuality(quality: JsImageQuality): JsImageGenerationRequest
  withSeed(seed: number): JsImageGenerationRequest
  withSize(size: JsImageSize): JsImageGenerationRequest
  withStyle(style: JsImageStyle): JsImageGenerationRequest
}

export declare class JsGeneratedImage {
  constructor()
  static fromB64(b64Json: string): JsGeneratedImage
  static fromUrl(url: string): JsGeneratedImage
  get url(): string | null
  set url(value: string | null | undefined)
  get b64Json(): string | null
  set b64Json(value: string | null | undefined)
  get revisedPrompt(): string | null
  set revisedPrompt(value: string | null | undefined)
  /** The length in bytes of the base64 text (not of the image); 0 without it. */
  get size(): number
  withRevisedPrompt(prompt: string): JsGeneratedImage
}

export interface JsImageGenerationResponse {
  created: number
  images: JsGeneratedImage[]
}

export declare const JsVideoModel: {
  readonly RunwayGen45: 0
  readonly Kling20: 1
  readonly Pika10: 2
  readonly HailuoMini: 3
  readonly LeonardoUltra: 4
}
export type JsVideoModel = (typeof JsVideoModel)[keyof typeof JsVideoModel]

/** Without a model the client uses "runwayml/gen-3"; width and height stay on the object. */
export declare class JsVideoGenerationRequest {
  constructor(prompt: string)
  get prompt(): string
  set prompt(value: string)
  get model(): string | null
  set model(value: string | null | undefined)
  get duration(): number | null
  set duration(value: number | null | undefined)
  get width(): number | null
  set width(value: number | null | undefined)
  get height(): number | null
  set height(value: number | null | undefined)
  withDuration(duration: number): JsVideoGenerationRequest
  withHeight(height: number): JsVideoGenerationRequest
  withModel(model: string): JsVideoGenerationRequest
  withWidth(width: number): JsVideoGenerationRequest
}

/** Settings that no call accepts yet. */
export declare class JsVideoGenerationOptions {
  constructor()
  get model(): string | null
  set model(value: string | null | undefined)
  get duration(): number | null
  set duration(value: number | null | undefined)
  get width(): number | null
  set width(value: number | null | undefined)
  get height(): number | null
  set height(value: number | null | undefined)
  get quality(): string | null
  set quality(value: string | null | undefined)
  withDuration(duration: number): JsVideoGenerationOptions
  withHeight(height: number): JsVideoGenerationOptions
  withModel(model: string): JsVideoGenerationOptions
  withQuality(quality: string): JsVideoGenerationOptions
  withWidth(width: number): JsVideoGenerationOptions
}

/**
 * A snapshot of one job: status "queued", "processing (<percent>%)", "completed", "failed:
 * <message>" or "cancelled"; format "mp4".
 */
export declare class JsVideoGenerationResponse {
  private constructor()
  /** One number (0 to 255) per byte. */
  get videoBytes(): number[] | null
  set videoBytes(value: number[] | null | undefined)
  get videoUrl(): string | null
  set videoUrl(value: string | null | undefined)
  get format(): string
  set format(value: string)
  get duration(): number | null
  set duration(value: number | null | undefined)
  get width(): number | null
  set width(value: number | null | undefined)
  get height(): number | null
  set height(value: number | null | undefined)
  get taskId(): string | null
  set taskId(value: string | null | undefined)
  get status(): string | null
  set status(value: string | null | undefined)
  /** The number of bytes in videoBytes; 0 without them. */
  get size(): number
}

export declare const JsAudioLanguage: {
  readonly English: 0
  readonly Spanish: 1
  readonly French: 2
  readonly German: 3
  readonly ChineseSimplified: 4
  readonly ChineseTraditional: 5
  readonly Japanese: 6
}
export type JsAudioLanguage = (typeof JsAudioLanguage)[keyof typeof JsAudioLanguage]

export declare const JsDeepgramVersion: {
  readonly V1: 0
  readonly V3: 1
}
export type JsDeepgramVersion = (typeof JsDeepgramVersion)[keyof typeof JsDeepgramVersion]

export declare const JsLatencyMode: {
  readonly LowestLatency: 0
  readonly LowLatency: 1
  readonly Balanced: 2
  readonly HighQuality: 3
  readonly HighestQuality: 4
}
export type JsLatencyMode = (typeof JsLatencyMode)[keyof typeof JsLatencyMode]

/** Without a model the client uses "deepgram/nova-2"; the language stays on the object. */
export declare class JsTranscriptionRequest {
  /** One number (0 to 255) per byte; a plain array, not a Buffer. */
  constructor(audioBytes: number[])
  get audioBytes(): number[]
  set audioBytes(value: number[])
  get model(): string | null
  set model(value: string | null | undefined)
  get language(): string | null
  set language(value: string | null | undefined)
  withLanguage(language: string): JsTranscriptionRequest
  withModel(model: string): JsTranscriptionRequest
}

/** Settings that no call accepts yet. */
export declare class JsTranscribeOptions {
  constructor()
  get model(): string | null
  set model(value: string | null | undefined)
  get smartFormat(): boolean
  set smartFormat(value: boolean)
  get diarize(): boolean
  set diarize(value: boolean)
  get language(): string | null
  set language(value: string | null | undefined)
  get punctuate(): boolean
  set punctuate(value: boolean)
  withDiarize(diarize: boolean): JsTranscribeOptions
  withLanguage(language: string): JsTranscribeOptions
  withModel(model: string): JsTranscribeOptions
  withPunctuate(punctuate: boolean): JsTranscribeOptions
  withSmartFormat(smartFormat: boolean): JsTranscribeOptions
}

/** Settings that no call accepts yet. */
export declare class JsTranscriptionConfig {
  constructor()
  get language(): JsAudioLanguage | null
  set language(value: JsAudioLanguage | null | undefined)
  get enableDiarization(): boolean
  set enableDiarization(value: boolean)
  get enableEntityDetection(): boolean
  set enableEntityDetection(value: boolean)
  get enableSentimentAnalysis(): boolean
  set enableSentimentAnalysis(value: boolean)
  withDiarization(enable: boolean): JsTranscriptionConfig
  withEntityDetection(enable: boolean): JsTranscriptionConfig
  withLanguage(language: JsAudioLanguage): JsTranscriptionConfig
  withSentimentAnalysis(enable: boolean): JsTranscriptionConfig
}

export interface JsWord {
  word: string
  start: number
  end: number
  confidence: number
  speaker?: number
}

export interface JsTranscribeResponse {
  transcript: string
  words: JsWord[]
  confidence?: number
  duration?: number
  metadata?: string
}

/** Without a voice the client uses "default", without a model "elevenlabs/eleven_monolingual_v1". */
export declare class JsSynthesisRequest {
  constructor(text: string)
  get text(): string
  set text(value: string)
  get voiceId(): string | null
  set voiceId(value: string | null | undefined)
  get model(): string | null
  set model(value: string | null | undefined)
  withModel(model: string): JsSynthesisRequest
  withVoice(voiceId: string): JsSynthesisRequest
}

export interface JsSynthesizeResponse {
  /** One number (0 to 255) per byte. */
  audioBytes: number[]
  /** "mp3", "opus", "aac", "flac", "wav" or "pcm" */
  format: string
  duration?: number
}

export declare class JsRankingRequest {
  constructor(model: string, query: string, documents: string[])
  get model(): string
  set model(value: string)
  get query(): string
  set query(value: string)
  get documents(): string[]
  set documents(value: string[])
  get topK(): number | null
  set topK(value: number | null | undefined)
  withTopK(topK: number): JsRankingRequest
}

export declare class JsRerankingRequest {
  constructor(model: string, query: string, documents: string[])
  get model(): string
  set model(value: string)
  get query(): string
  set query(value: string)
  get documents(): string[]
  set documents(value: string[])
  get topN(): number | null
  set topN(value: number | null | undefined)
  withTopN(topN: number): JsRerankingRequest
}

export declare class JsRankedDocument {
  constructor(index: number, document: string, score: number)
  get index(): number
  set index(value: number)
  /** "" when the service did not return the text. */
  get document(): string
  set document(value: string)
  get score(): number
  set score(value: number)
}

export declare class JsRerankedResult {
  constructor(index: number, document: string, relevanceScore: number)
  get index(): number
  set index(value: number)
  get document(): string
  set document(value: string)
  get relevanceScore(): number
  set relevanceScore(value: number)
}

export interface JsRankingResponse {
  results: JsRankedDocument[]
}

export interface JsRerankingResponse {
  results: JsRerankedResult[]
}

export declare class JsModerationRequest {
  constructor(model: string, text: string)
  get model(): string
  set model(value: string)
  get text(): string
  set text(value: string)
}

export declare class JsClassificationRequest {
  constructor(model: string, text: string, labels: string[])
  get model(): string
  set model(value: string)
  get text(): string
  set text(value: string)
  get labels(): string[]
  set labels(value: string[])
}

/** The six sub-category scores are always 0. */
export interface JsModerationScores {
  hate: number
  hateThreatening: number
  harassment: number
  harassmentThreatening: number
  selfHarm: number
  selfHarmIntent: number
  selfHarmInstructions: number
  sexual: number
  sexualMinors: number
  violence: number
  violenceGraphic: number
}

export interface JsModerationResponse {
  flagged: boolean
  scores: JsModerationScores
}

export interface JsClassificationResult {
  label: string
  confidence: number
}

export interface JsClassificationResponse {
  results: JsClassificationResult[]
}

// ---- realtime sessions ------------------------------------------------------------------------

export declare class JsVadConfig {
  /** Null or undefined give 500 ms and no threshold. */
  constructor(silenceDurationMs?: number | null, threshold?: number | null)
  static default(): JsVadConfig
  get silenceDurationMs(): number
  set silenceDurationMs(value: number)
  get threshold(): number | null
  set threshold(value: number | null | undefined)
}

/**
 * Read property by property; only undefined counts as absent. The service's client events carry
 * none of it: it is kept by the session for getConfig.
 */
export interface JsSessionConfig {
  model?: string
  modalities: string[]
  instructions?: string
  voice: string
  inputAudioFormat: string
  outputAudioFormat: string
  /** A JsVadConfig or an object with its properties (silenceDurationMs defaults to 500). */
  voiceActivityDetection?: JsVadConfig | { silenceDurationMs?: number; threshold?: number }
  maxResponseOutputTokens?: number
  toolChoice?: string
  /** Kept as a 32-bit float: 0.7 reads back as 0.699999988079071. */
  temperature?: number
}

/**
 * Opens realtime sessions with OpenAI's realtime service at "wss://<host>/v1/realtime" (host:
 * OMBRIX_OPENAI_REALTIME_BASE_URL, default wss://api.openai.com); the key travels in the
 * Authorization header and cannot be read back.
 */
export declare class JsRealtimeProvider {
  /** Model "gpt-4o-realtime-preview" when left out. */
  constructor(apiKey: string, model?: string | null)
  /** Throws "OPENAI_API_KEY environment variable not set" without the variable. */
  static fromEnv(): JsRealtimeProvider
  /**
   * Rejects with "Provider configuration error: WebSocket connection failed: <reason>" when the
   * connection cannot be opened.
   */
  createSession(config: JsSessionConfig): Promise<JsRealtimeSession>
  get model(): string
}

/**
 * An open session. Sends queue their event and resolve at once; once the service has closed the
 * connection they reject with "Invalid request: Failed to send message: channel closed" (audio:
 * "Failed to send audio: ", commit: "Failed to commit audio: "). Closed when collected.
 */
export declare class JsRealtimeSession {
  private constructor()
  commitAudio(): Promise<void>
  getConfig(): Promise<JsSessionConfig>
  sendAudio(audio: Buffer): Promise<void>
  sendText(text: string): Promise<void>
  /** Kept for getConfig; nothing is sent to the service. */
  updateConfig(config: JsSessionConfig): Promise<void>
}

// ---- client ---------------------------------------------------------------------------------

/**
 * Settings of one provider entry. Each entry reads only the settings its provider needs; every
 * property present must be a string.
 */
export interface ProviderConfig {
  apiKey?: string
  secretKey?: string
  baseUrl?: string
  endpoint?: string
  deployment?: string
  region?: string
  project?: string
  location?: string
  accountId?: string
  apiToken?: string
  accessToken?: string
  host?: string
  token?: string
  endpointId?: string
  modelId?: string
}

export interface OmbrixClientOptions {
  /**
   * Provider key (matched ignoring case) to its settings: anthropic, openai, azure, bedrock, google
   * (gemini), vertex, groq, mistral, cerebras, sambanova, fireworks, deepseek, cohere, ai21, together,
   * perplexity, anyscale, deepinfra, novita, hyperbolic, huggingface (hf), replicate, baseten, runpod,
   * cloudflare, watsonx, databricks, ollama, openrouter, xai (grok), nvidiaNim (nvidia, nim,
   * nvidia_nim), lambda, friendli, baidu (ernie), alibaba (qwen), volcengine, maritaca, lighton,
   * voyage, jina, stability, openaiCompatible. A provider whose service this build lacks fails
   * construction with "... is not yet available in this build".
   */
  providers?: Record<string, ProviderConfig | undefined>
  /** Replaces the default (the first chat provider registered); an unknown name leaves none. */
  defaultProvider?: string
}

/** The callback of completeStream: `error` is always null; see completeStream. */
export type StreamCallback = (error: null, item: [JsStreamChunk, null] | [null, string] | [null, null]) => void

/**
 * One client over the configured services; never changes after construction. Requests name
 * their target as "provider/model". Promises reject with `code` "GenericFailure" and a message
 * "[CODE] text" (e.g. "[PROVIDER_NOT_FOUND] Provider 'x' not configured. Available providers:
 * [...]"); constructors throw the error's display text.
 */
export declare class JsOmbrixClient {
  /** Registers every entry of `options.providers`, then builds; always retries (default policy when `retry` is left out). */
  constructor(options?: OmbrixClientOptions | null, retry?: JsRetryConfig | null)
  /**
   * Every service reads its settings from the environment: one missing a required setting (Azure
   * without its key, deployment or address, for one) is left out, the others register even
   * without their key. The default provider is "anthropic". Always retries, like the constructor.
   */
  static fromEnv(retry?: JsRetryConfig | null): JsOmbrixClient
  /** The default provider's own name; null when none is registered under the default name. */
  get defaultProvider(): string | null
  complete(request: JsCompletionRequest): Promise<JsCompletionResponse>
  /** Exact provider name; the request's model goes out unchanged. */
  completeWithProvider(provider: string, request: JsCompletionRequest): Promise<JsCompletionResponse>
  countTokens(request: JsTokenCountRequest): Promise<JsTokenCountResult>
  countTokensWithProvider(provider: string, request: JsTokenCountRequest): Promise<JsTokenCountResult>
  /** Resolves once the stream is open; read errors come as rejections of the iterator's next(). */
  stream(request: JsCompletionRequest): Promise<JsAsyncStreamIterator>
  /**
   * Calls `callback(null, [chunk, null])` per chunk, then once `(null, [null, null])` at the end or
   * `(null, [null, errorText])` on the first failure (opening included); nothing after that.
   */
  completeStream(request: JsCompletionRequest, callback: StreamCallback): void
  embed(request: JsEmbeddingRequest): Promise<JsEmbeddingResponse>
  embedWithProvider(provider: string, request: JsEmbeddingRequest): Promise<JsEmbeddingResponse>
  supportsEmbeddings(provider: string): boolean
  /** Registered chat providers, in no fixed order. */
  providers(): string[]
  embeddingProviders(): string[]
  speechProviders(): string[]
  transcriptionProviders(): string[]
  imageProviders(): string[]
  videoProviders(): string[]
  rankingProviders(): string[]
  moderationProviders(): string[]
  classificationProviders(): string[]
  /** The whole batch goes to the first request's provider. */
  createBatch(requests: JsBatchRequest[]): Promise<JsBatchJob>
  getBatch(provider: string, batchId: string): Promise<JsBatchJob>
  getBatchResults(provider: string, batchId: string): Promise<JsBatchResult[]>
  cancelBatch(provider: string, batchId: string): Promise<JsBatchJob>
  listBatches(provider: string, limit?: number | null): Promise<JsBatchJob[]>
  /** Without a model in the request: "deepgram/nova-2". */
  transcribeAudio(request: JsTranscriptionRequest): Promise<JsTranscribeResponse>
  transcribeAudioWithProvider(provider: string, request: JsTranscriptionRequest): Promise<JsTranscribeResponse>
  synthesizeSpeech(request: JsSynthesisRequest): Promise<JsSynthesizeResponse>
  synthesizeSpeechWithProvider(provider: string, request: JsSynthesisRequest): Promise<JsSynthesizeResponse>
  generateImage(request: JsImageGenerationRequest): Promise<JsImageGenerationResponse>
  generateImageWithProvider(provider: string, request: JsImageGenerationRequest): Promise<JsImageGenerationResponse>
  generateVideo(request: JsVideoGenerationRequest): Promise<JsVideoGenerationResponse>
  generateVideoWithProvider(provider: string, request: JsVideoGenerationRequest): Promise<JsVideoGenerationResponse>
  getVideoStatus(provider: string, taskId: string): Promise<JsVideoGenerationResponse>
  rankDocuments(request: JsRankingRequest): Promise<JsRankingResponse>
  rankDocumentsWithProvider(provider: string, request: JsRankingRequest): Promise<JsRankingResponse>
  rerankResults(request: JsRerankingRequest): Promise<JsRerankingResponse>
  moderateText(request: JsModerationRequest): Promise<JsModerationResponse>
  moderateTextWithProvider(provider: string, request: JsModerationRequest): Promise<JsModerationResponse>
  classifyText(request: JsClassificationRequest): Promise<JsClassificationResponse>
  classifyTextWithProvider(provider: string, request: JsClassificationRequest): Promise<JsClassificationResponse>
}

/**
 * Builds a client step by step. Every with-member changes this builder and returns it. API-key
 * members throw the core error's display text and leave the builder consumed; environment
 * members never fail. A member whose service has no adapter in this build throws
 * "Provider configuration error: <service> is not yet available in this build". After `build`
 * (or a failed API-key member) every member throws, and `build` rejects, "Builder already
 * consumed". Retries are added only through withRetry or withDefaultRetry.
 */
export declare class JsClientBuilder {
  constructor()
  withOpenAI(apiKey: string): JsClientBuilder
  withAnthropic(apiKey: string): JsClientBuilder
  withGroq(apiKey: string): JsClientBuilder
  withMistral(apiKey: string): JsClientBuilder
  withDeepSeek(apiKey: string): JsClientBuilder
  withOpenAIFromEnv(): JsClientBuilder
  withAnthropicFromEnv(): JsClientBuilder
  withAzureFromEnv(): JsClientBuilder
  withBedrockFromEnv(): JsClientBuilder
  withCohereFromEnv(): JsClientBuilder
  withDeepSeekFromEnv(): JsClientBuilder
  withGoogleFromEnv(): JsClientBuilder
  withGroqFromEnv(): JsClientBuilder
  withMistralFromEnv(): JsClientBuilder
  withOpenRouterFromEnv(): JsClientBuilder
  withPerplexityFromEnv(): JsClientBuilder
  withTogetherFromEnv(): JsClientBuilder
  withVertexFromEnv(): JsClientBuilder
  withXAIFromEnv(): JsClientBuilder
  /** Copies the policy now; the last of withRetry / withDefaultRetry wins. */
  withRetry(config: JsRetryConfig): JsClientBuilder
  /** 10 retries, 1000 ms, 300000 ms, x2, jitter. */
  withDefaultRetry(): JsClientBuilder
  /**
   * Builds on the shared runtime. Rejects with the core error's display text, e.g.
   * "Provider configuration error: No providers configured".
   */
  build(): Promise<JsOmbrixClient>
}
