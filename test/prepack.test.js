'use strict';
// `npm pack` runs scripts/prepack.js first: it stops the pack while a listed platform's prebuilt
// binary is missing, naming each one.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..');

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
      const child = spawnSync(process.execPath, [path.join(dir, 'scripts', 'prepack.js')], { encoding: 'utf8' });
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
