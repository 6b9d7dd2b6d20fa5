'use strict';
// Messages, content blocks, cache breakpoints, thinking and structured-output settings.
const test = require('node:test');
const assert = require('node:assert');
const { addon, failure } = require('./support');

const { JsMessage, JsContentBlock, JsCacheBreakpoint, JsThinkingConfig, JsStructuredOutput, JsThinkingEffort } = addon;

test('message statics set role and content', () => {
  const cases = [
    [JsMessage.system('s'), 0, ['s']],
    [JsMessage.user('u'), 1, ['u']],
    [JsMessage.assistant('a'), 2, ['a']],
    [JsMessage.user(''), 1, ['']],
    [JsMessage.toolResults([JsContentBlock.toolResult('t1', 'done')]), 1, [null]],
    [JsMessage.assistantWithContent([JsContentBlock.text('x')]), 2, ['x']],
  ];
  for (const [message, role, texts] of cases) {
    assert.strictEqual(message.role, role);
    assert.deepStrictEqual(message.content.map((b) => b.textValue), texts);
  }
});

test('text, tool uses and an empty message', () => {
  const tool = JsContentBlock.toolUse('call_1', 'lookup', { q: 'x' });
  const m = JsMessage.userWithContent([
    JsContentBlock.text('a'),
    JsContentBlock.thinking('x'),
    JsContentBlock.textCached('b'),
    tool,
    JsContentBlock.text('c'),
  ]);
  assert.strictEqual(m.textContent(), 'abc');
  assert.strictEqual(m.hasToolUse(), true);
  const uses = m.toolUses();
  assert.strictEqual(uses.length, 1);
  assert.deepStrictEqual(uses[0].asToolUse(), { id: 'call_1', name: 'lookup', input: { q: 'x' } });

  const empty = JsMessage.userWithContent([]);
  assert.deepStrictEqual([empty.content, empty.textContent(), empty.hasToolUse(), empty.toolUses()], [[], '', false, []]);
});

test('a message copies its blocks', () => {
  const blocks = [JsContentBlock.text('one')];
  const m = JsMessage.userWithContent(blocks);
  blocks.push(JsContentBlock.text('two'));
  assert.strictEqual(m.content.length, 1);
  assert.notStrictEqual(m.content[0], blocks[0]);
});

test('content-block variants and their getters', () => {
  const rows = [
    // block, isText, isImage, isDocument, isToolUse, isToolResult, isThinking, textValue, thinkingContent
    [JsContentBlock.text('t'), true, false, false, false, false, false, 't', null],
    [JsContentBlock.textCached('c'), true, false, false, false, false, false, 'c', null],
    [JsContentBlock.image('image/png', 'AAAA'), false, true, false, false, false, false, null, null],
    [JsContentBlock.imageUrl('https://x/y.png'), false, true, false, false, false, false, null, null],
    [JsContentBlock.pdf('JVBERi0='), false, false, true, false, false, false, null, null],
    [JsContentBlock.toolUse('i', 'n', {}), false, false, false, true, false, false, null, null],
    [JsContentBlock.toolResult('i', 'r'), false, false, false, false, true, false, null, null],
    [JsContentBlock.thinking('hmm'), false, false, false, false, false, true, null, 'hmm'],
  ];
  for (const [b, ...expected] of rows) {
    assert.deepStrictEqual(
      [b.isText, b.isImage, b.isDocument, b.isToolUse, b.isToolResult, b.isThinking, b.textValue, b.thinkingContent],
      expected,
    );
  }
});

test('tool-use and tool-result views', () => {
  const use = JsContentBlock.toolUse('id1', 'calc', { b: [1, { d: 2, c: 3 }], a: 'x' });
  const info = use.asToolUse();
  assert.deepStrictEqual(Object.keys(info), ['id', 'name', 'input']);
  assert.deepStrictEqual(Object.keys(info.input), ['a', 'b']);
  assert.deepStrictEqual(Object.keys(info.input.b[1]), ['c', 'd']);
  assert.notStrictEqual(use.asToolUse().input, info.input);
  assert.strictEqual(use.asToolResult(), null);
  assert.strictEqual(JsContentBlock.text('x').asToolUse(), null);

  for (const [flag, expected] of [[undefined, false], [null, false], [false, false], [true, true]]) {
    const r = JsContentBlock.toolResult('id1', 'out', flag).asToolResult();
    assert.deepStrictEqual(r, { toolUseId: 'id1', content: 'out', isError: expected });
    assert.deepStrictEqual(Object.keys(r), ['toolUseId', 'content', 'isError']);
  }
  assert.throws(() => JsContentBlock.toolResult('i', 'c', 1), failure('BooleanExpected', /bool/));
  assert.throws(() => JsContentBlock.toolUse('i', 'n', { a: undefined }), failure('InvalidArg', /undefined/));
});

test('cache breakpoints', () => {
  assert.strictEqual(JsCacheBreakpoint.ephemeral().cacheControl, 0);
  assert.strictEqual(JsCacheBreakpoint.extended().cacheControl, 1);
});

test('thinking settings', () => {
  for (const [budget, stored] of [[0, 1024], [1024, 1024], [1025, 1025], [20000, 20000]]) {
    const t = JsThinkingConfig.enabled(budget);
    assert.deepStrictEqual([t.budgetTokens, t.thinkingType, t.isEnabled, t.effort, t.excludeFromResponse], [stored, 0, true, null, false]);
  }
  const both = JsThinkingConfig.withEffortAndBudget(JsThinkingEffort.High, 500);
  assert.deepStrictEqual([both.budgetTokens, both.effort, both.isEnabled], [500, 2, true]);
  const low = JsThinkingConfig.withEffort(JsThinkingEffort.Low);
  assert.deepStrictEqual([low.effort, low.budgetTokens, low.isEnabled], [0, null, true]);
  const off = JsThinkingConfig.disabled();
  assert.deepStrictEqual([off.budgetTokens, off.thinkingType, off.isEnabled, off.effort], [null, 1, false, null]);

  assert.throws(() => JsThinkingConfig.enabled('2000'), failure('NumberExpected', /String/));
  // The effort is read first: a bad effort is reported even when the budget is bad too.
  assert.throws(() => JsThinkingConfig.withEffortAndBudget(9, 'x'), failure('InvalidArg', /`9` does not match/));
});

test('structured-output settings', () => {
  const rows = [
    [JsStructuredOutput.text(), [true, false, false]],
    [JsStructuredOutput.jsonObject(), [false, true, false]],
    [JsStructuredOutput.jsonSchema('answer', { type: 'object' }), [false, false, true]],
  ];
  for (const [s, expected] of rows) assert.deepStrictEqual([s.isTextOutput, s.isJsonObject, s.isJsonSchema], expected);
  assert.throws(() => JsStructuredOutput.jsonSchema('answer', undefined), failure('InvalidArg', /undefined/));
  assert.throws(() => JsStructuredOutput.jsonSchema(1, {}), failure('StringExpected', /`1`/));
});
