'use strict';
// The stream iterator over a fake provider stream, through the real stream handler.
const test = require('node:test');
const assert = require('node:assert');
const v8 = require('node:v8');
const vm = require('node:vm');
const { addon, hooks, failure } = require('./support');

const { JsAsyncStreamIterator, JsStreamEventType: E } = addon;
const text = (t) => ({ event: E.ContentBlockDelta, index: 0, delta: { text: t } });
const stop = { event: E.MessageStop };
const streamError = (message) => ({ error: { kind: 'Stream', message } });

async function drain(it, max = 100) {
  const seen = [];
  for (let i = 0; i < max; i++) {
    try {
      const chunk = await it.next();
      seen.push(chunk === null ? null : chunk.text ?? `#${chunk.eventType}`);
      if (chunk === null) break;
    } catch (err) {
      seen.push(`!${err.code}:${err.message}`);
    }
  }
  return seen;
}

test('a MessageStop chunk is delivered and ends the stream', async () => {
  const it = await hooks.stream([{ event: E.MessageStart }, text('a'), stop, text('never')]);
  assert.strictEqual(await it.isFinished, false);
  assert.deepStrictEqual(await drain(it), ['#0', 'a', '#5', null]);
  assert.strictEqual(await it.isFinished, true);
  for (let i = 0; i < 3; i++) assert.strictEqual(await it.next(), null);
});

test('a stream that ends without MessageStop resolves null at the end', async () => {
  const it = await hooks.stream([text('a'), text('b')]);
  assert.deepStrictEqual(await drain(it), ['a', 'b', null]);
  assert.strictEqual(await it.isFinished, true);
  const empty = await hooks.stream([]);
  assert.strictEqual(await empty.next(), null);
});

test('an error item rejects with the display text and finishes the stream', async () => {
  const it = await hooks.stream([text('a'), streamError('boom'), text('after')]);
  assert.deepStrictEqual(await drain(it), ['a', '!GenericFailure:Stream error: boom', null]);
  assert.strictEqual(await it.isFinished, true);
  const first = await hooks.stream([{ error: { kind: 'Network', message: 'connection reset' } }]);
  await assert.rejects(first.next(), failure('GenericFailure', /^Network error: .*connection reset/));
});

test('a forwarding task that ends abnormally ends the stream with an error item, never a parked next()', { timeout: 10000 }, async () => {
  const abort = { abort: true }; // the fake stream throws something that is not a std::exception
  const it = await hooks.stream([text('a'), abort, text('never')]);
  assert.deepStrictEqual(await drain(it), ['a', '!GenericFailure:Stream error: the stream ended abnormally', null]);
  assert.strictEqual(await it.isFinished, true);
  // Calls already waiting when the task breaks off: the first rejects, the rest see the end.
  const parked = await hooks.stream([abort]);
  const [first, second] = await Promise.allSettled([parked.next(), parked.next()]);
  assert.strictEqual(first.status, 'rejected');
  assert.strictEqual(first.reason.message, 'Stream error: the stream ended abnormally');
  assert.deepStrictEqual(second, { status: 'fulfilled', value: null });
});

test('calls issued together get consecutive items, each once', async () => {
  const it = await hooks.stream([text('1'), text('2'), text('3'), stop]);
  const results = await Promise.all([it.next(), it.next(), it.next(), it.next(), it.next()]);
  assert.deepStrictEqual(results.map((c) => c && (c.text ?? c.eventType)), ['1', '2', '3', 5, null]);
});

test('isFinished is a promise, also while open; next checks its receiver', async () => {
  const it = await hooks.stream([text('a')]);
  const pending = it.isFinished;
  assert.ok(pending instanceof Promise);
  assert.strictEqual(await pending, false);
  assert.throws(() => it.next.call({}), failure('InvalidArg', 'Failed to unwrap exclusive reference of `JsAsyncStreamIterator` type from napi value'));
  assert.strictEqual(Symbol.asyncIterator in it, false);
  assert.throws(() => new JsAsyncStreamIterator(), { message: 'Class contains no `constructor`, can not new it!' });
  await drain(it);
});

test('a reader that stops reading: bounded buffer, and the provider stream is released with the iterator', async () => {
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const waitFor = async (predicate) => {
    for (let i = 0; i < 2000 && !predicate(); i++) {
      gc();
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    return predicate();
  };
  const before = hooks.streamStats();
  let it = await hooks.stream([], true); // endless
  assert.strictEqual((await it.next()).text, 'x');
  assert.strictEqual((await it.next()).text, 'x');
  // Two read; at most 32 taken from the channel in one go, 32 buffered in it again, one pulled
  // and waiting to be sent: the producer then stops.
  const pulled = () => hooks.streamStats().pulled - before.pulled;
  assert.ok(await waitFor(() => pulled() >= 35));
  await new Promise((resolve) => setTimeout(resolve, 50));
  const stopped = pulled();
  assert.ok(stopped <= 2 + 31 + 32 + 1, `pulled ${stopped}`);
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.strictEqual(pulled(), stopped);
  assert.strictEqual(hooks.streamStats().alive, before.alive + 1);
  it = null;
  assert.ok(await waitFor(() => hooks.streamStats().alive === before.alive), 'the provider stream was not dropped');
});
