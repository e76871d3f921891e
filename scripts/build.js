'use strict';
// Configures and builds the addon with CMake. Used by `npm install` (addon only) and by the test
// runner (addon plus the C++ unit tests). Options:
//   --tests       also build the GoogleTest unit tests
//   --sanitize    build with AddressSanitizer and UndefinedBehaviorSanitizer
//   --tsan        build with ThreadSanitizer
//   --build-dir D build directory (default: build, or $EXTRACT_BUILD_DIR)
// build() also takes a CMake toolchain file (cross builds), `portable` (a prebuilt binary: C++
// runtime linked in, stripped), `gtestSource` (GoogleTest sources to build the tests with) and
// `defines` (more CMake cache entries, such as the compiler a toolchain file needs).
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.error && r.error.code === 'ENOENT') {
    console.error(`extract: '${cmd}' was not found; install CMake 3.16+ and a C++17 compiler (Debian: apt-get install cmake g++)`);
    process.exit(1);
  }
  if (r.status !== 0) process.exit(r.status === null ? 1 : r.status);
}

function build(options = {}) {
  const buildDir = path.resolve(root, options.buildDir || process.env.EXTRACT_BUILD_DIR || 'build');
  const include = require('node-api-headers').include_dir;
  const configure = [
    '-S', root, '-B', buildDir,
    `-DNODE_API_INCLUDE_DIR=${include}`,
    `-DCMAKE_BUILD_TYPE=${options.sanitize || options.tsan ? 'RelWithDebInfo' : 'Release'}`,
    `-DEXTRACT_TESTS=${options.tests ? 'ON' : 'OFF'}`,
    `-DEXTRACT_SANITIZE=${options.sanitize ? 'ON' : 'OFF'}`,
    `-DEXTRACT_TSAN=${options.tsan ? 'ON' : 'OFF'}`,
  ];
  if (options.cxx) configure.push(`-DCMAKE_CXX_COMPILER=${options.cxx}`);
  if (options.toolchain) configure.push(`-DCMAKE_TOOLCHAIN_FILE=${path.resolve(root, options.toolchain)}`);
  if (options.portable) configure.push('-DEXTRACT_PORTABLE=ON');
  if (options.gtestSource) configure.push(`-DEXTRACT_GTEST_SOURCE=${options.gtestSource}`);
  for (const [name, value] of Object.entries(options.defines || {})) configure.push(`-D${name}=${value}`);
  configure.push(`-DNODE_API_DEF=${require('node-api-headers').def_paths.node_api_def}`);
  run('cmake', configure);
  run('cmake', ['--build', buildDir, '--parallel', String(Math.max(1, os.availableParallelism()))]);
  return buildDir;
}

module.exports = { build };

if (require.main === module) {
  const argv = process.argv.slice(2);
  const dirAt = argv.indexOf('--build-dir');
  build({
    tests: argv.includes('--tests'),
    sanitize: argv.includes('--sanitize'),
    tsan: argv.includes('--tsan'),
    buildDir: dirAt >= 0 ? argv[dirAt + 1] : undefined,
  });
}
