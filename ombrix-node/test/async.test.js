'use strict';
// Promises settled from the shared runtime, error conversion, and the process lifecycle:
// idle processes exit by themselves, busy ones exit cleanly, worker threads come and go.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { hooks, failure } = require('./support');

test('a promise resolves from work on the runtime', async () => {
  assert.deepStrictEqual(await Promise.all([hooks.delay(5, 'a'), hooks.delay(0, 'b'), hooks.delay(1, 'c')]), ['a', 'b', 'c']);
});

test('rejections carry the coded message with code GenericFailure', async () => {
  const cases = [
    [{ kind: 'ProviderNotFound', message: "Provider 'x' not configured" }, "[PROVIDER_NOT_FOUND] Provider 'x' not configured"],
    [{ kind: 'Configuration', message: 'c' }, '[CONFIGURATION] c'],
    [{ kind: 'Authentication', message: 'a' }, '[AUTHENTICATION] a'],
    [{ kind: 'RateLimited', message: 'slow down' }, '[RATE_LIMITED] slow down'],
    [{ kind: 'RateLimited', message: 'slow down', retryAfter: 30 }, '[RATE_LIMITED] slow down (retry after 30.0s)'],
    [{ kind: 'RateLimited', message: 'm', retryAfter: 0.5 }, '[RATE_LIMITED] m (retry after 0.5s)'],
    [{ kind: 'RateLimited', message: 'm', retryAfter: 1.25 }, '[RATE_LIMITED] m (retry after 1.2s)'],
    [{ kind: 'InvalidRequest', message: 'bad' }, '[INVALID_REQUEST] bad'],
    [{ kind: 'ModelNotFound', message: 'gone' }, '[MODEL_NOT_FOUND] gone'],
    [{ kind: 'ContentFiltered', message: 'f' }, '[CONTENT_FILTERED] f'],
    [{ kind: 'ContextLengthExceeded', message: 'long' }, '[CONTEXT_LENGTH] long'],
    [{ kind: 'Network', message: 'reset' }, '[NETWORK] reset'],
    [{ kind: 'Json', message: 'expected value at line 1 column 1' }, '[JSON] expected value at line 1 column 1'],
    [{ kind: 'Stream', message: 's' }, '[STREAM] s'],
    [{ kind: 'Timeout' }, '[TIMEOUT] Request timed out'],
    [{ kind: 'Server', status: 503, message: 'busy' }, '[SERVER] Server error (503): busy'],
    [{ kind: 'NotSupported', message: 'n' }, '[NOT_SUPPORTED] n'],
    [{ kind: 'Other', message: 'Token counting not supported by openai provider' }, '[UNKNOWN] Token counting not supported by openai provider'],
    [{ kind: 'Other', message: '' }, '[UNKNOWN] '],
  ];
  for (const [error, message] of cases) await assert.rejects(hooks.fail(error), failure('GenericFailure', message));
});

test('the display form carries the full display text without a code', async () => {
  await assert.rejects(hooks.fail({ kind: 'Configuration', message: 'no key' }, true),
    failure('GenericFailure', 'Provider configuration error: no key'));
  await assert.rejects(hooks.fail({ kind: 'Server', status: 500, message: 'x' }, true), failure('GenericFailure', 'Server error (500): x'));
});

const addonPath = path.join(__dirname, '../..');
function runChild(source, extraEnv = {}) {
  // The time limit only guards the test run against a hang.
  return spawnSync(process.execPath, ['-e', source], {
    env: { ...process.env, OMBRIX_TEST_HOOKS: '1', ...extraEnv },
    encoding: 'utf8',
    timeout: 60000,
  });
}

test('a process with finished work and an idle stream exits by itself', () => {
  const child = runChild(`
    const { __test: t, JsMessage } = require(${JSON.stringify(addonPath)});
    (async () => {
      await t.delay(10, 'x');
      await t.fail({ kind: 'Timeout' }).catch(() => {});
      const it = await t.stream([{ event: 2, delta: { text: 'a' } }], true);
      await it.next();
      globalThis.keep = [it, JsMessage.user('still referenced')];
      console.log('done');
    })();
  `);
  assert.strictEqual(child.signal, null, child.stderr);
  assert.strictEqual(child.status, 0, child.stderr);
  assert.strictEqual(child.stdout.trim(), 'done');
});

test('pending work keeps the process alive until it settles', () => {
  const child = runChild(`
    const { __test: t } = require(${JSON.stringify(addonPath)});
    t.delay(200, 'late').then((v) => console.log(v));
  `);
  assert.strictEqual(child.status, 0, child.stderr);
  assert.strictEqual(child.stdout.trim(), 'late');
});

test('exiting while tasks and streams are still busy does not crash', () => {
  const child = runChild(`
    const { __test: t } = require(${JSON.stringify(addonPath)});
    (async () => {
      t.delay(60000, 'never');
      const it = await t.stream([], true);
      it.next();
      setTimeout(() => process.exit(0), 20);
    })();
  `);
  assert.strictEqual(child.signal, null, child.stderr);
  assert.strictEqual(child.status, 0, child.stderr);
});

test('worker threads load the addon alongside the main thread and leave it working', () => {
  const child = runChild(`
    const { Worker } = require('node:worker_threads');
    const t = require(${JSON.stringify(addonPath)}).__test;
    const body = 'const t = require(' + JSON.stringify(${JSON.stringify(addonPath)}) + ').__test;' +
      'const { parentPort } = require("node:worker_threads");' +
      't.delay(5, "w").then(async (v) => { const it = await t.stream([], true); await it.next(); t.delay(60000, "busy"); parentPort.postMessage(v); });';
    (async () => {
      for (let i = 0; i < 3; i++) {
        const w = new Worker(body, { eval: true });
        const got = await new Promise((resolve) => w.once('message', resolve));
        await w.terminate();
        if (got !== 'w') throw new Error('worker said ' + got);
      }
      console.log(await t.delay(5, 'main still works'));
    })();
  `);
  assert.strictEqual(child.signal, null, child.stderr);
  assert.strictEqual(child.status, 0, child.stderr);
  assert.strictEqual(child.stdout.trim(), 'main still works');
});

