'use strict';
// lib/addon.js in a package folder of its own: which binary it takes and what it says when none
// loads; and scripts/install.js, which asks it whether the prebuilt binary loads.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..');
const realAddon = process.env.EXTRACT_ADDON || path.join(root, 'build', 'extract.node');
const platform = `${process.platform}-${process.arch}`;

// The real addon is an ELF file (Linux): the rows that doctor its headers run there alone.
const elf = fs.readFileSync(realAddon).subarray(0, 4).equals(Buffer.from('\x7fELF', 'latin1'));
const OTHER_ARCH = process.arch === 'arm64' ? ['x64', 62] : ['arm64', 183];

// A package folder with lib/addon.js and the binaries named, each with its age in seconds:
// 'real' (a copy of the built addon), 'junk' (a file that is no library), 'cut' (the addon's
// first 100 kB, as an interrupted copy leaves it), 'foreign' (the addon with its ELF machine
// another architecture's), 'older' (the addon, which a preload then strips of _lockFolder, as a
// build from older sources lacks it) or 'crash' (the addon, whose loading the preload turns into
// the end of the process, as a binary that takes the process down in dlopen does). nodeArgs:
// what the child needs to see that.
function layout(t, binaries) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'extract-loader-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'lib'));
  fs.copyFileSync(path.join(root, 'lib', 'addon.js'), path.join(dir, 'lib', 'addon.js'));
  const places = { prebuilt: path.join(dir, 'prebuilds', platform, 'extract.node'), local: path.join(dir, 'build', 'extract.node') };
  const tweaks = {};
  for (const [place, { kind, age }] of Object.entries(binaries)) {
    const file = places[place];
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (kind === 'junk') fs.writeFileSync(file, 'not a library');
    else if (kind === 'cut') fs.writeFileSync(file, fs.readFileSync(realAddon).subarray(0, 100000));
    else fs.copyFileSync(realAddon, file);
    if (kind === 'foreign') {
      const bytes = fs.readFileSync(file);
      bytes.writeUInt16LE(OTHER_ARCH[1], 18);
      fs.writeFileSync(file, bytes);
    }
    if (kind === 'older' || kind === 'crash') tweaks[file] = kind;
    const when = new Date(Date.now() - age * 1000);
    fs.utimesSync(file, when, when);
  }
  let preload = null;
  if (Object.keys(tweaks).length > 0) {
    preload = path.join(dir, 'tweaks.js');
    // Files are matched as the system names them (Windows: any case, long names).
    fs.writeFileSync(preload, `const fs = require('node:fs');
      const dlopen = process.dlopen;
      const key = (file) => fs.realpathSync.native(file).toLowerCase();
      const tweaks = new Map(Object.entries(${JSON.stringify(tweaks)}).map(([file, kind]) => [key(file), kind]));
      process.dlopen = function (module, file, ...rest) {
        const tweak = tweaks.get(key(file));
        if (tweak === 'crash') process.kill(process.pid, 'SIGKILL');
        dlopen.call(this, module, file, ...rest);
        if (tweak === 'older') delete module.exports._lockFolder;
      };`);
  }
  return { dir, places, preload, nodeArgs: preload ? ['--require', preload] : [] };
}

// Loads the copy's addon in a child without EXTRACT_ADDON (or with the one given); reports the
// binary it took (the last one loaded) or the error.
function load(dir, nodeArgs = [], { addon, cwd } = {}) {
  const env = { ...process.env };
  delete env.EXTRACT_ADDON;
  if (addon) env.EXTRACT_ADDON = addon;
  const script = `try { const a = require(${JSON.stringify(path.join(dir, 'lib', 'addon.js'))});
    const file = Object.keys(require.cache).filter((k) => k.endsWith('.node')).pop();
    console.log(JSON.stringify({ file, functions: typeof a.extract + typeof a.extractT7X }));
  } catch (err) { console.log(JSON.stringify({ error: err.message, code: err.code })); }`;
  const r = spawnSync(process.execPath, [...nodeArgs, '-e', script], { encoding: 'utf8', env, cwd });
  assert.strictEqual(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

const rows = [
  ['only a prebuilt binary', { prebuilt: { kind: 'real', age: 10 } }, 'prebuilt'],
  ['only a local build', { local: { kind: 'real', age: 10 } }, 'local'],
  ['a local build newer than the prebuilt binary', { prebuilt: { kind: 'real', age: 100 }, local: { kind: 'real', age: 10 } }, 'local'],
  ['a prebuilt binary newer than the local build', { prebuilt: { kind: 'real', age: 10 }, local: { kind: 'real', age: 100 } }, 'prebuilt'],
  ['a newer prebuilt binary that does not load', { prebuilt: { kind: 'junk', age: 10 }, local: { kind: 'real', age: 100 } }, 'local'],
  ['a newer prebuilt binary built from older sources', { prebuilt: { kind: 'older', age: 10 }, local: { kind: 'real', age: 100 } }, 'local'],
  ['a newer prebuilt binary cut short', { prebuilt: { kind: 'cut', age: 10 }, local: { kind: 'real', age: 100 } }, 'local', elf],
  ['a newer local build of another architecture', { prebuilt: { kind: 'real', age: 100 }, local: { kind: 'foreign', age: 10 } }, 'prebuilt', elf],
];

test('the loader takes the newer binary and falls back to the other', async (t) => {
  for (const [what, binaries, expected, runs = true] of rows) {
    await t.test(what, { skip: !runs && 'not an ELF system' }, (t) => {
      const { dir, places, nodeArgs } = layout(t, binaries);
      const got = load(dir, nodeArgs);
      assert.strictEqual(got.error, undefined, got.error);
      assert.strictEqual(path.resolve(got.file), path.resolve(places[expected]));
      assert.strictEqual(got.functions, 'functionfunction');
    });
  }
});

test('a binary that cannot work here is passed over with the reason, before it is loaded', async (t) => {
  const reasons = [
    ['older', 'built from older sources: it lacks _lockFolder', true],
    ['cut', 'cut short: its headers reach past its 100000 bytes (an interrupted copy or unpack?)', elf],
    ['foreign', `built for ${OTHER_ARCH[0]}, this is ${process.arch}`, elf],
  ];
  for (const [kind, reason, runs] of reasons) {
    await t.test(kind, { skip: !runs && 'not an ELF system' }, (t) => {
      const { dir, places, nodeArgs } = layout(t, { prebuilt: { kind, age: 10 } });
      const got = load(dir, nodeArgs);
      assert.strictEqual(got.code, 'EXTRACT_ADDON_NOT_LOADED');
      assert.strictEqual(got.error.split('\n')[1], `  ${places.prebuilt}: ${reason}`);
    });
  }
});

// scripts/install.js with build.js a stub that says it ran: a prebuilt binary that would not work
// or takes its loader down is built from source instead, and the install goes on.
test('the install script builds from source when the prebuilt binary does not load in a process of its own', async (t) => {
  const rows = [
    ['real', null, true],
    ['older', 'built from older sources: it lacks _lockFolder', true],
    ['crash', 'loading it ended the process', true],
    ['cut', 'cut short', elf],
  ];
  for (const [kind, reason, runs] of rows) {
    await t.test(kind, { skip: !runs && 'not an ELF system' }, (t) => {
      const { dir, places, preload } = layout(t, { prebuilt: { kind, age: 10 } });
      fs.mkdirSync(path.join(dir, 'scripts'));
      fs.copyFileSync(path.join(root, 'scripts', 'install.js'), path.join(dir, 'scripts', 'install.js'));
      fs.writeFileSync(path.join(dir, 'scripts', 'build.js'), 'exports.build = () => console.log("built from source");');
      const env = { ...process.env };
      delete env.EXTRACT_ADDON;
      delete env.EXTRACT_BUILD_FROM_SOURCE;
      // Beside what node is given already (under an emulator, the preload that starts its children).
      if (preload) env.NODE_OPTIONS = `${env.NODE_OPTIONS ?? ''} --require "${preload.replace(/\\/g, '/')}"`.trim();
      const r = spawnSync(process.execPath, [path.join(dir, 'scripts', 'install.js')], { encoding: 'utf8', env });
      assert.strictEqual(r.status, 0, r.stderr);
      if (!reason) {
        assert.deepStrictEqual([r.stdout, r.stderr], ['', '']);
        return;
      }
      assert.strictEqual(r.stdout, 'built from source\n');
      assert.ok(r.stderr.startsWith(`extract: Unable to load the prebuilt binary ${places.prebuilt}: `), r.stderr);
      assert.ok(r.stderr.trimEnd().endsWith('; building from source'), r.stderr);
      if (kind !== 'crash' || process.platform !== 'win32') assert.ok(r.stderr.includes(reason), r.stderr);
    });
  }
});

test('EXTRACT_ADDON names a file from the current folder', (t) => {
  const { dir } = layout(t, {});
  fs.copyFileSync(realAddon, path.join(dir, 'mine.node'));
  const got = load(dir, [], { addon: `.${path.sep}mine.node`, cwd: dir });
  assert.strictEqual(got.error, undefined, got.error);
  assert.strictEqual(fs.realpathSync(got.file), fs.realpathSync(path.join(dir, 'mine.node')));
  // Named otherwise, it is not taken for JavaScript and run.
  const script = path.join(dir, 'mine.so');
  fs.writeFileSync(script, 'console.log("ran"); process.exit(3);');
  const other = load(dir, [], { addon: script });
  assert.strictEqual(other.code, 'EXTRACT_ADDON_NOT_LOADED');
  assert.strictEqual(other.error.split('\n')[1], `  ${script}: not a Node addon: its name does not end in .node`);
});

test('when no binary loads, the error says what was tried and how to build', async (t) => {
  await t.test('none there', (t) => {
    const { dir, places } = layout(t, {});
    const got = load(dir);
    assert.strictEqual(got.code, 'EXTRACT_ADDON_NOT_LOADED');
    assert.ok(got.error.includes(`no prebuilt binary for ${platform} (looked for ${places.prebuilt})`), got.error);
    assert.ok(got.error.includes(`no local build (looked for ${places.local})`), got.error);
    assert.match(got.error, /EXTRACT_BUILD_FROM_SOURCE=1 npm rebuild extract/);
  });
  await t.test('both there, neither loads', (t) => {
    const { dir, places } = layout(t, { prebuilt: { kind: 'junk', age: 10 }, local: { kind: 'junk', age: 20 } });
    const got = load(dir);
    assert.strictEqual(got.code, 'EXTRACT_ADDON_NOT_LOADED');
    const lines = got.error.split('\n');
    assert.ok(lines[1].startsWith(`  ${places.prebuilt}: `), got.error);  // the newer first
    assert.ok(lines[2].startsWith(`  ${places.local}: `), got.error);
    assert.match(got.error, /CMake 3\.16\+ and a C\+\+17 compiler/);
  });
});

// Each system the package ships a binary for, as Node names it, finds that binary in the folder
// `npm run prebuild` fills: the child is told it runs there (a preload sets process.platform and
// arch) and finds a file at that place that does not load here, which its error then names.
// The list is package.json's binary.platforms, which prepack also holds the tarball to.
const SHIPPED = require('../package.json').binary.platforms.map((name) => name.split('-'));

test('each platform looks for its binary where the prebuild places it', async (t) => {
  const { TARGETS } = require('../scripts/prebuild');
  assert.deepStrictEqual(Object.keys(TARGETS).sort(), SHIPPED.map(([p, a]) => `${p}-${a}`).sort());
  for (const [platformName, arch] of SHIPPED) {
    const target = `${platformName}-${arch}`;
    await t.test(target, (t) => {
      const { dir } = layout(t, {});
      const file = path.join(dir, 'prebuilds', target, 'extract.node');
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, 'not a library');
      const preload = path.join(dir, 'as-target.js');
      fs.writeFileSync(preload, `Object.defineProperty(process, 'platform', { value: ${JSON.stringify(platformName)} });
        Object.defineProperty(process, 'arch', { value: ${JSON.stringify(arch)} });`);
      const got = load(dir, ['--require', preload]);
      assert.strictEqual(got.code, 'EXTRACT_ADDON_NOT_LOADED');
      assert.ok(got.error.includes(`could not be loaded on ${target} `), got.error);
      assert.ok(got.error.split('\n')[1].startsWith(`  ${file}: `), got.error);
    });
  }
});

// What loading the package costs is paid by every split; the XML library alone takes tens of
// milliseconds, node:crypto and node:worker_threads a few. The card and the manifests load when
// first called. The script comes on standard input: node -e loads node:crypto for itself.
test('loading the package leaves the card, the manifests, the XML library, crypto and workers unloaded until used', () => {
  const script = `const api = require(${JSON.stringify(root)});
    // Below the package's own folder, whatever folder it is checked out in.
    const loaded = () => Object.keys(require.cache).map((k) => require('node:path').relative(${JSON.stringify(root)}, k))
      .filter((k) => /xmldom|[\\\\/]card[\\\\/]|mhl\\.js|verify-folder/.test(k)).length;
    const before = loaded();
    const builtins = ['crypto', 'worker_threads'].filter((m) => process.moduleLoadList.includes('NativeModule ' + m));
    api.verifyFolder(${JSON.stringify(path.join(os.tmpdir(), 'extract-no-such-folder'))}).then(() => process.exit(3), (err) =>
      console.log(JSON.stringify({ before, builtins, after: loaded() > 0, card: typeof api.splitCard, code: err.code })));`;
  const r = spawnSync(process.execPath, ['-'], { input: script, encoding: 'utf8' });
  assert.strictEqual(r.status, 0, r.stderr);
  assert.deepStrictEqual(JSON.parse(r.stdout), { before: 0, builtins: [], after: true, card: 'function', code: 'ENOENT' });
});
