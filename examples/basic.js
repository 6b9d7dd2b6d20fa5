'use strict';
// Prints what the library is and, when an API key is set, sends one request.
const ombrix = require('..');
console.log(`ombrix ${ombrix.version}`);
