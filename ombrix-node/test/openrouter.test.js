'use strict';
// OpenRouter from JavaScript against the loopback fake: the options key and the environment
// member reach the service host setting with the key; a mid-stream failure rejects the iterator.
// The client runs in a child process whose environment holds the host setting.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { FakeServer, serveDuringTests } = require('./support/fake-server');

const fake = new FakeServer();
const PATH = '/api/v1/chat/completions';

// Runs `body` (a function source taking the addon) in a child process with only `env`, the fake's
// address as the OpenRouter host and no proxy; resolves with what it returns.
function inChild(body, env = {}) {
  const script = `
    const addon = require(${JSON.stringify(path.resolve(__dirname, '../..'))});
    (${body})(addon).then((r) => process.stdout.write(JSON.stringify(r)), (e) => {
      process.stdout.write(JSON.stringify({ thrown: e.message })); });`;
  return new Promise((resolve, reject) => {
    execFile(process.execPath, ['-e', script], {
      env: { PATH: process.env.PATH, NO_PROXY: '*', OMBRIX_OPENROUTER_BASE_URL: fake.url, ...env },
      encoding: 'utf8',
    }, (err, stdout, stderr) => (err ? reject(new Error(`${err.message}\n${stderr}`)) : resolve(JSON.parse(stdout))));
  });
}

serveDuringTests(fake);

test('the options key sends the request with the key; the reply comes back', async () => {
  fake.route('POST', PATH, {
    body: {
      id: 'gen-1',
      choices: [{ message: { role: 'assistant', content: 'pong', reasoning: null }, finish_reason: 'stop' }],
      usage: { prompt_tokens: 3, completion_tokens: 1 },
    },
  });
  const result = await inChild(`async ({ JsOmbrixClient, JsCompletionRequest, JsMessage, JsRetryConfig }) => {
    const client = new JsOmbrixClient({ providers: { openrouter: { apiKey: 'or-key' } } }, JsRetryConfig.none());
    const r = await client.complete(JsCompletionRequest.create('openrouter/qwen/qwen3-8b', [JsMessage.user('ping')]));
    return { providers: client.providers(), text: r.textContent(), model: r.model, input: r.usage.inputTokens };
  }`);
  assert.deepStrictEqual(result, { providers: ['openrouter'], text: 'pong', model: '', input: 3 });
  assert.strictEqual(fake.requests.length, 1);
  const sent = fake.requests[0];
  assert.strictEqual(sent.path, PATH);
  assert.strictEqual(sent.headers.authorization, 'Bearer or-key');
  assert.deepStrictEqual(sent.json, { model: 'qwen/qwen3-8b', messages: [{ role: 'user', content: 'ping' }], stream: false });
});

test('from the environment; an error inside the stream rejects after the text before it', async () => {
  fake.route('POST', PATH, {
    sse: [
      ': OPENROUTER PROCESSING\n\n',
      { choices: [{ delta: { content: 'Hel' } }] },
      { error: { code: 502, message: 'Provider disconnected' }, choices: [{ delta: { content: '' } }] },
      'data: [DONE]\n\n',
    ],
    pauseMs: 2,
  });
  const result = await inChild(`async ({ JsClientBuilder, JsCompletionRequest, JsMessage }) => {
    const client = await new JsClientBuilder().withOpenRouterFromEnv().build();
    const it = await client.stream(JsCompletionRequest.create('openrouter/openai/gpt-4o', [JsMessage.user('hi')]));
    const texts = [];
    try {
      for (let chunk = await it.next(); chunk !== null; chunk = await it.next()) {
        if (chunk.text !== null) texts.push(chunk.text);
      }
    } catch (e) {
      return { texts, error: e.message };
    }
    return { texts };
  }`, { OPENROUTER_API_KEY: 'env-key' });
  assert.deepStrictEqual(result.texts, ['Hel']);
  assert.match(result.error, /Provider disconnected/);
  const sent = fake.requests[0];
  assert.strictEqual(sent.headers.authorization, 'Bearer env-key');
  assert.strictEqual(sent.json.stream, true);
});
