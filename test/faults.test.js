'use strict';
// What a user gets for damaged or unexpected input: one row per fault, each naming either the
// error thrown or the output made. No row may crash the process or hang.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const addon = require('..');
const { chunk } = require('./helpers/recording');
const { writeSession, HEADER_BYTES } = require('./helpers/session');

const RATE = 8000;
const sample = (c, f) => ((c + 1) * 1000 + f) % 0x7fffff;

function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'extract-faults-'));
  test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// ---- recordings ----

function fmtBody(channels, bits) {
  const b = Buffer.alloc(16);
  b.writeUInt16LE(1, 0);
  b.writeUInt16LE(channels, 2);
  b.writeUInt32LE(RATE, 4);
  b.writeUInt32LE(RATE * channels * bits / 8, 8);
  b.writeUInt16LE(channels * bits / 8, 12);
  b.writeUInt16LE(bits, 14);
  return b;
}

function audio(channels, bits, frames) {
  const bytes = bits / 8;
  const out = Buffer.alloc(frames * channels * bytes);
  for (let f = 0; f < frames; f++) {
    for (let c = 0; c < channels; c++) out.writeIntLE(sample(c, f) >> (24 - Math.min(bits, 24)), (f * channels + c) * bytes, Math.min(bytes, 6));
  }
  return out;
}

function riff(...chunks) {
  const body = Buffer.concat(chunks);
  const head = Buffer.alloc(12);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(4 + body.length, 4);
  head.write('WAVE', 8, 'latin1');
  return Buffer.concat([head, body]);
}

// A raw chunk header with any size, followed by the given bytes.
function rawChunk(id, size, body = Buffer.alloc(0)) {
  const h = Buffer.alloc(8);
  h.write(id, 0, 'latin1');
  h.writeUInt32LE(size >>> 0, 4);
  return Buffer.concat([h, body]);
}

const good = (frames = RATE, bits = 24) => riff(chunk('fmt ', fmtBody(2, bits)), chunk('data', audio(2, bits, frames)));

// The chunks of an output: id -> body.
function chunksOf(file) {
  const found = {};
  for (let at = 12; at + 8 <= file.length;) {
    const size = file.readUInt32LE(at + 4);
    const id = file.toString('latin1', at, at + 4);
    found[id] = found[id] || file.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  return found;
}

// Output expectation for channel 1: bits per sample and its audio; by default all zeros.
const zeros = (bits = 24, seconds = 1) => ({ bits, audio: Buffer.alloc(RATE * seconds * bits / 8) });
const samples = (frames, bits = 24, seconds = 1) => {
  const a = Buffer.alloc(RATE * seconds * bits / 8);
  audio(2, bits, frames).forEach((byte, i) => {
    const frame = Math.floor(i / (2 * bits / 8));
    const inFrame = i % (2 * bits / 8);
    if (inFrame < bits / 8 && frame * bits / 8 + inFrame < a.length) a[frame * bits / 8 + inFrame] = byte;
  });
  return { bits, audio: a };
};

const recordingRows = [
  // [what, files (name -> bytes | 'dir'), options, expected: { error } or { bits, audio }]
  ['a missing file', {}, { files: ['missing.wav'] }, { error: /^Unable to open recording file .*missing\.wav: No such file or directory$/, code: 'ENOENT' }],
  ['a directory where a file belongs', { 'a.wav': 'dir' }, {}, { error: /^Unable to open recording file .*a\.wav: Is a directory$/, code: 'EISDIR' }],
  ['an empty file: silence of the full length', { 'a.wav': Buffer.alloc(0) }, {}, zeros()],
  ['a WAV cut inside its header', { 'a.wav': good().subarray(0, 30) }, {}, zeros()],
  ['a WAV cut inside bext', { 'a.wav': riff(chunk('fmt ', fmtBody(2, 24)), rawChunk('bext', 602, Buffer.alloc(100))) }, {}, zeros()],
  ['a WAV cut inside the audio: what is there, then silence', { 'a.wav': good().subarray(0, 44 + 6 * 3000) }, {}, samples(3000)],
  ['a chunk size of 0xFFFFFFFF: the walk goes on inside its body', {
    'a.wav': riff(chunk('fmt ', fmtBody(2, 24)), rawChunk('JUNK', 0xffffffff), chunk('data', audio(2, 24, RATE))),
  }, {}, samples(RATE)],
  ['a chunk size past the end of the file: no audio', {
    'a.wav': riff(chunk('fmt ', fmtBody(2, 24)), rawChunk('LIST', 1 << 30, Buffer.alloc(8)), chunk('data', audio(2, 24, RATE))),
  }, {}, zeros()],
  ['a data size of 0 (never closed): audio to the end of the file', {
    'a.wav': riff(chunk('fmt ', fmtBody(2, 24)), rawChunk('data', 0, audio(2, 24, 5000))),
  }, {}, samples(5000)],
  ['no fmt chunk: 24-bit PCM assumed', { 'a.wav': riff(chunk('data', audio(2, 24, RATE))) }, {}, samples(RATE)],
  ['a 16-bit recording', { 'a.wav': good(RATE, 16) }, {}, samples(RATE, 16)],
  ['a 32-bit recording', { 'a.wav': good(RATE, 32) }, {}, samples(RATE, 32)],
  ['an odd number of audio bytes, then a chunk that is not audio', {
    'a.wav': riff(chunk('fmt ', fmtBody(2, 24)), chunk('data', Buffer.concat([audio(2, 24, 4000), Buffer.from([9])])), chunk('LIST', Buffer.alloc(20, 0x55))),
  }, {}, (() => { const e = samples(4000); e.audio[4000 * 3] = 9; return e; })()],
  ['a log file of 10 bytes: its date, no markers', { 'a.wav': good(), 'rec.log': Buffer.from([0xC0, 0x63, 0xA1, 0x56, 0, 0, 0, 0, 0, 0]) },
    { log: 'rec.log', stem: 't7x_2023-05-01_12-30-00' }, { ...samples(RATE), markers: false }],
  ['more than 256 files', {}, { files: Array.from({ length: 257 }, (_, i) => `f${i}.wav`) }, { error: /lists 257 files; at most 256/ }],
  ['32 channels, 64 threads: at the limits', { 'a.wav': good() }, { channels: 32, threads: 64 }, null],
  ['33 channels', { 'a.wav': good() }, { channels: 33 }, { error: /^session_ch must be from 1 to 32, got 33$/ }],
  ['0 threads', { 'a.wav': good() }, { threads: 0 }, { error: /^threads must be from 1 to 64, got 0$/ }],
  ['65 threads', { 'a.wav': good() }, { threads: 65 }, { error: /^threads must be from 1 to 64, got 65$/ }],
  ['an output folder that does not exist', { 'a.wav': good() }, { prefix: 'nowhere/' },
    { error: /^Unable to create output file .*nowhere\/t7x_1980-00-00_00-00-00_ch1\.WAV: No such file or directory$/, code: 'ENOENT' }],
];

for (const [what, files, options, expected] of recordingRows) {
  test(`recording: ${what}`, { timeout: 60000 }, () => {
    const dir = tempDir();
    for (const [name, bytes] of Object.entries(files)) {
      if (bytes === 'dir') fs.mkdirSync(path.join(dir, name));
      else fs.writeFileSync(path.join(dir, name), bytes);
    }
    const list = (options.files || ['a.wav']).map((f) => path.join(dir, f));
    const prefix = path.join(dir, options.prefix || '') + (options.prefix ? '' : path.sep);
    const log = options.log ? path.join(dir, options.log) : path.join(dir, 'no.log');
    const call = () => addon.extractT7X(RATE, options.channels || 2, options.threads ?? 2, JSON.stringify(list),
      JSON.stringify([prefix]), 0, '[0,1]', '[1,0]', log);
    if (expected && expected.error) {
      assert.throws(call, (err) => expected.error.test(err.message) && (!expected.code || err.code === expected.code),
        what);
      assert.deepStrictEqual(fs.readdirSync(dir).filter((n) => n.endsWith('.WAV')), []);
      return;
    }
    call();
    const out = path.join(dir, `${options.stem || 't7x_1980-00-00_00-00-00'}_ch1.WAV`);
    const file = fs.readFileSync(out);
    assert.strictEqual(file.readUInt32LE(4), file.length - 8, 'RIFF size');
    if (!expected) return;
    const found = chunksOf(file);
    assert.strictEqual(found['fmt '].readUInt16LE(14), expected.bits, 'bits per sample');
    assert.strictEqual(found.data.length, expected.audio.length, 'data size');
    assert.ok(found.data.equals(expected.audio), 'audio');
    if (expected.markers === false) assert.strictEqual(found['cue '], undefined);
  });
}

// ---- sessions ----

const sessionRows = [
  ['a missing file', {}, { files: ['missing.bin'] }, { error: /^Unable to open session file .*missing\.bin: No such file or directory$/, code: 'ENOENT' }],
  ['a directory where a file belongs', { 's.bin': 'dir' }, {}, { error: /^Unable to open session file .*s\.bin: Is a directory$/, code: 'EISDIR' }],
  ['an empty file: silence of the full length', { 's.bin': Buffer.alloc(0) }, {}, { frames: 0 }],
  ['a file shorter than its blocks: what is there, then silence', { 's.bin': 'short' }, {}, { frames: 1000 }],
  ['more than 256 files', {}, { files: Array.from({ length: 257 }, (_, i) => `f${i}.bin`) }, { error: /lists 257 files; at most 256/ }],
  ['32 channels, 64 threads: at the limits', { 's.bin': Buffer.alloc(0) }, { channels: 32, threads: 64 }, { frames: 0 }],
  ['0 channels', { 's.bin': Buffer.alloc(0) }, { channels: 0 }, { error: /^session_ch must be from 1 to 32, got 0$/ }],
  ['65 threads', { 's.bin': Buffer.alloc(0) }, { threads: 65 }, { error: /^threads must be from 1 to 64, got 65$/ }],
  ['an output folder that does not exist', { 's.bin': Buffer.alloc(0) }, { prefix: 'nowhere/' },
    { error: /^Unable to create output file .*nowhere\/Channel-1\.WAV: No such file or directory$/, code: 'ENOENT' }],
];

for (const [what, files, options, expected] of sessionRows) {
  test(`session: ${what}`, { timeout: 60000 }, () => {
    const dir = tempDir();
    const channels = options.channels === undefined ? 2 : options.channels;
    for (const [name, bytes] of Object.entries(files)) {
      const p = path.join(dir, name);
      if (bytes === 'dir') fs.mkdirSync(p);
      else if (bytes === 'short') {
        // 1000 frames written, and the file stops there, inside its first block.
        writeSession(p, { channels, frames: 1000, sample });
        fs.truncateSync(p, HEADER_BYTES + 1000 * channels * 4);
      } else fs.writeFileSync(p, bytes);
    }
    const list = (options.files || ['s.bin']).map((f) => path.join(dir, f));
    const prefix = path.join(dir, options.prefix || '') + (options.prefix ? '' : path.sep);
    const call = () => addon.extract(RATE, channels, options.threads ?? 2, JSON.stringify(list),
      JSON.stringify([prefix]), 0, '[0,1]', '[1,0]');
    if (expected.error) {
      assert.throws(call, (err) => expected.error.test(err.message) && (!expected.code || err.code === expected.code),
        what);
      assert.deepStrictEqual(fs.readdirSync(dir).filter((n) => n.endsWith('.WAV')), []);
      return;
    }
    call();
    const file = fs.readFileSync(path.join(dir, 'Channel-1.WAV'));
    assert.strictEqual(file.length, 44 + RATE * 3);
    const want = Buffer.alloc(RATE * 3);
    for (let f = 0; f < expected.frames; f++) want.writeUIntLE(sample(0, f) & 0xffffff, f * 3, 3);
    assert.ok(file.subarray(44).equals(want), 'audio');
  });
}

// ---- a read-only output folder ----

test('an output folder that is read-only', { timeout: 60000 }, (t) => {
  const dir = tempDir();
  fs.chmodSync(dir, 0o755);
  fs.writeFileSync(path.join(dir, 's.bin'), Buffer.alloc(0));
  fs.chmodSync(path.join(dir, 's.bin'), 0o644);
  const out = path.join(dir, 'out');
  fs.mkdirSync(out, 0o555);
  fs.chmodSync(out, 0o555);
  // The package folder may not be readable by that user: the child loads a copy of the addon.
  const addonCopy = path.join(dir, 'extract.node');
  fs.copyFileSync(process.env.EXTRACT_ADDON || path.join(__dirname, '..', 'build', 'extract.node'), addonCopy);
  fs.chmodSync(addonCopy, 0o755);
  const script = `
    const addon = require(${JSON.stringify(addonCopy)});
    try {
      addon.extract(8000, 2, 1, ${JSON.stringify(JSON.stringify([path.join(dir, 's.bin')]))},
        ${JSON.stringify(JSON.stringify([out + path.sep]))}, 0, '[0,1]', '[1,1]');
      console.log('no error');
    } catch (err) { console.log(err.code + ' ' + err.message); }`;
  const asRoot = process.getuid && process.getuid() === 0;
  // Root writes into a read-only folder anyway: run the call as an unprivileged user.
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', ...(asRoot ? { uid: 65534, gid: 65534 } : {}) });
  if (r.error && r.error.code === 'EPERM') {
    t.skip('cannot switch to an unprivileged user here');
    return;
  }
  assert.match(r.stdout.trim(), /^EACCES Unable to create output file .*out\/Channel-1\.WAV: Permission denied$/, r.stderr);
  assert.deepStrictEqual(fs.readdirSync(out), []);
});
