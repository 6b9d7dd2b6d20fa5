'use strict';
// The OpenAI-compatible presets and Azure OpenAI from JavaScript, against the loopback fake: the
// builder's environment members and the options' provider keys reach the service at its
// configured address with its credentials.
const test = require('node:test');
const assert = require('node:assert');
const { addon } = require('./support');
const { FakeServer, serveDuringTests } = require('./support/fake-server');

const { JsClientBuilder, JsOmbrixClient, JsCompletionRequest, JsMessage, JsRetryConfig } = addon;

const fake = new FakeServer();
const reply = {
  id: 'cmpl-1',
  object: 'chat.completion',
  model: 'served-model',
  choices: [{ index: 0, message: { role: 'assistant', content: 'pong' }, finish_reason: 'stop' }],
  usage: { prompt_tokens: 2, completion_tokens: 1, total_tokens: 3 },
};
const request = (model) => JsCompletionRequest.create(model, [JsMessage.user('ping')]);
const canCall = { skip: typeof JsOmbrixClient.prototype.complete !== 'function' && 'the client has no complete yet' };

// Sets the variables for one test and restores the environment after it.
function withEnv(t, vars) {
  const saved = {};
  for (const [name, value] of Object.entries(vars)) {
    saved[name] = process.env[name];
    if (value === undefined) delete process.env[name];
    else process.env[name] = value;
  }
  t.after(() => {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  });
}

serveDuringTests(fake);

test('preset environment members reach the preset host with the key', canCall, async (t) => {
  const presets = [
    ['withXAIFromEnv', 'xai', 'XAI_API_KEY', '/v1/chat/completions'],
    ['withTogetherFromEnv', 'together', 'TOGETHER_API_KEY', '/v1/chat/completions'],
    ['withPerplexityFromEnv', 'perplexity', 'PERPLEXITY_API_KEY', '/chat/completions'],
  ];
  for (const [member, name, variable, path] of presets) {
    fake.requests.length = 0;
    fake.route('POST', path, { body: reply });
    withEnv(t, { [`OMBRIX_${name.toUpperCase()}_BASE_URL`]: fake.url, [variable]: `key-${name}` });
    const client = await new JsClientBuilder()[member]().build();
    const response = await client.complete(request(`${name}/some-model`));
    assert.strictEqual(response.textContent(), 'pong', member);
    assert.strictEqual(fake.requests.length, 1, member);
    const sent = fake.requests[0];
    assert.strictEqual(sent.path, path, member);
    assert.strictEqual(sent.headers.authorization, `Bearer key-${name}`, member);
    assert.strictEqual(sent.json.model, 'some-model', member);
    assert.strictEqual(sent.json.stream, false, member);
  }
});

test('a preset registered without its key refuses every call before sending', canCall, async (t) => {
  withEnv(t, { OMBRIX_XAI_BASE_URL: fake.url, XAI_API_KEY: undefined });
  const client = await new JsClientBuilder().withXAIFromEnv().build();
  await assert.rejects(client.complete(request('xai/grok-2')), (err) => /API key is required/.test(err.message));
  assert.strictEqual(fake.requests.length, 0);
});

test('Azure from the environment: deployment path, api-version and api-key', canCall, async (t) => {
  fake.route('POST', '/openai/deployments/prod%20dep/chat/completions', { body: reply });
  withEnv(t, {
    AZURE_OPENAI_RESOURCE_NAME: undefined,
    AZURE_OPENAI_ENDPOINT: `${fake.url}/`,
    AZURE_OPENAI_DEPLOYMENT_ID: 'prod dep',
    AZURE_OPENAI_DEPLOYMENT: undefined,
    AZURE_OPENAI_API_KEY: 'az-key',
    AZURE_OPENAI_API_VERSION: undefined,
  });
  const client = await new JsClientBuilder().withAzureFromEnv().build();
  const response = await client.complete(request('azure/gpt-4o'));
  assert.strictEqual(response.textContent(), 'pong');
  const sent = fake.requests[0];
  assert.strictEqual(sent.path, '/openai/deployments/prod%20dep/chat/completions');
  assert.deepStrictEqual(sent.query, { 'api-version': '2025-01-01-preview' });
  assert.strictEqual(sent.headers['api-key'], 'az-key');
  assert.strictEqual(sent.headers.authorization, undefined);
  assert.deepStrictEqual(sent.json, { messages: [{ role: 'user', content: 'ping' }], stream: false });
});

test('Azure from the environment is skipped without its deployment', async (t) => {
  withEnv(t, {
    AZURE_OPENAI_RESOURCE_NAME: 'res',
    AZURE_OPENAI_DEPLOYMENT_ID: undefined,
    AZURE_OPENAI_DEPLOYMENT: undefined,
    AZURE_OPENAI_API_KEY: 'k',
  });
  await assert.rejects(new JsClientBuilder().withAzureFromEnv().build(), (err) => /No providers configured/.test(err.message));
});

test('the options keys for Azure, Ollama and caller-given endpoints', canCall, async () => {
  fake.route('POST', '/openai/deployments/dep/chat/completions', { body: reply });
  fake.route('POST', '/local/v1/chat/completions', { body: reply });
  fake.route('POST', '/ollama/v1/chat/completions', { body: reply });
  const client = new JsOmbrixClient(
    {
      providers: {
        azure: { apiKey: 'az', deployment: 'dep', baseUrl: 'https://unused.example', endpoint: `${fake.url}/` },
        openaiCompatible: { baseUrl: `${fake.url}/local/v1`, modelId: 'local' },
        ollama: { baseUrl: `${fake.url}/ollama/v1/`, apiKey: 'not-passed-on' },
        openai_compatible: { baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'k' },
      },
    },
    JsRetryConfig.none(),
  );
  assert.deepStrictEqual(client.providers().sort(), ['azure', 'custom', 'local', 'ollama']);
  await client.complete(request('azure/gpt-4o'));
  await client.complete(request('local/llama3'));
  await client.complete(request('ollama/llama3.2'));
  assert.strictEqual(fake.requests.length, 3);
  const [azure, local, ollama] = fake.requests;
  assert.strictEqual(azure.path, '/openai/deployments/dep/chat/completions');
  assert.strictEqual(azure.headers['api-key'], 'az');
  assert.strictEqual(local.path, '/local/v1/chat/completions');
  assert.strictEqual(local.headers.authorization, undefined);
  assert.strictEqual(local.json.model, 'llama3');
  assert.strictEqual(ollama.headers.authorization, undefined);
  assert.strictEqual(ollama.json.model, 'llama3.2');
});

test('a stream from a preset arrives chunk by chunk', canCall, async (t) => {
  fake.route('POST', '/v1/chat/completions', {
    sse: [
      { choices: [{ delta: { role: 'assistant', content: '' } }] },
      { choices: [{ delta: { content: 'Hel' } }] },
      { choices: [{ delta: { content: 'lo' }, finish_reason: 'stop' }] },
      { choices: [], usage: { prompt_tokens: 4, completion_tokens: 2 } },
      'data: [DONE]\n\n',
    ],
    pauseMs: 2,
  });
  withEnv(t, { OMBRIX_NVIDIA_NIM_BASE_URL: fake.url });
  const client = new JsOmbrixClient({ providers: { nim: { apiKey: 'nv' } } }, JsRetryConfig.none());
  const it = await client.stream(request('nvidia_nim/meta/llama-3.1-8b-instruct'));
  const texts = [];
  for (let chunk = await it.next(); chunk !== null; chunk = await it.next()) {
    if (chunk.text !== null) texts.push(chunk.text);
  }
  assert.deepStrictEqual(texts, ['', 'Hel', 'lo']);
  const sent = fake.requests[0];
  assert.strictEqual(sent.headers.authorization, 'Bearer nv');
  assert.strictEqual(sent.json.stream, true);
  assert.strictEqual(sent.json.model, 'meta/llama-3.1-8b-instruct');
});
