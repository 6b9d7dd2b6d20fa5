'use strict';
// index.d.ts and the addon's exports must match, name for name.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { addon } = require('./support');

const dts = fs.readFileSync(path.join(__dirname, '../../index.d.ts'), 'utf8');

// { enums: {name: {member: value}}, classes: {name: {statics, getters, setters, methods, constructible}}, consts, functions }
function parseDeclarations(text) {
  const enums = {};
  const classes = {};
  const consts = {};
  const functions = [];
  let current = null;
  for (const raw of text.split('\n')) {
    const line = raw.replace(/\/\/.*$/, '').trim();
    if (!line) continue;
    let m;
    if ((m = line.match(/^export declare const (\w+): \{$/))) {
      current = { kind: 'enum', members: (enums[m[1]] = {}) };
    } else if ((m = line.match(/^export declare function (\w+)\(/))) {
      functions.push(m[1]);
    } else if ((m = line.match(/^export declare const (\w+): (\w+)$/))) {
      consts[m[1]] = m[2];
    } else if ((m = line.match(/^export declare class (\w+) \{$/))) {
      current = { kind: 'class', members: (classes[m[1]] = { statics: [], getters: [], setters: [], methods: [], constructible: false }) };
    } else if (line === '}') {
      current = null;
    } else if (current && current.kind === 'enum' && (m = line.match(/^readonly (\w+): (\d+|"[^"]*")$/))) {
      current.members[m[1]] = JSON.parse(m[2]);
    } else if (current && current.kind === 'class') {
      const c = current.members;
      if ((m = line.match(/^static (\w+)\(/))) c.statics.push(m[1]);
      else if ((m = line.match(/^get (\w+)\(/))) c.getters.push(m[1]);
      else if ((m = line.match(/^set (\w+)\(/))) c.setters.push(m[1]);
      else if (/^constructor\(/.test(line)) c.constructible = true;
      else if (/^private constructor\(/.test(line)) c.constructible = false;
      else if ((m = line.match(/^(\w+)\(/))) c.methods.push(m[1]);
    }
  }
  return { enums, classes, consts, functions };
}

const declared = parseDeclarations(dts);

test('every declared enum exists with the declared values, and nothing more', () => {
  assert.ok(Object.keys(declared.enums).length >= 9);
  for (const [name, members] of Object.entries(declared.enums)) {
    const object = addon[name];
    assert.strictEqual(typeof object, 'object', name);
    assert.deepStrictEqual(Object.fromEntries(Object.getOwnPropertyNames(object).map((k) => [k, object[k]])), members, name);
  }
});

test('every declared class exists with its statics, getters, setters and methods, and nothing more', () => {
  for (const [name, decl] of Object.entries(declared.classes)) {
    const cls = addon[name];
    assert.strictEqual(typeof cls, 'function', name);
    const statics = Object.getOwnPropertyNames(cls).filter((k) => !['length', 'name', 'prototype', 'arguments', 'caller'].includes(k));
    assert.deepStrictEqual(statics.sort(), [...decl.statics].sort(), `${name} statics`);
    const proto = Object.getOwnPropertyNames(cls.prototype).filter((k) => k !== 'constructor');
    const getters = proto.filter((k) => Object.getOwnPropertyDescriptor(cls.prototype, k).get);
    const setters = proto.filter((k) => Object.getOwnPropertyDescriptor(cls.prototype, k).set);
    const methods = proto.filter((k) => typeof Object.getOwnPropertyDescriptor(cls.prototype, k).value === 'function');
    assert.deepStrictEqual(getters.sort(), [...decl.getters].sort(), `${name} getters`);
    assert.deepStrictEqual(setters.sort(), [...decl.setters].sort(), `${name} setters`);
    assert.deepStrictEqual(methods.sort(), [...decl.methods].sort(), `${name} methods`);
    if (!decl.constructible) {
      assert.throws(() => new cls(), { message: 'Class contains no `constructor`, can not new it!' }, name);
    }
  }
});

test('every declared function exists', () => {
  for (const name of declared.functions) assert.strictEqual(typeof addon[name], 'function', name);
});

test('every export is declared', () => {
  const names = [
    ...Object.keys(declared.enums),
    ...Object.keys(declared.classes),
    ...Object.keys(declared.consts),
    ...declared.functions,
  ];
  const exported = Object.keys(addon).filter((k) => k !== '__test');
  assert.deepStrictEqual(exported.sort(), names.sort());
  assert.strictEqual(typeof addon.version, 'string');
});

test('the package by its name: require gives the addon, import gives every export by name too', async () => {
  assert.strictEqual(require('ombrix'), addon);
  const esm = await import('ombrix');
  assert.strictEqual(esm.default, addon);
  const named = Object.keys(esm).filter((k) => k !== 'default');
  assert.deepStrictEqual(named.sort(), Object.keys(addon).filter((k) => k !== '__test').sort());
  for (const name of named) assert.strictEqual(esm[name], addon[name], name);

  // Named imports are bound when the module links: a missing one is a SyntaxError before any code runs.
  const source = [
    "import { JsOmbrixClient, JsCompletionRequest, JsMessage, getModelInfo, version } from 'ombrix';",
    "import ombrix from 'ombrix';",
    'if (JsOmbrixClient !== ombrix.JsOmbrixClient) throw new Error("two copies of the addon");',
    "const request = JsCompletionRequest.create('openai/gpt-4o', [JsMessage.user('Hi')]);",
    "console.log(typeof version, request.model, typeof getModelInfo);",
  ].join('\n');
  const { execFileSync } = require('node:child_process');
  const out = execFileSync(process.execPath, ['--input-type=module', '-e', source], {
    cwd: path.join(__dirname, '../..'),
    encoding: 'utf8',
  });
  assert.strictEqual(out.trim(), 'string openai/gpt-4o function');
});
