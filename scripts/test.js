'use strict';
// `npm test`: builds the addon and the C++ unit tests, runs ctest, then the JavaScript tests.
// Exits non-zero when either suite fails.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { build } = require('./build');

const root = path.resolve(__dirname, '..');

function gtestPresent() {
  const dirs = ['/usr/lib/x86_64-linux-gnu/cmake/GTest', '/usr/lib/aarch64-linux-gnu/cmake/GTest',
    '/usr/lib/cmake/GTest', '/usr/local/lib/cmake/GTest', '/usr/local/lib64/cmake/GTest',
    '/opt/homebrew/lib/cmake/GTest', '/usr/local/opt/googletest/lib/cmake/GTest'];
  return dirs.some((d) => fs.existsSync(d)) || Boolean(process.env.GTest_DIR);
}

if (!gtestPresent()) {
  console.error('extract: GoogleTest was not found; install it to run the C++ tests ' +
    '(Debian/Ubuntu: apt-get install libgtest-dev; macOS: brew install googletest), or set GTest_DIR');
  process.exit(1);
}

const buildDir = build({ tests: true });

const jobs = String(Math.max(1, os.availableParallelism()));
const ctest = spawnSync('ctest', ['--test-dir', buildDir, '--output-on-failure', '-j', jobs],
  { cwd: root, stdio: 'inherit' });
const cppOk = ctest.status === 0;

const env = { ...process.env, EXTRACT_ADDON: path.join(buildDir, 'extract.node') };
const testFiles = fs.readdirSync(path.join(root, 'test'))
  .filter((f) => f.endsWith('.test.js')).sort().map((f) => path.join('test', f));
const nodeTest = spawnSync(process.execPath, ['--test', ...testFiles],
  { cwd: root, stdio: 'inherit', env });
const jsOk = nodeTest.status === 0;

if (!cppOk) console.error('extract: C++ tests failed');
if (!jsOk) console.error('extract: JavaScript tests failed');
process.exit(cppOk && jsOk ? 0 : 1);
