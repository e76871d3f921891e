'use strict';
// The `extract` command: exit codes, messages, --json, times and selections, and Ctrl-C.
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { kinds, tempDir, snapshot, RATE, STEM } = require('./helpers/split-fixtures');
const { version } = require('../package.json');

const bin = path.join(__dirname, '..', 'bin', 'extract.js');
const run = (args) => spawnSync(process.execPath, [bin, ...args], { encoding: 'utf8' });

test('exit codes, messages and output of the command', (t) => {
  const dir = tempDir(t);
  const session = kinds.session.make(dir);
  const recording = kinds.recording.make(dir);
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const s = [...session.files, '-o', out, '-r', String(RATE), '-c', '4'];
  const rows = [
    // [what, args, exit code, stderr pattern (or '' for none), stdout check]
    ['--help', ['--help'], 0, '', (o) => assert.match(o, /^Usage: extract /)],
    ['--help of a command', ['recording', '--help'], 0, '', (o) => assert.match(o, /--log <file>/)],
    ['--version', ['--version'], 0, '', (o) => assert.strictEqual(o.trim(), version)],
    ['no command', [], 2, /Usage: extract/],
    ['an unknown command', ['split', 'a.bin'], 2, /unknown command 'split'/],
    ['an unknown option', ['session', ...s, '--to', '1', '--bogus'], 2, /unknown option '--bogus'/],
    ['no output directory', ['session', ...session.files, '-r', '8000', '-c', '4', '--to', '1'], 2,
      /required option '-o, --out-dir <dir>' not specified/],
    ['no end time', ['session', ...s], 2, /required option '--to <time>' not specified/],
    ['a bad time', ['session', ...s, '--to', '1:75'], 2, /option '--to <time>' argument '1:75' is invalid\. expected seconds/],
    ['a bad rate', ['session', ...s, '--to', '1', '-r', '48k'], 2, /'48k' is invalid\. expected a whole number/],
    ['a reversed channel range', ['session', ...s, '--to', '1', '-s', '3-1'], 2, /expected channel numbers and ranges/],
    ['a channel outside the recording', ['session', ...s, '--to', '1', '-s', '2,5'], 2,
      /^extract: --select: channel 5 is outside 1\.\.4\n$/],
    ['too many threads', ['session', ...s, '--to', '1', '-t', '65'], 2,
      /^extract: --threads: expected an integer from 1 to 64, got 65\n$/],
    ['an end before the start', ['session', ...s, '--from', '2', '--to', '1'], 2, /^extract: --to: expected a time after/],
    ['a missing input file', ['session', path.join(dir, 'gone.bin'), ...s.slice(1), '--to', '1'], 1,
      new RegExp(`^extract: Unable to open session file ${path.join(dir, 'gone.bin')}: No such file or directory\n$`)],
    ['a plain run', ['session', ...s, '--to', '1', '-s', '1,3'], 0, '', (o) => {
      assert.match(o, /^Wrote 2 files of 0:00:01\.000 \(8000 frames\) to /);
      assert.match(o, /Channel-1\.WAV +channel  1 +23\.5 KiB\n/);
    }],
    ['a session to JSON, h:mm:ss.fff times', ['session', ...s, '--from', '0:00:00.5', '--to', '0:00:02.250', '-s', '2-3',
      '--json'], 0, '', (o) => {
      const result = JSON.parse(o);
      assert.strictEqual(result.frames, 14000);
      assert.strictEqual(result.seconds, 1.75);
      assert.deepStrictEqual(result.files.map((f) => [f.channel, f.path, f.bytes]),
        [2, 3].map((c) => [c, path.join(out, `Channel-${c}.WAV`), 44 + 14000 * 3]));
    }],
    ['a recording to JSON with its log', ['recording', ...recording.files, '--log', recording.log, '-o', out, '-r', '8000',
      '-c', '4', '--to', '1:00', '--select', '4', '--json'], 0, '', (o) => {
      const result = JSON.parse(o);
      assert.deepStrictEqual(result.files.map((f) => f.path), [path.join(out, `${STEM}_ch4.WAV`)]);
      assert.strictEqual(result.frames, 60 * RATE);
      assert.strictEqual(fs.statSync(result.files[0].path).size, result.files[0].bytes);
    }],
  ];
  for (const [what, args, code, stderr, checkStdout] of rows) {
    const child = run(args);
    assert.strictEqual(child.status, code, `${what}: ${child.stderr}`);
    if (stderr === '') assert.strictEqual(child.stderr, '', what);
    else assert.match(child.stderr, stderr, what);
    if (checkStdout) checkStdout(child.stdout);
    else assert.strictEqual(child.stdout, '', what);
  }
});

test('Ctrl-C stops the split, removes its outputs, keeps older files and exits 130', async (t) => {
  const input = kinds.session.makeLong(tempDir(t));
  const out = tempDir(t);
  fs.writeFileSync(path.join(out, 'Channel-1.WAV'), 'an earlier output');
  const before = snapshot(out);
  const child = spawn(process.execPath, [bin, 'session', ...input.files, '-o', out, '-r', String(input.sampleRate),
    '-c', String(input.channels), '-s', '1', '--to', String(input.to), '-t', '1'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  // Interrupt once the split has its temporary output open.
  const watcher = setInterval(() => {
    if (fs.readdirSync(out).some((name) => name.includes('.tmp-'))) {
      clearInterval(watcher);
      child.kill('SIGINT');
    }
  }, 2);
  const [code, signal] = await new Promise((resolve) => child.on('exit', (c, s) => resolve([c, s])));
  clearInterval(watcher);
  assert.strictEqual(signal, null);
  assert.strictEqual(code, 130, stderr);
  assert.strictEqual(stderr, 'extract: interrupted; the outputs of this run were removed\n');
  assert.deepStrictEqual(snapshot(out), before);
});
