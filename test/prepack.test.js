'use strict';
// `npm pack` runs scripts/prepack.js first: it stops the pack while a listed platform's prebuilt
// binary is missing or was built before the last commit to the native sources, naming each one.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..');

// A package folder holding scripts/prepack.js, a package.json that lists three platforms and the
// binaries named ('linux-x64'; 'win32-x64:empty' for an empty file).
function packageDir(t, present) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'extract-prepack-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'scripts'));
  fs.copyFileSync(path.join(root, 'scripts', 'prepack.js'), path.join(dir, 'scripts', 'prepack.js'));
  fs.writeFileSync(path.join(dir, 'package.json'),
    JSON.stringify({ binary: { platforms: ['linux-x64', 'linux-arm64', 'win32-x64'] } }));
  for (const entry of present) {
    const [platform, empty] = entry.split(':');
    fs.mkdirSync(path.join(dir, 'prebuilds', platform), { recursive: true });
    fs.writeFileSync(path.join(dir, 'prebuilds', platform, 'extract.node'), empty ? '' : 'a binary');
  }
  return dir;
}

const pack = (dir) => spawnSync(process.execPath, [path.join(dir, 'scripts', 'prepack.js')], { cwd: dir, encoding: 'utf8' });

test('prepack refuses a package without the binary of every listed platform, naming the missing ones', async (t) => {
  const rows = [
    // [binaries present (an empty file counts as missing), exit code, missing named]
    [['linux-x64', 'win32-x64'], 1, ['linux-arm64']],
    [[], 1, ['linux-x64', 'linux-arm64', 'win32-x64']],
    [['linux-x64', 'linux-arm64', 'win32-x64:empty'], 1, ['win32-x64']],
    [['linux-x64', 'linux-arm64', 'win32-x64'], 0, []],
  ];
  for (const [present, code, missing] of rows) {
    await t.test(present.join(' ') || 'none', (t) => {
      const dir = packageDir(t, present);
      const child = pack(dir);
      assert.strictEqual(child.status, code, child.stderr);
      if (code === 0) {
        assert.strictEqual(child.stderr, '');
        return;
      }
      const named = missing.map((p) => path.join('prebuilds', p, 'extract.node')).join(', ');
      assert.match(child.stderr, new RegExp(`^extract: Unable to pack the package: (a prebuilt binary is|prebuilt binaries are) missing: ` +
        `${named.replace(/[\\.]/g, '\\$&')} \\(`));
      assert.match(child.stderr, /npm run prebuild/);
    });
  }
});

const git = (dir, args, when) => {
  const date = when && when.toISOString();
  const r = spawnSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@t', '-c', 'commit.gpgsign=false', ...args],
    { cwd: dir, encoding: 'utf8', env: { ...process.env, GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date } });
  assert.strictEqual(r.status, 0, r.stderr);
};
const hasGit = spawnSync('git', ['--version']).status === 0;

// In a checkout the last commit to src/, CMakeLists.txt or cmake/ is when the native sources
// changed; a commit to other files is not.
test('prepack refuses binaries built before the last commit to the native sources, naming them', { skip: !hasGit && 'no git' }, async (t) => {
  const HOUR = 3600 * 1000;
  const built = new Date(Math.floor(Date.now() / 1000) * 1000 - 10 * HOUR);
  const rows = [
    // [files committed after the binaries were built, the binaries rebuilt after that, refused]
    [[], ['linux-x64', 'linux-arm64', 'win32-x64'], []],
    [['src/a.cc'], ['linux-arm64'], ['linux-x64', 'win32-x64']],
    [['cmake/t.cmake'], [], ['linux-x64', 'linux-arm64', 'win32-x64']],
    [['CMakeLists.txt'], ['linux-x64', 'win32-x64'], ['linux-arm64']],
    [['README.md', 'lib/x.js'], [], []],
  ];
  for (const [changed, rebuilt, refused] of rows) {
    await t.test(changed.join(' ') || 'nothing', (t) => {
      const dir = packageDir(t, ['linux-x64', 'linux-arm64', 'win32-x64']);
      const commit = (files, when) => {
        for (const file of files) {
          fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
          fs.writeFileSync(path.join(dir, file), String(when));
        }
        git(dir, ['add', '.'], when);
        git(dir, ['commit', '-q', '-m', 'change'], when);
      };
      git(dir, ['init', '-q']);
      commit(['src/a.cc', 'cmake/t.cmake', 'CMakeLists.txt'], new Date(built - HOUR));
      for (const platform of ['linux-x64', 'linux-arm64', 'win32-x64']) {
        const file = path.join(dir, 'prebuilds', platform, 'extract.node');
        const when = new Date(+built + (rebuilt.includes(platform) ? 2 * HOUR : 0));
        fs.utimesSync(file, when, when);
      }
      if (changed.length > 0) commit(changed, new Date(+built + HOUR));
      const child = pack(dir);
      if (refused.length === 0) {
        assert.deepStrictEqual([child.status, child.stderr], [0, '']);
        return;
      }
      assert.strictEqual(child.status, 1, child.stderr);
      const named = refused.map((p) => `${path.join('prebuilds', p, 'extract.node')} (${built.toISOString()})`).join(', ');
      const last = new Date(+built + HOUR).toISOString();
      assert.ok(child.stderr.startsWith('extract: Unable to pack the package: '), child.stderr);
      assert.ok(child.stderr.includes(`native sources (src, CMakeLists.txt, cmake; ${last}): ${named}; rebuild them with \`npm run prebuild\``),
        child.stderr);
    });
  }
});
