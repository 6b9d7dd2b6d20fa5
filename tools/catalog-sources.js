'use strict';
// What the catalog generator (gen-catalog.js) and the catalog audit (catalog-audit.js) agree on:
// the public sources and what each may say, the catalog's providers and the data's provider ids
// behind them, the kinds of endpoint, the sane price range of each kind, and who makes which
// model families.

const fs = require('node:fs');
const path = require('node:path');

// In the order in which their values are taken.
//   listing      lists each provider's API models under their API ids: establishes rows.
//   supplement   a price list or client package under its own model names: adds prices,
//                context, output limit, flags and deprecation to rows a listing establishes.
//   leaderboard  benchmark scores for rows that others establish; nothing else.
// ownFlags: the source's capability flags describe that one provider entry (a false is a "no").
const SOURCES = [
  { name: 'openrouter', role: 'listing', ownFlags: true },
  { name: 'models-dev', role: 'listing', ownFlags: true },
  { name: 'litellm', role: 'listing', ownFlags: true },
  { name: 'portkey', role: 'listing', ownFlags: false },
  { name: 'genai-prices', role: 'supplement', ownFlags: false },
  { name: 'llm-info', role: 'supplement', ownFlags: false },
  { name: 'llm-stats', role: 'leaderboard', ownFlags: false },
];
const SOURCE = Object.fromEntries(SOURCES.map((s, rank) => [s.name, { ...s, rank }]));

// Member prefix, member name, and the data's provider ids that name that member's service, in
// the enumeration's order. Left out on purpose: regional or plan variants with their own price
// lists (alibaba-cn, minimax-cn, moonshotai-cn, siliconflow-cn, *-coding-plan, *-token-plan),
// other services of the same company (azure-ai, azure-cognitive-services, github-copilot,
// ollama-cloud, perplexity-agent, nova, byteplus, google-palm), genai-prices' per-backend Hugging
// Face routes (huggingface-*), and every provider that is no member.
const MEMBERS = [
  ['anthropic', 'Anthropic', ['anthropic']],
  ['openai', 'OpenAI', ['openai']],
  ['google', 'Google', ['google']],
  ['mistral', 'Mistral', ['mistral']],
  ['groq', 'Groq', ['groq']],
  ['deepseek', 'DeepSeek', ['deepseek']],
  ['cohere', 'Cohere', ['cohere']],
  ['bedrock', 'Bedrock', ['amazon-bedrock', 'amazon-bedrock-mantle']],
  ['azure', 'AzureOpenAI', ['azure']],
  ['vertex_ai', 'VertexAI', ['google-vertex', 'google-vertex-anthropic']],
  ['together_ai', 'TogetherAI', ['togetherai']],
  ['openrouter', 'OpenRouter', ['openrouter']],
  ['cerebras', 'Cerebras', ['cerebras']],
  ['sambanova', 'SambaNova', ['sambanova']],
  ['fireworks', 'Fireworks', ['fireworks-ai']],
  ['ai21', 'AI21', ['ai21']],
  ['huggingface', 'HuggingFace', ['huggingface']],
  ['replicate', 'Replicate', ['replicate']],
  ['cloudflare', 'Cloudflare', ['cloudflare-workers-ai', 'cloudflare-ai-gateway']],
  ['databricks', 'Databricks', ['databricks']],
  ['gigachat', 'GigaChat', ['gigachat']],
  ['upstage', 'Upstage', ['upstage']],
  ['alibaba', 'Alibaba', ['alibaba']],
  ['baseten', 'Baseten', ['baseten']],
  ['nlp_cloud', 'NLPCloud', ['nlp-cloud']],
  ['oracle', 'Oracle', ['oracle']],
  ['perplexity', 'Perplexity', ['perplexity']],
  ['sap_ai_core', 'SapAICore', ['sap-ai-core']],
  ['snowflake', 'Snowflake', ['snowflake-cortex']],
  ['watsonx', 'WatsonX', ['ibm-watsonx']],
  ['xai', 'Xai', ['xai']],
  ['deepinfra', 'DeepInfra', ['deepinfra']],
  ['nvidia', 'NvidiaNIM', ['nvidia']],
  ['ollama', 'Ollama', ['ollama']],
  ['anyscale', 'Anyscale', ['anyscale']],
  ['github_models', 'GitHubModels', ['github-models']],
  ['friendli', 'FriendliAI', ['friendli']],
  ['hyperbolic', 'Hyperbolic', ['hyperbolic']],
  ['lambdalabs', 'LambdaLabs', ['lambda']],
  ['novita', 'Novita', ['novita-ai']],
  ['nebius', 'Nebius', ['nebius']],
  ['stability', 'Stability', ['stability']],
  ['voyage', 'Voyage', ['voyage']],
  ['jina', 'Jina', ['jina']],
  ['deepgram', 'Deepgram', ['deepgram']],
  ['elevenlabs', 'ElevenLabs', ['elevenlabs']],
  ['hunyuan', 'Hunyuan', ['tencent']],
  ['minimax', 'MiniMax', ['minimax']],
  ['moonshot', 'Moonshot', ['moonshotai']],
  ['zhipu', 'Zhipu', ['zhipuai', 'zai']],
  ['volcengine', 'Volcengine', ['volcengine']],
  ['stepfun', 'Stepfun', ['stepfun', 'stepfun-ai']],
  ['lm_studio', 'LMStudio', ['lmstudio']],
  ['predibase', 'Predibase', ['predibase']],
  ['featherless', 'Featherless', ['featherless']],
  ['ovhcloud', 'OVHCloud', ['ovhcloud']],
  ['scaleway', 'Scaleway', ['scaleway']],
  ['crusoe', 'Crusoe', ['crusoe']],
  ['lightning', 'Lightning', ['lightning-ai']],
  ['assemblyai', 'AssemblyAI', ['assemblyai']],
  ['runwayml', 'RunwayML', ['runwayml']],
  ['sarvam', 'Sarvam', ['sarvam']],
  ['helicone', 'Helicone', ['helicone']],
  ['siliconflow', 'SiliconFlow', ['siliconflow']],
  ['bfl', 'BlackForestLabs', ['black-forest-labs']],
  ['clarifai', 'Clarifai', ['clarifai']],
  ['fal', 'Fal', ['fal']],
  ['recraft', 'Recraft', ['recraft']],
  ['modal', 'Modal', ['modal']],
  ['nscale', 'Nscale', ['nscale']],
];

const memberOf = new Map();
MEMBERS.forEach(([prefix, name, providers], memberRank) => {
  for (const provider of providers) memberOf.set(provider, { prefix, name, memberRank });
});

// Routes of a source that reach another service than the member's own API under the member's
// provider id: LiteLLM's codestral routes go to codestral.mistral.ai (its own key, free while in
// beta), not to Mistral's API.
const OTHER_ENDPOINTS = new Set(['litellm codestral', 'litellm text-completion-codestral']);

// Single records that their source gets plainly wrong, with the values to disregard.
const ERRATA = [
  // LiteLLM's "gemini/gemini-1.5-flash" is an embedding entry (mode, 0.075 and 0, 8K input) on a
  // chat model; its deprecation date holds.
  { source: 'litellm', provider: 'google', id: 'gemini-1.5-flash', drop: ['mode', 'input', 'output', 'max_input'] },
];

function applyErrata(source, r) {
  const e = ERRATA.find((x) => x.source === source && x.provider === r.provider && x.id === r.id);
  if (!e) return r;
  const fixed = { ...r };
  for (const field of e.drop) fixed[field] = null;
  return fixed;
}

// Price tiers listed as models ("gemini-2.5-pro-gt-128k" is the price above 128K tokens of
// gemini-2.5-pro), not ids of any API.
const PRICE_TIER_ID = /-(?:gt|gte|lt|lte)-\d+k$/i;

// The source's kind of endpoint (LiteLLM mode, Portkey type) in one vocabulary. Portkey's "text"
// stands for chat models and rerankers alike, so it says nothing.
const KIND_OF_MODE = {
  chat: 'chat', completion: 'chat', responses: 'chat', realtime: 'chat', moderation: 'moderation',
  embedding: 'embedding',
  image_generation: 'image', image_edit: 'image', image: 'image',
  video_generation: 'video', video: 'video',
  audio_speech: 'audio', audio_transcription: 'audio', audio: 'audio',
  rerank: 'rerank', ocr: 'ocr', search: 'search', vector_store: 'search',
};
const kindOf = (source, mode) => (mode && !(source === 'portkey' && mode === 'text') ? KIND_OF_MODE[mode] ?? mode : null);

// Sane token prices, US dollars per million tokens, by kind. A price of 0 is free; a non-zero
// price below the floor is a price per image, step or request put in a token field (no token
// price in any source is that low), one above the ceiling a price in another unit (the dearest
// real token prices are o1-pro's 150 and 600; Voyage's and Jina's rerankers bill tokens too).
// Embeddings bill input only. A cache read never costs more than plain input.
const PRICE_FLOOR = 0.002;
const PRICE_CEILING = { input: 150, output: 600 };
const EMBEDDING_INPUT_CEILING = 1;

function priceProblem(kind, input, output, cached) {
  const ceiling = kind === 'embedding' ? { input: EMBEDDING_INPUT_CEILING, output: 0 } : PRICE_CEILING;
  for (const [what, v, max] of [['input', input, ceiling.input], ['output', output, ceiling.output]]) {
    if (v == null || v === 0) continue;
    if (!(v >= 0) || !Number.isFinite(v)) return `${what} ${v} is no price`;
    if (v < PRICE_FLOOR) return `${what} ${v} is below ${PRICE_FLOOR}`;
    if (v > max) return `${what} ${v} is above ${max} for ${kind ?? 'chat'}`;
  }
  if (cached != null && !(cached >= 0 && (input == null || cached <= input))) return `cached input ${cached} is not within 0..input`;
  return null;
}

// Who makes which model families: a bare id (the model id without the provider prefix) of one of
// these families answers the maker's own row wherever the maker lists that id. In the order in
// which the makers' sections open the catalog text.
const MAKERS = [
  ['anthropic', ['claude']],
  ['openai', ['gpt-', 'chatgpt', 'o1', 'o3', 'o4', 'codex', 'computer-use', 'dall-e', 'whisper', 'tts-', 'text-embedding',
    'omni-moderation', 'text-moderation', 'sora', 'davinci', 'babbage']],
  ['google', ['gemini', 'gemma', 'imagen', 'veo', 'learnlm', 'lyria']],
  ['mistral', ['mistral', 'open-mistral', 'open-mixtral', 'codestral', 'ministral', 'magistral', 'devstral', 'pixtral', 'voxtral']],
  ['deepseek', ['deepseek']],
  ['cohere', ['command', 'embed-', 'rerank-english', 'rerank-multilingual', 'rerank-v', 'c4ai', 'aya']],
  ['xai', ['grok']],
  ['alibaba', ['qwen', 'qwq', 'qvq']],
  ['moonshot', ['kimi', 'moonshot']],
  ['zhipu', ['glm', 'chatglm', 'cogview', 'cogvideo']],
  ['minimax', ['minimax', 'abab']],
  ['ai21', ['jamba', 'j2-']],
  ['perplexity', ['sonar', 'r1-1776']],
  ['upstage', ['solar']],
  ['stepfun', ['step-']],
  ['hunyuan', ['hunyuan']],
  ['volcengine', ['doubao']],
  ['gigachat', ['gigachat']],
  ['sarvam', ['sarvam']],
  ['voyage', ['voyage']],
  ['jina', ['jina']],
  ['stability', ['stable-', 'sd3']],
  ['bfl', ['flux']],
  ['recraft', ['recraft']],
];
const MAKER_FAMILIES = new Map(MAKERS);

function makerOf(rawId) {
  const t = rawId.toLowerCase();
  for (const [maker, families] of MAKERS) if (families.some((f) => t.startsWith(f))) return maker;
  return null;
}

function loadSources(dataDir) {
  const files = {};
  for (const { name } of SOURCES) files[name] = JSON.parse(fs.readFileSync(path.join(dataDir, `${name}.json`), 'utf8'));
  return files;
}

// The catalog text's rows as plain records (the columns as written, numbers where given).
function parseCatalog(text) {
  const rows = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const f = line.split('|');
    if (f.length < 10) continue;
    const id = f[0];
    const slash = id.indexOf('/');
    const num = (v) => (v === undefined || v === '' || v === '-' ? null : Number(v));
    const [input, output, cached] = f[4] === '-' ? [] : f[4].split(',').map(num);
    const [context, maxOutput] = f[5] === '-' ? [] : f[5].split(',').map(num);
    const benchmarks = f[7] === '-' ? [] : f[7].split(',').map(num);
    rows.push({
      id, prefix: slash < 0 ? '' : id.slice(0, slash), rawId: slash < 0 ? id : id.slice(slash + 1),
      alias: f[1] === '-' ? null : f[1], name: f[2], status: f[3],
      input: input ?? null, output: output ?? null, cached: cached ?? null,
      context: context ?? null, maxOutput: maxOutput ?? null,
      caps: f[6] === '-' ? '' : f[6], benchmarks, kind: f[8] || null, classify: f[9].trim().toUpperCase() === 'Y',
    });
  }
  return rows;
}

module.exports = {
  applyErrata, SOURCES, SOURCE, MEMBERS, memberOf, OTHER_ENDPOINTS, PRICE_TIER_ID, kindOf, priceProblem, MAKERS, MAKER_FAMILIES, makerOf, loadSources, parseCatalog,
};
