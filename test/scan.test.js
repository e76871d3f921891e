'use strict';
// Scans: each channel's levels and envelope from one read, nothing written; progress and abort.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { scanSession, scanRecording } = require('..');
const { kinds, tempDir, snapshot } = require('./helpers/split-fixtures');
const { EXPECTED, writeLevelSession, writeLevelRecording } = require('./helpers/levels-fixtures');
const { escape } = require('./helpers/platform');
const { writeRecording } = require('./helpers/recording');

const scans = [['session', scanSession, writeLevelSession], ['recording', scanRecording, writeLevelRecording]];

for (const [kind, scan, make] of scans) {
  test(`${kind}: levels and the envelope of every channel, and not a file written`, async (t) => {
    const dir = tempDir(t);
    const input = make(dir);
    const before = snapshot(dir);
    const result = await scan({ ...input, points: 100, threads: 3 });
    assert.deepStrictEqual(snapshot(dir), before);
    assert.strictEqual(result.frames, 48000);
    assert.strictEqual(result.seconds, 1);
    assert.deepStrictEqual(result.channels.map((c) => c.channel), [1, 2, 3, 4]);
    result.channels.forEach((c, i) => {
      for (const key of ['peakDb', 'rmsDb']) {
        if (EXPECTED[i][key] === -Infinity) assert.strictEqual(c[key], -Infinity);
        else assert.ok(Math.abs(c[key] - EXPECTED[i][key]) < 0.1, `channel ${i + 1} ${key}: ${c[key]}`);
      }
      assert.strictEqual(c.silent, EXPECTED[i].silent);
      assert.strictEqual(c.envelope.length, 100);
    });
    const near = (pairs, [lo, hi], what) => pairs.forEach(([a, b], p) => {
      assert.ok(Math.abs(a - lo) < 1e-3 && Math.abs(b - hi) < 1e-3, `${what} point ${p}: [${a}, ${b}]`);
    });
    const [silence, , tone, lateTone] = result.channels.map((c) => c.envelope);
    near(silence, [0, 0], 'silence');
    // 480 frames, ten cycles, in every point: the tone's full swing.
    near(tone, [-0.1, 0.1], '-20 dBFS tone');
    near(lateTone.slice(0, 50), [0, 0], 'first half');
    near(lateTone.slice(50), [-0.5, 0.5], 'second half');

    // 1,000 points by default; a cut and a selection.
    const cut = await scan({ ...input, from: 0.25, to: 0.75, select: [4] });
    assert.deepStrictEqual(cut.channels.map((c) => [c.channel, c.envelope.length]), [[4, 1000]]);
    assert.ok(Math.abs(cut.channels[0].peakDb - -6.02) < 0.1);
    near(cut.channels[0].envelope.slice(0, 500), [0, 0], 'cut, first half');
  });
}

test('a scan reports progress, stops when aborted and leaves the folder as it was', async (t) => {
  for (const [kind, scan] of scans) {
    const dir = tempDir(t);
    const input = kinds[kind].makeLong(dir);
    const before = fs.readdirSync(dir);
    const ac = new AbortController();
    const reports = [];
    await assert.rejects(scan({ ...input, signal: ac.signal, onProgress: (p) => {
      reports.push(p);
      ac.abort();
    } }), (err) => err === ac.signal.reason, kind);
    assert.ok(reports.length >= 1 && reports[0].framesDone > 0 && reports[0].bytesWritten === 0, kind);
    assert.deepStrictEqual(fs.readdirSync(dir), before, kind);
  }
});

test('scan options and recordings of a format that cannot be read are refused', async (t) => {
  const dir = tempDir(t);
  const input = writeLevelRecording(dir, { bits: 8 });
  await assert.rejects(scanRecording({ ...input, points: 0 }), /^RangeError: points: expected an integer from 1 to 100000, got 0$/);
  await assert.rejects(scanSession(null), /^TypeError: options: expected an object, got null$/);
  const file = input.files[0];
  const bytes = fs.readFileSync(file);
  bytes.writeUInt16LE(6, 20);  // A-law
  fs.writeFileSync(file, bytes);
  await assert.rejects(scanRecording(input), new RegExp(`^Error: Recording file ${escape(file)} holds format 0x0006`));
});

test('a scan of a recording whose iXML is not well-formed says so, its tracks unnamed', async (t) => {
  const file = path.join(tempDir(t), 'R.WAV');
  writeRecording([file], { channels: 2, bitsPerSample: 16, sampleRate: 8000, framesPerFile: 100, sample: () => 0,
    ixml: Buffer.from('<BWFXML><TRACK_LIST></BWFXML>') });
  const result = await scanRecording({ files: [file] });
  assert.deepStrictEqual(result.warnings.map((w) => [w.code, w.path]), [['IXML_MALFORMED', file]]);
  assert.deepStrictEqual(result.channels.map((c) => c.track), [null, null]);
});
