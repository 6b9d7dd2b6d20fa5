#!/usr/bin/env node
// Fuzzes the binding's generic JSON conversion (JavaScript value -> nlohmann::json -> JavaScript
// value) through the addon's test hooks: random values, hostile objects (throwing getters and
// proxies, objects changed while they are read, cycles, deep nesting, sparse arrays, lone
// surrogates, BigInts) and mutations of recorded reply bodies. Run by scripts/fuzz.sh against a
// sanitized addon:
//   OMBRIX_TEST_HOOKS=1 OMBRIX_ADDON=<addon> node tests/fuzz/json_convert_fuzz.js [seconds]
// A value that converts must come back as the same JSON; any other outcome is a thrown Error.
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '../..');
process.env.OMBRIX_TEST_HOOKS = '1';
if (process.env.OMBRIX_ADDON) process.env.OMBRIX_ADDON_PATH = process.env.OMBRIX_ADDON;
const hooks = require(root).__test;
const seconds = Number(process.argv[2] || 10);

// A fixed-seed generator: a failing run fails again the same way.
let state = 0x0b1c5eed;
const rand = () => {
  state = (state + 0x6d2b79f5) | 0;
  let t = Math.imul(state ^ (state >>> 15), 1 | state);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const below = (n) => Math.floor(rand() * n);
const pick = (list) => list[below(list.length)];

const strings = ['', 'a', 'é', '😀', '\ud800', '\udc00x', '\u0000', 'key', '__proto__', 'constructor', '0', '-1',
  'x'.repeat(1000), '"\\', '\n\r\t', '\uffff', '\ud83d'];
const numbers = [0, -0, 1, -1, 1.5, 2 ** 31, -(2 ** 31) - 1, 2 ** 32, 2 ** 53, 2 ** 53 + 2, -(2 ** 53), 2 ** 64,
  1e308, -1e308, 5e-324, Number.MAX_SAFE_INTEGER, Number.MIN_VALUE, 0.1];
const bigints = [0n, -1n, 2n ** 63n - 1n, 2n ** 63n, -(2n ** 63n), -(2n ** 63n) - 1n, 2n ** 64n - 1n, 2n ** 64n, 10n ** 40n];

// A JSON-safe value (its JSON form is defined).
function plain(depth) {
  const r = below(depth > 6 ? 5 : 8);
  switch (r) {
    case 0: return null;
    case 1: return rand() < 0.5;
    case 2: return pick(numbers);
    case 3: return rand() < 0.5 ? pick(strings) : String.fromCharCode(...Array.from({ length: below(8) }, () => below(0x10000)));
    case 4: return below(1000) - 500;
    case 5: case 6: {
      const a = [];
      for (let n = below(6); n > 0; n--) a.push(plain(depth + 1));
      return a;
    }
    default: {
      const o = {};
      for (let n = below(6); n > 0; n--) {
        // An own property even for "__proto__" (as JSON.parse makes it), not a new prototype.
        Object.defineProperty(o, pick(strings) + (rand() < 0.5 ? below(10) : ''),
          { value: plain(depth + 1), enumerable: true, writable: true, configurable: true });
      }
      return o;
    }
  }
}

// A value with no JSON form or one that fights being read.
function hostile(depth) {
  switch (below(16)) {
    case 0: return undefined;
    case 1: return Symbol('s');
    case 2: return () => 1;
    case 3: return pick([NaN, Infinity, -Infinity]);
    case 4: return pick(bigints);
    case 5: { const o = { a: plain(depth + 1) }; o.self = rand() < 0.5 ? o : [o]; return o; }
    case 6: return Object.defineProperty({}, 'boom', { enumerable: true, get() { throw new Error('getter'); } });
    case 7: return new Proxy({ a: 1 }, { ownKeys() { throw new RangeError('keys'); } });
    case 8: return new Proxy([1, 2], { get(t, k) { return k === 'length' ? 1e6 : t[k]; } });
    case 9: { // keys removed and added while it is read
      const o = { a: 1, b: 2, c: 3 };
      Object.defineProperty(o, 'a', { enumerable: true, get() { delete o.b; delete o.c; o.z = [1]; return 1; } });
      return o;
    }
    case 10: { // an array shrunk and grown while it is read
      const a = [1, 2, 3, 4];
      Object.defineProperty(a, 0, { enumerable: true, get() { a.length = rand() < 0.5 ? 0 : 50; return 0; } });
      return a;
    }
    case 11: { const a = []; a[below(5000)] = 1; return a; }
    case 12: return pick([new Date(0), /re/g, new Map([[1, 2]]), new Set([1]), new Uint8Array(4), new String('s'),
      new Number(1), Object.create(null), new ArrayBuffer(8), Promise.resolve(1), new WeakMap()]);
    case 13: { let v = 0; for (let i = below(300); i > 0; i--) v = rand() < 0.5 ? [v] : { k: v }; return v; }
    case 14: { const o = plain(depth + 1); if (o && typeof o === 'object') Object.setPrototypeOf(o, { inherited: hostile(depth + 2) }); return o; }
    default: {
      const o = rand() < 0.5 ? [] : {};
      for (let n = below(4); n > 0; n--) {
        const v = depth < 4 && rand() < 0.5 ? hostile(depth + 1) : plain(depth + 1);
        if (Array.isArray(o)) o.push(v); else o[pick(strings)] = v;
      }
      return o;
    }
  }
}

// Reply bodies: recorded ones when ../shared is there, mutated byte-wise, kept when they parse.
function recordedTexts() {
  const dir = path.join(root, '../shared/real-traffic');
  const out = ['{"a":[1,2.5,"x",null,true,{"b":{}}]}', '[[[[]]]]', '{"\\ud800":"\\udfff","n":-0.0,"big":1e400}'];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory() && e.name !== 'openapi') walk(p);
      else if (e.name.endsWith('.json') && out.length < 400) {
        const text = fs.readFileSync(p, 'latin1');
        if (text.length < 200000) out.push(text);
      }
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return out;
}
const texts = recordedTexts();
const tokens = ['{', '}', '[', ']', ',', ':', '"', '\\u0000', '\\ud800', '1e999', '-0', '9007199254740993',
  '18446744073709551616', 'null', '"k":', '[[[[[[[['];
function mutatedJson() {
  let s = pick(texts);
  for (let n = 1 + below(4); n > 0; n--) {
    const at = below(s.length + 1);
    switch (below(3)) {
      case 0: s = s.slice(0, at) + pick(tokens) + s.slice(at); break;
      case 1: s = s.slice(0, at) + s.slice(at + 1 + below(20)); break;
      default: s = s.slice(0, at) + String.fromCharCode(below(256)) + s.slice(at + 1);
    }
  }
  try {
    return { ok: true, value: JSON.parse(s) };
  } catch {
    return { ok: false };
  }
}

// The JSON form the conversion must keep: keys sorted, -0 as 0, lone surrogates as U+FFFD, BigInts
// that came back for large integers as numbers.
function canon(v) {
  if (typeof v === 'bigint') return Number(v);
  if (typeof v === 'number') return Object.is(v, -0) ? 0 : v;
  if (typeof v === 'string') return v.toWellFormed();
  if (Array.isArray(v)) return v.map(canon);
  if (v && typeof v === 'object') {
    const out = {};
    const own = (k, value) => Object.defineProperty(out, k, { value, enumerable: true, writable: true, configurable: true });
    for (const k of Object.keys(v).map((k) => k.toWellFormed()).sort()) own(k, undefined);
    for (const [k, x] of Object.entries(v)) own(k.toWellFormed(), canon(x));
    return out;
  }
  return v;
}

function allFinite(v) {
  if (typeof v === 'number') return Number.isFinite(v);
  if (v && typeof v === 'object') return Object.values(v).every(allFinite);
  return true;
}

// Keys that differ only in lone surrogates become one key in UTF-8: which value stays is not
// compared.
function collidingKeys(v) {
  if (!v || typeof v !== 'object') return false;
  if (Array.isArray(v)) return v.some(collidingKeys);
  const keys = Object.keys(v);
  if (new Set(keys.map((k) => k.toWellFormed())).size !== keys.length) return true;
  return keys.some((k) => collidingKeys(v[k]));
}

// Where two canonical values first differ.
function firstDiff(a, b, at = '$') {
  if (a === b) return null;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || Array.isArray(a) !== Array.isArray(b)) {
    return `${at}: ${JSON.stringify(a)} != ${JSON.stringify(b)}`;
  }
  const keys = [...new Set([...Object.keys(a), ...Object.keys(b)])];
  for (const k of keys) {
    const d = firstDiff(a[k], b[k], `${at}[${JSON.stringify(k)}]`);
    if (d) return d;
  }
  return null;
}

function expectBindingError(err, input) {
  // Only the binding's own refusals (with their code) or the caller's own exceptions may leave.
  if (err instanceof Error || err instanceof RangeError) return;
  fail(`a thrown non-Error ${String(err)}`, input);
}

function fail(what, input) {
  let shown;
  try { shown = JSON.stringify(input); } catch { shown = String(input); }
  console.error(`json_convert_fuzz: ${what}\ninput: ${String(shown).slice(0, 2000)}`);
  process.exit(1);
}

const until = Date.now() + seconds * 1000;
let executions = 0;
while (Date.now() < until) {
  for (let batch = 0; batch < 64; batch++, executions++) {
    const kind = below(4);
    let input;
    let safe = false;
    if (kind === 0) {
      const m = mutatedJson();
      if (!m.ok) continue;
      input = m.value;
      safe = allFinite(input);  // "1e999" parses to Infinity, which has no JSON form
    } else if (kind === 1) {
      input = plain(0);
      safe = true;
    } else {
      input = hostile(0);
    }
    let text;
    try {
      text = hooks.jsonText(input);
    } catch (err) {
      if (safe && !(err && /deeper than 128/.test(err.message))) fail(`a JSON value was refused: ${err && err.message}`, input);
      expectBindingError(err, input);
      continue;
    }
    if (typeof text !== 'string') fail('jsonText gave no string', input);
    const parsed = JSON.parse(text);
    let back;
    try {
      back = hooks.jsonRoundTrip(input);
    } catch (err) {
      if (safe) fail(`a JSON value did not come back: ${err && err.message}`, input);
      expectBindingError(err, input);
      continue;
    }
    if (safe && !collidingKeys(input)) {
      try {
        assert.deepStrictEqual(canon(parsed), canon(input));
        assert.deepStrictEqual(canon(back), canon(input));
      } catch (err) {
        fail(`the value changed: ${firstDiff(canon(parsed), canon(input)) || firstDiff(canon(back), canon(input))}`, input);
      }
    }
  }
  if (rand() < 0.01) {
    try { hooks.deepJson(120 + below(20)); } catch (err) { expectBindingError(err, 'deepJson'); }
  }
}
console.log(`json_convert_fuzz: clean, executions: ${executions}`);
