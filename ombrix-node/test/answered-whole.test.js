'use strict';
// Baidu, Alibaba, Jina, Voyage and Stability from JavaScript: the options keys and fromEnv reach
// the loopback fake through each service-host setting, in a child process with a controlled
// environment; a stream of each replays the whole answer.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { FakeServer } = require('./support/fake-server');

// [options key, registered name, host setting, prefix, route, model, reply, answer]
const services = [
  ['ernie', 'baidu', 'OMBRIX_BAIDU_BASE_URL', '/bd', '/rpc/2.0/ai_custom/v1/wenxinworkshop/chat', 'ERNIE-Bot',
    { result: { response: 'pong' } }, 'pong'],
  ['qwen', 'alibaba', 'OMBRIX_ALIBABA_BASE_URL', '/al', '/api/v1/services/aigc/text-generation/generation', 'qwen-plus',
    { output: { text: 'pong' }, usage: { input_tokens: 4, output_tokens: 1 } }, 'pong'],
  ['jina', 'jina', 'OMBRIX_JINA_BASE_URL', '/ji', '/v1/embeddings', 'jina-embeddings-v3',
    { data: [{ embedding: [0.5, -1] }] }, '[0.500000, -1.000000]... (2 dimensions)'],
  ['Voyage', 'voyage', 'OMBRIX_VOYAGE_BASE_URL', '/vo', '/v1/rerank', 'rerank-2',
    { data: [{ index: 1, relevance_score: 0.5, document: 'd2' }] }, '1: d2 (score: 0.5000)'],
  ['stability', 'stability', 'OMBRIX_STABILITY_BASE_URL', '/st', '/v2beta/stable-image/generate/core', 'sd3',
    { image: 'iVBO' }, ''],
];
const input = 'q\n---\nd1\nd2';

test('the options keys and fromEnv of the services answered whole reach each service host', async (t) => {
  const fake = new FakeServer();
  await fake.start();
  t.after(() => fake.stop());
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-home-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const env = {
    PATH: process.env.PATH, HOME: home, NO_PROXY: '*',
    BAIDU_API_KEY: 'env-baidu', BAIDU_SECRET_KEY: 'env-secret', ALIBABA_API_KEY: 'env-alibaba',
    JINA_API_KEY: 'env-jina', VOYAGE_API_KEY: 'env-voyage', STABILITY_API_KEY: 'env-stability',
  };
  const options = {};
  for (const [key, name, host, prefix, route, , reply] of services) {
    fake.route('POST', prefix + route, { body: reply });
    env[host] = `${fake.url}${prefix}/`;
    options[key] = name === 'baidu' ? { apiKey: 'opt-baidu', secretKey: 's' } : { apiKey: `opt-${name}` };
  }
  const script = `const a = require(${JSON.stringify(path.join(__dirname, '../..'))});
    const services = ${JSON.stringify(services)};
    (async () => {
      const viaOptions = new a.JsOmbrixClient({ providers: ${JSON.stringify(options)} }, a.JsRetryConfig.none());
      const fromEnv = a.JsOmbrixClient.fromEnv(a.JsRetryConfig.none());
      const out = { providers: [viaOptions.providers().sort(), fromEnv.providers().sort()], answers: [], streams: [] };
      for (const client of [viaOptions, fromEnv]) {
        for (const [, name, , , , model] of services) {
          const request = () => a.JsCompletionRequest.create(name + '/' + model, [a.JsMessage.user(${JSON.stringify(input)})]);
          const r = await client.complete(request());
          out.answers.push({ text: r.textContent(), images: r.content.filter((b) => b.isImage).length, input: r.usage.inputTokens });
          if (client !== fromEnv) continue;
          const it = await client.stream(request());
          const chunks = [];
          for (let c = await it.next(); c; c = await it.next()) chunks.push([c.eventType, c.text]);
          out.streams.push(chunks);
        }
      }
      console.log(JSON.stringify(out));
    })().catch((e) => console.log(JSON.stringify({ error: e.message })));`;
  const out = await new Promise((resolve, reject) => {
    execFile(process.execPath, ['-e', script], { env }, (err, stdout, stderr) => (err ? reject(new Error(stderr)) : resolve(JSON.parse(stdout))));
  });
  assert.strictEqual(out.error, undefined, out.error);
  const names = services.map(([, name]) => name).sort();
  assert.deepStrictEqual(out.providers[0], names);
  for (const name of names) assert.ok(out.providers[1].includes(name), name);
  services.forEach(([, name, , , , , , answer], i) => {
    for (const got of [out.answers[i], out.answers[i + services.length]]) {
      assert.deepStrictEqual(got, {
        text: answer, images: name === 'stability' ? 1 : 0, input: name === 'alibaba' ? 4 : 0,
      }, name);
    }
  });
  const E = require('../..').JsStreamEventType;
  const whole = (open, text) => [[open, null], [E.ContentBlockDelta, text], [E.MessageStop, null]];
  assert.deepStrictEqual(out.streams, [
    whole(E.MessageStart, 'pong'), whole(E.MessageStart, 'pong'),
    whole(E.ContentBlockStart, services[2][7]), whole(E.ContentBlockStart, services[3][7]),
    whole(E.MessageStart, '[Image generated]'),
  ]);

  // Options first, then the environment (a completion and a stream each); every request carries
  // its own key.
  const sent = fake.requests.filter((r) => r.method === 'POST');
  assert.strictEqual(sent.length, services.length * 3);
  services.forEach(([, name, , prefix, route], i) => {
    const fromEnv = services.length + 2 * i;
    for (const [request, origin] of [[sent[i], 'opt'], [sent[fromEnv], 'env'], [sent[fromEnv + 1], 'env']]) {
      assert.strictEqual(request.path, prefix + route, name);
      if (name === 'baidu') {
        assert.deepStrictEqual(request.query, { access_token: `${origin}-baidu` });
        assert.strictEqual(request.headers.authorization, undefined);
      } else {
        assert.strictEqual(request.headers.authorization, `Bearer ${origin}-${name}`, name);
      }
    }
  });
  assert.deepStrictEqual(sent[0].json, { messages: [{ role: 'user', content: input }] });
  assert.deepStrictEqual(sent[1].json, { model: 'qwen-plus', input: { messages: [{ role: 'user', content: input }] }, parameters: {} });
  assert.deepStrictEqual(sent[2].json, { model: 'jina-embeddings-v3', input: [input] });
  assert.deepStrictEqual(sent[3].json, { model: 'rerank-2', query: 'q', documents: ['d1', 'd2'], return_documents: true });
  assert.deepStrictEqual(sent[4].json, { prompt: input, model: 'sd3', output_format: 'png' });
});
