'use strict';
// `npm run prebuild`: builds, strips and places prebuilds/<platform>-<arch>/extract.node for
// every target below that this host builds (or those named: `npm run prebuild -- linux-arm64`).
// The cross targets need Debian's cross compilers (see the README's Platforms section). With
// --tests each build also holds the C++ unit tests (GoogleTest built from /usr/src/googletest for
// the cross targets), for ctest to run through the toolchain's emulator.
const fs = require('node:fs');
const path = require('node:path');
const { build } = require('./build');

const root = path.resolve(__dirname, '..');

// Each target and the hosts it builds on: Linux x64 builds the first three (the cross targets
// with Debian's cross compilers); macOS builds its own (.github/workflows/prebuild.yml).
const TARGETS = {
  'linux-x64': { hosts: ['linux-x64'] },
  'linux-arm64': { hosts: ['linux-x64'], toolchain: 'cmake/linux-arm64.cmake' },
  'win32-x64': { hosts: ['linux-x64'], toolchain: 'cmake/win32-x64.cmake' },
  'darwin-x64': { hosts: ['darwin-x64'] },
  'darwin-arm64': { hosts: ['darwin-arm64'] },
};
const host = `${process.platform}-${process.arch}`;

function prebuild(name, { tests = false } = {}) {
  const target = TARGETS[name];
  if (!target) throw new Error(`unknown target ${name}; known: ${Object.keys(TARGETS).join(', ')}`);
  if (!target.hosts.includes(host)) throw new Error(`${name} builds on ${target.hosts.join(', ')}, not on ${host}`);
  const buildDir = build({
    buildDir: `build-prebuild/${name}`,
    toolchain: target.toolchain,
    portable: true,
    tests,
    gtestSource: tests && target.toolchain ? process.env.EXTRACT_GTEST_SOURCE || '/usr/src/googletest' : undefined,
  });
  const dest = path.join(root, 'prebuilds', name, 'extract.node');
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  fs.copyFileSync(path.join(buildDir, 'extract.node'), dest);
  console.log(`extract: ${path.relative(root, dest)}`);
  return buildDir;
}

module.exports = { prebuild, TARGETS };

if (require.main === module) {
  const argv = process.argv.slice(2);
  const names = argv.filter((a) => !a.startsWith('--'));
  const here = Object.keys(TARGETS).filter((name) => TARGETS[name].hosts.includes(host));
  for (const name of names.length > 0 ? names : here) prebuild(name, { tests: argv.includes('--tests') });
}
