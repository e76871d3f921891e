'use strict';
// Levels of every output of a split, and silent channels left out with skipSilent.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { splitSession, splitRecording } = require('..');
const { tempDir, snapshot } = require('./helpers/split-fixtures');
const { EXPECTED, writeLevelSession, writeLevelRecording } = require('./helpers/levels-fixtures');
const { windows } = require('./helpers/platform');

// Within 0.1 dB of the known level; -Infinity exactly.
function assertLevels(got, expected, what) {
  for (const key of ['peakDb', 'rmsDb']) {
    if (expected[key] === -Infinity) assert.strictEqual(got[key], -Infinity, `${what} ${key}`);
    else assert.ok(Math.abs(got[key] - expected[key]) < 0.1, `${what} ${key}: ${got[key]}, expected ${expected[key]}`);
  }
  if ('silent' in expected) assert.strictEqual(got.silent, expected.silent, `${what} silent`);
}

const kinds = [
  ['session', splitSession, writeLevelSession],
  ['recording', splitRecording, writeLevelRecording],
];

for (const [kind, split, make] of kinds) {
  test(`${kind}: every output's peak, RMS and silence, at 1 and 3 threads`, async (t) => {
    const dir = tempDir(t);
    const input = make(dir);
    for (const threads of [1, 3]) {
      const result = await split({ ...input, outDir: dir, threads, overwrite: true });
      assert.deepStrictEqual(result.files.map((f) => f.channel), [1, 2, 3, 4]);
      result.files.forEach((file, i) => assertLevels(file, EXPECTED[i], `${threads} threads, channel ${i + 1}`));
      assert.deepStrictEqual(result.skipped, []);
    }
    // A cut: the second half holds the -6.02 dBFS tone from its start.
    const half = await split({ ...input, outDir: dir, from: 0.5, select: [4], overwrite: true });
    assertLevels(half.files[0], { peakDb: -6.02, rmsDb: -9.03 }, 'second half');
  });

  test(`${kind}: skipSilent writes every channel but publishes only those with sound`, async (t) => {
    const dir = tempDir(t);
    const input = make(dir);
    const out = path.join(dir, 'out');
    fs.mkdirSync(out);
    const probe = await split({ ...input, outDir: out, select: [1] });
    const silentName = path.basename(probe.files[0].path);
    fs.writeFileSync(probe.files[0].path, 'an earlier output');
    const before = snapshot(out);

    const result = await split({ ...input, outDir: out, skipSilent: true, overwrite: true });
    assert.deepStrictEqual(result.files.map((f) => f.channel), [3, 4]);
    assert.deepStrictEqual(result.skipped.map((f) => f.channel), [1, 2]);
    result.skipped.forEach((s, i) => {
      assertLevels(s, EXPECTED[i], `skipped ${s.channel}`);
      assert.deepStrictEqual(Object.keys(s).sort(), ['channel', 'peakDb', 'rmsDb', 'silent', 'track']);
    });
    // The published set: the two with sound; the earlier file of a skipped name is left as it was.
    const names = fs.readdirSync(out).sort();
    assert.deepStrictEqual(names, [silentName, ...result.files.map((f) => path.basename(f.path))].sort());
    assert.ok(snapshot(out)[silentName].equals(before[silentName]));
    for (const file of result.files) assert.strictEqual(fs.statSync(file.path).size, file.bytes);

    // Folders made for the outputs left out go again.
    const named = await split({ ...input, outDir: out, skipSilent: true, name: 'by channel/{channel}/take' });
    assert.deepStrictEqual(named.files.map((f) => path.relative(out, f.path)),
      [3, 4].map((c) => path.join('by channel', String(c), 'take.WAV')));
    // (Wine removes a folder that just held an open handle a moment late: not checked there.)
    if (!windows) assert.deepStrictEqual(fs.readdirSync(path.join(out, 'by channel')).sort(), ['3', '4']);

    // A lower threshold counts the -70 dBFS noise floor as sound.
    const low = await split({ ...input, outDir: out, skipSilent: true, silenceDb: -80, overwrite: true });
    assert.deepStrictEqual(low.files.map((f) => [f.channel, f.silent]), [[2, false], [3, false], [4, false]]);
    assert.deepStrictEqual(low.skipped.map((f) => f.channel), [1]);
  });
}

test('recording formats: 8-bit unsigned, 16 and 32 bits, float, and extensible PCM and float', async (t) => {
  const formats = [
    { bits: 8 }, { bits: 16 }, { bits: 32 }, { bits: 32, float: true },
    { bits: 24, extensible: true }, { bits: 32, float: true, extensible: true },
  ];
  for (const format of formats) {
    const dir = tempDir(t);
    const result = await splitRecording({ ...writeLevelRecording(dir, format), outDir: dir, select: [1, 3, 4] });
    const what = JSON.stringify(format);
    assertLevels(result.files[0], EXPECTED[0], `${what} silence`);
    assertLevels(result.files[2], EXPECTED[3], `${what} -6 dBFS tone`);
    // 8 bits cannot hold a -20 dBFS sine to 0.1 dB.
    if (format.bits > 8) assertLevels(result.files[1], EXPECTED[2], `${what} -20 dBFS tone`);
  }
});

test('level options are refused with the option named, and levels: false leaves them out', async (t) => {
  const dir = tempDir(t);
  const input = writeLevelSession(dir);
  const rows = [
    [{ skipSilent: 'yes' }, TypeError, /^skipSilent: expected a boolean, got "yes"$/],
    [{ silenceDb: '-60' }, TypeError, /^silenceDb: expected a number of dBFS, got "-60"$/],
    [{ silenceDb: NaN }, RangeError, /^silenceDb: expected a finite number of dBFS, got NaN$/],
    [{ levels: 0 }, TypeError, /^levels: expected a boolean, got 0$/],
    [{ levels: false, skipSilent: true }, RangeError, /^skipSilent: needs the levels, but levels is false$/],
  ];
  for (const [options, type, message] of rows) {
    await assert.rejects(splitSession({ ...input, outDir: dir, ...options }), (err) => err instanceof type &&
      message.test(err.message));
  }
  // Without levels the split is the same, its levels null.
  const plain = await splitSession({ ...input, outDir: dir, select: [3], levels: false });
  assert.deepStrictEqual([plain.files[0].peakDb, plain.files[0].rmsDb, plain.files[0].silent], [null, null, false]);
});
