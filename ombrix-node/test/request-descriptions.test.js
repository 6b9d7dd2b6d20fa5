'use strict';
// Every request shape the library builds, sent through the client to the loopback fake and checked
// against the services' own published API descriptions (support/api-descriptions.js): a body the
// service would refuse fails here. OpenAI-dialect services are checked against OpenAI's
// description, the dialect's reference; Anthropic's messages and token counts against Anthropic's;
// the Gemini API's generateContent bodies against the community description of the Gemini API.
const test = require('node:test');
const assert = require('node:assert');
const { addon } = require('./support');
const { FakeServer } = require('./support/fake-server');
const { completion, sseEvents } = require('./support/openai-fake'); // also clears the proxy settings
const { loadDescription } = require('./support/api-descriptions');

const {
  JsOmbrixClient, JsRetryConfig, JsCompletionRequest, JsTokenCountRequest, JsEmbeddingRequest, JsMessage,
  JsContentBlock, JsToolBuilder, JsThinkingConfig, JsThinkingEffort, JsStructuredOutput, JsEncodingFormat,
  JsEmbeddingInputType,
} = addon;

const descriptions = Object.fromEntries(['openai', 'anthropic', 'mistral', 'cohere', 'gemini'].map((d) => [d, loadDescription(d)]));
const absent = Object.values(descriptions).some((d) => !d)
  ? 'the API descriptions (../shared/real-traffic/openapi) are not available' : false;

// Members a service's own API takes that the description of its dialect does not know; they are
// taken out of the body before the check. A listed member that no shape sends fails the test, so
// the list stays true.
const extensions = [
  ['deepseek', 'enable_thinking', "DeepSeek's switch between its chat and reasoning modes"],
  ['openrouter', 'reasoning', "OpenRouter's unified reasoning settings (effort, budget, exclusion)"],
];

// Rules a description states only in words: [description, rule, holds(body)].
const rules = [
  ['anthropic', 'max_tokens above the thinking budget', (body) => !(body.thinking
    && typeof body.thinking.budget_tokens === 'number' && 'max_tokens' in body)
    || body.max_tokens > body.thinking.budget_tokens],
];

// [registration, path below the host setting, models]; each service's host setting points at its
// own prefix on the fake.
const dialectServices = [
  ['openai', '/v1/chat/completions', ['gpt-4o', 'o3-mini']],
  ['xai', '/v1/chat/completions', ['grok-2']],
  ['together', '/v1/chat/completions', ['meta-llama/Llama-3.3-70B-Instruct-Turbo']],
  ['groq', '/openai/v1/chat/completions', ['llama-3.3-70b-versatile']],
  ['deepseek', '/chat/completions', ['deepseek-chat']],
  ['openrouter', '/api/v1/chat/completions', ['openai/gpt-4o']],
  ['cerebras', '/v1/chat/completions', ['llama3.1-8b']],
  ['fireworks', '/inference/v1/chat/completions', ['llama-v3p1-8b-instruct']],
  ['sambanova', '/v1/chat/completions', ['Meta-Llama-3.1-8B-Instruct']],
];
// Services with a dialect of their own, checked against their own description:
// [registration, path below the host setting, models, description, schema].
const ownServices = [
  ['mistral', '/v1/chat/completions', ['mistral-small-latest'], 'mistral', 'ChatCompletionRequest'],
  ['cohere', '/v1/chat', ['command-r'], 'cohere', 'POST /v1/chat'],
];
const COHERE_EMBED = '/cohere/v1/embed';
const ANTHROPIC_MODEL = 'claude-sonnet-4-5-20250929';
const MESSAGES = '/anthropic/v1/messages';
const COUNT_TOKENS = '/anthropic/v1/messages/count_tokens';
const EMBEDDINGS = '/openai/v1/embeddings';
const GEMINI_MODEL = 'gemini-2.5-flash';
const GEMINI = `/google/v1beta/models/${GEMINI_MODEL}`;
const geminiReply = { candidates: [{ content: { role: 'model', parts: [{ text: 'ok' }] }, finishReason: 'STOP' }] };

const anthropicMessage = (content, stopReason = 'end_turn') => ({
  id: 'msg_1', type: 'message', role: 'assistant', model: ANTHROPIC_MODEL, content,
  stop_reason: stopReason, stop_sequence: null, usage: { input_tokens: 10, output_tokens: 5 },
});
const anthropicStream = [
  `event: message_start\ndata: ${JSON.stringify({ type: 'message_start', message: anthropicMessage([]) })}\n\n`,
  'event: content_block_delta\ndata: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"ok"}}\n\n',
  'event: message_stop\ndata: {"type":"message_stop"}\n\n',
];
// A reply whose thinking block carries the service's signature, as a tool loop with thinking gets.
const thinkingReply = anthropicMessage([
  { type: 'thinking', thinking: 'The user wants the weather.', signature: 'EqQBCkgIARABGAIiQL' },
  { type: 'tool_use', id: 'toolu_1', name: 'get_weather', input: { city: 'Paris' } },
], 'tool_use');

const fake = new FakeServer();
let client;

function routeAll() {
  const dialect = (request) => (request.json && request.json.stream ? { sse: sseEvents(['ok']) } : completion('ok'));
  for (const [name, route] of dialectServices) fake.route('POST', `/${name}${route}`, dialect);
  fake.route('POST', '/mistral/v1/chat/completions', dialect);
  fake.route('POST', '/cohere/v1/chat', (request) => (request.json && request.json.stream
    ? { ndjson: [{ event_type: 'text-generation', text: 'ok' }] } : { body: { text: 'ok' } }));
  fake.route('POST', COHERE_EMBED, { body: { embeddings: { float: [[0.5]] } } });
  fake.route('POST', MESSAGES, (request) => (request.json && request.json.stream
    ? { sse: anthropicStream } : { body: anthropicMessage([{ type: 'text', text: 'ok' }]) }));
  fake.route('POST', COUNT_TOKENS, { body: { input_tokens: 7 } });
  fake.route('POST', `${GEMINI}:generateContent`, { body: geminiReply });
  fake.route('POST', `${GEMINI}:streamGenerateContent`, { pieces: [`[${JSON.stringify(geminiReply)}]`] });
  fake.route('POST', EMBEDDINGS, {
    body: { object: 'list', model: 'text-embedding-3-small', data: [{ object: 'embedding', index: 0, embedding: [0.5] }],
      usage: { prompt_tokens: 1, total_tokens: 1 } },
  });
}

test.before(async () => {
  if (absent) return;
  const url = await fake.start();
  const providers = { anthropic: { apiKey: 'k' }, google: { apiKey: 'k' } };
  process.env.OMBRIX_ANTHROPIC_BASE_URL = `${url}/anthropic`;
  process.env.OMBRIX_GOOGLE_BASE_URL = `${url}/google`;
  for (const [name] of [...dialectServices, ...ownServices]) {
    process.env[`OMBRIX_${name.toUpperCase()}_BASE_URL`] = `${url}/${name}`;
    providers[name] = { apiKey: 'k' };
  }
  client = new JsOmbrixClient({ providers }, JsRetryConfig.none());
  routeAll();
});
test.after(() => fake.stop());

// ---------------------------------------------------------------------------------------------
// The shapes: every member of the request builder, alone or where members meet.

// The statics construct from their receiver: they are called on their class.
const create = (model, messages) => JsCompletionRequest.create(model, messages);
const user = (text) => JsMessage.user(text);
const assistant = (text) => JsMessage.assistant(text);
const userWithContent = (blocks) => JsMessage.userWithContent(blocks);
const assistantWithContent = (blocks) => JsMessage.assistantWithContent(blocks);
const toolResults = (blocks) => JsMessage.toolResults(blocks);
const block = JsContentBlock;
const weather = new JsToolBuilder('get_weather').description('The weather now').stringParam('city', 'City name')
  .enumParam('unit', 'Unit', ['c', 'f'], false).build();
const toolLoop = [
  user('Weather in Paris and Rome?'),
  assistantWithContent([block.text('Checking.'), block.toolUse('call_1', 'get_weather', { city: 'Paris' }),
    block.toolUse('call_2', 'get_weather', { city: 'Rome', unit: 'c' })]),
  toolResults([block.toolResult('call_1', '22C'), block.toolResult('call_2', 'no station', true)]),
];
const citySchema = { type: 'object', properties: { city: { type: 'string' } }, required: ['city'], additionalProperties: false };

// [name, (model, context) => request, stream]
const shapes = [
  ['one user message', (m) => create(m, [user('Hello')])],
  ['system prompt and turns', (m) => create(m, [user('Hi'), assistant('Hello!'), user('Again')]).withSystem('Be brief')],
  ['System messages', (m) => create(m, [JsMessage.system('Rules'), user('Hi'), JsMessage.system('More rules')])],
  ['sampling', (m) => create(m, [user('Hi')]).withMaxTokens(256).withTemperature(0.7).withTopP(0.9)
    .withStopSequences(['END', '###'])],
  ['empty stop list', (m) => create(m, [user('Hi')]).withStopSequences([])],
  ['tools and a tool loop', (m) => create(m, toolLoop).withTools([weather])],
  ['empty tool list', (m) => create(m, [user('Hi')]).withTools([])],
  ['images', (m) => create(m, [userWithContent([block.text('What is this?'), block.image('image/png', 'iVBORw0KGgo='),
    block.imageUrl('https://example.com/a.png')])])],
  ['document', (m) => create(m, [userWithContent([block.pdf('JVBERi0xLjQ='), block.text('Summarise it.')])])],
  ['cached text and system prompt', (m) => create(m, [userWithContent([block.textCached('Long context'),
    block.text('Question')])]).withSystem('Rules').withSystemCaching()],
  ['extended system caching', (m) => create(m, [user('Hi')]).withSystem('Rules').withSystemCachingExtended()],
  ['thinking with a budget', (m) => create(m, [user('Hi')]).withThinking(2048)],
  ['thinking budget over the default maximum', (m) => create(m, [user('Hi')]).withThinking(8000)],
  ['thinking budget with the caller\'s maximum', (m) => create(m, [user('Hi')]).withThinking(4096).withMaxTokens(16000)],
  ['thinking effort', (m) => create(m, [user('Hi')]).withThinkingEffort(JsThinkingEffort.High)],
  ['thinking effort and a small budget', (m) => create(m, [user('Hi')])
    .withThinkingConfig(JsThinkingConfig.withEffortAndBudget(JsThinkingEffort.Low, 500))],
  ['thinking off', (m) => create(m, [user('Hi')]).withoutThinking()],
  ['interleaved thinking and extended output', (m) => create(m, [user('Hi')]).withThinking(2048)
    .withInterleavedThinking().withExtendedOutput()],
  ['thinking in a tool loop', (m, c) => create(m, [user('Weather in Paris?'), assistantWithContent(c.thinkingBlocks),
    toolResults([block.toolResult('toolu_1', '22C')])]).withTools([weather]).withThinking(2048)],
  ['JSON output', (m) => create(m, [user('Hi')]).withJsonOutput()],
  ['JSON schema output', (m) => create(m, [user('Hi')]).withJsonSchema('city', citySchema)],
  ['JSON schema from a structured-output value', (m) => create(m, [user('Hi')])
    .withResponseFormat(JsStructuredOutput.jsonSchema('city', citySchema))],
  ['text output', (m) => create(m, [user('Hi')]).withResponseFormat(JsStructuredOutput.text())],
  ['prediction and extra', (m) => create(m, [user('Hi')]).withPrediction('draft').withExtra({ seed: 1 })],
  ['streamed', (m) => create(m, [user('Hi')]).withMaxTokens(64), true],
  ['streamed with tools, thinking and a schema', (m) => create(m, toolLoop).withSystem('Rules').withTools([weather])
    .withStopSequences(['END']).withThinking(2048).withJsonSchema('city', citySchema)
    .withStreaming(), true],
];

const countShapes = [
  ['count with system and tools', (m) => JsTokenCountRequest.create(m, [JsMessage.system('Rules'), user('Hi')])
    .withSystem('Be brief').withTools([weather])],
  ['count with an empty tool list', (m) => JsTokenCountRequest.create(m, [user('Hi')]).withTools([])],
];

const embeddingShapes = [
  ['one text', () => new JsEmbeddingRequest('openai/text-embedding-3-small', 'Hello')],
  ['a batch with every option', () => JsEmbeddingRequest.batch('openai/text-embedding-3-large', ['a', 'b'])
    .withDimensions(256).withEncodingFormat(JsEncodingFormat.Base64).withInputType(JsEmbeddingInputType.Query)],
  ['Cohere, one text', () => new JsEmbeddingRequest('cohere/embed-english-v3.0', 'Hello')],
  ['Cohere, a batch of queries', () => JsEmbeddingRequest.batch('cohere/embed-english-v3.0', ['a', 'b'])
    .withInputType(JsEmbeddingInputType.Query)],
];

// ---------------------------------------------------------------------------------------------

// The description schema for a recorded request.
function schemaFor(request) {
  if (request.path === EMBEDDINGS) return ['openai', 'CreateEmbeddingRequest'];
  if (request.path === COHERE_EMBED) return ['cohere', 'POST /v1/embed'];
  const own = ownServices.find(([name, route]) => request.path === `/${name}${route}`);
  if (own) return [own[3], own[4]];
  if (request.path === COUNT_TOKENS) return ['anthropic', 'CountMessageTokensParams'];
  if (request.path.startsWith(GEMINI)) return ['gemini', 'GenerateContentRequest'];
  // Beta features change the messages schema: the beta one takes what the header turns on.
  if (request.path === MESSAGES) {
    return ['anthropic', request.headers['anthropic-beta'] ? 'BetaCreateMessageParams' : 'CreateMessageParams'];
  }
  return ['openai', 'CreateChatCompletionRequest'];
}

// Sends `call` and returns the one request it made.
async function recorded(call) {
  const before = fake.requests.length;
  try {
    await call();
  } catch (err) {
    throw new Error(`the call failed: ${err.message}`);
  }
  assert.strictEqual(fake.requests.length, before + 1, 'one request per call');
  return fake.requests[before];
}

async function drain(iterator) {
  for (let chunk = await iterator.next(); chunk; chunk = await iterator.next());
}

// The violations of a recorded body, the service's listed extensions taken out first.
function check(request, service, seen) {
  const [description, schema] = schemaFor(request);
  const body = structuredClone(request.json);
  for (const [owner, member] of extensions) {
    if (owner === service && body && member in body) {
      delete body[member];
      seen.add(`${owner}.${member}`);
    }
  }
  const broken = rules.filter(([owner, , holds]) => owner === description && !holds(body)).map(([, rule]) => rule);
  return [...descriptions[description].validator(schema)(body), ...broken];
}

test('every request shape is one the service\'s description accepts', { skip: absent }, async () => {
  fake.route('POST', MESSAGES, { body: thinkingReply });
  const reply = await client.complete(create(`anthropic/${ANTHROPIC_MODEL}`, [user('Weather in Paris?')])
    .withTools([weather]).withThinking(2048));
  routeAll();
  const context = { thinkingBlocks: reply.content };

  const failures = [];
  const seen = new Set();
  const verify = (what, service, request) => {
    const problems = check(request, service, seen);
    if (problems.length) failures.push(`${what}: ${JSON.stringify(request.json)}\n    ${problems.join('\n    ')}`);
  };
  const targets = [...[...dialectServices, ...ownServices].flatMap(([name, , models]) =>
    models.map((model) => [name, `${name}/${model}`])), ['anthropic', `anthropic/${ANTHROPIC_MODEL}`],
    ['google', `google/${GEMINI_MODEL}`]];
  for (const [service, model] of targets) {
    for (const [name, make, streamed] of shapes) {
      const request = make(model, context);
      const call = streamed ? async () => drain(await client.stream(request)) : () => client.complete(request);
      verify(`${model}, ${name}`, service, await recorded(call));
      if (service === 'anthropic') {
        const count = JsTokenCountRequest.fromCompletionRequest(request);
        verify(`${model}, ${name}, counted`, service, await recorded(() => client.countTokens(count)));
      }
    }
  }
  for (const [name, make] of countShapes) {
    const request = make(`anthropic/${ANTHROPIC_MODEL}`);
    verify(name, 'anthropic', await recorded(() => client.countTokens(request)));
  }
  for (const [name, make] of embeddingShapes) verify(name, '', await recorded(() => client.embed(make())));

  assert.deepStrictEqual(failures, []);
  assert.deepStrictEqual([...seen].sort(), extensions.map(([owner, member]) => `${owner}.${member}`).sort(),
    'every listed extension is sent by some shape');
});

test('the check refuses the bodies the services refuse', { skip: absent }, () => {
  const chat = descriptions.openai.validator('CreateChatCompletionRequest');
  const messages = descriptions.anthropic.validator('CreateMessageParams');
  const beta = descriptions.anthropic.validator('BetaCreateMessageParams');
  const gemini = descriptions.gemini.validator('GenerateContentRequest');
  const geminiBody = { contents: [{ role: 'user', parts: [{ text: 'Hi' }] }], generationConfig: {} };
  assert.deepStrictEqual(gemini(geminiBody), []);
  const openaiBody = { model: 'gpt-4o', messages: [{ role: 'user', content: 'Hi' }], stream: false };
  const anthropicBody = { model: 'm', messages: [{ role: 'user', content: [{ type: 'text', text: 'Hi' }] }],
    max_tokens: 4096, stream: false };
  assert.deepStrictEqual(chat(openaiBody), []);
  assert.deepStrictEqual(messages(anthropicBody), []);
  const refused = [
    ['empty stop list', chat, { ...openaiBody, stop: [] }],
    ['unknown member', chat, { ...openaiBody, enable_thinking: true }],
    ['nested JSON schema', beta, { ...anthropicBody,
      output_format: { type: 'json_schema', json_schema: { name: 'city', schema: { type: 'object' } } } }],
    ['thinking without a budget', messages, { ...anthropicBody, thinking: { type: 'enabled' } }],
    ['thinking budget below 1024', messages, { ...anthropicBody, thinking: { type: 'enabled', budget_tokens: 500 } }],
    ['budget on disabled thinking', messages, { ...anthropicBody, thinking: { type: 'disabled', budget_tokens: 2000 } }],
    ['thinking block without its signature', messages, { ...anthropicBody, messages: [
      { role: 'user', content: [{ type: 'text', text: 'Hi' }] },
      { role: 'assistant', content: [{ type: 'thinking', thinking: 'Hm.' }, { type: 'text', text: 'Hello' }] }] }],
    ['output format outside the beta', messages, { ...anthropicBody,
      output_format: { type: 'json_schema', schema: { type: 'object' } } }],
    ['thinking as a top-level member', gemini, { ...geminiBody, thinking: { enabled: true, budgetTokens: 2048 } }],
    ['a part of no kind', gemini, { ...geminiBody, contents: [{ role: 'user', parts: [{ kind: 'text' }] }] }],
  ];
  const mistral = descriptions.mistral.validator('ChatCompletionRequest');
  const cohere = descriptions.cohere.validator('POST /v1/chat');
  const mistralBody = { model: 'm', messages: [{ role: 'user', content: 'Hi' }], stream: false };
  const cohereBody = { model: 'm', message: 'Hi', stream: false };
  assert.deepStrictEqual(mistral(mistralBody), []);
  assert.deepStrictEqual(cohere(cohereBody), []);
  refused.push(
    ['Mistral user message without content', mistral, { ...mistralBody, messages: [{ role: 'user' }] }],
    ['Mistral stop sequences as OpenAI\'s member', mistral, { ...mistralBody, stop_sequences: ['x'] }],
    ['Cohere messages list', cohere, { ...cohereBody, messages: [] }],
    ['Cohere parameter whose required flag is no boolean', cohere, { ...cohereBody,
      tools: [{ name: 'f', description: '', parameter_definitions: { a: { type: 'string', required: 'yes' } } }] }],
  );
  for (const [what, validate, body] of refused) assert.notDeepStrictEqual(validate(body), [], what);
});

test('a thinking block read from a reply goes back with its signature', { skip: absent }, async () => {
  fake.route('POST', MESSAGES, { body: thinkingReply });
  const model = `anthropic/${ANTHROPIC_MODEL}`;
  const first = await client.complete(create(model, [user('Weather in Paris?')]).withTools([weather]).withThinking(2048));
  routeAll();
  const [thinking] = first.content;
  assert.strictEqual(thinking.thinkingContent, 'The user wants the weather.');
  // The blocks cross into JavaScript and back twice: from the reply, and from a message's content.
  const turn = assistantWithContent(first.content);
  const loop = [user('Weather in Paris?'), assistantWithContent(turn.content), toolResults([block.toolResult('toolu_1', '22C')])];
  const sent = await recorded(() => client.complete(create(model, loop).withTools([weather]).withThinking(2048)));
  assert.deepStrictEqual(sent.json.messages[1].content[0],
    { type: 'thinking', thinking: 'The user wants the weather.', signature: 'EqQBCkgIARABGAIiQL' });
  // A block made in JavaScript has no signature to send.
  const own = await recorded(() => client.complete(create(model, [assistantWithContent([block.thinking('Hm.')]), user('Hi')])));
  assert.deepStrictEqual(own.json.messages[0].content[0], { type: 'thinking', thinking: 'Hm.' });
});
