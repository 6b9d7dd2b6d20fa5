'use strict';
// What every value class shares: how instances come to exist, member attributes, receiver and
// argument checks, enums, and the conversions of plain and generic JSON values.
const test = require('node:test');
const assert = require('node:assert');
const { addon, hooks, failure } = require('./support');

const { JsMessage, JsContentBlock, JsThinkingConfig, JsCompletionRequest, JsRole, JsStreamEventType } = addon;
const NO_CONSTRUCTOR = 'Class contains no `constructor`, can not new it!';

test('instances come only from the addon, never from a value JavaScript can pass', () => {
  assert.throws(() => new JsMessage(), failure(undefined, NO_CONSTRUCTOR));
  assert.throws(() => new JsMessage({}), failure(undefined, NO_CONSTRUCTOR));
  assert.throws(() => JsMessage(), failure(undefined, NO_CONSTRUCTOR));

  // A subclass that keeps the marker its constructor was given cannot use it again.
  let stolen;
  class Thief extends JsMessage {
    constructor(marker) {
      stolen = marker;
      super(marker);
    }
  }
  const made = Thief.user('hi');
  assert.ok(made instanceof Thief);
  assert.strictEqual(made.textContent(), 'hi');
  assert.throws(() => new JsMessage(stolen), failure(undefined, NO_CONSTRUCTOR));
  assert.throws(() => new Thief(stolen), failure(undefined, NO_CONSTRUCTOR));

  // The marker of one class does not construct another.
  assert.throws(() => JsMessage.user.call(JsContentBlock, 'x'), failure(undefined, NO_CONSTRUCTOR));
});

test('a static needs its class as receiver', () => {
  const detached = JsCompletionRequest.create;
  assert.throws(() => detached('m', []), failure('InvalidArg', 'Failed to create instance of class `create`'));
  assert.throws(() => JsMessage.user.call(function Plain() {}, 'x'), failure('GenericFailure', 'Failed to initialize class `user`'));
  assert.throws(() => JsMessage.user.call(Array, 'x'), failure('GenericFailure', 'Failed to initialize class `user`'));
  // A construction that throws propagates its own exception.
  class Throws extends JsMessage {
    constructor(m) {
      super(m);
      throw new RangeError('from the subclass');
    }
  }
  assert.throws(() => Throws.user('x'), RangeError);
});

test('member attributes: statics locked, getters and methods on the prototype', () => {
  const s = Object.getOwnPropertyDescriptor(JsMessage, 'user');
  assert.deepStrictEqual([s.writable, s.enumerable, s.configurable], [false, false, false]);
  const g = Object.getOwnPropertyDescriptor(JsMessage.prototype, 'role');
  assert.strictEqual(typeof g.get, 'function');
  assert.strictEqual(g.set, undefined);
  assert.deepStrictEqual([g.enumerable, g.configurable], [true, true]);
  const m = Object.getOwnPropertyDescriptor(JsMessage.prototype, 'textContent');
  assert.deepStrictEqual([m.writable, m.enumerable, m.configurable], [true, true, true]);
});

test('a receiver or argument of another class is refused like a plain object', () => {
  const unwrap = 'Failed to unwrap exclusive reference of `JsMessage` type from napi value';
  const role = Object.getOwnPropertyDescriptor(JsMessage.prototype, 'role').get;
  assert.throws(() => role.call(JsMessage.prototype), failure('InvalidArg', unwrap));
  assert.throws(() => role.call(JsContentBlock.text('x')), failure('InvalidArg', unwrap));
  assert.throws(() => role.call({}), failure('InvalidArg', unwrap));
  assert.throws(() => JsMessage.prototype.textContent.call(42), failure('InvalidArg', unwrap));
  const recover = 'Failed to recover `JsContentBlock` type from napi value';
  assert.throws(() => JsMessage.userWithContent([JsContentBlock.text('a'), JsMessage.user('b')]), failure('InvalidArg', recover));
  assert.throws(() => JsMessage.userWithContent([Object.create(JsContentBlock.prototype)]), failure('InvalidArg', recover));
  assert.throws(() => JsMessage.userWithContent('not an array'), failure('InvalidArg', 'Given napi value is not an array'));
});

test('enums: values, attributes, no reverse mapping', () => {
  assert.strictEqual(JsRole.User, 1);
  assert.strictEqual(JsStreamEventType.Error, 7);
  assert.deepStrictEqual(Object.keys(JsRole), []);
  assert.strictEqual(Reflect.set(JsRole, 'User', 5), false);
  assert.strictEqual(JsRole.User, 1);
  assert.strictEqual(JsRole[1], undefined);
  const d = Object.getOwnPropertyDescriptor(JsRole, 'Assistant');
  assert.deepStrictEqual([d.value, d.writable, d.enumerable, d.configurable], [2, false, false, false]);
});

test('enum arguments: the integer part selects the member; others are refused', () => {
  assert.strictEqual(JsThinkingConfig.withEffort(2).effort, 2);
  assert.strictEqual(JsThinkingConfig.withEffort(1.7).effort, 1);
  const mismatch = (n) => `value \`${n}\` does not match any variant of enum \`JsThinkingEffort\``;
  assert.throws(() => JsThinkingConfig.withEffort(4), failure('InvalidArg', mismatch(4)));
  assert.throws(() => JsThinkingConfig.withEffort(-1), failure('InvalidArg', mismatch(-1)));
  assert.throws(
    () => JsThinkingConfig.withEffort('1'),
    failure('NumberExpected', /^Failed to convert napi value into enum `JsThinkingEffort`\. NumberExpected, .*String.*i32/),
  );
  assert.throws(() => JsThinkingConfig.withEffort(), failure('NumberExpected', /Undefined/));
});

test('plain argument conversions report the value given and the type expected', () => {
  const cases = [
    [() => JsMessage.user(5), 'StringExpected', 'Failed to convert JavaScript value `5` into type `String`'],
    [() => JsMessage.user(true), 'StringExpected', 'Failed to convert JavaScript value `true` into type `String`'],
    [() => JsMessage.user({ a: 1 }), 'StringExpected', 'Failed to convert JavaScript value `Object {"a":1}` into type `String`'],
    [() => JsMessage.user(function named() {}), 'StringExpected', 'Failed to convert JavaScript value `function named(..) ` into type `String`'],
    [() => JsMessage.user(), 'StringExpected', 'Failed to convert JavaScript value `Undefined` into type `String`'],
    [() => JsMessage.user(null), 'StringExpected', 'Failed to convert JavaScript value `Null` into type `String`'],
    [() => JsThinkingConfig.enabled('2000'), 'NumberExpected', 'Failed to convert napi value String into type `u32`'],
    [() => JsContentBlock.toolResult('id', 'c', 1), 'BooleanExpected', 'Failed to convert napi value Number into type `bool`'],
  ];
  for (const [call, code, message] of cases) assert.throws(call, failure(code, message));
  // A cyclic object shown in a message does not break the message.
  const cyclic = {};
  cyclic.self = cyclic;
  assert.throws(() => JsMessage.user(cyclic), failure('StringExpected', 'Failed to convert JavaScript value `Object` into type `String`'));
});

test('generic JSON from JavaScript: numbers, BigInts, key order, inherited keys', () => {
  assert.strictEqual(hooks.jsonText({ b: 1, a: 2 }), '{"a":2,"b":1}');
  assert.strictEqual(
    hooks.jsonText([7, 5000000000, -1, -2147483648, -2147483649, 1.5, 4294967295, -0]),
    '[7,5000000000.0,-1,-2147483648,-2147483649.0,1.5,4294967295,0]',
  );
  assert.strictEqual(hooks.jsonText([10n, -10n, 2n ** 64n - 1n, 2n ** 64n, -(2n ** 63n) - 1n]),
    '[10,-10,18446744073709551615,"18446744073709551616","-9223372036854775809"]');
  const proto = { inherited: true };
  const child = Object.create(proto);
  child.own = null;
  Object.defineProperty(child, 'hidden', { value: 1, enumerable: false });
  assert.strictEqual(hooks.jsonText(child), '{"inherited":true,"own":null}');
});

test('generic JSON from JavaScript: values without a JSON form are refused', () => {
  const cases = [
    [undefined, /undefined/],
    [{ a: undefined }, /undefined/],
    [[1, undefined], /undefined/],
    [() => 1, /function/],
    [{ f() {} }, /function/],
    [Symbol('s'), /symbol/],
    [NaN, /NaN/],
    [{ n: Infinity }, /Infinity/],
  ];
  for (const [value, message] of cases) {
    assert.throws(() => hooks.jsonText(value), failure('InvalidArg', message));
    assert.throws(() => JsCompletionRequest.create('m', []).withExtra(value), failure('InvalidArg', message));
  }
});

test('generic JSON: cycles and excessive depth are refused both ways, without overflowing the stack', () => {
  const cyclic = { a: [1, 2] };
  cyclic.a.push(cyclic);
  assert.throws(() => hooks.jsonText(cyclic), failure('InvalidArg', /cyclic/));
  assert.throws(() => JsContentBlock.toolUse('id', 'n', cyclic), failure('InvalidArg', /cyclic/));
  // The same object twice, side by side, is no cycle.
  const shared = { x: 1 };
  assert.strictEqual(hooks.jsonText({ a: shared, b: shared }), '{"a":{"x":1},"b":{"x":1}}');

  const nest = (levels) => {
    let v = 0;
    for (let i = 0; i < levels; i++) v = [v];
    return v;
  };
  assert.doesNotThrow(() => hooks.jsonText(nest(128)));
  assert.throws(() => hooks.jsonText(nest(129)), failure('InvalidArg', /deeper than 128 levels/));
  assert.throws(() => hooks.jsonText(nest(100000)), failure('InvalidArg', /deeper than 128 levels/));

  assert.strictEqual(JSON.stringify(hooks.deepJson(128)), '['.repeat(128) + ']'.repeat(128));
  assert.throws(() => hooks.deepJson(129), failure('InvalidArg', /deeper than 128 levels/));
});

test('generic JSON to JavaScript: a "__proto__" key is an own property, never the prototype', () => {
  const back = hooks.jsonRoundTrip(JSON.parse('{"__proto__":{"isAdmin":true},"a":{"__proto__":[1]}}'));
  assert.deepStrictEqual(Object.keys(back), ['__proto__', 'a']);
  assert.strictEqual(Object.getPrototypeOf(back), Object.prototype);
  assert.strictEqual(back.isAdmin, undefined);
  assert.deepStrictEqual(Object.getOwnPropertyDescriptor(back, '__proto__').value, { isAdmin: true });
  assert.deepStrictEqual(Object.getOwnPropertyDescriptor(back.a, '__proto__').value, [1]);
});

test('generic JSON to JavaScript: large integers become BigInts, keys come sorted', () => {
  const back = hooks.jsonRoundTrip({ z: 9007199254740991n, y: 9007199254740992n, x: -9007199254740992n, w: [1.5, 'a', null, true] });
  assert.deepStrictEqual(Object.keys(back), ['w', 'x', 'y', 'z']);
  assert.strictEqual(back.z, 9007199254740991);
  assert.strictEqual(back.y, 9007199254740992n);
  assert.strictEqual(back.x, -9007199254740992n);
  assert.deepStrictEqual(back.w, [1.5, 'a', null, true]);
});

test('object-valued getters build new objects on every read', () => {
  const m = JsMessage.user('x');
  assert.notStrictEqual(m.content, m.content);
  assert.notStrictEqual(m.content[0], m.content[0]);
  assert.strictEqual(m.content[0].textValue, m.content[0].textValue);
});
