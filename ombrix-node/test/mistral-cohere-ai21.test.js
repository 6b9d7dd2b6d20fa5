'use strict';
// Mistral, Cohere and AI21 from JavaScript against the loopback fake: each options key and each
// builder's environment member reach the service host setting (OMBRIX_<NAME>_BASE_URL) with their
// key, for a completion and a stream. Each case runs in a child process with its own environment.
const test = require('node:test');
const assert = require('node:assert');
const { inChild } = require('./support/child');
const { FakeServer, serveDuringTests } = require('./support/fake-server');

const fake = new FakeServer();

// A completion and a stream through the options key, then (when the builder has a member for the
// service) a completion through the builder's environment member.
const run = (service, fromEnv) => `async ({ JsOmbrixClient, JsClientBuilder, JsRetryConfig, JsCompletionRequest, JsMessage }) => {
    const request = () => JsCompletionRequest.create('${service}/m', [JsMessage.user('ping')]);
    const client = new JsOmbrixClient({ providers: { ${service}: { apiKey: 'opt-key' } } }, JsRetryConfig.none());
    const response = await client.complete(request());
    const it = await client.stream(request());
    const texts = [];
    for (let chunk = await it.next(); chunk !== null; chunk = await it.next()) {
      if (chunk.text !== null) texts.push(chunk.text);
    }
    const out = { text: response.textContent(), texts };
    ${fromEnv ? `out.env = (await (await new JsClientBuilder().${fromEnv}().build()).complete(request())).textContent();` : ''}
    return out;
  }`;

const services = [
  {
    service: 'mistral', fromEnv: 'withMistralFromEnv', variable: 'MISTRAL_API_KEY', route: '/v1/chat/completions',
    reply: (request) => (request.json.stream
      ? { sse: [{ choices: [{ delta: { content: 'po' } }] }, { choices: [{ delta: { content: 'ng' } }] }, 'data: [DONE]\n\n'] }
      : { body: { id: 'm1', model: 'm', choices: [{ message: { content: 'pong' }, finish_reason: 'stop' }] } }),
    body: (stream) => ({ model: 'm', messages: [{ role: 'user', content: 'ping' }], stream }),
  },
  {
    service: 'cohere', fromEnv: 'withCohereFromEnv', variable: 'CO_API_KEY', route: '/v1/chat',
    reply: (request) => (request.json.stream
      ? { ndjson: [{ event_type: 'stream-start' }, { event_type: 'text-generation', text: 'po' },
        { event_type: 'text-generation', text: 'ng' }, { event_type: 'stream-end', finish_reason: 'COMPLETE' }] }
      : { body: { text: 'pong', generation_id: 'g', finish_reason: 'COMPLETE' } }),
    body: (stream) => ({ model: 'm', message: 'ping', stream }),
  },
  {
    service: 'ai21', fromEnv: null, variable: 'AI21_API_KEY', route: '/studio/v1/chat/completions',
    reply: (request) => (request.json.stream
      ? { sse: [{ choices: [{ delta: { content: 'po' } }] }, { choices: [{ delta: { content: 'ng' } }] }, 'data: [DONE]\n\n'] }
      : { body: { id: 'a1', model: 'm', choices: [{ message: { content: 'pong' }, finish_reason: 'stop' }] } }),
    body: (stream) => ({ model: 'm', messages: [{ role: 'user', content: 'ping' }], stream }),
  },
];

serveDuringTests(fake, { clear: false });

for (const { service, fromEnv, variable, route, reply, body } of services) {
  test(`the ${service} options key${fromEnv ? ` and ${fromEnv} reach` : ' reaches'} the service host`, async () => {
    fake.requests.length = 0;
    fake.route('POST', `/${service}${route}`, reply);
    const result = await inChild(run(service, fromEnv), {
      [`OMBRIX_${service.toUpperCase()}_BASE_URL`]: `${fake.url}/${service}`, [variable]: 'env-key',
    });
    assert.deepStrictEqual(result, { text: 'pong', texts: ['po', 'ng'], ...(fromEnv ? { env: 'pong' } : {}) });
    assert.deepStrictEqual(fake.requests.map((r) => [r.path, r.headers.authorization, r.json]), [
      [`/${service}${route}`, 'Bearer opt-key', body(false)],
      [`/${service}${route}`, 'Bearer opt-key', body(true)],
      ...(fromEnv ? [[`/${service}${route}`, 'Bearer env-key', body(false)]] : []),
    ]);
  });
}
