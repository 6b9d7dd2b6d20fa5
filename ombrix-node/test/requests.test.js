'use strict';
// Completion requests, token-count requests and results, batch records.
const test = require('node:test');
const assert = require('node:assert');
const { addon, hooks, failure } = require('./support');

const {
  JsMessage, JsContentBlock, JsCompletionRequest, JsTokenCountRequest, JsThinkingConfig, JsStructuredOutput,
  JsThinkingEffort, JsBatchRequest,
} = addon;
const inspect = hooks.inspectRequest;
const base = () => JsCompletionRequest.create('anthropic/claude', [JsMessage.user('hi')]);
const BETA = { ExtendedOutput: 0, ExtendedCaching: 1, InterleavedThinking: 2 };

test('a new request has every option absent', () => {
  const r = JsCompletionRequest.create('openai/gpt-4o', []);
  assert.deepStrictEqual(
    [r.model, r.messages, r.system, r.maxTokens, r.temperature, r.stream, r.hasCaching(), r.hasThinking(), r.hasStructuredOutput()],
    ['openai/gpt-4o', [], null, null, null, false, false, false, false],
  );
  const d = inspect(r);
  for (const key of ['tools', 'topP', 'stopSequences', 'thinking', 'responseFormat', 'prediction', 'systemCacheControl', 'betaFeatures'])
    assert.strictEqual(d[key], null, key);
  assert.strictEqual(d.hasExtra, false);
});

test('builders return new instances and leave the receiver unchanged', () => {
  const r = base();
  const s = r.withSystem('be brief').withMaxTokens(100).withStreaming();
  assert.deepStrictEqual([r.system, r.maxTokens, r.stream], [null, null, false]);
  assert.deepStrictEqual([s.system, s.maxTokens, s.stream], ['be brief', 100, true]);
  assert.deepStrictEqual(s.messages.map((m) => m.textContent()), ['hi']);
  assert.notStrictEqual(s.messages[0], s.messages[0]);
});

test('numbers: 32-bit floats and unsigned counts', () => {
  assert.strictEqual(base().withTemperature(0.7).temperature, 0.699999988079071);
  assert.strictEqual(base().withTemperature(0.5).temperature, 0.5);
  assert.strictEqual(inspect(base().withTopP(0.9)).topP, Math.fround(0.9));
  assert.strictEqual(base().withMaxTokens(4294967295).maxTokens, 4294967295);
  assert.throws(() => base().withMaxTokens('10'), failure('NumberExpected', /String/));
  assert.throws(() => base().withTemperature(null), failure('NumberExpected', /Null/));
});

test('thinking builders', () => {
  const cases = [
    [base().withThinking(0), { budget: 1024, type: 0, exclude: false, effort: null }, true],
    [base().withThinking(1024), { budget: 1024, type: 0, exclude: false, effort: null }, true],
    [base().withThinking(1025), { budget: 1025, type: 0, exclude: false, effort: null }, true],
    [base().withThinking(4000).withThinkingEffort(JsThinkingEffort.High), { budget: null, type: 0, exclude: false, effort: 2 }, true],
    [base().withThinkingConfig(JsThinkingConfig.withEffortAndBudget(1, 500)), { budget: 500, type: 0, exclude: false, effort: 1 }, true],
    [base().withThinking(2000).withoutThinking(), { budget: null, type: 1, exclude: false, effort: null }, false],
  ];
  for (const [r, thinking, has] of cases) {
    assert.deepStrictEqual(inspect(r).thinking, thinking);
    assert.strictEqual(r.hasThinking(), has);
  }
  assert.throws(() => base().withThinkingEffort(7), failure('InvalidArg', /`7` does not match any variant of enum `JsThinkingEffort`/));
  assert.throws(() => base().withThinkingConfig({}), failure('InvalidArg', 'Failed to recover `JsThinkingConfig` type from napi value'));
});

test('beta features are listed once each, in the order first added', () => {
  const twice = base().withSystemCachingExtended().withSystemCachingExtended();
  assert.deepStrictEqual([inspect(twice).systemCacheControl, inspect(twice).betaFeatures], [1, [BETA.ExtendedCaching]]);
  const mixed = base().withInterleavedThinking().withExtendedOutput().withInterleavedThinking();
  assert.deepStrictEqual(inspect(mixed).betaFeatures, [BETA.InterleavedThinking, BETA.ExtendedOutput]);
  const back = base().withSystemCachingExtended().withSystemCaching();
  assert.deepStrictEqual([inspect(back).systemCacheControl, inspect(back).betaFeatures], [0, [BETA.ExtendedCaching]]);
  assert.strictEqual(inspect(base().withSystemCaching()).betaFeatures, null);
});

test('caching detection', () => {
  const withCached = JsCompletionRequest.create('m', [JsMessage.userWithContent([JsContentBlock.textCached('ctx')])]);
  const withPdf = JsCompletionRequest.create('m', [JsMessage.userWithContent([JsContentBlock.pdf('JVBE')])]);
  assert.deepStrictEqual([withCached.hasCaching(), withPdf.hasCaching(), base().withSystemCaching().hasCaching()], [true, false, true]);
});

test('structured output, lists, prediction and extra', () => {
  assert.strictEqual(base().withResponseFormat(JsStructuredOutput.text()).hasStructuredOutput(), true);
  assert.deepStrictEqual(inspect(base().withJsonOutput()).responseFormat, { type: 1, schema: null });
  assert.deepStrictEqual(inspect(base().withJsonSchema('out', { b: 1, a: { type: 'x' } })).responseFormat, {
    type: 2,
    schema: { name: 'out', description: null, schema: { a: { type: 'x' }, b: 1 }, strict: true },
  });
  assert.deepStrictEqual(inspect(base().withResponseFormat(JsStructuredOutput.jsonSchema('s', { t: 1 }))).responseFormat.schema.schema, { t: 1 });
  assert.throws(() => base().withJsonSchema('s', undefined), failure('InvalidArg', /undefined/));
  assert.throws(() => base().withResponseFormat(JsThinkingConfig.disabled()),
    failure('InvalidArg', 'Failed to recover `JsStructuredOutput` type from napi value'));

  assert.deepStrictEqual(inspect(base().withStopSequences([])).stopSequences, []);
  assert.deepStrictEqual(inspect(base().withStopSequences(['a']).withStopSequences(['b', 'c'])).stopSequences, ['b', 'c']);
  assert.throws(() => base().withStopSequences(['a', 1]), failure('StringExpected', /`1`/));
  assert.deepStrictEqual(inspect(base().withTools([])).tools, []);
  const tool = hooks.toolDefinition('lookup', 'finds things', { type: 'object' });
  assert.deepStrictEqual(inspect(base().withTools([tool])).tools, [{ name: 'lookup', description: 'finds things', schema: { type: 'object' } }]);
  assert.throws(() => base().withTools([tool, {}]), failure('InvalidArg', 'Failed to recover `JsToolDefinition` type from napi value'));
  assert.throws(() => base().withTools(tool), failure('InvalidArg', 'Given napi value is not an array'));

  assert.strictEqual(inspect(base().withPrediction('draft')).prediction, 'draft');
  const nullExtra = inspect(base().withExtra(null));
  assert.deepStrictEqual([nullExtra.hasExtra, nullExtra.extra], [true, null]);
  assert.deepStrictEqual(inspect(base().withExtra({ a: 1 }).withExtra({ b: 2 })).extra, { b: 2 });
});

test('create checks its messages before building anything', () => {
  assert.throws(() => JsCompletionRequest.create('m', [JsMessage.user('a'), { role: 1 }]),
    failure('InvalidArg', 'Failed to recover `JsMessage` type from napi value'));
  assert.throws(() => JsCompletionRequest.create('m', 'x'), failure('InvalidArg', 'Given napi value is not an array'));
  assert.throws(() => JsCompletionRequest.create(1, []), failure('StringExpected', /`1`/));
  const model = Object.getOwnPropertyDescriptor(JsCompletionRequest.prototype, 'model').get;
  assert.throws(() => model.call(JsCompletionRequest.prototype),
    failure('InvalidArg', 'Failed to unwrap exclusive reference of `JsCompletionRequest` type from napi value'));
});

test('token-count requests', () => {
  const tool = hooks.toolDefinition('t', 'd', {});
  const full = base().withSystem('sys').withTools([tool]).withMaxTokens(9).withThinking(2000).withSystemCaching();
  const t = JsTokenCountRequest.fromCompletionRequest(full);
  assert.deepStrictEqual([t.model, t.system, t.messages.length], ['anthropic/claude', 'sys', 1]);
  assert.deepStrictEqual(hooks.inspectTokenCountRequest(t).tools, [{ name: 't', description: 'd', schema: {} }]);
  assert.deepStrictEqual([full.maxTokens, full.hasThinking(), full.hasCaching()], [9, true, true]);
  assert.strictEqual(JsTokenCountRequest.fromCompletionRequest(base()).system, null);

  const replaced = t.withSystem('other');
  assert.deepStrictEqual([replaced.system, t.system], ['other', 'sys']);
  assert.deepStrictEqual(hooks.inspectTokenCountRequest(t.withTools([])).tools, []);
  assert.deepStrictEqual(JsTokenCountRequest.create('m', []).messages, []);

  assert.throws(() => JsTokenCountRequest.fromCompletionRequest(t), failure('InvalidArg', 'Failed to recover `JsCompletionRequest` type from napi value'));
  const detached = JsTokenCountRequest.fromCompletionRequest;
  assert.throws(() => detached(base()), failure('InvalidArg', 'Failed to create instance of class `fromCompletionRequest`'));
  assert.strictEqual(hooks.tokenCountResult(4294967295).inputTokens, 4294967295);
});

test('batch requests copy their completion request', () => {
  const request = base();
  const b = JsBatchRequest.create('req-1', request);
  request.withSystem('later');
  assert.strictEqual(b.customId, 'req-1');
  assert.strictEqual(hooks.inspectBatchRequest(b).request.system, null);
  assert.strictEqual(JsBatchRequest.create('', request).customId, '');
  assert.throws(() => JsBatchRequest.create('x', JsTokenCountRequest.create('m', [])),
    failure('InvalidArg', 'Failed to recover `JsCompletionRequest` type from napi value'));
  assert.throws(() => JsBatchRequest.create(5, request), failure('StringExpected', /`5`/));
});

test('batch jobs: status groups, timestamps, counts', () => {
  for (let status = 0; status <= 6; status++) {
    const job = hooks.batchJob({ id: 'b1', status });
    assert.strictEqual(job.status, status);
    assert.deepStrictEqual([job.isInProgress(), job.isComplete()], [status <= 2, status >= 3]);
  }
  const bare = hooks.batchJob({ id: 'b2', status: 1 });
  assert.deepStrictEqual([bare.createdAt, bare.startedAt, bare.endedAt, bare.expiresAt, bare.error], [null, null, null, null, null]);
  const job = hooks.batchJob({ id: 'b3', createdAt: '2024-01-01T00:00:00Z', error: 'bad', counts: { total: 4, succeeded: 1, failed: 2, pending: 4294967295 } });
  assert.deepStrictEqual([job.id, job.createdAt, job.error], ['b3', '2024-01-01T00:00:00Z', 'bad']);
  const counts = job.requestCounts;
  assert.deepStrictEqual([counts.total, counts.succeeded, counts.failed, counts.pending], [4, 1, 2, 4294967295]);
  assert.notStrictEqual(job.requestCounts, counts);
});

test('batch results: response and error are independent', () => {
  const rows = [
    [{ customId: 'a', response: { id: 'r', content: [{ text: 'ok' }] }, error: { type: 't', message: 'm' } }, true, true],
    [{ customId: 'b' }, false, false],
    [{ customId: 'c', error: { type: 'invalid', message: 'nope' } }, false, true],
  ];
  for (const [desc, success, error] of rows) {
    const r = hooks.batchResult(desc);
    assert.deepStrictEqual([r.customId, r.isSuccess(), r.isError()], [desc.customId, success, error]);
    assert.strictEqual(r.response === null, !success);
    assert.strictEqual(r.error === null, !error);
  }
  const r = hooks.batchResult(rows[0][0]);
  assert.strictEqual(r.response.textContent(), 'ok');
  assert.deepStrictEqual([r.error.errorType, r.error.message], ['t', 'm']);
  assert.notStrictEqual(r.error, r.error);
});
