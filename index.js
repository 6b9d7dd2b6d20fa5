'use strict';
// Loads the native addon built by `npm install` (scripts/build.js).
const path = require('node:path');

const candidates = [
  process.env.OMBRIX_ADDON_PATH,
  path.join(__dirname, 'build/release/addon/ombrix.node'),
].filter(Boolean);

let lastError;
for (const file of candidates) {
  try {
    module.exports = require(file);
    lastError = undefined;
    break;
  } catch (err) {
    lastError = err;
  }
}
if (lastError) {
  throw new Error(`ombrix: the native addon is not built (run "npm install"): ${lastError.message}`);
}
