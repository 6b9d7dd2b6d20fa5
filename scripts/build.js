#!/usr/bin/env node
// Builds the native pieces with CMake + Ninja.
//   node scripts/build.js addon   release build of the Node addon (build/release)
//   node scripts/build.js tests   sanitized build of the C++ tests (build/asan)
//   node scripts/build.js bench   optimised build of the benchmarks (build/bench)
'use strict';
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: 'inherit', cwd: root, ...opts });

const flavours = {
  addon: { dir: 'build/release', target: 'ombrix_node',
    defs: ['-DCMAKE_BUILD_TYPE=Release', '-DOMBRIX_BUILD_TESTS=OFF', '-DOMBRIX_BUILD_ADDON=ON'] },
  // Line tables only (-g1): sanitizer reports still name file and line, and the compiler writes
  // and the linker reads a fraction of the debug information of -g. -O1, as the sanitizers advise:
  // it compiles faster than -O0 (less code to instrument) and the objects come out half the size.
  tests: { dir: 'build/asan', target: 'all',
    defs: ['-DCMAKE_BUILD_TYPE=Debug', '-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1', '-DOMBRIX_SANITIZE=ON', '-DOMBRIX_BUILD_TESTS=ON',
      '-DOMBRIX_BUILD_ADDON=OFF'] },
  bench: { dir: 'build/bench', target: 'all',
    defs: ['-DCMAKE_BUILD_TYPE=Release', '-DOMBRIX_BUILD_TESTS=OFF', '-DOMBRIX_BUILD_ADDON=OFF', '-DOMBRIX_BUILD_BENCH=ON'] },
};

function ensureDeps() {
  run('bash', [path.join(root, 'scripts/deps.sh')]);
}

function build(name) {
  const f = flavours[name];
  if (!f) throw new Error(`unknown build flavour ${name}`);
  run('cmake', ['-S', '.', '-B', f.dir, '-G', 'Ninja', ...f.defs]);
  run('cmake', ['--build', f.dir, '--target', f.target]);
  return path.join(root, f.dir);
}

module.exports = { build, ensureDeps, root };

if (require.main === module) {
  const which = process.argv.slice(2);
  ensureDeps();
  for (const name of which.length ? which : ['addon']) build(name);
}
