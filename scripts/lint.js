'use strict';
// Lint: ESLint over the JavaScript, then clang-tidy over the native sources with the compile
// commands of a build configured for it (build-tidy). Options:
//   --js      ESLint only
//   --tidy    clang-tidy only
//   --format  clang-format's check of every tracked C++ file (tables it would break up are
//             kept between `// clang-format off` and `// clang-format on`)
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const JS_PATHS = ['lib', 'bin', 'scripts', 'test', 'bench', 'fuzz', 'eslint.config.js',
  ...fs.readdirSync(path.join(root, '.ci')).filter((name) => name.endsWith('.js')).map((name) => `.ci/${name}`)];

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.error) throw new Error(`Unable to run ${cmd}: ${r.error.message}`);
  return r.status === 0;
}

function eslint() {
  const bin = path.join(path.dirname(require.resolve('eslint/package.json')), 'bin', 'eslint.js');
  return run(process.execPath, [bin, ...JS_PATHS]);
}

function findTidy() {
  for (const name of ['clang-tidy-14', 'clang-tidy']) {
    if (spawnSync(name, ['--version'], { stdio: 'ignore' }).status === 0) return name;
  }
  throw new Error('Unable to find clang-tidy: install it (Debian: apt-get install clang-tidy)');
}

// clang-tidy on each translation unit under src/ of this system's build, several at a time.
async function tidy() {
  const tidyBin = findTidy();
  const buildDir = path.join(root, 'build-tidy');
  const configured = run('cmake', ['-S', root, '-B', buildDir, '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON',
    `-DNODE_API_INCLUDE_DIR=${require('node-api-headers').include_dir}`, '-DCMAKE_BUILD_TYPE=Release']);
  if (!configured) return false;
  const src = path.join(root, 'src') + path.sep;
  const units = JSON.parse(fs.readFileSync(path.join(buildDir, 'compile_commands.json'), 'utf8'))
    .map((entry) => path.resolve(entry.directory, entry.file))
    .filter((file) => file.startsWith(src));
  let failed = 0;
  let next = 0;
  const worker = async () => {
    while (next < units.length) {
      const file = units[next++];
      const child = spawn(tidyBin, ['-p', buildDir, '--quiet', file], { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      child.stdout.on('data', (chunk) => { out += chunk; });
      child.stderr.resume();  // "N warnings generated": the system headers', suppressed
      const status = await new Promise((resolve) => child.on('close', resolve));
      if (status !== 0) {
        failed++;
        process.stdout.write(out || `${path.relative(root, file)}: clang-tidy exited with ${status}\n`);
      }
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, os.availableParallelism()) }, worker));
  console.log(`clang-tidy: ${units.length} files, ${failed ? `${failed} with findings` : 'no findings'}`);
  return failed === 0;
}

function findFormat() {
  for (const name of ['clang-format-14', 'clang-format']) {
    if (spawnSync(name, ['--version'], { stdio: 'ignore' }).status === 0) return name;
  }
  throw new Error('Unable to find clang-format: install it (Debian: apt-get install clang-format)');
}

// The C++ as .clang-format lays it out; the files vendored from elsewhere as they came.
function format() {
  const listed = spawnSync('git', ['ls-files', '-z', '*.cc', '*.h'], { cwd: root, encoding: 'utf8' });
  if (listed.status !== 0) throw new Error(`Unable to list the C++ files: ${listed.stderr.trim()}`);
  const files = listed.stdout.split('\0').filter((file) => file && !file.startsWith('third_party/'));
  const ok = run(findFormat(), ['--dry-run', '-Werror', ...files]);
  console.log(`clang-format: ${files.length} files, ${ok ? 'as .clang-format lays them out' : 'some to format (clang-format -i FILE)'}`);
  return ok;
}

async function main() {
  const argv = process.argv.slice(2);
  const all = !argv.includes('--js') && !argv.includes('--tidy') && !argv.includes('--format');
  let ok = true;
  if (all || argv.includes('--js')) ok = eslint() && ok;
  if (all || argv.includes('--format')) ok = format() && ok;
  if (all || argv.includes('--tidy')) ok = (await tidy()) && ok;
  process.exitCode = ok ? 0 : 1;
}

main().catch((err) => {
  console.error(err.message);
  process.exitCode = 1;
});
