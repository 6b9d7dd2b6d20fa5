'use strict';
// Groq from JavaScript against the loopback fake: the options key and the builder's environment
// member reach the service host setting with their key. Each case runs in a child process with
// its own environment, since the host setting and the key are read from it.
const test = require('node:test');
const assert = require('node:assert');
const child = require('./support/child');
const { FakeServer, serveDuringTests } = require('./support/fake-server');

const ROUTE = '/openai/v1/chat/completions';
const fake = new FakeServer();

// The cases' child processes, with the service host setting.
const inChild = (body, env) => child.inChild(body, { OMBRIX_GROQ_BASE_URL: fake.url, ...env });

serveDuringTests(fake);

test('the groq options key: completion and stream at the service host with the key', async () => {
  fake.route('POST', ROUTE, (request) =>
    request.json.stream
      ? {
          sse: [
            { choices: [{ delta: { role: 'assistant', content: '' } }] },
            { choices: [{ delta: { content: 'po' } }] },
            { choices: [{ delta: { content: 'ng' }, finish_reason: 'stop' }] },
            'data: [DONE]\n\n',
          ],
        }
      : {
          body: {
            id: 'chatcmpl-1',
            model: 'llama-3.3-70b-versatile',
            choices: [{ index: 0, message: { role: 'assistant', content: 'pong' }, finish_reason: 'stop' }],
            usage: { prompt_tokens: 5, completion_tokens: 1 },
          },
        });
  const result = await inChild(
    `async ({ JsOmbrixClient, JsRetryConfig, JsCompletionRequest, JsMessage }) => {
      const client = new JsOmbrixClient({ providers: { groq: { apiKey: 'gsk-1' } } }, JsRetryConfig.none());
      const request = () => JsCompletionRequest.create('groq/llama-3.3-70b-versatile', [JsMessage.user('ping')]);
      const response = await client.complete(request());
      const it = await client.stream(request());
      const texts = [];
      for (let chunk = await it.next(); chunk !== null; chunk = await it.next()) {
        if (chunk.text !== null) texts.push(chunk.text);
      }
      return { text: response.textContent(), texts };
    }`,
    {},
  );
  assert.deepStrictEqual(result, { text: 'pong', texts: ['', 'po', 'ng'] });
  assert.strictEqual(fake.requests.length, 2);
  for (const [i, sent] of fake.requests.entries()) {
    assert.strictEqual(sent.path, ROUTE);
    assert.strictEqual(sent.headers.authorization, 'Bearer gsk-1');
    assert.deepStrictEqual(sent.json, {
      model: 'llama-3.3-70b-versatile',
      messages: [{ role: 'user', content: 'ping' }],
      stream: i === 1,
    });
  }
});

test('withGroqFromEnv without GROQ_API_KEY sends no credentials; an error reply keeps its body', async () => {
  fake.route('POST', ROUTE, { status: 429, body: { error: { message: 'Rate limit reached' } } });
  const result = await inChild(
    `async ({ JsClientBuilder, JsCompletionRequest, JsMessage }) => {
      const client = await new JsClientBuilder().withGroqFromEnv().build();
      try {
        await client.complete(JsCompletionRequest.create('groq/m', [JsMessage.user('ping')]));
        return 'resolved';
      } catch (e) {
        return e.message;
      }
    }`,
    {},
  );
  assert.strictEqual(result, '[SERVER] Server error (429): {"error":{"message":"Rate limit reached"}}');
  assert.strictEqual(fake.requests.length, 1);
  assert.strictEqual(fake.requests[0].headers.authorization, undefined);
});
