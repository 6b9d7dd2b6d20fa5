'use strict';
// Completion responses, usage, stream chunks and deltas, embeddings.
const test = require('node:test');
const assert = require('node:assert');
const { addon, hooks, failure } = require('./support');

const { JsEmbeddingRequest, JsEmbeddingInputType, JsEncodingFormat, JsStopReason, JsStreamEventType } = addon;

test('response text, thinking and tool uses', () => {
  const r = hooks.response({
    id: 'msg_1', model: 'claude', stopReason: JsStopReason.EndTurn,
    content: [{ thinking: 't1' }, { text: 'a' }, { thinking: 't2' }, { textCached: 'b' }],
  });
  assert.deepStrictEqual([r.id, r.model, r.textContent(), r.thinkingContent(), r.stopReason], ['msg_1', 'claude', 'ab', 't1', 0]);
  assert.deepStrictEqual(r.content.map((b) => b.isThinking), [true, false, true, false]);

  const stopOnly = hooks.response({ stopReason: JsStopReason.ToolUse, content: [{ text: 'x' }] });
  assert.deepStrictEqual([stopOnly.hasToolUse(), stopOnly.toolUses()], [true, []]);
  const blockOnly = hooks.response({ stopReason: JsStopReason.EndTurn, content: [{ toolUse: { id: 'c', name: 'f', input: { a: 1 } } }] });
  assert.strictEqual(blockOnly.hasToolUse(), true);
  assert.deepStrictEqual(blockOnly.toolUses().map((b) => b.asToolUse()), [{ id: 'c', name: 'f', input: { a: 1 } }]);

  const empty = hooks.response({ stopReason: JsStopReason.MaxTokens });
  assert.deepStrictEqual([empty.content, empty.textContent(), empty.thinkingContent(), empty.toolUses(), empty.hasToolUse()], [[], '', null, [], false]);
});

test('usage counters are exact, and the total does not wrap at 32 bits', () => {
  const r = hooks.response({ usage: { input: 10, output: 5, cacheCreation: 3, cacheRead: 2 } });
  const u = r.usage;
  assert.deepStrictEqual([u.inputTokens, u.outputTokens, u.cacheCreationInputTokens, u.cacheReadInputTokens, u.totalTokens()], [10, 5, 3, 2, 15]);
  assert.notStrictEqual(r.usage, u);
  const big = hooks.usage({ input: 4294967295, output: 4294967295 });
  assert.deepStrictEqual([big.inputTokens, big.totalTokens()], [4294967295, 8589934590]);
});

test('stream chunks and their deltas', () => {
  const thinking = hooks.chunk({ event: JsStreamEventType.ContentBlockDelta, index: 0, delta: { thinking: 'hmm' } });
  assert.deepStrictEqual([thinking.text, thinking.index, thinking.isDone], [null, 0, false]);
  const d = thinking.delta;
  assert.deepStrictEqual([d.isThinking, d.isText, d.isToolUse, d.thinking, d.text, d.asToolUseDelta()], [true, false, false, 'hmm', null, null]);
  assert.notStrictEqual(thinking.delta, thinking.delta);

  const partial = hooks.chunk({ delta: { toolUse: { inputJsonDelta: '{"a":' } } }).delta;
  assert.strictEqual(partial.isToolUse, true);
  assert.deepStrictEqual(Object.keys(partial.asToolUseDelta()), ['inputJsonDelta']);
  const whole = hooks.chunk({ delta: { toolUse: { id: 'c1', name: 'f', inputJsonDelta: '{}' } } }).delta.asToolUseDelta();
  assert.deepStrictEqual(Object.entries(whole), [['id', 'c1'], ['name', 'f'], ['inputJsonDelta', '{}']]);
  assert.deepStrictEqual(hooks.chunk({ delta: { toolUse: {} } }).delta.asToolUseDelta(), {});

  assert.strictEqual(hooks.chunk({ delta: { text: '' } }).text, '');
  const bare = hooks.chunk({ event: JsStreamEventType.Ping });
  assert.deepStrictEqual([bare.delta, bare.text, bare.index, bare.usage, bare.stopReason], [null, null, null, null, null]);
  const stop = hooks.chunk({ event: JsStreamEventType.MessageStop });
  assert.deepStrictEqual([stop.isDone, stop.eventType], [true, 5]);
  assert.strictEqual(hooks.chunk({ event: JsStreamEventType.Error }).isDone, false);
  const delta = hooks.chunk({ event: JsStreamEventType.MessageDelta, stopReason: JsStopReason.MaxTokens, usage: { input: 1, output: 2 } });
  assert.deepStrictEqual([delta.stopReason, delta.usage.outputTokens], [1, 2]);
});

test('embedding requests', () => {
  const one = new JsEmbeddingRequest('openai/text-embedding-3-small', 'hello');
  assert.deepStrictEqual([one.model, one.textCount, one.texts(), one.dimensions], ['openai/text-embedding-3-small', 1, ['hello'], null]);
  const none = JsEmbeddingRequest.batch('m', []);
  assert.deepStrictEqual([none.textCount, none.texts()], [0, []]);
  assert.deepStrictEqual(JsEmbeddingRequest.batch('m', ['a', 'b']).texts(), ['a', 'b']);

  const sized = one.withDimensions(256);
  assert.deepStrictEqual([sized.dimensions, one.dimensions], [256, null]);
  const typed = sized.withInputType(JsEmbeddingInputType.Document).withEncodingFormat(JsEncodingFormat.Base64);
  assert.strictEqual(typed.dimensions, 256);
  assert.deepStrictEqual(hooks.inspectEmbeddingRequest(typed), { encodingFormat: 1, inputType: 1, single: true });

  assert.throws(() => one.withInputType(2), failure('InvalidArg', 'value `2` does not match any variant of enum `JsEmbeddingInputType`'));
  assert.throws(() => one.withEncodingFormat('x'),
    failure('NumberExpected', /^Failed to convert napi value into enum `JsEncodingFormat`\. NumberExpected, /));
  assert.throws(() => new JsEmbeddingRequest('m', 5), failure('StringExpected', /`5`/));
  assert.throws(() => JsEmbeddingRequest('m', 't'), failure(undefined, 'Class contains no `constructor`, can not new it!'));
  assert.throws(() => JsEmbeddingRequest.batch('m', 'not a list'), failure('InvalidArg', 'Given napi value is not an array'));
});

test('embedding arithmetic in single precision', () => {
  const e = (values, index = 0) => hooks.embedding({ index, values });
  const a = e([1, 2, 3]);
  const b = e([1, 2, 3]);
  assert.ok(Math.abs(a.cosineSimilarity(b) - 1) < 1e-6);
  assert.strictEqual(a.dotProduct(b), 14);
  assert.strictEqual(e([0, 0, 0]).cosineSimilarity(a), 0);
  const short = e([1, 2]);
  assert.deepStrictEqual([a.cosineSimilarity(short), a.euclideanDistance(short), a.dotProduct(short)], [0, Infinity, 5]);
  const empty1 = e([]);
  const empty2 = e([]);
  assert.ok(Object.is(empty1.dotProduct(empty2), -0));
  assert.ok(Object.is(empty1.euclideanDistance(empty2), -0));
  assert.ok(Object.is(empty1.cosineSimilarity(empty2), 0));
  assert.deepStrictEqual(e([0.1]).values, [0.10000000149011612]);
  assert.strictEqual(e([3, 4], 7).index, 7);
  assert.throws(() => a.dotProduct({ values: [1] }), failure('InvalidArg', 'Failed to recover `JsEmbedding` type from napi value'));
});

test('embedding responses', () => {
  const r = hooks.embeddingResponse({ model: 'm', embeddings: [{ index: 0, values: [0.5, 0.25] }, { index: 1, values: [1] }], promptTokens: 3, totalTokens: 4 });
  assert.deepStrictEqual([r.model, r.dimensionCount, r.values(), r.first().index], ['m', 2, [0.5, 0.25], 0]);
  assert.deepStrictEqual([r.usage.promptTokens, r.usage.totalTokens], [3, 4]);
  const first = r.embeddings;
  assert.strictEqual(first.length, 2);
  assert.notStrictEqual(r.embeddings[0], first[0]);
  assert.deepStrictEqual(r.embeddings[0].values, first[0].values);
  const none = hooks.embeddingResponse({ model: 'm' });
  assert.deepStrictEqual([none.dimensionCount, none.first(), none.values(), none.embeddings], [0, null, null, []]);
});
