'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { execFile } = require('node:child_process');
const { FakeServer } = require('./support/fake-server');

test('fake server: scripted replies and recorded requests', async (t) => {
  const server = new FakeServer();
  server.route('POST', '/v1/chat', [{ status: 429, body: { error: 'slow down' } }, { body: { ok: true } }]);
  server.route('GET', '/sse', { sse: [{ n: 1 }, { pauseMs: 20 }, 'event: done\ndata: [DONE]\n\n'] });
  server.route('GET', '/cut', { pieces: ['{"partial":'], closeMidBody: true });
  const base = await server.start();
  t.after(() => server.stop());

  const post = () => fetch(`${base}/v1/chat?x=1&x=2&y=z`, {
    method: 'POST', headers: { 'content-type': 'application/json', 'x-key': 'k' }, body: '{"a":1}',
  });
  const first = await post();
  assert.strictEqual(first.status, 429);
  assert.deepStrictEqual(await first.json(), { error: 'slow down' });
  const second = await post();
  assert.deepStrictEqual(await second.json(), { ok: true });
  assert.strictEqual((await post()).status, 200); // the last reply repeats

  const recorded = server.requests[0];
  assert.strictEqual(recorded.method, 'POST');
  assert.strictEqual(recorded.path, '/v1/chat');
  assert.deepStrictEqual(recorded.query, { x: ['1', '2'], y: 'z' });
  assert.strictEqual(recorded.headers['x-key'], 'k');
  assert.deepStrictEqual(recorded.json, { a: 1 });

  const sse = await fetch(`${base}/sse`);
  assert.strictEqual(sse.headers.get('content-type'), 'text/event-stream');
  assert.strictEqual(await sse.text(), 'data: {"n":1}\n\nevent: done\ndata: [DONE]\n\n');

  const cut = await fetch(`${base}/cut`);
  await assert.rejects(cut.text());

  assert.strictEqual((await fetch(`${base}/nowhere`)).status, 404);
});

test('fake server over TLS, trusted through NODE_EXTRA_CA_CERTS', async (t) => {
  const server = new FakeServer({ tls: true });
  server.route('GET', '/hello', { body: 'hello over tls' });
  const base = await server.start();
  t.after(() => server.stop());
  assert.match(base, /^https:\/\/127\.0\.0\.1:\d+$/);

  // The variable is read at start-up, so the client runs in a child process.
  const script = `require('node:https').get(${JSON.stringify(`${base}/hello`)}, (res) => {
    let body = ''; res.on('data', (c) => { body += c; }); res.on('end', () => console.log(body));
  }).on('error', (e) => { console.error(String(e)); process.exit(1); })`;
  const run = (env) => new Promise((resolve) => {
    execFile(process.execPath, ['-e', script], { env: { ...process.env, ...env } },
      (err, stdout) => resolve({ ok: !err, stdout }));
  });
  const trusted = await run({ NODE_EXTRA_CA_CERTS: server.caPath });
  assert.deepStrictEqual(trusted, { ok: true, stdout: 'hello over tls\n' });
  const untrusted = await run({ NODE_EXTRA_CA_CERTS: '' });
  assert.strictEqual(untrusted.ok, false);
});
