#!/usr/bin/env node
// Runs every benchmark: the C++ ones built in build/bench, then the JavaScript ones in bench/,
// then the soak (bench/soak.js, which also judges: it stops this run when it fails).
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const binaries = path.join(root, 'build/bench');
for (const file of fs.readdirSync(__dirname).sort()) {
  const name = path.parse(file).name;
  if (file.endsWith('.cpp')) {
    const binary = path.join(binaries, name);
    if (!fs.existsSync(binary)) continue;
    console.log(`\n## ${name}`);
    execFileSync(binary, [], { stdio: 'inherit' });
  } else if (file.endsWith('_bench.js')) {
    console.log(`\n## ${name}`);
    execFileSync(process.execPath, [path.join(__dirname, file), ...process.argv.slice(2)], { stdio: 'inherit' });
  }
}
console.log('\n## soak');
execFileSync(process.execPath, ['--expose-gc', path.join(__dirname, 'soak.js'), ...process.argv.slice(2)], { stdio: 'inherit' });
