'use strict';
// What a user gets for damaged or unexpected input: one row per fault, each naming either the
// error thrown or the output made. No row may crash the process or hang.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const addon = require('..');
const { chunk } = require('./helpers/recording');
const { writeSession, HEADER_BYTES } = require('./helpers/session');
const { kinds, snapshot } = require('./helpers/split-fixtures');

const split = { session: addon.splitSession, recording: addon.splitRecording };
const { windows, withSystemTexts } = require('./helpers/platform');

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

// A 40-byte WAVE_FORMAT_EXTENSIBLE body whose sub-format GUID carries the plain tag `sub`.
function extensibleFmtBody(channels, bits, sub) {
  const b = Buffer.concat([fmtBody(channels, bits), Buffer.alloc(24)]);
  b.writeUInt16LE(0xfffe, 0);
  b.writeUInt16LE(22, 16);                   // extension size
  b.writeUInt16LE(bits, 18);                 // valid bits
  b.writeUInt32LE(3, 20);                    // channel mask: front left and right
  b.writeUInt16LE(sub, 24);                  // sub-format GUID ...
  Buffer.from('000000001000800000aa00389b71', 'hex').copy(b, 26);
  return b;
}

// Polls until `done()` holds (a split has its temporary open, say).
async function waitFor(done) {
  while (!done()) await new Promise((resolve) => setTimeout(resolve, 2));
}
const hasTemporary = (dir) => fs.readdirSync(dir).some((name) => name.includes('.tmp'));
const dotNames = (dir) => fs.readdirSync(dir).filter((name) => name.startsWith('.'));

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
  ['a missing file', {}, { files: ['missing.wav'] }, { error: withSystemTexts(/^Unable to open recording file .*missing\.wav: No such file or directory$/), code: 'ENOENT' }],
  ['a directory where a file belongs', { 'a.wav': 'dir' }, {}, { error: withSystemTexts(/^Unable to open recording file .*a\.wav: Is a directory$/), code: 'EISDIR' }],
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
  ['WAVE_FORMAT_EXTENSIBLE with PCM: the outputs take tag 1', {
    'a.wav': riff(chunk('fmt ', extensibleFmtBody(2, 24, 1)), chunk('data', audio(2, 24, RATE))),
  }, {}, { ...samples(RATE), tag: 1 }],
  ['WAVE_FORMAT_EXTENSIBLE with IEEE float: the outputs take tag 3', {
    'a.wav': riff(chunk('fmt ', extensibleFmtBody(2, 32, 3)), chunk('data', audio(2, 32, RATE))),
  }, {}, { ...samples(RATE, 32), tag: 3 }],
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
    { error: withSystemTexts(/^Unable to create output file .*nowhere[\\/]+t7x_1980-00-00_00-00-00_ch1\.WAV: No such file or directory$/), code: 'ENOENT' }],
  ['an output name of 255 bytes', { 'a.wav': good() }, { prefix: 'x'.repeat(255 - 't7x_1980-00-00_00-00-00_ch1.WAV'.length) },
    samples(RATE)],
  ['an output name of 256 bytes', { 'a.wav': good() }, { prefix: 'x'.repeat(256 - 't7x_1980-00-00_00-00-00_ch1.WAV'.length) },
    { error: withSystemTexts(/^Unable to create output file .*xt7x_1980-00-00_00-00-00_ch1\.WAV: File name too long$/), code: 'ENAMETOOLONG' }],
];

for (const [what, files, options, expected] of recordingRows) {
  test(`recording: ${what}`, { timeout: 60000 }, () => {
    const dir = tempDir();
    for (const [name, bytes] of Object.entries(files)) {
      if (bytes === 'dir') fs.mkdirSync(path.join(dir, name));
      else fs.writeFileSync(path.join(dir, name), bytes);
    }
    const list = (options.files || ['a.wav']).map((f) => path.join(dir, f));
    const prefix = options.prefix ? path.join(dir, options.prefix) : dir + path.sep;
    const log = options.log ? path.join(dir, options.log) : path.join(dir, 'no.log');
    const call = () => addon.extractT7X(RATE, options.channels || 2, options.threads ?? 2, JSON.stringify(list),
      JSON.stringify([prefix]), 0, '[0,1]', '[1,0]', log);
    if (expected && expected.error) {
      assert.throws(call, (err) => expected.error.test(err.message) && (!expected.code || err.code === expected.code),
        what);
      assert.deepStrictEqual(fs.readdirSync(dir).filter((n) => !(n in files)), []);
      return;
    }
    call();
    const out = `${prefix}${options.stem || 't7x_1980-00-00_00-00-00'}_ch1.WAV`;
    const file = fs.readFileSync(out);
    assert.strictEqual(file.readUInt32LE(4), file.length - 8, 'RIFF size');
    if (!expected) return;
    const found = chunksOf(file);
    assert.strictEqual(found['fmt '].readUInt16LE(14), expected.bits, 'bits per sample');
    if (expected.tag) {
      assert.strictEqual(found['fmt '].length, 18, 'fmt size');
      assert.strictEqual(found['fmt '].readUInt16LE(0), expected.tag, 'format tag');
      assert.strictEqual(found['fmt '].readUInt16LE(12), expected.bits / 8, 'block align');
    }
    assert.strictEqual(found.data.length, expected.audio.length, 'data size');
    assert.ok(found.data.equals(expected.audio), 'audio');
    if (expected.markers === false) assert.strictEqual(found['cue '], undefined);
  });
}

// ---- sessions ----

const sessionRows = [
  ['a missing file', {}, { files: ['missing.bin'] }, { error: withSystemTexts(/^Unable to open session file .*missing\.bin: No such file or directory$/), code: 'ENOENT' }],
  ['a directory where a file belongs', { 's.bin': 'dir' }, {}, { error: withSystemTexts(/^Unable to open session file .*s\.bin: Is a directory$/), code: 'EISDIR' }],
  ['an empty file: silence of the full length', { 's.bin': Buffer.alloc(0) }, {}, { frames: 0 }],
  ['a file shorter than its blocks: what is there, then silence', { 's.bin': 'short' }, {}, { frames: 1000 }],
  ['more than 256 files', {}, { files: Array.from({ length: 257 }, (_, i) => `f${i}.bin`) }, { error: /lists 257 files; at most 256/ }],
  ['32 channels, 64 threads: at the limits', { 's.bin': Buffer.alloc(0) }, { channels: 32, threads: 64 }, { frames: 0 }],
  ['0 channels', { 's.bin': Buffer.alloc(0) }, { channels: 0 }, { error: /^session_ch must be from 1 to 32, got 0$/ }],
  ['65 threads', { 's.bin': Buffer.alloc(0) }, { threads: 65 }, { error: /^threads must be from 1 to 64, got 65$/ }],
  ['an output folder that does not exist', { 's.bin': Buffer.alloc(0) }, { prefix: 'nowhere/' },
    { error: withSystemTexts(/^Unable to create output file .*nowhere[\\/]+Channel-1\.WAV: No such file or directory$/), code: 'ENOENT' }],
  ['an odd data size: a 0 pad byte, counted in the RIFF size', { 's.bin': 'short' }, { rate: 8001 }, { frames: 1000 }],
  ['an output name of 255 bytes', { 's.bin': Buffer.alloc(0) }, { prefix: 'x'.repeat(255 - 'Channel-1.WAV'.length) },
    { frames: 0 }],
  ['an output name of 256 bytes', { 's.bin': Buffer.alloc(0) }, { prefix: 'x'.repeat(256 - 'Channel-1.WAV'.length) },
    { error: withSystemTexts(/^Unable to create output file .*xChannel-1\.WAV: File name too long$/), code: 'ENAMETOOLONG' }],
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
    const prefix = options.prefix ? path.join(dir, options.prefix) : dir + path.sep;
    const rate = options.rate || RATE;
    const call = () => addon.extract(rate, channels, options.threads ?? 2, JSON.stringify(list),
      JSON.stringify([prefix]), 0, '[0,1]', '[1,0]');
    if (expected.error) {
      assert.throws(call, (err) => expected.error.test(err.message) && (!expected.code || err.code === expected.code),
        what);
      assert.deepStrictEqual(fs.readdirSync(dir).filter((n) => !(n in files)), []);
      return;
    }
    call();
    const file = fs.readFileSync(`${prefix}Channel-1.WAV`);
    const dataBytes = rate * 3;
    assert.strictEqual(file.length, 44 + dataBytes + (dataBytes & 1));
    assert.strictEqual(file.readUInt32LE(4), file.length - 8, 'RIFF size');
    assert.strictEqual(file.readUInt32LE(40), dataBytes, 'data size');
    const want = Buffer.alloc(dataBytes + (dataBytes & 1));
    for (let f = 0; f < expected.frames; f++) want.writeUIntLE(sample(0, f) & 0xffffff, f * 3, 3);
    assert.ok(file.subarray(44).equals(want), 'audio');
  });
}

// ---- a read-only output folder ----

test('an output folder that is read-only', {
  timeout: 60000,
  skip: windows && 'POSIX permission bits: a read-only attribute does not stop files being made in a Windows folder',
}, (t) => {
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
  const as = { encoding: 'utf8', ...(asRoot ? { uid: 65534, gid: 65534 } : {}) };
  const r = spawnSync(process.execPath, ['-e', script], as);
  if (r.error && r.error.code === 'EPERM') {
    t.skip('cannot switch to an unprivileged user here');
    return;
  }
  // That user may be unable to start node at all (an emulator's node or its preload inside a
  // folder only root may enter): nothing to learn about the output folder then.
  if (asRoot && r.status !== 0 && spawnSync(process.execPath, ['-e', 'console.log(1)'], as).stdout.trim() !== '1') {
    t.skip('node does not start as an unprivileged user here');
    return;
  }
  assert.match(r.stdout.trim(), /^EACCES Unable to create output file .*out\/Channel-1\.WAV: Permission denied$/,
    `child exited ${r.status} (${r.signal}): ${r.stderr}`);
  assert.deepStrictEqual(fs.readdirSync(out), []);
});

// ---- publishing, locks, folders and process ends ----

const packageDir = path.join(__dirname, '..');

test('a folder where an output belongs is refused before any earlier output is replaced', { timeout: 60000 }, async () => {
  for (const kind of ['session', 'recording']) {
    for (const api of ['raw', 'promise']) {
      const dir = tempDir();
      const input = kinds[kind].make(dir);
      fs.writeFileSync(path.join(dir, kinds[kind].outputName(1)), 'an earlier output');
      fs.mkdirSync(path.join(dir, kinds[kind].outputName(2)));
      const before = snapshot(dir);
      const cut = { from: 0, to: 1, select: [1, 2], threads: 1 };
      const refused = (err) => {
        assert.match(err.message, /^Unable to replace output file .*2\.WAV: Is a directory$/, `${kind} ${api}`);
        assert.strictEqual(err.code, 'EISDIR');
        return true;
      };
      if (api === 'raw') assert.throws(() => kinds[kind].raw(input, dir, cut), refused);
      else await assert.rejects(split[kind]({ ...input, outDir: dir, ...cut, overwrite: true }), refused);
      assert.deepStrictEqual(snapshot(dir), before, `${kind} ${api}`);
      assert.deepStrictEqual(dotNames(dir), [], `${kind} ${api}`);
    }
  }
});

test('a raw split refuses an output named over one of its own inputs and changes nothing', { timeout: 60000 }, () => {
  // A path as a raw function takes it from a list text: escapes (Windows' doubled '\\') kept. The
  // log's path is a plain string.
  const asListed = (p) => JSON.stringify(p).slice(1, -1);
  const moved = (from, to) => { fs.renameSync(from, to); return to; };
  // [kind, what, arrange(dir, input, output): the input the output of channel 2 would replace, as the call names it]
  const rows = [
    ['session', 'the session file', (dir, input, output) => asListed(input.files[0] = moved(input.files[0], output))],
    ['session', 'a hard link of the session file', (dir, input, output) => {
      fs.linkSync(input.files[0], output);
      return asListed(input.files[0]);
    }],
    ['recording', 'its second file', (dir, input, output) => asListed(input.files[1] = moved(input.files[1], output))],
    ['recording', 'a hard link of its first file', (dir, input, output) => {
      fs.linkSync(input.files[0], output);
      return asListed(input.files[0]);
    }],
    ['recording', 'its log file', (dir, input, output) => (input.log = moved(input.log, output))],
  ];
  for (const [kind, what, arrange] of rows) {
    const dir = tempDir();
    const input = kinds[kind].make(dir);
    const output = path.join(dir, kinds[kind].outputName(2));
    const replaced = arrange(dir, input, output);
    const before = snapshot(dir);
    assert.throws(() => kinds[kind].raw(input, dir, { from: 0, to: 1, select: [1, 2], threads: 1 }), (err) => {
      assert.strictEqual(err.message,
        `Unable to create output file ${asListed(output)}: it would be written over the input file ${replaced}`, `${kind}: ${what}`);
      assert.strictEqual(err.code, 'EEXIST');
      assert.strictEqual(err.path, asListed(output));
      return true;
    });
    assert.deepStrictEqual(snapshot(dir), before, `${kind}: ${what}`);
    assert.deepStrictEqual(dotNames(dir), [], `${kind}: ${what}`);
  }
});

test('a second split writing the same names while the first runs is refused', { timeout: 60000 }, async () => {
  const input = kinds.session.makeLong(tempDir());
  const out = tempDir();
  const first = addon.splitSession({ ...input, outDir: out });
  await waitFor(() => hasTemporary(out));
  const refused = (err) => {
    assert.match(err.message, /^Unable to create output file .*Channel-1\.WAV: another split is writing it$/);
    assert.strictEqual(err.code, 'EBUSY');
    return true;
  };
  await assert.rejects(addon.splitSession({ ...input, outDir: out, to: 1 }), refused);
  assert.throws(() => kinds.session.raw(input, out, { from: 0, to: 1, select: [1], threads: 1 }), refused);
  const result = await first;
  assert.strictEqual(fs.statSync(result.files[0].path).size, result.files[0].bytes);
  // Once the first is done, the names are free again.
  await addon.splitSession({ ...input, outDir: out, to: 1, overwrite: true });
  assert.deepStrictEqual(fs.readdirSync(out), ['Channel-1.WAV']);
});

test('a split whose output folder is moved mid-way rejects and leaves nothing in it', {
  timeout: 60000,
  // Windows goes by the folder's path: the move is seen and nothing is published, but the
  // temporary and lock names stay behind in the moved folder.
  skip: windows && 'on Windows names in the output folder go by its path, so the moved folder keeps the temporaries',
}, async () => {
  const input = kinds.session.makeLong(tempDir());
  const root = tempDir();
  const out = path.join(root, 'out');
  fs.mkdirSync(out);
  const running = addon.splitSession({ ...input, outDir: out });
  await waitFor(() => hasTemporary(out));
  fs.renameSync(out, path.join(root, 'moved'));
  await assert.rejects(running, (err) => {
    assert.match(err.message, /^Unable to replace output file .*out[\\/]Channel-1\.WAV: its folder was moved or removed/);
    assert.strictEqual(err.code, 'ENOENT');
    return true;
  });
  assert.deepStrictEqual(fs.readdirSync(path.join(root, 'moved')), []);
});

// A child that starts a long split and, once its temporary is there, ends as `end` says.
function splitThenEnd(input, outDir, end) {
  return `
    const fs = require('node:fs');
    const { splitSession } = require(${JSON.stringify(packageDir)});
    const options = ${JSON.stringify({ ...input, outDir })};
    const end = ${JSON.stringify(end)};
    const { Worker } = require('node:worker_threads');
    let worker;
    if (end === 'worker termination') {
      worker = new Worker(\`require(\${JSON.stringify(${JSON.stringify(packageDir)})}).splitSession(
        require('node:worker_threads').workerData).catch(() => {}); setInterval(() => {}, 1000);\`,
        { eval: true, workerData: options });
    } else if (end === 'never') {
      // Held at its end report, every output written and none published: a live split's
      // temporaries stay for as long as the test needs them.
      splitSession({ ...options, onProgress: (p) => p.framesDone === p.framesTotal ? new Promise(() => {}) : undefined })
        .catch(() => {});
      setInterval(() => {}, 1000);
    } else {
      splitSession(options).catch(() => {});
    }
    const timer = setInterval(() => {
      if (!fs.readdirSync(options.outDir).some((name) => name.includes('.tmp'))) return;
      clearInterval(timer);
      if (end === 'process.exit()') process.exit(0);
      if (end === 'an uncaught exception') throw new Error('boom');
      if (end === 'worker termination') worker.terminate().then(() => process.exit(0));
    }, 2);`;
}

test('a process that ends mid-split leaves no temporary file', { timeout: 60000 }, () => {
  const input = kinds.session.makeLong(tempDir());
  for (const end of ['process.exit()', 'an uncaught exception', 'worker termination']) {
    const out = tempDir();
    const child = spawnSync(process.execPath, ['-e', splitThenEnd(input, out, end)], { encoding: 'utf8', timeout: 30000 });
    assert.notStrictEqual(child.signal, 'SIGTERM', `${end}: timed out`);
    assert.deepStrictEqual(fs.readdirSync(out), [], `${end}: ${child.stderr}`);
  }
});

test('the next split into a folder removes what a killed process left there, not what a live one has', { timeout: 60000 }, async () => {
  const input = kinds.session.makeLong(tempDir());
  const out = tempDir();
  const killed = spawn(process.execPath, ['-e', splitThenEnd(input, out, 'never')], { stdio: 'ignore' });
  await waitFor(() => hasTemporary(out));
  killed.kill('SIGKILL');
  await new Promise((resolve) => killed.on('exit', resolve));
  const left = dotNames(out);  // its temporary, and its lock file (on Windows gone with the process)
  // Its pid is a running process's, as for a split killed in another PID namespace.
  const temporary = left.find((name) => name.endsWith('.tmp'));
  assert.ok(temporary, left.join(', '));
  fs.renameSync(path.join(out, temporary), path.join(out, `.extract-${process.ppid}-0123abcd.tmp`));
  const live = spawn(process.execPath, ['-e', splitThenEnd({ ...input, select: [2] }, out, 'never')], { stdio: 'ignore' });
  try {
    // (Its own sweep may already take what the killed one left.)
    const liveNames = () => dotNames(out).filter((name) => !name.startsWith(`.extract-${process.ppid}-`) && !left.includes(name));
    await waitFor(() => liveNames().length === 2);
    await addon.splitSession({ ...input, outDir: out, to: 1 });
    assert.deepStrictEqual(fs.readdirSync(out).sort(), [...liveNames(), 'Channel-1.WAV'].sort());
  } finally {
    live.kill('SIGKILL');
    await new Promise((resolve) => live.on('exit', resolve));
  }
});
