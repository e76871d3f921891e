'use strict';
// `npm test`: builds the addon and the C++ unit tests, runs ctest, then the JavaScript tests.
// Exits non-zero when either suite fails. With --sanitize both suites run against an
// AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan): the C++ tests with leak
// checking, node with the sanitizer runtime preloaded (node's own exit-time allocations are
// not leak-checked). With --tsan only the C++ tests run, against a ThreadSanitizer build
// (build-tsan), for the worker threads.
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

const sanitize = process.argv.includes('--sanitize');
const tsan = process.argv.includes('--tsan');
const buildDir = build({ tests: true, sanitize, tsan, buildDir: sanitize ? 'build-asan' : tsan ? 'build-tsan' : undefined });
const sanitizerEnv = {};
if (sanitize) {
  const cc = process.env.CXX || 'g++';
  const lib = spawnSync(cc, ['-print-file-name=libasan.so'], { encoding: 'utf8' }).stdout.trim();
  Object.assign(sanitizerEnv, {
    LD_PRELOAD: lib,
    ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1',
    UBSAN_OPTIONS: 'halt_on_error=1:print_stacktrace=1',
  });
}

const jobs = String(Math.max(1, os.availableParallelism()));
const ctestEnv = sanitize ? { ...process.env, ASAN_OPTIONS: 'detect_leaks=1', UBSAN_OPTIONS: sanitizerEnv.UBSAN_OPTIONS } : process.env;
const ctest = spawnSync('ctest', ['--test-dir', buildDir, '--output-on-failure', '-j', jobs],
  { cwd: root, stdio: 'inherit', env: ctestEnv });
const cppOk = ctest.status === 0;
if (tsan) process.exit(cppOk ? 0 : 1);

const env = { ...process.env, ...sanitizerEnv, EXTRACT_ADDON: path.join(buildDir, 'extract.node') };
const testFiles = fs.readdirSync(path.join(root, 'test'))
  .filter((f) => f.endsWith('.test.js')).sort().map((f) => path.join('test', f));
const nodeTest = spawnSync(process.execPath, ['--test', ...testFiles],
  { cwd: root, stdio: 'inherit', env });
const jsOk = nodeTest.status === 0;

if (!cppOk) console.error('extract: C++ tests failed');
if (!jsOk) console.error('extract: JavaScript tests failed');
process.exit(cppOk && jsOk ? 0 : 1);
