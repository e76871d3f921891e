'use strict';
// Durable outputs: with `durable` every output is flushed to the disk before it is renamed into
// place and the folder after the renames; without it neither. Seen through strace, where it is
// installed: what reaches the system is the only proof.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { kinds, tempDir, snapshot, RATE } = require('./helpers/split-fixtures');
const { emulated } = require('./helpers/platform');

const root = path.join(__dirname, '..');
const bin = path.join(root, 'bin', 'extract.js');
const strace = spawnSync('strace', ['-V']).status === 0;

// The file syscalls that make outputs durable, in the order the child made them:
// 'data' (fdatasync), 'fsync', 'rename'.
function syncTrace(argv, traceFile) {
  const r = spawnSync('strace', ['-f', '-qq', '-e', 'trace=fdatasync,fsync,rename,renameat,renameat2', '-o', traceFile,
    ...argv], { encoding: 'utf8', cwd: root });
  assert.strictEqual(r.status, 0, r.stderr);
  const events = [];
  for (const line of fs.readFileSync(traceFile, 'utf8').split('\n')) {
    // Calls from several threads come in two lines, "name(... <unfinished ...>" and
    // "<... name resumed>) = 0": the first gives the order, either may end with the result.
    assert.doesNotMatch(line, /= -1 /, line);
    const m = /^\d+ +(fdatasync|fsync|rename\w*)\(/.exec(line);
    if (m) events.push(m[1] === 'fdatasync' ? 'data' : m[1] === 'fsync' ? 'fsync' : 'rename');
  }
  return events;
}

const script = (body) => [process.execPath, '-e', `const x = require(${JSON.stringify(root)}); ${body}`];
// A child that splits channels 1 and 3 of a 4-channel session through the Promise API, with
// `extra` options after them; it exits 1 when the split rejects.
const apiSplit = (files, outDir, extra) => script(`x.splitSession({ files: ${JSON.stringify(files)}, ` +
  `outDir: ${JSON.stringify(outDir)}, sampleRate: ${RATE}, channels: 4, select: [1, 3]${extra} })` +
  '.catch((e) => { console.error(e); process.exit(1); });');
const traced = {
  skip: (!strace && 'strace is not installed') || (emulated && 'strace cannot start a node that runs under an emulator'),
};

test('durable: outputs on the disk before their rename, the folder after; off: neither', traced, (t) => {
  const dir = tempDir(t);
  const input = kinds.session.make(dir);
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const cli = [process.execPath, bin, 'session', ...input.files, '-o', out, '-r', String(RATE), '-c', '4', '--to', '1',
    '-s', '1,3'];
  const api = (extra) => apiSplit(input.files, out, `, to: 1${extra}`);
  const raw = script(`x.extract(${RATE}, 4, 2, ${JSON.stringify(JSON.stringify(input.files))}, ` +
    `${JSON.stringify(JSON.stringify([`${out}/`]))}, 0, '[0,1]', '[1,0,1,0]');`);
  const durable = ['data', 'data', 'rename', 'rename', 'fsync'];
  const plain = ['rename', 'rename'];
  const rows = [
    ['the command', cli, durable],
    ['the command with --no-durable', [...cli, '--no-durable'], plain],
    ['the Promise API', api(''), durable],
    ['the Promise API with durable: false', api(', durable: false'), plain],
    ['the raw function', raw, plain],
  ];
  let first;
  for (const [what, argv, expected] of rows) {
    fs.rmSync(out, { recursive: true });
    fs.mkdirSync(out);
    assert.deepStrictEqual(syncTrace(argv, path.join(dir, 'trace.txt')), expected, what);
    const files = snapshot(out);
    first = first || files;
    assert.deepStrictEqual(files, first, `${what}: the same bytes`);
  }
});

test('durable: a folder made is flushed into its parent once, and each folder after the renames once', traced, (t) => {
  const dir = tempDir(t);
  const input = kinds.session.make(dir);
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  // Two cuts into a folder per channel: the outputs go to 1/, 3/, 1/, 3/ in turn.
  const argv = apiSplit(input.files, out,
    ", name: '{channel}/{cut}', cuts: [{ to: 0.5, name: 'a' }, { from: 0.5, to: 1, name: 'b' }]");
  const made = ['fsync', 'fsync'];  // out, for 1/ and for 3/
  const outputs = ['data', 'data', 'data', 'data', 'rename', 'rename', 'rename', 'rename'];
  assert.deepStrictEqual(syncTrace(argv, path.join(dir, 'trace.txt')), [...made, ...outputs, 'fsync', 'fsync']);
  assert.deepStrictEqual(fs.readdirSync(out, { recursive: true }).map((p) => p.split(path.sep).join('/')).sort(),
    ['1', '1/a.WAV', '1/b.WAV', '3', '3/a.WAV', '3/b.WAV']);
});
