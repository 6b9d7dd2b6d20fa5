#!/usr/bin/env node
// Builds what is missing, then runs the C++ tests (sanitized, through CTest) and the JavaScript tests.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { build, ensureDeps, root } = require('./build');

const env = { ...process.env, NO_PROXY: '*', no_proxy: '*' };
delete env.HTTP_PROXY; delete env.HTTPS_PROXY; delete env.http_proxy; delete env.https_proxy; delete env.ALL_PROXY;

ensureDeps();
const only = process.argv[2];
if (only !== 'js') {
  const dir = build('tests');
  // Many tests wait on loopback I/O and timers: run a few more than there are cores (the cores this
  // process may use, which a container or taskset can make fewer than the machine has).
  execFileSync('ctest', ['--test-dir', dir, '--output-on-failure', '-j', String(os.availableParallelism() + 2)],
    { stdio: 'inherit', cwd: root, env: { ...env, ASAN_OPTIONS: 'detect_leaks=1', UBSAN_OPTIONS: 'print_stacktrace=1' } });
}
if (only !== 'cpp') {
  build('addon');
  const testDir = path.join(root, 'ombrix-node/test');
  const files = fs.readdirSync(testDir).filter((f) => f.endsWith('.test.js')).sort().map((f) => path.join(testDir, f));
  execFileSync(process.execPath, ['--test', ...files], { stdio: 'inherit', cwd: root, env });
}
