'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { addon, failure } = require('./support');

const { JsRetryConfig } = addon;

const read = (c) => ({
  maxRetries: c.maxRetries,
  initialDelayMs: c.initialDelayMs,
  maxDelayMs: c.maxDelayMs,
  backoffMultiplier: c.backoffMultiplier,
  jitter: c.jitter,
});
const defaults = { maxRetries: 10, initialDelayMs: 1000, maxDelayMs: 300000, backoffMultiplier: 2, jitter: true };

test('options fill the fields they name; the rest keep their defaults', () => {
  const cases = [
    [undefined, {}],
    [null, {}],
    [{}, {}],
    [{ maxRetries: 3 }, { maxRetries: 3 }],
    [{ jitter: false }, { jitter: false }],
    [{ initialDelayMs: 1500 }, { initialDelayMs: 1500 }],
    [{ maxRetries: undefined, jitter: undefined }, {}],
    // Taken as given: nothing is compared or refused.
    [{ initialDelayMs: 5000, maxDelayMs: 1000 }, { initialDelayMs: 5000, maxDelayMs: 1000 }],
    [{ maxRetries: 0, initialDelayMs: 0, maxDelayMs: 0 }, { maxRetries: 0, initialDelayMs: 0, maxDelayMs: 0 }],
    [{ backoffMultiplier: 0.5 }, { backoffMultiplier: 0.5 }],
    [{ backoffMultiplier: -1 }, { backoffMultiplier: -1 }],
    [{ maxDelayMs: 4294967295 }, { maxDelayMs: 4294967295 }],
    [
      { maxRetries: 7, initialDelayMs: 10, maxDelayMs: 20, backoffMultiplier: 1.5, jitter: false },
      { maxRetries: 7, initialDelayMs: 10, maxDelayMs: 20, backoffMultiplier: 1.5, jitter: false },
    ],
  ];
  for (const [options, changed] of cases) {
    const config = options === undefined ? new JsRetryConfig() : new JsRetryConfig(options);
    assert.deepStrictEqual(read(config), { ...defaults, ...changed }, JSON.stringify(options));
  }
  assert.ok(Number.isNaN(new JsRetryConfig({ backoffMultiplier: NaN }).backoffMultiplier));
});

test('the presets differ only in retry count and maximum delay', () => {
  assert.deepStrictEqual(read(JsRetryConfig.none()), { ...defaults, maxRetries: 0 });
  assert.deepStrictEqual(read(JsRetryConfig.production()), defaults);
  assert.deepStrictEqual(read(JsRetryConfig.conservative()), { ...defaults, maxRetries: 3, maxDelayMs: 30000 });
  assert.ok(JsRetryConfig.none() instanceof JsRetryConfig);
});

test('a field of the wrong type is refused, naming the first such field', () => {
  const cases = [
    [{ maxRetries: null }, 'maxRetries'],
    [{ maxRetries: '3' }, 'maxRetries'],
    [{ initialDelayMs: true }, 'initialDelayMs'],
    [{ maxDelayMs: {} }, 'maxDelayMs'],
    [{ backoffMultiplier: '2' }, 'backoffMultiplier'],
    [{ jitter: 1 }, 'jitter'],
    [{ jitter: null }, 'jitter'],
    // Reading order decides which one is reported.
    [{ jitter: 'no', maxRetries: 'many' }, 'maxRetries'],
    [{ backoffMultiplier: null, maxDelayMs: null }, 'maxDelayMs'],
  ];
  for (const [options, field] of cases) {
    assert.throws(
      () => new JsRetryConfig(options),
      (err) => err instanceof Error && err.message.endsWith(` on RetryConfigOptions.${field}`) && typeof err.code === 'string',
      JSON.stringify(options),
    );
  }
});

test('the getters belong to instances only', () => {
  const getter = Object.getOwnPropertyDescriptor(JsRetryConfig.prototype, 'maxRetries').get;
  assert.throws(
    () => getter.call({}),
    failure('InvalidArg', 'Failed to unwrap exclusive reference of `JsRetryConfig` type from napi value'),
  );
});
