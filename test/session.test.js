'use strict';
// extract(...) end to end on generated sessions: names, headers, every sample, refusals, failures.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { extract } = require('..');
const S = require('./helpers/session');
const { listed, systemMessage } = require('./helpers/platform');

// Every sample names its channel and frame, so a misplaced, repeated or missing one shows.
// Odd frames are negative, so the sign bit is exercised too.
const tagged = (channel, frame) => ((channel << 18) | (frame & 0x3ffff)) - (frame & 1 ? 0x800000 : 0);
const otherTagged = (channel, frame) => -tagged(channel, frame) - 1;

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'extract-session-'));
}

function split({ rate, channels, threads, files, prefix, range, rangeText, flags }) {
  return extract(rate, channels, threads, JSON.stringify(files), JSON.stringify([prefix]), 0,
    rangeText || JSON.stringify(range), JSON.stringify(flags));
}

function assertSamples(actual, expected, start, label) {
  if (actual.equals(expected)) return;
  let i = 0;
  while (i < actual.length && i < expected.length && actual[i] === expected[i]) i++;
  const frame = start + Math.floor(i / 3);
  const at = (b) => (b.length >= i - (i % 3) + 3 ? b.readUIntLE(i - (i % 3), 3).toString(16) : 'nothing');
  assert.fail(`${label}: ${actual.length} bytes for ${expected.length}; frame ${frame} holds ${at(actual)}, ` +
    `expected ${at(expected)}`);
}

// Checks the outputs of one split: exactly the selected names, each header, every sample.
function checkOutputs(dir, { rate, channels, range, flags, dataFrames, sample }, extraNames = []) {
  const [start, end] = [range[0] * rate, range[1] * rate];
  const names = [];
  for (let k = 0; k < channels; k++) if (flags[k] === 1) names.push(`Channel-${k + 1}.WAV`);
  assert.deepStrictEqual(fs.readdirSync(dir).sort(), [...names, ...extraNames].sort());
  for (const name of names) {
    const channel = Number(name.match(/\d+/)[0]) - 1;
    const bytes = fs.readFileSync(path.join(dir, name));
    const dataBytes = (end - start) * 3;
    assert.deepStrictEqual(bytes.subarray(0, 44), S.wavHeader(rate, dataBytes), `${name} header`);
    assertSamples(bytes.subarray(44),
      S.expectedSamples({ channel, start, end, frames: dataFrames, sample }), start, name);
  }
}

const C3 = S.framesPerBlock(3);   // 27,306 frames a block, 2 junk slots
const C24 = S.framesPerBlock(24); // 3,413 frames a block, 8 junk slots
const C2 = S.framesPerBlock(2);   // 40,960

const splitRows = [
  { what: 'channels 1 and 3 of 3 (a flag past the channel count is ignored), a partial batch',
    channels: 3, frames: 5 * C3, rate: 10000, range: [0, 13], flags: [1, 0, 1, 1], threads: 2 },
  { what: 'flags 2 and -1 select nothing', channels: 3, frames: 30000, rate: 1000, range: [0, 20],
    flags: [2, -1, 1], threads: 1 },
  { what: '24 channels from the middle of a block', channels: 24, frames: 4 * C24, rate: 1000,
    range: [5, 12], flags: Array.from({ length: 24 }, (_, k) => (k % 5 === 2 ? 0 : 1)), threads: 3 },
  { what: '32 channels, all selected, starting and ending inside blocks', channels: 32, frames: 9 * 2560 + 100,
    rate: 2000, range: [1, 11], flags: Array(32).fill(1), threads: 4 },
  { what: 'a range past the end of the data is zeros', channels: 2, frames: 50000, rate: 8000,
    range: [3, 20], flags: [0, 1], threads: 3 },
  { what: 'a block cut short by the end of its file ends in zeros, not in the block before',
    channels: 2, frames: 3 * C2, truncate: S.HEADER_BYTES + S.BLOCK_BYTES + 1000, dataFrames: C2 + 125,
    rate: C2, range: [0, 3], flags: [1, 1], threads: 1 },
  { what: 'no session file gives silence', channels: 1, frames: 0, noFile: true, rate: 1000, range: [0, 2],
    flags: [1], threads: 2 },
  { what: 'an empty range gives a header only', channels: 2, frames: 1000, rate: 48000, range: [1, 1],
    flags: [1, 1], threads: 2 },
];

for (const row of splitRows) {
  test(`extract: ${row.what}`, () => {
    const dir = tempDir();
    const out = path.join(dir, 'out');
    fs.mkdirSync(out);
    const file = path.join(dir, 'session.bin');
    if (!row.noFile) {
      S.writeSession(file, { channels: row.channels, frames: row.frames, sample: tagged });
      if (row.truncate) fs.truncateSync(file, row.truncate);
    }
    const args = { ...row, files: row.noFile ? [] : [file], prefix: out + path.sep };
    assert.strictEqual(split(args), undefined);
    checkOutputs(out, { ...row, dataFrames: row.dataFrames ?? row.frames, sample: tagged });
    fs.rmSync(dir, { recursive: true });
  });
}

test('extract: a second call with the same prefix replaces the files', () => {
  const dir = tempDir();
  const file = path.join(dir, 'session.bin');
  const call = { channels: 2, frames: 2 * C2, rate: 8000, range: [1, 6], flags: [1, 1], threads: 2,
    files: [file], prefix: path.join(dir, 'take-') };
  S.writeSession(file, { channels: 2, frames: call.frames, sample: tagged });
  split(call);
  S.writeSession(file, { channels: 2, frames: call.frames, sample: otherTagged });
  split({ ...call, range: [2, 7] });
  const [start, end] = [2 * 8000, 7 * 8000];
  for (const channel of [0, 1]) {
    const bytes = fs.readFileSync(path.join(dir, `take-Channel-${channel + 1}.WAV`));
    assert.deepStrictEqual(bytes.subarray(0, 44), S.wavHeader(8000, (end - start) * 3));
    assertSamples(bytes.subarray(44),
      S.expectedSamples({ channel, start, end, frames: call.frames, sample: otherTagged }), start, `channel ${channel}`);
  }
  assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['session.bin', 'take-Channel-1.WAV', 'take-Channel-2.WAV']);
  fs.rmSync(dir, { recursive: true });
});

test('extract: a range across the boundary of two session files', () => {
  // File 0 is full length (13,107 blocks) and sparse: only its last two blocks hold data.
  // File 1 holds the stream's blocks 13,107 to 13,109. The range starts in the middle of file
  // 0's last block and ends in the middle of file 1's second block.
  const dir = tempDir();
  const channels = 4;
  const f = S.framesPerBlock(channels);  // 20,480
  const rate = f / 2;
  const frames = (S.BLOCKS_PER_FILE + 3) * f;
  const files = [path.join(dir, 'part0.bin'), path.join(dir, 'part1.bin')];
  S.writeSparseSessionFile(files[0], { channels, frames, sample: tagged, tailBlocks: 2 });
  S.writeSessionFileFrom(files[1], { channels, frames, sample: tagged, firstBlock: S.BLOCKS_PER_FILE, count: 3 });
  assert.strictEqual(fs.statSync(files[0]).size, 0x8000 + 0xffff0000);
  const startBlock = S.BLOCKS_PER_FILE - 1;
  const range = [startBlock * 2 + 1, startBlock * 2 + 5];  // seconds: half a block each
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const call = { channels, rate, range, flags: [0, 1, 0, 1], threads: 2, files, prefix: out + path.sep };
  split(call);
  checkOutputs(out, { ...call, dataFrames: frames, sample: tagged });
  fs.rmSync(dir, { recursive: true });
});

// Refusals and failures: each throws its message, creates nothing and leaves an earlier output
// of the same name as it was.
const failureRows = [
  ['session_ch 0', { channels: 0 }, /^session_ch must be from 1 to 32, got 0$/],
  ['session_ch 33', { channels: 33 }, /^session_ch must be from 1 to 32, got 33$/],
  ['threads 0', { threads: 0 }, /^threads must be from 1 to 64, got 0$/],
  ['threads 65', { threads: 65 }, /^threads must be from 1 to 64, got 65$/],
  ['sample_rate 0', { rate: 0 }, /^sample_rate must be above 0, got 0$/],
  ['a negative start', { rangeText: '[-1,2]' }, /^time_limit start must not be negative, got -29$/],
  ['an end before the start', { range: [5, 2] }, /^time_limit end must not be before its start, got \[5,2\]$/],
  ['257 session files', (d) => ({ files: Array(257).fill(d.good) }),
    /^session_files lists 257 files; at most 256 are supported$/],
  ['a range longer than any file holds', { rate: 2147483647, range: [0, 2147483647] },
    /^The time range needs 13835058042397261827 bytes of audio per channel, more than a file can hold$/],
  ['a missing session file', (d) => ({ files: [d.good, d.missing] }),
    (d) => ({ message: systemMessage(`Unable to open session file ${listed(d.missing)}: No such file or directory`), code: 'ENOENT', path: listed(d.missing) })],
  ['a session file that is a folder', (d) => ({ files: [d.folder] }),
    (d) => ({ message: systemMessage(`Unable to open session file ${listed(d.folder)}: Is a directory`), code: 'EISDIR', path: listed(d.folder) })],
  ['a missing output folder', (d) => ({ prefix: path.join(d.dir, 'no-such') + path.sep }),
    (d) => {
      const name = path.join(d.dir, 'no-such', 'Channel-1.WAV');
      return { message: systemMessage(`Unable to create output file ${listed(name)}: No such file or directory`), code: 'ENOENT', path: listed(name) };
    }],
];

for (const [what, change, expected] of failureRows) {
  test(`extract refuses or fails: ${what}`, () => {
    const dir = tempDir();
    const d = { dir, good: path.join(dir, 'good.bin'), missing: path.join(dir, 'missing.bin'), folder: path.join(dir, 'folder') };
    S.writeSession(d.good, { channels: 2, frames: 3000, sample: tagged });
    fs.mkdirSync(d.folder);
    const earlier = path.join(dir, 'Channel-1.WAV');
    fs.writeFileSync(earlier, 'an earlier output');
    const call = { rate: 1000, channels: 2, threads: 1, files: [d.good], prefix: dir + path.sep, range: [0, 2],
      flags: [1, 1], ...(typeof change === 'function' ? change(d) : change) };
    const want = typeof expected === 'function' ? expected(d) : { message: expected };
    assert.throws(() => split(call), (err) => {
      assert.ok(err instanceof Error);
      if (want.message instanceof RegExp) assert.match(err.message, want.message);
      else assert.strictEqual(err.message, want.message);
      if (want.code) assert.strictEqual(err.code, want.code);
      if (want.path) assert.strictEqual(err.path, want.path);
      return true;
    });
    assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['Channel-1.WAV', 'folder', 'good.bin']);
    assert.strictEqual(fs.readFileSync(earlier, 'utf8'), 'an earlier output');
    fs.rmSync(dir, { recursive: true });
  });
}
