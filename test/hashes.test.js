'use strict';
// The XXH64 of every output and input of a split, checked against Debian's xxhsum where it is
// installed, and the read-back of verify: an output changed on the disk fails the split.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const addon = require('..');
const native = require('../lib/addon');
const { kinds, tempDir, snapshot } = require('./helpers/split-fixtures');

const split = { session: addon.splitSession, recording: addon.splitRecording };
const xxhsum = spawnSync('xxhsum', ['-H64', '-'], { input: '' }).status === 0;
const noXxhsum = xxhsum ? false : 'xxhsum (Debian package xxhash) is not installed';

// xxhsum's XXH64 of some bytes.
function xxhsumOf(bytes) {
  const run = spawnSync('xxhsum', ['-H64', '-'], { input: bytes });
  return run.stdout.toString().split(/\s/)[0];
}

test('the native XXH64 of a file is what xxhsum prints, across the sizes its stripes and pieces turn at', async (t) => {
  const dir = tempDir(t, 'hashes');
  // XXH64 of no bytes, a value of the algorithm's own: checked where xxhsum is missing too.
  const empty = path.join(dir, 'empty');
  fs.writeFileSync(empty, '');
  assert.deepStrictEqual(await native._hashFile(empty), { bytes: 0, xxh64: 'ef46db3751d8e999' });
  if (!xxhsum) return t.skip(noXxhsum);
  // Stripes of 32 bytes, a tail of 8, 4 and 1; pieces of 4 MiB read.
  for (const size of [1, 3, 4, 7, 8, 31, 32, 33, 63, 100, (4 << 20) + 5]) {
    const bytes = crypto.randomBytes(size);
    const file = path.join(dir, `f${size}`);
    fs.writeFileSync(file, bytes);
    assert.deepStrictEqual(await native._hashFile(file), { bytes: size, xxh64: xxhsumOf(bytes) }, `${size} bytes`);
  }
  await assert.rejects(native._hashFile(path.join(dir, 'gone')), { code: 'ENOENT', message: /^Unable to open file .*gone: / });
  // The system would open the name up to the NUL: `empty`, not the file named.
  assert.throws(() => native._hashFile(`${empty}\0.gone`), { name: 'TypeError', message: 'path: a path must not contain a NUL character' });
});

test('every output\'s xxh64 is its whole file\'s, every input\'s that of the bytes read or of the whole file',
  { skip: noXxhsum }, async (t) => {
    const dir = tempDir(t, 'hashes');
    const cases = [
      ['one range', { from: 0.5, to: 2.5 }],
      // Cuts apart: the input's hash runs on over the bytes between them.
      ['cuts apart', { cuts: [{ from: 0.1, to: 0.4, name: 'a' }, { from: 2, to: 2.9, name: 'b' }] }],
    ];
    for (const kind of ['session', 'recording']) {
      const input = kinds[kind].make(fs.mkdtempSync(path.join(dir, kind)));
      for (const [label, options] of cases) {
        for (const hashInputs of ['read', 'whole']) {
          const outDir = fs.mkdtempSync(path.join(dir, 'out-'));
          const what = `${kind}, ${label}, ${hashInputs}`;
          const result = await split[kind]({ ...input, ...options, outDir, hashInputs, verify: true });
          for (const file of result.files) {
            assert.match(file.xxh64, /^[0-9a-f]{16}$/);
            assert.strictEqual(file.xxh64, xxhsumOf(fs.readFileSync(file.path)), `${what}: ${file.path}`);
          }
          assert.deepStrictEqual(result.inputs.map((i) => i.path), input.files, what);
          for (const hashed of result.inputs) {
            const whole = fs.readFileSync(hashed.path);
            if (hashInputs === 'whole') assert.deepStrictEqual([hashed.offset, hashed.bytes], [0, whole.length], what);
            assert.ok(hashed.bytes > 0 && hashed.offset + hashed.bytes <= whole.length, what);
            const read = whole.subarray(hashed.offset, hashed.offset + hashed.bytes);
            assert.strictEqual(hashed.xxh64, xxhsumOf(read), `${what}: ${hashed.path}`);
          }
        }
      }
    }
  });

// Ways an output can change on the disk after it was written, each done again at every report
// that may be the end one (the one before it can come while the trailers are still written).
function setByte(file, state) {
  const fd = fs.openSync(file, 'r+');
  if (state.byte === undefined) {
    const byte = Buffer.alloc(1);
    fs.readSync(fd, byte, 0, 1, 100);
    state.byte = byte[0] ^ 0xff;
  }
  fs.writeSync(fd, Buffer.from([state.byte]), 0, 1, 100);
  fs.closeSync(fd);
}
const appendByte = (file) => fs.appendFileSync(file, Buffer.from([0]));

test('verify: an output changed on the disk before it is read back fails the split, naming it; nothing is replaced',
  async (t) => {
    const dir = tempDir(t, 'hashes');
    const cases = [
      ['session', setByte, /: what the disk holds differs from what was written \(xxh64 [0-9a-f]{16}, written [0-9a-f]{16}\)$/],
      ['recording', appendByte, /: the disk holds (\d+) bytes of the \d+ written$/],
    ];
    for (const [kind, change, reason] of cases) {
      const input = kinds[kind].make(fs.mkdtempSync(path.join(dir, kind)));
      const outDir = fs.mkdtempSync(path.join(dir, 'out-'));
      const earlier = path.join(outDir, kinds[kind].outputName(1));
      fs.writeFileSync(earlier, 'earlier');
      const before = snapshot(outDir);
      let changed = null;
      const state = {};
      // The end report comes once every output is flushed and before any is read back.
      const onProgress = (p) => {
        if (p.framesDone < p.framesTotal) return;
        changed = changed || fs.readdirSync(outDir).find((name) => name.endsWith('.tmp'));
        change(path.join(outDir, changed), state);
      };
      await assert.rejects(split[kind]({ ...input, outDir, overwrite: true, verify: true, onProgress }), (err) => {
        assert.match(err.message, /^Unable to verify output file /, kind);
        assert.match(err.message, reason, kind);
        assert.ok(err.message.startsWith(`Unable to verify output file ${err.path}: `), kind);
        assert.strictEqual(path.dirname(err.path), outDir, kind);
        return true;
      });
      assert.ok(changed, kind);
      assert.deepStrictEqual(snapshot(outDir), before, `${kind}: every earlier file as it was, nothing left`);
      assert.deepStrictEqual(fs.readdirSync(outDir), [path.basename(earlier)], kind);
    }
  });

test('the proof options are refused when they are not what they can be', async () => {
  const base = { files: ['x.bin'], outDir: '.', sampleRate: 8000, channels: 2 };
  for (const [options, message] of [
    [{ hashInputs: 'all' }, /^hashInputs: expected 'read', 'whole' or 'none', got "all"$/],
    [{ verify: 'yes' }, /^verify: expected true or false, got "yes"$/],
    [{ manifest: 1 }, /^manifest: expected true or false, got 1$/],
    [{ hashes: false, verify: true }, /^verify: needs the outputs' hashes, which hashes: false leaves out$/],
  ]) {
    await assert.rejects(addon.splitSession({ ...base, ...options }), { code: 'ERR_INVALID_ARG_TYPE', message });
  }
});
