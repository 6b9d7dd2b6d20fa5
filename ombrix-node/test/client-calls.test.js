'use strict';
// The client's promise methods against the OpenAI adapter on a loopback fake: routing, coded
// rejections, retries, embeddings, batches and the provider lists.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { addon, hooks, failure } = require('./support');
const { openaiFake, completion, errorReply } = require('./support/openai-fake');

const { JsOmbrixClient, JsRetryConfig, JsCompletionRequest, JsMessage, JsTokenCountRequest, JsEmbeddingRequest, JsBatchRequest } = addon;
const request = (model, text = 'hi') => JsCompletionRequest.create(model, [JsMessage.user(text)]);
const coded = (code, message) => failure('GenericFailure', message instanceof RegExp ? message : `[${code}] ${message}`);
const modelFormat = (model) => `Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: ${model}`;

// Tiny delays, so retries never sleep through a real backoff.
const quickRetry = (maxRetries) => new JsRetryConfig({ maxRetries, initialDelayMs: 1, maxDelayMs: 2, jitter: false });

test('complete routes by the provider part and sends the model part', async (t) => {
  const { server, client } = await openaiFake({ chat: completion('Hello!') });
  t.after(() => server.stop());
  const reply = await client.complete(request('openai/gpt-4o'));
  assert.strictEqual(reply.textContent(), 'Hello!');
  assert.strictEqual(reply.id, 'chatcmpl-1');
  assert.strictEqual(reply.usage.inputTokens, 5);
  await client.complete(request('openai/ft:org/custom/v2'));
  await client.completeWithProvider('openai', request('openai/gpt-4o'));
  assert.deepStrictEqual(server.requests.map((r) => r.json.model), ['gpt-4o', 'ft:org/custom/v2', 'openai/gpt-4o']);
  assert.strictEqual(server.requests[0].headers.authorization, 'Bearer sk-test');
  assert.strictEqual(server.requests[0].json.messages[0].content, 'hi');
});

test('malformed identifiers and unknown providers reject with codes', async (t) => {
  const { server, client } = await openaiFake({ chat: completion('x') });
  t.after(() => server.stop());
  for (const model of ['gpt-4o', '/gpt-4o', 'open-ai/gpt', 'a.b/gpt', 'a:b/gpt', '']) {
    await assert.rejects(client.complete(request(model)), coded('INVALID_REQUEST', modelFormat(model)), model);
  }
  await assert.rejects(client.complete(request('anthropic/claude')),
    coded('PROVIDER_NOT_FOUND', 'Provider \'anthropic\' not configured. Available providers: ["openai"]'));
  await assert.rejects(client.completeWithProvider('OpenAI', request('openai/gpt-4o')), coded('PROVIDER_NOT_FOUND', 'OpenAI'));
  await assert.rejects(client.countTokens(JsTokenCountRequest.create('openai/gpt-4o', [JsMessage.user('x')])),
    coded('UNKNOWN', 'Token counting not supported by openai provider'));
  await assert.rejects(client.countTokensWithProvider('nope', JsTokenCountRequest.create('x', [])), coded('PROVIDER_NOT_FOUND', 'nope'));
  assert.strictEqual(server.requests.length, 0);
});

test('service errors reject with their codes', async (t) => {
  const { server, client } = await openaiFake({
    chat: [errorReply(401, 'Incorrect API key provided'), errorReply(404, 'The model does not exist', 'model_not_found'),
      errorReply(400, 'bad field', 'invalid_request_error')],
  });
  t.after(() => server.stop());
  await assert.rejects(client.complete(request('openai/gpt-4o')), coded('AUTHENTICATION', /^\[AUTHENTICATION\] .*Incorrect API key provided/));
  await assert.rejects(client.complete(request('openai/nope')), coded('MODEL_NOT_FOUND', 'The model does not exist'));
  await assert.rejects(client.complete(request('openai/gpt-4o')), coded('INVALID_REQUEST', 'bad field'));
});

test('arguments and receivers are checked synchronously', async (t) => {
  const { server, client } = await openaiFake({ chat: completion('x') });
  t.after(() => server.stop());
  const recover = (name) => failure('InvalidArg', `Failed to recover \`${name}\` type from napi value`);
  assert.throws(() => client.complete({ model: 'openai/gpt-4o' }), recover('JsCompletionRequest'));
  assert.throws(() => client.completeWithProvider('openai', JsTokenCountRequest.create('x', [])), recover('JsCompletionRequest'));
  assert.throws(() => client.completeWithProvider(1, request('openai/x')), failure('StringExpected', /into type `String`/));
  assert.throws(() => client.countTokens(request('openai/x')), recover('JsTokenCountRequest'));
  assert.throws(() => client.embed(request('openai/x')), recover('JsEmbeddingRequest'));
  assert.throws(() => client.createBatch([request('openai/x')]), recover('JsBatchRequest'));
  assert.throws(() => client.createBatch('x'), failure('InvalidArg', 'Given napi value is not an array'));
  assert.throws(() => client.listBatches('openai', '3'), failure('NumberExpected', /into type `u32`/));
  assert.throws(() => client.complete.call({}, request('openai/x')),
    failure('InvalidArg', 'Failed to unwrap exclusive reference of `JsOmbrixClient` type from napi value'));
  assert.throws(() => Object.getOwnPropertyDescriptor(JsOmbrixClient.prototype, 'defaultProvider').get.call({}),
    failure('InvalidArg', 'Failed to unwrap exclusive reference of `JsOmbrixClient` type from napi value'));
  assert.strictEqual(server.requests.length, 0);
});

test('retries follow the given policy: retryable failures repeat, others do not', async (t) => {
  const { server, client } = await openaiFake({
    chat: [errorReply(500, 'boom'), errorReply(503, 'busy'), completion('third time')],
  }, { retry: quickRetry(2) });
  t.after(() => server.stop());
  assert.strictEqual((await client.complete(request('openai/gpt-4o'))).textContent(), 'third time');
  assert.strictEqual(server.requests.length, 3);

  const exhausted = await openaiFake({ chat: errorReply(503, 'still busy') }, { retry: quickRetry(1) });
  t.after(() => exhausted.server.stop());
  await assert.rejects(exhausted.client.complete(request('openai/gpt-4o')), coded('SERVER', 'Server error (503): still busy'));
  assert.strictEqual(exhausted.server.requests.length, 2);

  const refused = await openaiFake({ chat: errorReply(400, 'bad field', 'invalid_request_error') }, { retry: quickRetry(3) });
  t.after(() => refused.server.stop());
  await assert.rejects(refused.client.complete(request('openai/gpt-4o')), coded('INVALID_REQUEST', /bad field/));
  assert.strictEqual(refused.server.requests.length, 1);
});

test('concurrent calls on one client settle independently', async (t) => {
  const { server, client } = await openaiFake({
    chat: (r) => (r.json.messages[0].content === 'slow' ? { ...completion('slow'), delayMs: 30 } : completion(r.json.messages[0].content)),
  });
  t.after(() => server.stop());
  const order = [];
  const slow = client.complete(request('openai/gpt-4o', 'slow')).then((r) => order.push(r.textContent()));
  const fast = client.complete(request('openai/gpt-4o', 'fast')).then((r) => order.push(r.textContent()));
  const bad = client.complete(request('nope')).catch(() => order.push('rejected'));
  await Promise.all([slow, fast, bad]);
  assert.deepStrictEqual(order.sort(), ['fast', 'rejected', 'slow']);
});

test('defaultProvider names the default provider, or null when the chosen name is not registered', async (t) => {
  const { server, client } = await openaiFake({});
  t.after(() => server.stop());
  assert.strictEqual(client.defaultProvider, 'openai');
  const other = new JsOmbrixClient({ providers: { openai: { apiKey: 'k' } }, defaultProvider: 'anthropic' });
  assert.strictEqual(other.defaultProvider, null);
  const chosen = new JsOmbrixClient({ providers: { OpenAI: { apiKey: 'k' } }, defaultProvider: 'openai' });
  assert.strictEqual(chosen.defaultProvider, 'openai');
  // The provider's own name, which need not be its registration name.
  const nim = new JsOmbrixClient({ providers: { nim: { apiKey: 'k' } } });
  assert.deepStrictEqual([nim.providers(), nim.defaultProvider], [['nvidia_nim'], 'nvidia']);
  const custom = new JsOmbrixClient({ providers: { openaiCompatible: { baseUrl: 'http://127.0.0.1:9/v1', modelId: 'mine' } } });
  assert.deepStrictEqual([custom.providers(), custom.defaultProvider], [['mine'], 'mine']);
});

test('embeddings route like completions; lists and membership answer from the maps', async (t) => {
  const { server, client } = await openaiFake({
    embeddings: {
      status: 200,
      body: {
        object: 'list', model: 'text-embedding-3-small',
        data: [{ object: 'embedding', index: 0, embedding: [0.5, -0.25] }, { object: 'embedding', index: 1, embedding: [1, 0] }],
        usage: { prompt_tokens: 4, total_tokens: 4 },
      },
    },
  });
  t.after(() => server.stop());
  const reply = await client.embed(JsEmbeddingRequest.batch('openai/text-embedding-3-small', ['a', 'b']));
  assert.deepStrictEqual(reply.embeddings.map((e) => e.values), [[0.5, -0.25], [1, 0]]);
  assert.strictEqual(reply.usage.totalTokens, 4);
  await client.embedWithProvider('openai', new JsEmbeddingRequest('openai/text-embedding-3-small', 'a'));
  assert.deepStrictEqual(server.requests.map((r) => r.json.model), ['text-embedding-3-small', 'openai/text-embedding-3-small']);

  await assert.rejects(client.embed(new JsEmbeddingRequest('text-embedding-3-small', 'a')),
    coded('INVALID_REQUEST', modelFormat('text-embedding-3-small')));
  await assert.rejects(client.embed(new JsEmbeddingRequest('cohere/embed', 'a')),
    coded('PROVIDER_NOT_FOUND', 'Embedding provider \'cohere\' not configured. Available providers: ["openai"]'));
  await assert.rejects(client.embedWithProvider('OpenAI', new JsEmbeddingRequest('x', 'a')), coded('PROVIDER_NOT_FOUND', 'OpenAI'));

  assert.strictEqual(client.supportsEmbeddings('openai'), true);
  assert.strictEqual(client.supportsEmbeddings('OpenAI'), false);
  assert.deepStrictEqual(client.providers(), ['openai']);
  assert.deepStrictEqual(client.embeddingProviders(), ['openai']);
  for (const list of ['speechProviders', 'transcriptionProviders', 'imageProviders', 'videoProviders',
    'rankingProviders', 'moderationProviders', 'classificationProviders']) {
    assert.deepStrictEqual(client[list](), [], list);
  }
});

test('batch calls: checks of the list, then the provider answers that it does not batch', async (t) => {
  const { server, client } = await openaiFake({});
  t.after(() => server.stop());
  const item = (id, model) => JsBatchRequest.create(id, request(model));
  const unsupported = coded('UNKNOWN', 'Batch processing not supported by openai provider');
  await assert.rejects(client.createBatch([]), coded('INVALID_REQUEST', 'Batch must contain at least one request'));
  await assert.rejects(client.createBatch([item('a', 'openai/gpt-4o'), item('b', 'gpt-4o')]), coded('INVALID_REQUEST', modelFormat('gpt-4o')));
  await assert.rejects(client.createBatch([item('a', 'other/x')]),
    coded('PROVIDER_NOT_FOUND', 'Provider \'other\' not configured. Available providers: ["openai"]'));
  await assert.rejects(client.createBatch([item('a', 'openai/gpt-4o'), item('b', 'other/x')]), unsupported);
  await assert.rejects(client.getBatch('openai', 'b1'), unsupported);
  await assert.rejects(client.getBatchResults('openai', 'b1'), unsupported);
  await assert.rejects(client.cancelBatch('openai', 'b1'), unsupported);
  await assert.rejects(client.listBatches('openai'), unsupported);
  await assert.rejects(client.listBatches('openai', 0), unsupported);
  for (const call of [() => client.getBatch('OpenAI', 'b'), () => client.getBatchResults('OpenAI', 'b'),
    () => client.cancelBatch('OpenAI', 'b'), () => client.listBatches('OpenAI', null)]) {
    await assert.rejects(call(), coded('PROVIDER_NOT_FOUND', 'OpenAI'));
  }
  assert.strictEqual(server.requests.length, 0);
});

test('batch calls hand the provider what the caller gave', async () => {
  const client = hooks.fakeClient([], ['first', 'second']);
  const item = (id, model) => JsBatchRequest.create(id, request(model));
  // The whole list goes to the first request's provider, each request with its own model part.
  assert.strictEqual((await client.createBatch([item('a', 'first/m1'), item('b', 'second/x/y'), item('c', 'other/')])).id,
    'first:create:a=m1,b=x/y,c=');
  // A limit is passed on as given; undefined and null pass none.
  const limits = [[[], 'none'], [[undefined], 'none'], [[null], 'none'], [[0], '0'], [[4294967295], '4294967295']];
  for (const [args, seen] of limits) {
    assert.deepStrictEqual((await client.listBatches('second', ...args)).map((j) => j.id), [`second:list:${seen}`], JSON.stringify(args));
  }
  assert.strictEqual((await client.getBatch('second', 'batch/1')).id, 'second:get:batch/1');
  assert.strictEqual((await client.cancelBatch('first', '')).id, 'first:cancel:');
  await assert.rejects(client.getBatchResults('first', 'b'),
    failure('GenericFailure', '[UNKNOWN] Batch processing not supported by first provider'));
  await assert.rejects(client.getBatch('First', 'b'), failure('GenericFailure', '[PROVIDER_NOT_FOUND] First'));
});

test('an OpenAI entry ignores settings it does not read; two spellings of one key give one provider', async (t) => {
  const { server } = await openaiFake({ chat: completion('ok') });
  t.after(() => server.stop());
  // The entry's baseUrl is not the OpenAI host: the request still reaches the fake.
  const client = new JsOmbrixClient({
    providers: { openai: { apiKey: 'sk-a', baseUrl: 'http://127.0.0.1:9/elsewhere', modelId: 'x' }, OpenAI: { apiKey: 'sk-a' } },
  }, JsRetryConfig.none());
  assert.deepStrictEqual(client.providers(), ['openai']);
  await client.complete(request('openai/gpt-4o'));
  assert.strictEqual(server.requests.length, 1);
  assert.strictEqual(server.requests[0].path, '/v1/chat/completions');
});

test('fromEnv reads the key and the service host from the environment', async (t) => {
  const { server } = await openaiFake({ chat: completion('from env') });
  t.after(() => server.stop());
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-home-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const script = `const a = require(${JSON.stringify(path.join(__dirname, '../..'))});
    const c = a.JsOmbrixClient.fromEnv(a.JsRetryConfig.none());
    c.complete(a.JsCompletionRequest.create('openai/gpt-4o', [a.JsMessage.user('hi')]))
      .then((r) => console.log(JSON.stringify({ text: r.textContent(), providers: c.providers() })))
      .catch((e) => console.log(JSON.stringify({ error: e.message })));`;
  const run = (extra) => new Promise((resolve, reject) => {
    const env = { PATH: process.env.PATH, HOME: home, NO_PROXY: '*', OMBRIX_OPENAI_BASE_URL: server.url, ...extra };
    execFile(process.execPath, ['-e', script], { env }, (err, out, stderr) => (err ? reject(new Error(stderr)) : resolve(JSON.parse(out))));
  });
  const keyed = await run({ OPENAI_API_KEY: 'sk-env' });
  assert.strictEqual(keyed.text, 'from env', JSON.stringify(keyed));
  assert.ok(keyed.providers.includes('openai'));
  assert.strictEqual(server.requests[0].headers.authorization, 'Bearer sk-env');
  // Registered without its key: each call fails before any traffic.
  assert.deepStrictEqual(await run({}), { error: '[CONFIGURATION] API key is required' });
  assert.strictEqual(server.requests.length, 1);
});
