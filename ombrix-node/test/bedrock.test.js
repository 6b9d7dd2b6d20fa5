'use strict';
// Bedrock from JavaScript against the loopback fake: the options key and the builder's
// environment member reach the service host setting, sign with the environment's credentials,
// and stream real binary event-stream frames. Each case runs in a child process with its own
// environment (credentials, host setting, instance metadata off, a temporary HOME).
const test = require('node:test');
const assert = require('node:assert');
const zlib = require('node:zlib');
const child = require('./support/child');
const { FakeServer, serveDuringTests } = require('./support/fake-server');

const MODEL = 'anthropic.claude-3-haiku-20240307-v1:0';
const ROUTE = '/model/anthropic.claude-3-haiku-20240307-v1%3A0';
const fake = new FakeServer();

// One event-stream message: prelude (lengths and their CRC32), string headers, payload, CRC32.
function frame(eventType, payload) {
  const headers = Buffer.concat(
    Object.entries({ ':message-type': 'event', ':event-type': eventType, ':content-type': 'application/json' }).map(([name, value]) => {
      const n = Buffer.from(name);
      const v = Buffer.from(value);
      const head = Buffer.alloc(4);
      head.writeUInt8(7, 0);
      head.writeUInt16BE(v.length, 1);
      return Buffer.concat([Buffer.from([n.length]), n, head.subarray(0, 3), v]);
    }),
  );
  const body = Buffer.from(JSON.stringify(payload));
  const prelude = Buffer.alloc(12);
  prelude.writeUInt32BE(16 + headers.length + body.length, 0);
  prelude.writeUInt32BE(headers.length, 4);
  prelude.writeUInt32BE(zlib.crc32(prelude.subarray(0, 8)), 8);
  const message = Buffer.concat([prelude, headers, body]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(message), 0);
  return Buffer.concat([message, crc]);
}

// The cases' child processes, with the service host setting and instance metadata off.
const inChild = (body, env) =>
  child.inChild(body, { OMBRIX_BEDROCK_BASE_URL: fake.url, AWS_EC2_METADATA_DISABLED: 'true', ...env });

serveDuringTests(fake, { clear: false });

test('the bedrock options key and withBedrockFromEnv: signed Converse and ConverseStream calls', async () => {
  fake.route('POST', `${ROUTE}/converse`, {
    body: { output: { message: { role: 'assistant', content: [{ text: 'pong' }] } }, stopReason: 'end_turn', usage: { inputTokens: 4, outputTokens: 1 } },
  });
  fake.route('POST', `${ROUTE}/converse-stream`, {
    headers: { 'content-type': 'application/vnd.amazon.eventstream' },
    pieces: [
      frame('messageStart', { role: 'assistant' }),
      frame('contentBlockDelta', { contentBlockIndex: 0, delta: { text: 'po' } }),
      frame('contentBlockDelta', { contentBlockIndex: 0, delta: { text: 'ng' } }),
      frame('contentBlockStop', { contentBlockIndex: 0 }),
      frame('messageStop', { stopReason: 'end_turn' }),
      frame('metadata', { usage: { inputTokens: 4, outputTokens: 2, totalTokens: 6 }, metrics: { latencyMs: 1 } }),
    ],
    pauseMs: 2,
  });
  const result = await inChild(
    `async ({ JsOmbrixClient, JsClientBuilder, JsRetryConfig, JsCompletionRequest, JsMessage }) => {
      const request = () => JsCompletionRequest.create('bedrock/${MODEL}', [JsMessage.user('ping')]);
      const viaOptions = new JsOmbrixClient({ providers: { bedrock: { region: 'eu-west-1' } } }, JsRetryConfig.none());
      const fromEnv = await new JsClientBuilder().withBedrockFromEnv().build();
      const out = { providers: viaOptions.providers(), texts: [] };
      for (const client of [viaOptions, fromEnv]) out.texts.push((await client.complete(request())).textContent());
      const it = await fromEnv.stream(request());
      out.chunks = [];
      // The usage comes before the stop, so a reader that ends at the stop still sees it.
      for (let chunk = await it.next(); chunk !== null; chunk = await it.next()) {
        out.chunks.push(chunk.text ?? (chunk.usage ? 'usage:' + chunk.usage.outputTokens : 'event:' + chunk.eventType));
      }
      return out;
    }`,
    { AWS_ACCESS_KEY_ID: 'AKIDJS', AWS_SECRET_ACCESS_KEY: 'js-secret', AWS_REGION: 'us-west-2' },
  );
  assert.deepStrictEqual(result.providers, ['bedrock']);
  assert.deepStrictEqual(result.texts, ['pong', 'pong']);
  assert.deepStrictEqual(result.chunks, ['event:0', 'po', 'ng', 'event:3', 'usage:2', 'event:5']);
  assert.strictEqual(fake.requests.length, 3);
  const regions = fake.requests.map((r) => /Credential=AKIDJS\/\d{8}\/([^/]+)\/bedrock\/aws4_request/.exec(r.headers.authorization)?.[1]);
  assert.deepStrictEqual(regions, ['eu-west-1', 'us-west-2', 'us-west-2']);
  for (const sent of fake.requests) {
    assert.match(sent.headers.authorization, /SignedHeaders=host;x-amz-date, Signature=[0-9a-f]{64}$/);
    assert.deepStrictEqual(sent.json, { messages: [{ role: 'user', content: [{ text: 'ping' }] }] });
  }
});

test('a Bedrock call without credentials fails with the operation prefix and is not retried', async () => {
  const result = await inChild(
    `async ({ JsOmbrixClient, JsCompletionRequest, JsMessage }) => {
      const client = new JsOmbrixClient({ providers: { bedrock: {} } });
      try { await client.complete(JsCompletionRequest.create('bedrock/m', [JsMessage.user('x')])); return 'resolved'; }
      catch (e) { return e.message; }
    }`,
    {},
  );
  assert.strictEqual(result, '[CONFIGURATION] Bedrock Converse error: failed to construct request: no AWS credentials found '
    + '(environment variables, shared credentials and config files, container and instance metadata)');
});
