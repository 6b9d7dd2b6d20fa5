'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { addon, hooks, failure } = require('./support');

const { JsToolBuilder, JsToolDefinition, JsCompletionRequest, JsMessage } = addon;

// The schema as the adapters write it: JSON text, keys in stored order.
const text = (definition) => hooks.jsonText(definition.inputSchema);

test('a builder without parameters builds an empty object schema', () => {
  const tool = new JsToolBuilder('noop').build();
  assert.ok(tool instanceof JsToolDefinition);
  assert.strictEqual(tool.name, 'noop');
  assert.strictEqual(tool.description, '');
  assert.strictEqual(text(tool), '{"properties":{},"required":[],"type":"object"}');
  assert.strictEqual(new JsToolBuilder('noop').description('does nothing').build().description, 'does nothing');
});

test('each parameter method stores its schema, keys sorted', () => {
  const tool = new JsToolBuilder('weather')
    .description('Current weather')
    .stringParam('city', 'City name')
    .numberParam('lat', 'Latitude', false)
    .integerParam('days', 'Days ahead', true)
    .booleanParam('metric', 'Metric units', null)
    .enumParam('unit', 'Unit', ['c', 'f', 'c'], false)
    .arrayParam('tags', 'Tags', 'object', undefined)
    .customParam('extra', { z: 1, a: [true, null], m: { y: 'x', b: 2.5 } }, false)
    .build();
  assert.strictEqual(tool.name, 'weather');
  assert.strictEqual(tool.description, 'Current weather');
  assert.strictEqual(
    text(tool),
    '{"properties":{' +
      '"city":{"description":"City name","type":"string"},' +
      '"days":{"description":"Days ahead","type":"integer"},' +
      '"extra":{"a":[true,null],"m":{"b":2.5,"y":"x"},"z":1},' +
      '"lat":{"description":"Latitude","type":"number"},' +
      '"metric":{"description":"Metric units","type":"boolean"},' +
      '"tags":{"description":"Tags","items":{"type":"object"},"type":"array"},' +
      '"unit":{"description":"Unit","enum":["c","f","c"],"type":"string"}' +
      '},"required":["city","days","metric","tags"],"type":"object"}',
  );
});

test('redeclaring a parameter replaces its schema; required is added once and never removed', () => {
  const cases = [
    [(b) => b.numberParam('city', 'n').stringParam('city', 's'), '{"description":"s","type":"string"}', ['city']],
    [(b) => b.stringParam('city', 'a').stringParam('city', 'b', false), '{"description":"b","type":"string"}', ['city']],
    [(b) => b.stringParam('city', 'a', false).stringParam('city', 'b'), '{"description":"b","type":"string"}', ['city']],
    [(b) => b.stringParam('city', 'a', false), '{"description":"a","type":"string"}', []],
  ];
  for (const [declare, schema, required] of cases) {
    const tool = declare(new JsToolBuilder('t').stringParam('b', 'first')).build();
    assert.strictEqual(hooks.jsonText(tool.inputSchema.properties.city), schema);
    assert.deepStrictEqual(tool.inputSchema.required, ['b', ...required]);
  }
});

test('builders never change: methods return new builders, branches stay apart', () => {
  const base = new JsToolBuilder('search').stringParam('query', 'What to find');
  const discarded = base.enumParam('mode', 'Mode', ['fast']);
  assert.notStrictEqual(discarded, base);
  assert.ok(discarded instanceof JsToolBuilder);
  const left = base.integerParam('limit', 'How many').build();
  const right = base.booleanParam('exact', 'Exact match', false).description('Search exactly').build();
  assert.deepStrictEqual(Object.keys(base.build().inputSchema.properties), ['query']);
  assert.deepStrictEqual(Object.keys(left.inputSchema.properties), ['limit', 'query']);
  assert.deepStrictEqual(left.inputSchema.required, ['query', 'limit']);
  assert.deepStrictEqual(Object.keys(right.inputSchema.properties), ['exact', 'query']);
  assert.deepStrictEqual(right.inputSchema.required, ['query']);
  assert.strictEqual(left.description, '');
  assert.strictEqual(base.build().description, '');
});

test('custom schemas keep integers and floating-point numbers apart', () => {
  const tool = new JsToolBuilder('n').customParam('x', { f: 2.5, i: 3, big: 5000000000, neg: -2147483648 }).build();
  assert.strictEqual(hooks.jsonText(tool.inputSchema.properties.x), '{"big":5000000000.0,"f":2.5,"i":3,"neg":-2147483648}');
});

test('a definition holds any JSON value unchecked and hands out fresh copies', () => {
  for (const schema of ['just text', [1, 'two'], null, { b: 1, a: { d: 2, c: 3 } }]) {
    const tool = new JsToolDefinition('t', 'd', schema);
    assert.deepStrictEqual(tool.inputSchema, schema);
  }
  const tool = new JsToolDefinition('lookup', 'finds things', { type: 'object', properties: { q: { type: 'string' } } });
  const first = tool.inputSchema;
  const second = tool.inputSchema;
  assert.notStrictEqual(first, second);
  first.properties.q.type = 'number';
  first.added = true;
  assert.deepStrictEqual(second, { properties: { q: { type: 'string' } }, type: 'object' });
  assert.deepStrictEqual(tool.inputSchema, second);
  assert.deepStrictEqual(Object.keys(tool.inputSchema), ['properties', 'type']);
});

test('a request keeps its own copy of the tools', () => {
  let tool = new JsToolBuilder('lookup').description('finds').stringParam('q', 'query').build();
  const request = JsCompletionRequest.create('openai/gpt-4o', [JsMessage.user('hi')]).withTools([tool]);
  tool = null;
  global.gc?.();
  assert.deepStrictEqual(hooks.inspectRequest(request).tools, [
    {
      name: 'lookup',
      description: 'finds',
      schema: { properties: { q: { description: 'query', type: 'string' } }, required: ['q'], type: 'object' },
    },
  ]);
});

test('arguments of the wrong type are refused before anything is built', () => {
  const b = new JsToolBuilder('t');
  const refused = [
    () => new JsToolBuilder(3),
    () => new JsToolBuilder(),
    () => b.description(null),
    () => b.stringParam('x', 1),
    () => b.stringParam(1, 'x'),
    () => b.numberParam('x', 'd', 'yes'),
    () => b.enumParam('x', 'd', 'a,b'),
    () => b.enumParam('x', 'd', ['a', 2]),
    () => b.arrayParam('x', 'd', undefined),
    () => b.customParam('x', undefined),
    () => b.customParam('x', { n: NaN }),
    () => b.customParam('x', { f() {} }),
    () => new JsToolDefinition('t', 'd', undefined),
    () => new JsToolDefinition('t', 'd', Infinity),
    () => new JsToolDefinition('t', 2, {}),
  ];
  for (const call of refused) assert.throws(call, (err) => err instanceof Error && typeof err.code === 'string', call.toString());
  assert.strictEqual(text(b.build()), '{"properties":{},"required":[],"type":"object"}');
});

test('members refuse receivers of another class', () => {
  const build = JsToolBuilder.prototype.build;
  assert.throws(
    () => build.call(new JsToolDefinition('t', 'd', {})),
    failure('InvalidArg', 'Failed to unwrap exclusive reference of `JsToolBuilder` type from napi value'),
  );
  const name = Object.getOwnPropertyDescriptor(JsToolDefinition.prototype, 'name').get;
  assert.throws(
    () => name.call(new JsToolBuilder('t')),
    failure('InvalidArg', 'Failed to unwrap exclusive reference of `JsToolDefinition` type from napi value'),
  );
});
