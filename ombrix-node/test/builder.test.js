'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const os = require('node:os');
const { execFileSync } = require('node:child_process');
const { addon, hooks, failure } = require('./support');
const { FakeServer } = require('./support/fake-server');

const { JsClientBuilder, JsOmbrixClient, JsRetryConfig, JsCompletionRequest, JsMessage, JsToolBuilder } = addon;

const CONSUMED = 'Builder already consumed';
const POISONED = 'poisoned lock: another task failed inside';
const NO_PROVIDERS = 'Provider configuration error: No providers configured';
const unavailable = (service) => `Provider configuration error: ${service} is not yet available in this build`;

const KEYED = ['withOpenAI', 'withAnthropic', 'withGroq', 'withMistral', 'withDeepSeek'];
const FROM_ENV = [
  'withOpenAIFromEnv', 'withAnthropicFromEnv', 'withAzureFromEnv', 'withBedrockFromEnv', 'withCohereFromEnv',
  'withDeepSeekFromEnv', 'withGoogleFromEnv', 'withGroqFromEnv', 'withMistralFromEnv', 'withOpenRouterFromEnv',
  'withPerplexityFromEnv', 'withTogetherFromEnv', 'withVertexFromEnv', 'withXAIFromEnv',
];

// Whether a service's adapter is in this build: a with-call either registers or says it is not.
function available(member, service, ...args) {
  try {
    new JsClientBuilder()[member](...args);
    return true;
  } catch (err) {
    if (err.message === unavailable(service)) return false;
    throw err;
  }
}
const openaiAvailable = available('withOpenAI', 'openai', 'k');

// Runs `body` (a function source taking the addon) in a child process whose environment holds
// only `env`, a temporary HOME and no proxy settings; resolves with what it prints as JSON.
function inChild(body, env = {}) {
  const home = require('node:fs').mkdtempSync(path.join(os.tmpdir(), 'ombrix-home-'));
  const script = `
    const addon = require(${JSON.stringify(path.resolve(__dirname, '../..'))});
    (${body})(addon).then((r) => process.stdout.write(JSON.stringify(r)), (e) => {
      process.stdout.write(JSON.stringify({ thrown: e.message })); });`;
  const out = execFileSync(process.execPath, ['-e', script], {
    env: { PATH: process.env.PATH, HOME: home, NO_PROXY: '*', ...env },
    encoding: 'utf8',
  });
  require('node:fs').rmSync(home, { recursive: true, force: true });
  return JSON.parse(out);
}

test('an empty builder does not build', async () => {
  await assert.rejects(new JsClientBuilder().build(), failure('GenericFailure', NO_PROVIDERS));
});

test('with-members return the receiver itself', () => {
  const b = new JsClientBuilder();
  assert.strictEqual(b.withRetry(JsRetryConfig.none()), b);
  assert.strictEqual(b.withDefaultRetry(), b);
  assert.strictEqual(b.withBedrockFromEnv(), b);
  assert.strictEqual(b.withVertexFromEnv(), b);
  if (openaiAvailable) assert.strictEqual(b.withOpenAIFromEnv(), b);
});

test('every provider member registers or says its service is not in this build, keeping the builder', () => {
  const result = inChild(`async ({ JsClientBuilder }) => {
    const out = {};
    for (const m of ${JSON.stringify([...KEYED, ...FROM_ENV])}) {
      const b = new JsClientBuilder();
      try { out[m] = b[m]('key') === b ? 'same' : 'other'; } catch (e) { out[m] = e.message; }
      try { b.withDefaultRetry(); } catch (e) { out[m] += ' then ' + e.message; }
    }
    return out;
  }`);
  const services = {
    withOpenAI: 'openai', withAnthropic: 'anthropic', withGroq: 'groq', withMistral: 'mistral', withDeepSeek: 'deepseek',
  };
  for (const m of FROM_ENV) services[m] = m.slice(4, -7).toLowerCase();
  for (const [member, outcome] of Object.entries(result)) {
    assert.ok(outcome === 'same' || outcome === unavailable(services[member]), `${member}: ${outcome}`);
  }
});

test('a queued Vertex entry that cannot be set up is dropped silently', () => {
  const result = inChild(`async ({ JsClientBuilder }) => {
    await new JsClientBuilder().withVertexFromEnv().build();
    return 'built';
  }`);
  assert.deepStrictEqual(result, { thrown: NO_PROVIDERS });
});

test('after build every member refuses: the builder is consumed whatever the outcome', async () => {
  const b = new JsClientBuilder();
  // The two tasks race for the builder: exactly one takes it.
  const outcomes = await Promise.allSettled([b.build(), b.build()]);
  assert.deepStrictEqual(outcomes.map((o) => [o.status, o.reason.code, o.reason.message]).sort(), [
    ['rejected', 'GenericFailure', CONSUMED],
    ['rejected', 'GenericFailure', NO_PROVIDERS],
  ]);
  assert.throws(() => b.withDefaultRetry(), failure('GenericFailure', CONSUMED));
  assert.throws(() => b.withVertexFromEnv(), failure('GenericFailure', CONSUMED));
  assert.throws(() => b.withGroq('k'), failure('GenericFailure', CONSUMED));
  await assert.rejects(b.build(), failure('GenericFailure', CONSUMED));
});

test('a poisoned builder refuses every member, whatever its state', async () => {
  const b = new JsClientBuilder().withDefaultRetry();
  hooks.poisonClientBuilder(b);
  assert.throws(() => b.withDefaultRetry(), failure('GenericFailure', POISONED));
  assert.throws(() => b.withOpenAI('k'), failure('GenericFailure', POISONED));
  await assert.rejects(b.build(), failure('GenericFailure', POISONED));
  await assert.rejects(b.build(), failure('GenericFailure', POISONED));
});

test('arguments that do not convert throw before the lock and leave the builder usable', async () => {
  const b = new JsClientBuilder();
  assert.throws(() => b.withGroq(3), (err) => err.code === 'StringExpected');
  assert.throws(() => b.withOpenAI(), (err) => err.code === 'StringExpected');
  for (const notConfig of [{}, null, undefined, new JsToolBuilder('t'), { maxRetries: 1 }]) {
    assert.throws(() => b.withRetry(notConfig), (err) => err.message === 'Failed to recover `JsRetryConfig` type from napi value');
  }
  assert.strictEqual(b.withDefaultRetry(), b);
  await assert.rejects(b.build(), failure('GenericFailure', NO_PROVIDERS));
});

test('members refuse receivers of another class', () => {
  const message = 'Failed to unwrap exclusive reference of `JsClientBuilder` type from napi value';
  assert.throws(() => JsClientBuilder.prototype.withDefaultRetry.call({}), failure('InvalidArg', message));
  assert.throws(() => JsClientBuilder.prototype.build.call(JsRetryConfig.none()), failure('InvalidArg', message));
});

// ---- against the loopback fake, through the OpenAI adapter ----------------------------------

const fake = new FakeServer();
const reply = {
  id: 'chatcmpl-1',
  object: 'chat.completion',
  model: 'gpt-4o',
  choices: [{ index: 0, message: { role: 'assistant', content: 'hi there' }, finish_reason: 'stop' }],
  usage: { prompt_tokens: 3, completion_tokens: 2, total_tokens: 5 },
};
const rateLimited = { status: 429, body: { error: { message: 'slow down', type: 'requests', code: 'rate_limit_exceeded' } } };
const request = () => JsCompletionRequest.create('openai/gpt-4o', [JsMessage.user('hello')]);
const fast = () => new JsRetryConfig({ maxRetries: 2, initialDelayMs: 0, maxDelayMs: 0, jitter: false });

const withFake = { skip: !openaiAvailable && 'no OpenAI adapter in this build' };
const withCalls = {
  skip: (!openaiAvailable && 'no OpenAI adapter in this build') ||
    (typeof JsOmbrixClient.prototype.complete !== 'function' && 'the client has no complete yet'),
};

test.before(async () => {
  // The adapter reads its host when it is built, on this thread, before any task runs.
  process.env.OMBRIX_OPENAI_BASE_URL = await fake.start();
});
test.after(() => fake.stop());
test.beforeEach(() => {
  fake.requests.length = 0;
});

test('a builder with a provider builds a client', withFake, async () => {
  const client = await new JsClientBuilder().withOpenAI('sk-test').build();
  assert.ok(client instanceof JsOmbrixClient);
});

test('an API-key member refusing its key consumes the builder', withFake, async () => {
  const b = new JsClientBuilder();
  assert.throws(() => b.withOpenAI('bad\nkey'), failure('GenericFailure', 'Provider configuration error: Invalid API key format'));
  assert.throws(() => b.withAnthropic('k'), failure('GenericFailure', CONSUMED));
  assert.throws(() => b.withOpenAI('good'), failure('GenericFailure', CONSUMED));
  await assert.rejects(b.build(), failure('GenericFailure', CONSUMED));
});

test('the client talks to the service with the key of the last registration', withCalls, async () => {
  fake.route('POST', '/v1/chat/completions', { body: reply });
  const client = await new JsClientBuilder().withOpenAI('sk-first').withOpenAI('sk-second').build();
  const response = await client.complete(request());
  assert.strictEqual(response.id, 'chatcmpl-1');
  assert.strictEqual(fake.requests.length, 1);
  assert.strictEqual(fake.requests[0].headers.authorization, 'Bearer sk-second');
  assert.strictEqual(fake.requests[0].json.model, 'gpt-4o');
});

test('tool schemas reach the service as built, keys sorted', withCalls, async () => {
  fake.route('POST', '/v1/chat/completions', { body: reply });
  const tool = new JsToolBuilder('lookup')
    .description('Finds things')
    .stringParam('query', 'What to find')
    .customParam('limits', { max: 5000000000, min: 3, step: 2.5 }, false)
    .build();
  const client = await new JsClientBuilder().withOpenAI('k').build();
  await client.complete(request().withTools([tool]));
  const body = fake.requests[0].body;
  assert.ok(
    body.includes(
      '{"properties":{"limits":{"max":5000000000.0,"min":3,"step":2.5},' +
        '"query":{"description":"What to find","type":"string"}},"required":["query"],"type":"object"}',
    ),
    body,
  );
});

test('without a retry policy the first failure reaches the caller', withCalls, async () => {
  fake.route('POST', '/v1/chat/completions', rateLimited);
  const client = await new JsClientBuilder().withOpenAI('k').build();
  await assert.rejects(client.complete(request()), (err) => err.code === 'GenericFailure' && err.message.startsWith('[RATE_LIMITED] '));
  assert.strictEqual(fake.requests.length, 1);
});

test('withRetry retries retryable failures; the last retry member wins', withCalls, async () => {
  fake.route('POST', '/v1/chat/completions', [rateLimited, { status: 503, body: { error: { message: 'busy' } } }, { body: reply }]);
  const client = await new JsClientBuilder().withOpenAI('k').withDefaultRetry().withRetry(fast()).build();
  const response = await client.complete(request());
  assert.strictEqual(response.id, 'chatcmpl-1');
  assert.strictEqual(fake.requests.length, 3);

  fake.requests.length = 0;
  fake.route('POST', '/v1/chat/completions', rateLimited);
  const config = fast();
  const limited = await new JsClientBuilder().withOpenAI('k').withRetry(config).build();
  await assert.rejects(limited.complete(request()), (err) => err.message.startsWith('[RATE_LIMITED] '));
  assert.strictEqual(fake.requests.length, 3);
});

test('the first registration is the default provider', withCalls, async () => {
  const groq = available('withGroq', 'groq', 'k');
  const b = new JsClientBuilder();
  if (groq) b.withGroq('k');
  const client = await b.withOpenAI('k').build();
  assert.strictEqual(client.defaultProvider, groq ? 'groq' : 'openai');
});

test('environment members register their provider even without its key', withFake, () => {
  const result = inChild(`async ({ JsClientBuilder }) => {
    const out = {};
    for (const m of ['withOpenAIFromEnv', 'withXAIFromEnv']) {
      try { await new JsClientBuilder()[m]().build(); out[m] = 'built'; } catch (e) { out[m] = e.message; }
    }
    return out;
  }`);
  assert.strictEqual(result.withOpenAIFromEnv, 'built');
  assert.ok(['built', unavailable('xai')].includes(result.withXAIFromEnv), result.withXAIFromEnv);
});

test('retries: none without a retry member, the defaults allow ten, the last retry member wins', async () => {
  // The flaky provider fails its first n completions as rate-limited with a zero retry-after.
  const flaky = (failures, configure) => configure(hooks.withFlakyProvider(new JsClientBuilder(), failures)).build();
  const outcome = (client) => client.complete(JsCompletionRequest.create('flaky/m', [JsMessage.user('hi')]))
    .then((r) => r.id, (e) => e.message);
  const cases = [
    [1, (b) => b, '[RATE_LIMITED] busy at attempt 1 (retry after 0.0s)'],
    [10, (b) => b.withDefaultRetry(), 'attempt 11'],
    [11, (b) => b.withDefaultRetry(), '[RATE_LIMITED] busy at attempt 11 (retry after 0.0s)'],
    [10, (b) => b.withRetry(JsRetryConfig.none()).withDefaultRetry(), 'attempt 11'],
    [1, (b) => b.withDefaultRetry().withRetry(JsRetryConfig.none()), '[RATE_LIMITED] busy at attempt 1 (retry after 0.0s)'],
    [3, (b) => b.withRetry(JsRetryConfig.conservative()), 'attempt 4'],
  ];
  for (const [failures, configure, expected] of cases) {
    assert.strictEqual(await outcome(await flaky(failures, configure)), expected, configure.toString());
  }
});
