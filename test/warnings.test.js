'use strict';
// What a split goes on past is said: each result's warnings and the command's warning lines.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { splitRecording, splitSession, scanRecording } = require('..');
const { waveFile, writeLog, chunk, bextBody } = require('./helpers/recording');
const { kinds, tempDir, DATE_CODE } = require('./helpers/split-fixtures');

const RATE = 8000;
const FRAMES = 100;
const BLOCK = 4;  // 2 channels of 16 bits

// Audio that reads as no chunk list: every header from it holds a byte outside printable ASCII.
function audio(frames) {
  const bytes = Buffer.alloc(frames * BLOCK);
  for (let i = 0; i < bytes.length; i += 2) bytes.writeInt16LE(((i * 37) % 30000) - 15000, i);
  return bytes;
}

const wave = (options = {}) => waveFile({ channels: 2, bitsPerSample: 16, sampleRate: RATE, audio: audio(FRAMES),
  ...options });

// The DOS date code with the month field set to 13.
const MONTH_13 = ((DATE_CODE & ~(0xF << 21)) | (13 << 21)) >>> 0;

function bextDated(date, time) {
  const body = bextBody();
  body.write(date, 320, 'latin1');
  body.write(time, 330, 'latin1');
  return body;
}

test('splitRecording warns of what the files and the log leave untold, and splits as far as they go', async (t) => {
  const dir = tempDir(t, 'warnings');
  const whole = wave();
  const dataOffset = whole.indexOf('data') + 8;
  const cutAt = dataOffset + 64 * BLOCK + 2;  // an interrupted copy: 64 whole frames and half of one
  const ixmlAfter = chunk('iXML', Buffer.from('<BWFXML><NOTE>x</NOTE></BWFXML>'));
  const fileTime = new Date(2022, 0, 2, 3, 4, 6);
  // [what, file bytes, options (log: the log's date code), frames split, [code, path ('FILE', 'LOG' or null), message
  // (with FILE and LOG for the paths)], or a list of them]
  const rows = [
    ['a file cut short', whole.subarray(0, cutAt), {}, 64, ['DATA_CUT_SHORT', 'FILE',
      'recording file FILE is cut short: its data chunk declares 100 frames, the file holds 64; 36 frames missing ' +
      'from the outputs']],
    ['a data size larger than the file holds', wave({ dataSize: (FRAMES + 50) * BLOCK }), {}, FRAMES, ['DATA_CUT_SHORT', 'FILE',
      'recording file FILE is cut short: its data chunk declares 150 frames, the file holds 100; 50 frames missing ' +
      'from the outputs']],
    ['a data size of 0', wave({ dataSize: 0, after: [ixmlAfter] }), {}, FRAMES + Math.floor(ixmlAfter.length / BLOCK),
      ['DATA_SIZE_UNKNOWN', 'FILE', 'recording file FILE declares a data size of 0 (a file the recorder never closed); ' +
        `its audio is read to the end of the file: ${FRAMES + Math.floor(ixmlAfter.length / BLOCK)} frames`]],
    ['a data size of 0xFFFFFFFF', wave({ dataSize: 0xFFFFFFFF }), {}, FRAMES, ['DATA_SIZE_UNKNOWN', 'FILE',
      'recording file FILE declares a data size of 0xFFFFFFFF (a file the recorder never closed); its audio is ' +
      'read to the end of the file: 100 frames']],
    ['an RF64 file\'s ds64 too short to hold its data size', wave({ rf64: true, ds64Bytes: 12 }), {}, FRAMES,
      ['DATA_SIZE_UNKNOWN', 'FILE', 'recording file FILE has a ds64 chunk of 12 bytes, too short to hold its data size; ' +
        'its audio is read to the end of the file: 100 frames']],
    ['a data size short of the audio behind it', wave({ dataSize: 40 * BLOCK }), {}, 40, ['DATA_SIZE_SHORT', 'FILE',
      'recording file FILE: its data chunk declares 40 frames, but the 240 bytes behind it are no chunks, likely ' +
      'audio past the declared size (up to 60 frames), which is not split']],
    ['a log date that is no date, bext\'s instead', wave({ before: [chunk('bext', bextDated('2021-07-08', '09:10:11'))] }),
      { log: MONTH_13 }, FRAMES, ['LOG_DATE_UNREAL', 'LOG',
        'the log LOG holds the start 2023-13-01 12:30:00, which is no real date and time; {date} and {time} come ' +
        'from the recording\'s bext origination date (2021-07-08 09:10:11)']],
    ['a log date that is no date, the file\'s time instead', wave(), { log: MONTH_13 }, FRAMES, ['LOG_DATE_UNREAL', 'LOG',
      'the log LOG holds the start 2023-13-01 12:30:00, which is no real date and time; {date} and {time} come ' +
      'from the first file\'s modification time (2022-01-02 03:04:06)']],
    ['a cut at the markers shorter than minCutLength', wave(),
      { log: DATE_CODE, markers: [30, 40], cuts: 'markers', minCutLength: 20 / RATE }, 90, ['CUT_TOO_SHORT', null,
        'the cut from 0:00:00.004 (frame 30) to 0:00:00.005 (frame 40), 10 frames, is shorter than the minimum cut ' +
        'length of 0.0025 s (20 frames); left out']],
    // Frames where the millisecond reads as long as the minimum.
    ['cuts at the markers just short of minCutLength', wave(),
      { log: DATE_CODE, markers: [1, 40], cuts: 'markers', minCutLength: 40 / RATE }, 60, [
        ['CUT_TOO_SHORT', null, 'the cut from 0:00:00.000 (frame 0) to 0:00:00.000 (frame 1), 1 frame, is shorter ' +
          'than the minimum cut length of 0.005 s (40 frames); left out'],
        ['CUT_TOO_SHORT', null, 'the cut from 0:00:00.000 (frame 1) to 0:00:00.005 (frame 40), 39 frames, is shorter ' +
          'than the minimum cut length of 0.005 s (40 frames); left out']]],
    ['an empty cut of a marker at 0', wave(), { log: DATE_CODE, markers: [0, 50], cuts: 'markers', minCutLength: 0 },
      FRAMES, ['CUT_TOO_SHORT', null, 'the cut at 0:00:00.000 (frame 0) is empty (a marker at the start); left out']],
    ['an empty cut of two markers at one place', wave(), { log: DATE_CODE, markers: [50, 50], cuts: 'markers', minCutLength: 0 }, FRAMES,
      ['CUT_TOO_SHORT', null, 'the cut at 0:00:00.006 (frame 50) is empty (two markers at one place); left out']],
    ['markers at and past the end', wave(), { log: DATE_CODE, markers: [50, 100, 900], cuts: 'markers', minCutLength: 0 }, FRAMES,
      ['MARKER_PAST_END', 'LOG', 'the log LOG holds 2 markers from 0:00:00.013 (frame 100) to 0:00:00.113 (frame 900), ' +
        'at or past the end of the recording at 0:00:00.013 (frame 100); no cut starts there']],
    ['markers at and past the end, in a split without cuts', wave(), { log: DATE_CODE, markers: [50, 100, 900] }, FRAMES,
      ['MARKER_PAST_END', 'LOG', 'the log LOG holds 2 markers from 0:00:00.013 (frame 100) to 0:00:00.113 (frame 900), ' +
        'at or past the end of the recording at 0:00:00.013 (frame 100); left out']],
    ['a marker past the end, in a split of a list of cuts', wave(), { log: DATE_CODE, markers: [900], cuts: [{ to: 0.005 }] },
      40, ['MARKER_PAST_END', 'LOG', 'the log LOG holds a marker at 0:00:00.113 (frame 900), at or past the end of the ' +
        'recording at 0:00:00.013 (frame 100); left out']],
    ['a `to` past the end', wave(), { to: 1 }, FRAMES, ['TO_PAST_END', null, 'the recording ends at 0:00:00.013; cut there']],
    ['a cut\'s `to` past the end', wave(), { cuts: [{ to: 0.005 }, { from: 0.005, to: 1, name: 'end' }] }, FRAMES,
      ['TO_PAST_END', null, 'the recording ends at 0:00:00.013; cut end is cut there']],
    // No false alarm: chunks behind the data chunk, an RF64 size from ds64.
    ['a whole file with an iXML behind its audio', wave({ after: [ixmlAfter] }), {}, FRAMES, null],
    ['an RF64 file', wave({ rf64: true }), {}, FRAMES, null],
    ['an RF64 file whose 32-bit data size is short of its ds64 size', wave({ rf64: true, dataSize: 40 * BLOCK }), {},
      FRAMES, null],
    ['an RF64 file whose 32-bit data size is 0', wave({ rf64: true, dataSize: 0 }), {}, FRAMES, null],
    ['an RF64 file whose 32-bit data size is past the end', wave({ rf64: true, dataSize: 2 * FRAMES * BLOCK }), {},
      FRAMES, null],
  ];
  for (const [i, [what, bytes, { log: dateCode, markers = [], ...options }, frames, expected]] of rows.entries()) {
    const file = path.join(dir, `T${i}.WAV`);
    fs.writeFileSync(file, bytes);
    fs.utimesSync(file, fileTime, fileTime);
    const log = path.join(dir, `T${i}.LOG`);
    if (dateCode !== undefined) writeLog(log, { dateCode, markers });
    const outDir = fs.mkdtempSync(path.join(dir, 'out-'));
    const result = await splitRecording({ files: [file], outDir, select: [1], ...options,
      ...(dateCode === undefined ? {} : { log }) });
    const named = (text) => text && text.replace('FILE', file).replace('LOG', log);
    const list = !expected ? [] : Array.isArray(expected[0]) ? expected : [expected];
    const warnings = list.map(([code, at, message]) => ({ code, path: named(at), message: named(message) }));
    assert.deepStrictEqual(result.warnings, warnings, what);
    assert.strictEqual(result.frames, frames, what);
  }
});

test('scans carry the same warnings, and a split with nothing to say has none', async (t) => {
  const dir = tempDir(t, 'warnings');
  const file = path.join(dir, 'ZERO.WAV');
  fs.writeFileSync(file, wave({ dataSize: 0 }));
  const scanned = await scanRecording({ files: [file], select: [1], points: 4 });
  assert.deepStrictEqual(scanned.warnings.map((w) => [w.code, w.path]), [['DATA_SIZE_UNKNOWN', file]]);
  const input = kinds.session.make(dir);
  const split = await splitSession({ ...input, outDir: dir, select: [1] });
  assert.deepStrictEqual(split.warnings, []);
});

test('the command prints each warning as one line on standard error, also with --json', {
  skip: process.platform === 'win32' && 'no control character in a Windows file name',
}, (t) => {
  const dir = tempDir(t, 'warnings');
  // A name with an escape sequence: the line shows it escaped.
  const file = path.join(dir, 'cut\u001b[2J.WAV');
  const whole = wave();
  fs.writeFileSync(file, whole.subarray(0, whole.indexOf('data') + 8 + 64 * BLOCK));
  const bin = path.join(__dirname, '..', 'bin', 'extract.js');
  const shown = path.join(dir, 'cut\\x1b[2J.WAV');
  const line = `extract: warning: recording file ${shown} is cut short: its data chunk declares 100 frames, the ` +
    'file holds 64; 36 frames missing from the outputs\n';
  for (const json of [false, true]) {
    const out = fs.mkdtempSync(path.join(dir, 'out-'));
    const child = spawnSync(process.execPath, [bin, 'recording', file, '-o', out, '-s', '1', '--to', '9',
      ...(json ? ['--json'] : [])], { encoding: 'utf8' });
    assert.strictEqual(child.status, 0, child.stderr);
    assert.strictEqual(child.stderr, `${line}extract: warning: the recording ends at 0:00:00.008; cut there\n`);
    if (json) {
      assert.deepStrictEqual(JSON.parse(child.stdout).warnings.map((w) => [w.code, w.path]),
        [['DATA_CUT_SHORT', file], ['TO_PAST_END', null]]);
    }
  }
});
