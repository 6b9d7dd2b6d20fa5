'use strict';
// Runs addon code in a child process with an environment of its own: hosts and keys are read from
// the environment, so each case that sets them needs a process of its own.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const execFile = promisify(require('node:child_process').execFile);

// Runs `body` (a function source taking the addon) in a child whose environment holds only `env`,
// PATH, a temporary HOME and no proxy settings; resolves with what it returns, or { thrown:
// <message> }. The parent stays free to serve a fake meanwhile.
async function inChild(body, env) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-home-'));
  const script = `
    const addon = require(${JSON.stringify(path.resolve(__dirname, '../../..'))});
    (${body})(addon).then((r) => process.stdout.write(JSON.stringify(r)), (e) => {
      process.stdout.write(JSON.stringify({ thrown: e.message })); });`;
  try {
    const { stdout } = await execFile(process.execPath, ['-e', script], {
      env: { PATH: process.env.PATH, HOME: home, NO_PROXY: '*', ...env },
      encoding: 'utf8',
    });
    return JSON.parse(stdout);
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

module.exports = { inChild };
