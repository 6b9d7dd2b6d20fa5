'use strict';
// Streamed completions: the iterator form and the callback form, over the OpenAI adapter on a
// loopback fake and over a client whose provider replays described items.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const { execFile } = require('node:child_process');
const { addon, hooks, failure } = require('./support');
const { openaiFake, sseEvents, errorReply } = require('./support/openai-fake');

const { JsCompletionRequest, JsMessage, JsStreamEventType: E } = addon;
const request = (model) => JsCompletionRequest.create(model, [JsMessage.user('hi')]);
const modelFormat = (model) => `Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: ${model}`;

// One word per chunk: its text, or "#<event type>" when it has none.
const describe = (chunk) => (chunk.text !== null ? chunk.text : `#${chunk.eventType}`);

async function drain(it) {
  const seen = [];
  for (;;) {
    let chunk;
    try {
      chunk = await it.next();
    } catch (err) {
      seen.push(`!${err.message}`);
      continue;
    }
    if (chunk === null) return seen;
    seen.push(describe(chunk));
  }
}

// Collects the callback's calls until the last one; each call must be (null, [a, b]).
function collect(client, req) {
  return new Promise((resolve, reject) => {
    const calls = [];
    client.completeStream(req, (...args) => {
      try {
        assert.strictEqual(args.length, 2);
        assert.strictEqual(args[0], null);
        assert.ok(Array.isArray(args[1]) && args[1].length === 2);
        const [chunk, error] = args[1];
        assert.ok(chunk === null || error === null);
        calls.push(chunk !== null ? describe(chunk) : error === null ? 'END' : `!${error}`);
        if (chunk === null) resolve(calls);
      } catch (err) {
        reject(err);
      }
    });
  });
}

// Waits for one full asynchronous round trip through the runtime and the JavaScript thread.
const roundTrip = () => hooks.delay(1, 'x');

test('stream: the iterator yields the adapter\'s chunks and ends after MessageStop', async (t) => {
  const { server, client } = await openaiFake({ chat: { sse: sseEvents(['Hel', 'lo']) } });
  t.after(() => server.stop());
  const it = await client.stream(request('openai/gpt-4o'));
  assert.deepStrictEqual(await drain(it), [`#${E.MessageStart}`, 'Hel', 'lo', `#${E.MessageDelta}`, `#${E.MessageStop}`]);
  assert.strictEqual(server.requests[0].json.stream, true);
  assert.strictEqual(server.requests[0].json.model, 'gpt-4o');
});

test('a broken body gives the chunks read, then the error with its kind: the end of the iterator, the last callback call', async (t) => {
  const events = sseEvents(['a', 'b']).slice(0, 2);
  const { server, client } = await openaiFake({ chat: { sse: events, closeMidBody: true } });
  t.after(() => server.stop());
  const seen = await drain(await client.stream(request('openai/gpt-4o')));
  assert.deepStrictEqual(seen.slice(0, 3), [`#${E.MessageStart}`, 'a', 'b']);
  assert.strictEqual(seen.length, 4);
  assert.match(seen[3], /^!Network error: /);

  // The callback form: the same chunks, then the error as the one last call.
  const calls = await collect(client, request('openai/gpt-4o'));
  await roundTrip();
  assert.deepStrictEqual(calls.slice(0, 3), [`#${E.MessageStart}`, 'a', 'b']);
  assert.strictEqual(calls.length, 4);
  assert.match(calls[3], /^!Network error: /);
});

test('stream: a failed opening rejects with the coded error', async (t) => {
  const { server, client } = await openaiFake({ chat: errorReply(401, 'Incorrect API key provided') });
  t.after(() => server.stop());
  await assert.rejects(client.stream(request('gpt-4o')), failure('GenericFailure', `[INVALID_REQUEST] ${modelFormat('gpt-4o')}`));
  await assert.rejects(client.stream(request('x/gpt-4o')),
    failure('GenericFailure', '[PROVIDER_NOT_FOUND] Provider \'x\' not configured. Available providers: ["openai"]'));
  await assert.rejects(client.stream(request('openai/gpt-4o')), failure('GenericFailure', /^\[AUTHENTICATION\] .*Incorrect API key/));
  assert.throws(() => client.stream({}), failure('InvalidArg', 'Failed to recover `JsCompletionRequest` type from napi value'));
});

test('stream: a stream that is always ahead of its reader still leaves turns to the event loop', async () => {
  const text = (s) => ({ event: E.ContentBlockDelta, index: 0, delta: { text: s } });
  const client = hooks.fakeClient(Array.from({ length: 3000 }, (_, i) => text(String(i))));
  const it = await client.stream(request('fake/m'));
  let turns = 0;
  let reading = true;
  const tick = () => {
    turns++;
    if (reading) setImmediate(tick);
  };
  setImmediate(tick);
  let count = 0;
  for (let c = await it.next(); c !== null; c = await it.next()) count++;
  reading = false;
  assert.strictEqual(count, 3000);
  // Items come in batches of at most 32, each on a turn of its own.
  assert.ok(turns >= 3000 / 64, `${turns} turns`);
});

test('completeStream: one call per chunk, then one end call', async (t) => {
  const { server, client } = await openaiFake({ chat: { sse: sseEvents(['x', 'y', 'z']) } });
  t.after(() => server.stop());
  const calls = await collect(client, request('openai/gpt-4o'));
  assert.deepStrictEqual(calls, [`#${E.MessageStart}`, 'x', 'y', 'z', `#${E.MessageDelta}`, `#${E.MessageStop}`, 'END']);
});

test('completeStream: an opening failure is the one and only call, as display text', async (t) => {
  const { server, client } = await openaiFake({ chat: errorReply(503, 'overloaded') });
  t.after(() => server.stop());
  assert.deepStrictEqual(await collect(client, request('gpt-4o')), [`!Invalid request: ${modelFormat('gpt-4o')}`]);
  assert.deepStrictEqual(await collect(client, request('x/y')),
    ['!Provider not found: Provider \'x\' not configured. Available providers: ["openai"]']);
  assert.deepStrictEqual(await collect(client, request('openai/gpt-4o')), ['!Server error (503): overloaded']);
  assert.strictEqual(server.requests.length, 1);  // the client was built with retries off
});

test('stream: iterators dropped while the service is silent close their connections', async (t) => {
  // Each reply sends `sent` and then nothing, without ending: only the client can close.
  let sent = [];
  let opened = 0;
  let closed = 0;
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.write(sent.join(''));
    });
  });
  server.on('connection', (socket) => {
    opened += 1;
    socket.on('close', () => { closed += 1; });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  process.env.OMBRIX_OPENAI_BASE_URL = `http://127.0.0.1:${server.address().port}`;
  const client = new addon.JsOmbrixClient({ providers: { openai: { apiKey: 'sk-test' } } }, addon.JsRetryConfig.none());
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const [first, , done] = sseEvents(['Hel']).map((e) => (typeof e === 'string' ? e : `data: ${JSON.stringify(e)}\n\n`));

  const count = 5;
  for (const [name, events, read] of [
    ['after one chunk, unfinished', [first], [`#${E.MessageStart}`]],
    ['after the done line, finished but the reply never ended', [first, done], [`#${E.MessageStart}`, 'Hel', `#${E.MessageStop}`]],
  ]) {
    sent = events;
    opened = 0;
    closed = 0;
    await (async () => {
      for (let i = 0; i < count; i++) {
        const it = await client.stream(request('openai/gpt-4o'));
        const seen = [];
        while (seen.length < read.length) {
          const chunk = await it.next();
          if (chunk === null) break;
          seen.push(describe(chunk));
        }
        assert.deepStrictEqual(seen, read, name);
      }
    })(); // the iterators are unreachable from here on, their replies still open
    // Far below the client's 120 s limit, far above what closing takes.
    for (const deadline = Date.now() + 30000; closed < count && Date.now() < deadline;) {
      gc();
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.strictEqual(opened, count, name);
    assert.strictEqual(closed, count, `${name}: connections of dropped iterators stayed open`);
  }
});

test('completeStream: the first error item is the last call, whatever follows it', async () => {
  const text = (s) => ({ event: E.ContentBlockDelta, index: 0, delta: { text: s } });
  const client = hooks.fakeClient([text('a'), text('b'), { error: { kind: 'Stream', message: 'boom' } }, text('never')]);
  const calls = await collect(client, request('fake/m'));
  await roundTrip();
  assert.deepStrictEqual(calls, ['a', 'b', '!Stream error: boom']);

  const empty = hooks.fakeClient([]);
  assert.deepStrictEqual(await collect(empty, request('fake/m')), ['END']);
  assert.strictEqual(await (await empty.stream(request('fake/m'))).next(), null);
});

test('completeStream: a long stream arrives whole and in order', async () => {
  const items = Array.from({ length: 2000 }, (_, i) => ({ event: E.ContentBlockDelta, index: 0, delta: { text: String(i) } }));
  const calls = await collect(hooks.fakeClient(items), request('fake/m'));
  assert.strictEqual(calls.length, 2001);
  assert.deepStrictEqual(calls.slice(0, -1), items.map((_, i) => String(i)));
  assert.strictEqual(calls[2000], 'END');
});

test('completeStream: a callback that holds the thread up holds the producer back', async () => {
  const items = Array.from({ length: 3000 }, () => ({ event: E.ContentBlockDelta, index: 0, delta: { text: 'x' } }));
  const before = hooks.streamStats().pulled;
  const pulled = () => hooks.streamStats().pulled - before;
  const pause = new Int32Array(new SharedArrayBuffer(4));
  let held;
  const calls = await new Promise((resolve) => {
    let n = 0;
    hooks.fakeClient(items).completeStream(request('fake/m'), (_, [chunk]) => {
      if (!chunk) return resolve(n);
      if (n++ > 0) return;
      // The first call keeps the thread until the producer has stopped.
      for (let last = -1, i = 0; i < 500 && pulled() !== last; i++) {
        last = pulled();
        Atomics.wait(pause, 0, 0, 20);
      }
      held = pulled();
    });
  });
  // One batch being delivered, a full batch waiting, one item pulled and waiting for room.
  assert.ok(held <= 32 + 32 + 1, `pulled ${held} while the callback ran`);
  assert.strictEqual(calls, 3000);
});

test('completeStream: arguments are checked synchronously and nothing starts', () => {
  const client = hooks.fakeClient([]);
  assert.throws(() => client.completeStream({}, () => {}), failure('InvalidArg', 'Failed to recover `JsCompletionRequest` type from napi value'));
  assert.throws(() => client.completeStream(request('fake/m'), 'not a function'), failure('FunctionExpected', /expected a callback/));
  assert.throws(() => client.completeStream.call({}, request('fake/m'), () => {}),
    failure('InvalidArg', 'Failed to unwrap exclusive reference of `JsOmbrixClient` type from napi value'));
});

test('completeStream: a callback that throws raises an uncaught exception and the calls go on', async () => {
  const script = `process.env.OMBRIX_TEST_HOOKS = '1';
    const a = require(${JSON.stringify(path.join(__dirname, '../..'))});
    const E = a.JsStreamEventType;
    const text = (s) => ({ event: E.ContentBlockDelta, index: 0, delta: { text: s } });
    const seen = [];
    process.on('uncaughtException', (e) => seen.push('uncaught:' + e.message));
    const client = a.__test.fakeClient([text('a'), text('b')]);
    client.completeStream(a.JsCompletionRequest.create('fake/m', [a.JsMessage.user('x')]), (_, [chunk]) => {
      seen.push(chunk ? chunk.text : 'END');
      if (chunk && chunk.text === 'a') throw new Error('callback failed');
    });
    process.on('exit', () => console.log(JSON.stringify(seen)));`;
  const stdout = await new Promise((resolve, reject) => {
    execFile(process.execPath, ['-e', script], (err, out, stderr) => (err ? reject(new Error(stderr)) : resolve(out)));
  });
  assert.deepStrictEqual(JSON.parse(stdout), ['a', 'uncaught:callback failed', 'b', 'END']);
});
