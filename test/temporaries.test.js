'use strict';
// The temporary files that a card's journals, the manifests and the report are written through,
// as a process killed while writing leaves them: the next writer into that folder removes them,
// and leaves those of a process that still runs (this one) and of another machine.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { temporaryName } = require('../lib/command-fs');
const { kinds, tempDir } = require('./helpers/split-fixtures');

const root = path.resolve(__dirname, '..');

// Each writer: the folder its temporaries go to, what they are named after, and the code that
// writes (run in a process of its own, with `dir` and `input`).
const WRITERS = [
  ['a take\'s journal', (dir) => dir, '.extract-take.json',
    `require(${JSON.stringify(path.join(root, 'lib', 'card', 'journal'))}).writeJournal(path.join(dir, '.extract-take.json'), {}, true)`],
  ['a manifest', (dir) => path.join(dir, 'out', 'ascmhl'), 'ascmhl',
    `require(${JSON.stringify(root)}).splitRecording({ ...input, outDir: path.join(dir, 'out'), manifest: true, overwrite: true })`],
  ['the report', (dir) => dir, 'overview.html',
    `require(${JSON.stringify(path.join(root, 'lib', 'report'))}).openReport(path.join(dir, 'overview.html'), [])
      .then((report) => report.publish('<html></html>'))`],
];

test('a temporary a killed writer left goes with the next write into its folder; a running process\'s and another machine\'s stay', async (t) => {
  for (const [label, folderOf, stem, write] of WRITERS) {
    const dir = tempDir(t, 'temporaries');
    const input = kinds.recording.make(dir);
    fs.mkdirSync(path.join(dir, 'out'));
    const run = (killed) => spawnSync(process.execPath, ['-e', `const fs = require('node:fs');
      const path = require('node:path');
      const dir = ${JSON.stringify(dir)};
      const input = ${JSON.stringify(input)};
      ${killed ? 'fs.renameSync = fs.promises.rename = () => process.kill(process.pid, \'SIGKILL\');' : ''}
      Promise.resolve().then(() => ${write}).catch((err) => {
        console.error(err);
        process.exitCode = 1;
      });`], { encoding: 'utf8' });
    const folder = folderOf(dir);
    const temporaries = () => fs.readdirSync(folder).filter((n) => n.startsWith('.') && n !== stem && !n.endsWith('.lock')).sort();

    // Killed as it was to rename its temporary into place.
    const killed = run(true);
    assert.ok(killed.signal === 'SIGKILL' || process.platform === 'win32', `${label}: ${killed.stderr}`);
    const [left, ...more] = temporaries();
    assert.deepStrictEqual(more, [], label);
    assert.ok(left.includes(`-${killed.pid}-`), `${label}: ${left}`);
    const elsewhere = left.replace(/\.[^.]*(-\d+-[0-9a-f]{8}\.part)$/, '.elsewhere$1');
    assert.notStrictEqual(elsewhere, left, label);
    const running = path.basename(temporaryName(folder, stem));
    for (const name of [elsewhere, running]) fs.writeFileSync(path.join(folder, name), '');

    const next = run(false);
    assert.strictEqual(next.status, 0, `${label}: ${next.stderr}`);
    assert.deepStrictEqual(temporaries(), [elsewhere, running].sort(), label);
  }
});

test('machines whose names agree in their first characters keep each other\'s temporaries', (t) => {
  const dir = tempDir(t, 'temporaries');
  // A process of the named machine: names a temporary and makes it, or sweeps the folder.
  const on = (hostname, code) => spawnSync(process.execPath, ['-e', `require('node:os').hostname = () => ${JSON.stringify(hostname)};
    const { temporaryName, removeLeftTemporaries } = require(${JSON.stringify(path.join(root, 'lib', 'command-fs'))});
    const dir = ${JSON.stringify(dir)};
    ${code}`], { encoding: 'utf8' });
  const pod = (n) => `render-node-pool-east-datacenter-0${n}`;
  const made = on(pod(1), "require('node:fs').writeFileSync(temporaryName(dir, 'x'), '')");
  assert.strictEqual(made.status, 0, made.stderr);
  const [left] = fs.readdirSync(dir);
  assert.strictEqual(on(pod(2), "removeLeftTemporaries(dir, 'x')").status, 0);
  assert.deepStrictEqual(fs.readdirSync(dir), [left], 'another machine\'s');
  assert.strictEqual(on(pod(1), "removeLeftTemporaries(dir, 'x')").status, 0);
  assert.deepStrictEqual(fs.readdirSync(dir), [], 'its own machine\'s, its process gone');
});
