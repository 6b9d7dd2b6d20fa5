'use strict';
// Hugging Face, Replicate and RunPod from JavaScript against the loopback fake: each service's
// options key, and fromEnv, reach the service host setting with their credentials; the job
// services play a job through its polls and stream from the address the service names. Each case
// runs in a child process with its own environment, since hosts and keys are read from it.
const test = require('node:test');
const assert = require('node:assert');
const child = require('./support/child');
const { FakeServer, serveDuringTests } = require('./support/fake-server');

const fake = new FakeServer();

// The cases' child processes, with the three host settings.
const inChild = (body, env) => child.inChild(body, {
  OMBRIX_HUGGINGFACE_BASE_URL: fake.url, OMBRIX_REPLICATE_BASE_URL: fake.url, OMBRIX_RUNPOD_BASE_URL: fake.url, ...env,
});

// A completion and a stream through `client` (an expression over the addon's exports), as text.
const run = (client, model) => `async (a) => {
  const client = ${client};
  const request = () => a.JsCompletionRequest.create(${JSON.stringify(model)}, [a.JsMessage.user('ping')]);
  const response = await client.complete(request());
  const it = await client.stream(request());
  const texts = [];
  for (let chunk = await it.next(); chunk !== null; chunk = await it.next()) texts.push(chunk.text);
  return { text: response.textContent(), id: response.id, texts };
}`;
const fromOptions = (key, settings) =>
  `new a.JsOmbrixClient({ providers: { ${key}: ${JSON.stringify(settings)} } }, a.JsRetryConfig.none())`;
const fromEnv = 'a.JsOmbrixClient.fromEnv(a.JsRetryConfig.none())';

serveDuringTests(fake);

test('huggingface: the options key and fromEnv reach the per-model address', async () => {
  const route = '/models/meta-llama/Llama-3.2-3B-Instruct/v1/chat/completions';
  fake.route('POST', route, (request) => (request.json.stream
    ? { sse: [{ choices: [{ delta: { content: 'po' } }] }, { choices: [{ delta: { content: 'ng' } }] }, 'data: [DONE]\n\n'] }
    : { body: { id: 'hf-1', model: 'm', choices: [{ message: { content: 'pong' }, finish_reason: 'stop' }] } }));
  const model = 'huggingface/meta-llama/Llama-3.2-3B-Instruct';
  const viaOptions = await inChild(run(fromOptions('hf', { apiKey: 'hf-opt' }), model));
  const viaEnv = await inChild(run(fromEnv, model), { HF_TOKEN: 'hf-env' });
  for (const out of [viaOptions, viaEnv]) assert.deepStrictEqual(out, { text: 'pong', id: 'hf-1', texts: ['po', 'ng', null] });
  assert.deepStrictEqual(fake.requests.map((r) => [r.path, r.headers.authorization, r.json.stream]), [
    [route, 'Bearer hf-opt', false], [route, 'Bearer hf-opt', true], [route, 'Bearer hf-env', false], [route, 'Bearer hf-env', true],
  ]);
});

test('replicate: a prediction polled to its end, and its event stream', async () => {
  fake.route('POST', '/v1/predictions', (request) => ({
    status: 201,
    body: request.json.stream
      ? { id: 'p2', status: 'starting', urls: { stream: `${fake.url}/v1/streams/p2` } }
      : { id: 'p1', status: 'starting' },
  }));
  fake.route('GET', '/v1/predictions/p1', [
    { body: { id: 'p1', status: 'processing' } },
    { body: { id: 'p1', model: 'meta/llama', status: 'succeeded', output: ['po', 'ng'] } },
  ]);
  fake.route('GET', '/v1/streams/p2', { sse: ['event: output\ndata: po\n\n', 'event: output\ndata: ng\n\n', 'event: done\ndata: {}\n\n'] });
  const viaOptions = await inChild(run(fromOptions('replicate', { apiKey: 'r8-opt' }), 'replicate/meta/llama:v1'));
  assert.deepStrictEqual(viaOptions, { text: 'pong', id: 'p1', texts: ['po', 'ng', null] });
  assert.deepStrictEqual(fake.requests.map((r) => `${r.method} ${r.path}`), [
    'POST /v1/predictions', 'GET /v1/predictions/p1', 'GET /v1/predictions/p1', 'POST /v1/predictions', 'GET /v1/streams/p2',
  ]);
  assert.deepStrictEqual(fake.requests[0].json, { model: 'meta/llama', input: { prompt: 'User: ping\n\nAssistant: ' }, stream: false });
  assert.ok(fake.requests.every((r) => r.headers.authorization === 'Bearer r8-opt'));
  assert.strictEqual(fake.requests[4].headers.accept, 'text/event-stream');

  fake.requests.length = 0;
  fake.route('GET', '/v1/predictions/p1', { body: { id: 'p1', status: 'failed', error: 'out of memory' } });
  const failed = await inChild(`async (a) => {
    const client = ${fromEnv};
    try { await client.complete(a.JsCompletionRequest.create('replicate/o/m', [a.JsMessage.user('x')])); } catch (e) { return e.message; }
  }`, { REPLICATE_API_TOKEN: 'r8-env' });
  assert.match(failed, /Prediction failed: out of memory/);
  assert.strictEqual(fake.requests[0].headers.authorization, 'Bearer r8-env');
});

test('runpod: a job polled to its end, its output stream, and the endpoint from the environment', async () => {
  const script = () => {
    fake.route('POST', '/v2/ep1/runsync', { body: { id: 'j1', status: 'IN_QUEUE' } });
    fake.route('GET', '/v2/ep1/status/j1', [
      { body: { id: 'j1', status: 'IN_PROGRESS' } },
      { body: { id: 'j1', status: 'COMPLETED', output: { generated_text: 'pong' } } },
    ]);
    fake.route('POST', '/v2/ep1/run', { body: { id: 'j2', status: 'IN_QUEUE' } });
    fake.route('GET', '/v2/ep1/stream/j2', { ndjson: [{ output: 'po' }, { output: 'ng' }, { status: 'COMPLETED' }] });
  };
  script();
  const viaOptions = await inChild(run(fromOptions('runpod', { endpointId: 'ep1', apiKey: 'rp-opt' }), 'runpod/ep1'));
  script();
  const viaEnv = await inChild(run(fromEnv, 'runpod/anything'), { RUNPOD_ENDPOINT_ID: 'ep1', RUNPOD_API_KEY: 'rp-env' });
  for (const out of [viaOptions, viaEnv]) assert.deepStrictEqual(out, { text: 'pong', id: 'j1', texts: ['po', 'ng', null] });
  const calls = ['POST /v2/ep1/runsync', 'GET /v2/ep1/status/j1', 'GET /v2/ep1/status/j1', 'POST /v2/ep1/run', 'GET /v2/ep1/stream/j2'];
  assert.deepStrictEqual(fake.requests.map((r) => `${r.method} ${r.path}`), [...calls, ...calls]);
  assert.deepStrictEqual(fake.requests[0].json, { input: { prompt: '<|user|>\nping\n<|assistant|>\n' } });
  assert.deepStrictEqual([...new Set(fake.requests.map((r) => r.headers.authorization))], ['Bearer rp-opt', 'Bearer rp-env']);
});
