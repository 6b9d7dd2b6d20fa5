'use strict';
// The Gemini API and Vertex AI from JavaScript: the google and vertex options keys, fromEnv and the
// builder's environment members reach loopback fakes through the service-host settings, in a child
// process with a controlled environment. Vertex runs over HTTPS with tokens from a metadata-server
// fake.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { FakeServer } = require('./support/fake-server');

const reply = {
  candidates: [{ content: { role: 'model', parts: [{ text: 'pong' }] }, finishReason: 'STOP' }],
  usageMetadata: { promptTokenCount: 4, candidatesTokenCount: 1 },
};
const streamed = [
  '[{"candidates":[{"content":{"parts":[{"text":"po"}]}}]}', { pauseMs: 5 },
  ',\r\n{"candidates":[{"content":{"parts":[{"text":"ng"}]},"finishReason":"STOP"}]}]',
];

async function runChild(t, script, env) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-home-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  return new Promise((resolve, reject) => {
    execFile(process.execPath, ['-e', script], { env: { PATH: process.env.PATH, HOME: home, NO_PROXY: '*', ...env } },
      (err, stdout, stderr) => (err ? reject(new Error(stderr)) : resolve(JSON.parse(stdout))));
  });
}

const prelude = `const a = require(${JSON.stringify(path.join(__dirname, '../..'))});
  const show = async (client, model) => {
    const request = a.JsCompletionRequest.create(model, [a.JsMessage.user('ping')]);
    const r = await client.complete(request);
    const it = await client.stream(request);
    let text = '';
    for (let chunk = await it.next(); chunk !== null; chunk = await it.next()) if (chunk.text !== null) text += chunk.text;
    return { text: r.textContent(), model: r.model, input: r.usage.inputTokens, streamed: text };
  };`;

test('the google options key, fromEnv and withGoogleFromEnv reach the Gemini host', async (t) => {
  const fake = new FakeServer();
  await fake.start();
  t.after(() => fake.stop());
  fake.route('POST', '/v1beta/models/gemini-1.5-pro:generateContent', { body: reply });
  fake.route('POST', '/v1beta/models/gemini-1.5-pro:streamGenerateContent', { pieces: streamed });
  const script = `${prelude}
    (async () => {
      const viaOptions = new a.JsOmbrixClient({ providers: { Gemini: { apiKey: 'opt key' } } }, a.JsRetryConfig.none());
      const fromEnv = a.JsOmbrixClient.fromEnv();
      const built = await new a.JsClientBuilder().withGoogleFromEnv().build();
      const out = [];
      for (const c of [viaOptions, fromEnv, built]) out.push(await show(c, 'google/gemini-1.5-pro'));
      console.log(JSON.stringify(out));
    })().catch((e) => console.log(JSON.stringify({ error: e.message })));`;
  const out = await runChild(t, script, { OMBRIX_GOOGLE_BASE_URL: fake.url, GOOGLE_API_KEY: 'env-key' });
  const answer = { text: 'pong', model: 'gemini', input: 4, streamed: 'pong' };
  assert.deepStrictEqual(out, [answer, answer, answer]);
  assert.deepStrictEqual(fake.requests.map((r) => r.query),
    ['opt key', 'opt key', 'env-key', 'env-key', 'env-key', 'env-key'].map((key) => ({ key })));
  assert.ok(fake.requests.every((r) => r.url.includes('?key=opt%20key') || r.url.includes('?key=env-key')));
  for (const sent of fake.requests) {
    assert.deepStrictEqual(sent.json, { contents: [{ role: 'user', parts: [{ text: 'ping' }] }], generationConfig: {} });
    assert.strictEqual(sent.headers.authorization, undefined);
  }
});

test('the vertex options key and withVertexFromEnv reach the location host over HTTPS with a token', async (t) => {
  const service = new FakeServer({ tls: true });
  await service.start();
  t.after(() => service.stop());
  const metadata = new FakeServer();
  await metadata.start();
  t.after(() => metadata.stop());
  metadata.route('GET', '/computeMetadata/v1/instance/service-accounts/default/token',
    { body: { access_token: 'ya29.js', expires_in: 3599 } });
  const base = '/v1/projects/p1/locations/europe-west4/publishers/google/models/gemini-1.5-pro';
  service.route('POST', `${base}:generateContent`, { body: reply });
  service.route('POST', `${base}:streamGenerateContent`, { pieces: streamed });
  const script = `${prelude}
    (async () => {
      const viaOptions = new a.JsOmbrixClient({ providers: { vertex: { project: 'p1', location: 'europe-west4' } } },
        a.JsRetryConfig.none());
      const built = await new a.JsClientBuilder().withVertexFromEnv().build();
      const out = [];
      for (const c of [viaOptions, built]) out.push(await show(c, 'vertex/gemini-1.5-pro'));
      let refused;
      try {
        new a.JsOmbrixClient({ providers: { vertex: { project: 'p1', location: 'evil.example/x' } } }, a.JsRetryConfig.none());
      } catch (e) { refused = e.message; }
      out.push(refused);
      console.log(JSON.stringify(out));
    })().catch((e) => console.log(JSON.stringify({ error: e.message })));`;
  const out = await runChild(t, script, {
    OMBRIX_VERTEX_BASE_URL: service.url,
    NODE_EXTRA_CA_CERTS: service.caPath,
    GCE_METADATA_HOST: metadata.url.replace('http://', ''),
  });
  const answer = { text: 'pong', model: 'vertex', input: 4, streamed: 'pong' };
  assert.deepStrictEqual(out.slice(0, 2), [answer, answer]);
  assert.match(out[2], /No providers configured/);
  assert.strictEqual(service.requests.length, 4);
  for (const sent of service.requests) {
    assert.strictEqual(sent.headers.authorization, 'Bearer ya29.js');
    assert.deepStrictEqual(sent.json, { contents: [{ role: 'user', parts: [{ text: 'ping' }] }], generationConfig: {} });
  }
  assert.ok(metadata.requests.length >= 1 && metadata.requests.length <= 2, 'one token per client');
});
