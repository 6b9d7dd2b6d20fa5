'use strict';
// Loads the addon with its test-only hooks (`__test`) enabled.
process.env.OMBRIX_TEST_HOOKS = '1';
const addon = require('../..');

const hooks = addon.__test;
if (!hooks) throw new Error('the addon was loaded without its test hooks');

// An error matcher for assert.throws / assert.rejects: exact message, and `code` (undefined
// when the error must have none).
function failure(code, message) {
  return (err) => {
    if (!(err instanceof Error)) throw new Error(`not an Error: ${err}`);
    if (err.code !== code) throw new Error(`code ${err.code} instead of ${code} (message: ${err.message})`);
    if (message instanceof RegExp ? !message.test(err.message) : err.message !== message)
      throw new Error(`message "${err.message}" instead of "${message}"`);
    return true;
  };
}

module.exports = { addon, hooks, failure };
