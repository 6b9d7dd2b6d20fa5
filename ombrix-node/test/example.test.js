'use strict';
// examples/basic.js, run as a newcomer runs it: against the stand-in endpoint it starts itself when
// no endpoint is named, and against the loopback fake when its environment variables name one.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { FakeServer } = require('./support/fake-server');
const { completion, sseEvents } = require('./support/openai-fake');

const example = path.join(__dirname, '../../examples/basic.js');

// The example must end by itself: a run still going after the timeout is killed and fails.
function run(env) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-home-'));
  return new Promise((resolve) => {
    execFile(process.execPath, [example], { timeout: 120_000, env: { PATH: process.env.PATH, HOME: home, NO_PROXY: '*', ...env } },
      (err, stdout, stderr) => {
        fs.rmSync(home, { recursive: true, force: true });
        resolve({ code: err ? err.code ?? err.signal : 0, stdout, stderr });
      });
  });
}

const catalogAnswers = [
  /catalog: Claude Sonnet 4\.5 \(latest\) costs \$3 in and \$15 out per million tokens, with a context of 200000 tokens\n/,
  /the cheapest current model with vision, tools and a million tokens of context: [\w.-]+\/\S+ \(\$[\d.]+ in, \$[\d.]+ out\)\n/,
];

test('without an endpoint the example starts its own on loopback and shows a completion, a stream, a tool round and the catalog', async () => {
  const out = await run({});
  assert.strictEqual(out.code, 0, out.stderr);
  assert.match(out.stdout, /talking to a stand-in endpoint started by this example at http:\/\/127\.0\.0\.1:\d+\/v1 /);
  assert.match(out.stdout, /completion \(\d+ tokens in, \d+ out\):\nAir scatters blue sunlight[^\n]+sky\.\n/);
  assert.match(out.stdout, /stream:\nAir scatters blue sunlight[^\n]+sky\.\n/);
  assert.match(out.stdout, /tool: the model calls get_weather\(\{"city":"Paris"\}\)\nwith its result: It is 18 °C and sunny in Paris/);
  for (const answer of catalogAnswers) assert.match(out.stdout, answer);
});

test('with an endpoint the example sends its four requests there', async (t) => {
  const server = new FakeServer();
  server.route('POST', '/gateway/v1/chat/completions', (r) => {
    const last = r.json.messages.at(-1);
    if (r.json.stream) return { sse: sseEvents(['Rayleigh ', 'scattering.']) };
    if (last.role === 'tool') return completion(`Then it is ${last.content}.`);
    if (!r.json.tools) return completion('Because of scattering.');
    const call = { id: 'call_7', type: 'function', function: { name: 'get_weather', arguments: '{"city":"Lyon"}' } };
    const reply = completion(null, { finish: 'tool_calls' });
    reply.body.choices[0].message.tool_calls = [call];
    return reply;
  });
  const url = await server.start();
  t.after(() => server.stop());
  const out = await run({ OMBRIX_EXAMPLE_BASE_URL: `${url}/gateway/v1`, OMBRIX_EXAMPLE_API_KEY: 'sk-example', OMBRIX_EXAMPLE_MODEL: 'local-model' });
  assert.strictEqual(out.code, 0, out.stderr);
  assert.doesNotMatch(out.stdout, /stand-in/);
  assert.match(out.stdout, /completion \(5 tokens in, 2 out\):\nBecause of scattering\./);
  assert.match(out.stdout, /stream:\nRayleigh scattering\.\n/);
  assert.match(out.stdout, /tool: the model calls get_weather\(\{"city":"Lyon"\}\)\nwith its result: Then it is 18 °C and sunny\.\n/);
  for (const answer of catalogAnswers) assert.match(out.stdout, answer);

  assert.deepStrictEqual(server.requests.map((r) => [r.json.model, r.json.stream, r.json.max_tokens, r.headers.authorization]),
    Array(4).fill().map((_, i) => ['local-model', i === 1, 100, 'Bearer sk-example']));
  const [, , call, result] = server.requests.map((r) => r.json);
  assert.deepStrictEqual(call.tools.map((tool) => tool.function.name), ['get_weather']);
  assert.deepStrictEqual(result.messages.map((m) => m.role), ['user', 'assistant', 'tool']);
  assert.strictEqual(result.messages[1].tool_calls[0].id, 'call_7');
  assert.deepStrictEqual([result.messages[2].tool_call_id, result.messages[2].content], ['call_7', '18 °C and sunny']);
});

test('a failing endpoint ends the example with exit code 1 after one request', async (t) => {
  const server = new FakeServer();
  server.route('POST', '/v1/chat/completions', { status: 401, body: { error: { message: 'bad key', type: 'invalid_request_error' } } });
  const url = await server.start();
  t.after(() => server.stop());
  const refused = await run({ OMBRIX_EXAMPLE_BASE_URL: `${url}/v1` });
  assert.strictEqual(refused.code, 1);
  assert.match(refused.stderr, /^failed: \[[A-Z_]+\] bad key\n$/);
  assert.strictEqual(server.requests.length, 1);
  assert.strictEqual(server.requests[0].headers.authorization, undefined);
});
