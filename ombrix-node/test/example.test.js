'use strict';
// examples/basic.js against the loopback fake: one completion and one stream to the endpoint that
// its environment variables name, and nothing sent without one.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { FakeServer } = require('./support/fake-server');
const { completion, sseEvents } = require('./support/openai-fake');

const example = path.join(__dirname, '../../examples/basic.js');

function run(env) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-home-'));
  return new Promise((resolve) => {
    execFile(process.execPath, [example], { env: { PATH: process.env.PATH, HOME: home, NO_PROXY: '*', ...env } },
      (err, stdout, stderr) => {
        fs.rmSync(home, { recursive: true, force: true });
        resolve({ code: err ? err.code : 0, stdout, stderr });
      });
  });
}

test('the example sends a completion and a stream to the endpoint it is given', async (t) => {
  const server = new FakeServer();
  server.route('POST', '/gateway/v1/chat/completions',
    (r) => (r.json.stream ? { sse: sseEvents(['Rayleigh ', 'scattering.']) } : completion('Because of scattering.')));
  const url = await server.start();
  t.after(() => server.stop());
  const out = await run({ OMBRIX_EXAMPLE_BASE_URL: `${url}/gateway/v1`, OMBRIX_EXAMPLE_API_KEY: 'sk-example', OMBRIX_EXAMPLE_MODEL: 'local-model' });
  assert.strictEqual(out.code, 0, out.stderr);
  assert.match(out.stdout, /completion \(5 tokens in, 2 out\):\nBecause of scattering\./);
  assert.match(out.stdout, /stream:\nRayleigh scattering\.\n/);
  assert.deepStrictEqual(server.requests.map((r) => [r.path, r.json.model, r.json.stream, r.headers.authorization]), [
    ['/gateway/v1/chat/completions', 'local-model', false, 'Bearer sk-example'],
    ['/gateway/v1/chat/completions', 'local-model', true, 'Bearer sk-example'],
  ]);
  assert.strictEqual(server.requests[0].json.max_tokens, 100);
});

test('the example without an endpoint sends nothing; a failing endpoint ends with exit code 1', async (t) => {
  const quiet = await run({});
  assert.strictEqual(quiet.code, 0, quiet.stderr);
  assert.match(quiet.stdout, /Set OMBRIX_EXAMPLE_BASE_URL to send a completion and a stream\./);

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
