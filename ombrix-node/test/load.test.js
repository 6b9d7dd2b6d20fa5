'use strict';
const test = require('node:test');
const assert = require('node:assert');
const ombrix = require('../..');

test('the addon loads and reports its version', () => {
  assert.strictEqual(ombrix.version, require('../../package.json').version);
});
