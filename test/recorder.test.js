'use strict';
// extractT7X from end to end on recordings made by test/helpers/recording.js, and what the Promise
// API's recording outputs carry instead of the raw function's header.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const addon = require('..');
const { splitRecording } = addon;
const { writeRecording, writeSparseRecording, writeLog, chunk, bextBody } = require('./helpers/recording');

const { listed, macosRecorderVariant: macosVariant } = require('./helpers/platform');
const RATE = 8000;
const FRAMES_PER_FILE = [20000, 9000, 15000];  // 5.5 s; boundaries at 2.5 s and 3.625 s
const STEM = 't7x_2023-05-01_12-30-00';
const DATE_CODE = 0x56A163C0;
// Every sample says which channel and frame it is.
const sample = (c, f) => ((c << 20) | (f & 0xFFFFF)) - 0x800000;

function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'extract-recorder-'));
  test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Eight channels of 24 bits in three files, with bext, iXML (odd length), a trailing chunk, a log.
function makeRecording({ log = true, markers = [9000, 8000, 50000, 30000, 39999, 40000] } = {}) {
  const dir = tempDir();
  const inputs = path.join(dir, 'card');
  fs.mkdirSync(inputs);
  const paths = FRAMES_PER_FILE.map((_, i) => path.join(inputs, `REC_00${i + 1}.WAV`));
  const bext = bextBody({ size: 602, description: 'scene 4 take 2', timeReference: 1000n });
  const ixml = Buffer.from(`<BWFXML>${'<NOTE>x</NOTE>'.repeat(70)}</BWFXML>`.padEnd(1001, ' '));
  writeRecording(paths, {
    channels: 8, bitsPerSample: 24, sampleRate: RATE, framesPerFile: FRAMES_PER_FILE, sample, bext, ixml,
    trailingChunk: chunk('junk', Buffer.alloc(33, 0x7f)),
  });
  const logPath = path.join(inputs, 'REC.LOG');
  if (log) writeLog(logPath, { dateCode: DATE_CODE, markers });
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  return { dir, paths, bext, ixml, logPath, out, prefix: out + path.sep };
}

function run(rec, { threads = 2, range = [1, 5], selected = [1, 0, 1, 0, 0, 0, 0, 1], channels = 8, rate = RATE,
  files = rec.paths, prefix = rec.prefix, log = rec.logPath } = {}) {
  return addon.extractT7X(rate, channels, threads, JSON.stringify(files), JSON.stringify([prefix]), 0,
    JSON.stringify(range), JSON.stringify(selected), log);
}

// The chunks of a RIFF file: id -> { offset of body, size, body }; also the list in order.
function chunks(file) {
  const list = [];
  for (let at = 12; at + 8 <= file.length;) {
    const size = file.readUInt32LE(at + 4);
    list.push({ id: file.toString('latin1', at, at + 4), offset: at + 8, size, body: file.subarray(at + 8, at + 8 + size) });
    at += 8 + size + (size & 1);
  }
  return list;
}

function expectedAudio(channel, firstFrame, frames, totalFrames) {
  const audio = Buffer.alloc(frames * 3);
  for (let i = 0; i < frames; i++) {
    const f = firstFrame + i;
    if (f < totalFrames) audio.writeIntLE(sample(channel, f), i * 3, 3);
  }
  return audio;
}

function cuePositions(list) {
  const cue = list.find((c) => c.id === 'cue ');
  if (!cue) return [];
  const n = cue.body.readUInt32LE(0);
  return Array.from({ length: n }, (_, i) => cue.body.readUInt32LE(4 + 24 * i + 20));
}

function labels(list) {
  const adtl = list.find((c) => c.id === 'LIST');
  if (!adtl) return [];
  assert.strictEqual(adtl.body.toString('latin1', 0, 4), 'adtl');
  const found = [];
  for (let at = 4; at < adtl.body.length;) {
    const size = adtl.body.readUInt32LE(at + 4);
    found.push([adtl.body.readUInt32LE(at + 8), adtl.body.toString('latin1', at + 12, at + 8 + size - 1)]);
    at += 8 + size + (size & 1);
  }
  return found;
}

const TOTAL = FRAMES_PER_FILE.reduce((a, b) => a + b);

test('each selected channel becomes a mono WAV with the recording\'s chunks, its audio and its markers', () => {
  const rec = makeRecording();
  assert.strictEqual(run(rec), undefined);
  assert.deepStrictEqual(fs.readdirSync(rec.out).sort(), [1, 3, 8].map((c) => `${STEM}_ch${c}.WAV`));
  for (const channel of [1, 3, 8]) {
    const file = fs.readFileSync(path.join(rec.out, `${STEM}_ch${channel}.WAV`));
    const list = chunks(file);
    assert.deepStrictEqual(list.map((c) => c.id), ['fmt ', 'bext', 'iXML', 'data', 'cue ', 'LIST']);
    assert.strictEqual(file.toString('latin1', 0, 4), 'RIFF');
    assert.strictEqual(file.readUInt32LE(4), file.length - 8);
    const [fmt, bext, ixml, data] = list;
    assert.deepStrictEqual([fmt.size, fmt.body.readUInt16LE(0), fmt.body.readUInt16LE(2), fmt.body.readUInt32LE(4),
      fmt.body.readUInt32LE(8), fmt.body.readUInt16LE(12), fmt.body.readUInt16LE(14)], [18, 1, 1, RATE, RATE * 3, 3, 24]);
    // bext at its stored length, TimeReference moved on by the start (1 s).
    assert.strictEqual(bext.size, 602);
    assert.strictEqual(bext.body.toString('latin1', 0, 14), 'scene 4 take 2');
    assert.strictEqual(bext.body.readBigUInt64LE(338), 1000n + BigInt(RATE));
    if (!macosVariant) {
      assert.strictEqual(bext.body.toString('latin1', 256, 288), 'T7X'.padEnd(32, '\0'));
      assert.strictEqual(bext.body.toString('latin1', 288, 320), '56A163C0'.padEnd(32, '\0'));
    }
    assert.deepStrictEqual(ixml.body, rec.ixml);
    assert.strictEqual(file[ixml.offset + ixml.size], 0);  // pad byte of the odd iXML
    // Audio: frames 8000..39999 of this channel, across both file boundaries, no trailing chunk.
    assert.strictEqual(data.size, 32000 * 3);
    assert.ok(data.body.equals(expectedAudio(channel - 1, 8000, 32000, TOTAL)), `audio of channel ${channel}`);
    // Markers inside [8000, 40000), relative and sorted.
    assert.deepStrictEqual(cuePositions(list), [0, 1000, 22000, 31999]);
    assert.deepStrictEqual(labels(list), [[1, 'Marker 1'], [2, 'Marker 2'], [3, 'Marker 3'], [4, 'Marker 4']]);
  }
});

test('worker counts, block sizes and ranges give the same bytes; the end is filled with silence', () => {
  const rec = makeRecording();
  const rows = [
    // [threads, range] — 13,653 frames a block: a range of 4 s is 3 blocks.
    [1, [1, 5]], [2, [1, 5]], [3, [1, 5]], [64, [1, 5]], [5, [0, 1]], [4, [4, 7]], [1, [6, 8]],
  ];
  for (const [threads, range] of rows) {
    run(rec, { threads, range, selected: [0, 1, 0, 0, 0, 0, 1] });
    const frames = (range[1] - range[0]) * RATE;
    for (const channel of [2, 7]) {
      const data = chunks(fs.readFileSync(path.join(rec.out, `${STEM}_ch${channel}.WAV`))).find((c) => c.id === 'data');
      assert.ok(data.body.equals(expectedAudio(channel - 1, range[0] * RATE, frames, TOTAL)),
        `threads ${threads}, range ${range}, channel ${channel}`);
    }
  }
});

test('a re-run replaces the files, and without a log the 1980 stem and no markers', () => {
  const rec = makeRecording();
  run(rec, { range: [0, 5] });
  run(rec, { range: [2, 3] });
  assert.deepStrictEqual(fs.readdirSync(rec.out).sort(), [1, 3, 8].map((c) => `${STEM}_ch${c}.WAV`));
  const file = fs.readFileSync(path.join(rec.out, `${STEM}_ch1.WAV`));
  assert.strictEqual(file.readUInt32LE(4), file.length - 8);
  assert.strictEqual(chunks(file).find((c) => c.id === 'data').size, RATE * 3);
  assert.deepStrictEqual(cuePositions(chunks(file)), []);  // no marker in [16000, 24000)

  run(rec, { range: [2, 3], log: path.join(rec.dir, 'no-such.LOG'), selected: [0, 1] });
  const stemless = fs.readFileSync(path.join(rec.out, 't7x_1980-00-00_00-00-00_ch2.WAV'));
  const list = chunks(stemless);
  assert.deepStrictEqual(list.map((c) => c.id), ['fmt ', 'bext', 'iXML', 'data']);
  assert.strictEqual(stemless.readUInt32LE(4), stemless.length - 8);
  if (!macosVariant) assert.strictEqual(list[1].body.toString('latin1', 288, 297), '00000000\0');
});

test('an odd data size gets its pad byte before the markers', () => {
  const dir = tempDir();
  const wav = path.join(dir, 'odd.WAV');
  writeRecording([wav], { channels: 2, bitsPerSample: 8, sampleRate: 11, framesPerFile: 40, sample: (c, f) => c * 50 + f - 60 });
  writeLog(path.join(dir, 'odd.LOG'), { dateCode: DATE_CODE, markers: [3] });
  addon.extractT7X(11, 2, 1, JSON.stringify([wav]), JSON.stringify([dir + path.sep]), 0, '[0,1]', '[0,1]', path.join(dir, 'odd.LOG'));
  const file = fs.readFileSync(path.join(dir, `${STEM}_ch2.WAV`));
  const list = chunks(file);
  const data = list.find((c) => c.id === 'data');
  assert.strictEqual(data.size, 11);
  assert.strictEqual(file[data.offset + 11], 0);
  assert.deepStrictEqual(list.slice(-2).map((c) => c.id), ['cue ', 'LIST']);
  assert.strictEqual(file.readUInt32LE(4), file.length - 8);
  assert.deepStrictEqual([...data.body], Array.from({ length: 11 }, (_, f) => (50 + f - 60) & 0xff));
});

test('refusals throw before any file is created', () => {
  const rec = makeRecording();
  const many = Array.from({ length: 257 }, () => rec.paths[0]);
  const rows = [
    // [what, options, message pattern]
    ['session_ch 0', { channels: 0 }, /session_ch must be from 1 to 32, got 0/],
    ['session_ch 33', { channels: 33 }, /session_ch must be from 1 to 32, got 33/],
    ['threads 0', { threads: 0 }, /threads must be from 1 to 64, got 0/],
    ['threads 65', { threads: 65 }, /threads must be from 1 to 64, got 65/],
    ['sample_rate 0', { rate: 0 }, /sample_rate must be above 0/],
    ['a negative start', { range: [-1, 2] }, /start must not be negative/],
    ['an end before the start', { range: [3, 1] }, /end must not be before its start/],
    ['257 recording files', { files: many }, /at most 256/],
    ['more audio than a file holds', { rate: 2147483647, range: [0, 2147483647] }, /more than a file can hold/],
  ];
  for (const [what, options, pattern] of rows) {
    assert.throws(() => run(rec, options), (err) => err instanceof Error && pattern.test(err.message), what);
    assert.deepStrictEqual(fs.readdirSync(rec.out), [], what);
  }
});

test('file failures name the file and the reason, and leave no output', () => {
  const rec = makeRecording();
  const fifo = path.join(rec.dir, 'pipe.WAV');
  if (process.platform !== 'win32') assert.strictEqual(spawnSync('mkfifo', [fifo]).status, 0);
  const missing = path.join(rec.dir, 'card', 'REC_004.WAV');
  const rows = [
    // [what, options, the path as the call names it (list texts keep escapes), code, message]
    ['a missing recording file', { files: [...rec.paths, missing] }, listed(missing), 'ENOENT', /Unable to open recording file .*REC_004\.WAV: /],
    ['a directory as recording file', { files: [rec.paths[0], rec.dir] }, listed(rec.dir), 'EISDIR', /Unable to open recording file /],
    // The log is optional only when missing: one that is there but cannot be opened is an error.
    ['a log that cannot be opened', { log: rec.out }, rec.out, 'EISDIR', /Unable to open log file /],
    ['an output directory that does not exist', { prefix: path.join(rec.dir, 'nowhere') + path.sep },
      listed(path.join(rec.dir, 'nowhere', `${STEM}_ch1.WAV`)), 'ENOENT', /Unable to create output file /],
    // A FIFO would block the call for good, a device never end.
    ...(process.platform === 'win32' ? [] : [
      ['a FIFO as recording file', { files: [rec.paths[0], fifo] }, fifo, undefined,
        /^Unable to open recording file .*pipe\.WAV: it is not a regular file$/],
      ['a device as log', { log: '/dev/zero' }, '/dev/zero', undefined, /^Unable to open log file \/dev\/zero: it is not a regular file$/],
    ]),
  ];
  for (const [what, options, file, code, pattern] of rows) {
    assert.throws(() => run(rec, options), (err) => {
      assert.match(err.message, pattern, what);
      assert.ok(err.message.includes(file), `${what}: ${err.message}`);
      assert.strictEqual(err.code, code, what);
      assert.strictEqual(err.path, file, what);
      return true;
    });
    assert.deepStrictEqual(fs.readdirSync(rec.out), [], what);
  }
  // An earlier output of the same name survives a failed call untouched.
  run(rec);
  const before = fs.readFileSync(path.join(rec.out, `${STEM}_ch1.WAV`));
  assert.throws(() => run(rec, { files: [...rec.paths, missing] }), { code: 'ENOENT' });
  assert.ok(fs.readFileSync(path.join(rec.out, `${STEM}_ch1.WAV`)).equals(before));
});

// Each output takes bits / 8 bytes a frame: a fmt of 65,535 bits made a 2 KB file into 393 MB an
// output for every second asked for.
test('sample sizes the copy cannot take are refused naming the file', () => {
  const dir = tempDir();
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  for (const bits of [65535, 12, 4]) {
    const file = path.join(dir, `BITS${bits}.WAV`);
    writeRecording([file], { channels: 2, bitsPerSample: 16, sampleRate: RATE, framesPerFile: [500], sample: () => 0 });
    const bytes = fs.readFileSync(file);
    bytes.writeUInt16LE(bits, 12 + 8 + 14);  // the fmt's bits per sample
    fs.writeFileSync(file, bytes);
    const reason = bits < 8 ? 'less than one byte' : '8, 16, 24 and 32 bits (and 64-bit float) can be split';
    assert.throws(() => addon.extractT7X(RATE, 2, 1, JSON.stringify([file]), JSON.stringify([out + path.sep]), 0,
      '[0,1]', '[1,1]', ''), (err) => {
      // The raw list holds the path as JSON (Windows' separators escaped), so only its name is matched.
      assert.ok(err.message.startsWith('Unable to split recording file '), err.message);
      assert.ok(err.message.includes(`BITS${bits}.WAV: it declares ${bits} bits per sample`), err.message);
      assert.ok(err.message.endsWith(reason), err.message);
      return true;
    });
    assert.deepStrictEqual(fs.readdirSync(out), [], String(bits));
  }
});

// A 5 GiB recording whose data size is unknown (0, 0xFFFFFFFF) or in ds64 (RF64): the chunk walk
// must not step through its audio. The work runs in a child, killed if it stalls.
test('recordings of 5 GiB with an unknown or 64-bit data size split at once, and abort at once', () => {
  const dir = tempDir();
  const ixml = chunk('iXML', Buffer.from('<BWFXML>after the audio</BWFXML>'));
  const GiB5 = 5 * 2 ** 30;
  const rows = [
    ['data size 0', { declaredSize: 0 }, false],
    ['data size 0xFFFFFFFF', { declaredSize: 0xFFFFFFFF }, false],
    ['RF64 with ds64', { declaredSize: 0xFFFFFFFF, rf64: true, trailer: ixml }, true],
  ];
  const files = rows.map(([, options], i) => {
    const file = path.join(dir, `BIG${i}.WAV`);
    writeSparseRecording(file, { channels: 2, bitsPerSample: 16, sampleRate: 48000, dataBytes: GiB5, ...options });
    return file;
  });
  const script = `
    const { extractT7X, splitRecording } = require(${JSON.stringify(path.join(__dirname, '..'))});
    const [dir, ...files] = process.argv.slice(1);
    (async () => {
      const ixml = [];
      for (const [i, file] of files.entries()) {
        const out = dir + '/raw' + i + '/';
        require('fs').mkdirSync(out);
        extractT7X(48000, 2, 2, JSON.stringify([file]), JSON.stringify([out]), 0, '[0,1]', '[1,0]', '');
        ixml.push(require('fs').readFileSync(out + 't7x_1980-00-00_00-00-00_ch1.WAV').includes('after the audio'));
        for (const when of ['at once', 'at the first report']) {
          const ac = new AbortController();
          const p = splitRecording({ files: [file], outDir: dir, sampleRate: 48000, channels: 2, to: 3600,
            select: [1], signal: ac.signal, onProgress: () => ac.abort() });
          if (when === 'at once') ac.abort();
          await p.then(() => { throw new Error('not aborted'); }, (e) => { if (e.name !== 'AbortError') throw e; });
        }
      }
      console.log(JSON.stringify(ixml));
    })().catch((e) => { console.error(e); process.exit(1); });`;
  const child = spawnSync(process.execPath, ['-e', script, dir, ...files], { encoding: 'utf8', timeout: 20000 });
  assert.strictEqual(child.signal, null, 'the splits stalled');
  assert.strictEqual(child.status, 0, child.stderr);
  // Only RF64's ds64 size tells where the audio ends, so only there is the trailing iXML found.
  assert.deepStrictEqual(JSON.parse(child.stdout), rows.map((row) => row[2]));
  assert.deepStrictEqual(fs.readdirSync(dir).filter((n) => !n.startsWith('BIG') && !n.startsWith('raw')), []);
});

function toolPresent(tool, versionFlag) {
  const r = spawnSync(tool, [versionFlag], { encoding: 'utf8' });
  return !r.error && r.status === 0;
}

// ---- The Promise API's outputs ----

// A recorder's description: its own file name and one line per track.
const TRACKS = ['Lav', 'Boom', 'Plant'];
const description = (fileName, tracks) => `sSPEED=025.000-ND\r\nsTAKE=1\r\nsFILENAME=${fileName}\r\n` +
  tracks.map(([n, name]) => `sTRK${n}=${name}\r\n`).join('') + 'sNOTE=\r\n';
const IDENTITY = { originator: 'REC-MODEL 0123456789', originatorReference: 'USSDVGR1112089007124001008206301' };

// Three channels, 1 s at 8 kHz, one marker at 0.625 s; each kind as the fixture writer makes it.
const KINDS = {
  'PCM 24': { bitsPerSample: 24, sample },
  'float': { bitsPerSample: 32, float: true, sample: (c, f) => sample(c, f) / 2 ** 23 },
  'EXTENSIBLE 24 in 32': { bitsPerSample: 32, extensible: true, validBits: 24, channelMask: 0x7,
    sample: (c, f) => sample(c, f) * 256 },
  'without bext and iXML': { bitsPerSample: 16, bare: true, sample: (c, f) => sample(c, f) >> 8 },
};

function makeKind(dir, kind) {
  const { bare, ...options } = KINDS[kind];
  const folder = path.join(dir, kind.replace(/ /g, '_'));
  fs.mkdirSync(folder);
  const file = path.join(folder, 'A101_1.WAV');
  const bext = bare ? null : bextBody({ size: 640, timeReference: 2190940753n, ...IDENTITY,
    description: description('A101_1.WAV', TRACKS.map((name, i) => [i + 1, name])) });
  const ixml = bare ? null : Buffer.from('<BWFXML><NOTE>take 1</NOTE></BWFXML>');
  writeRecording([file], { channels: 3, sampleRate: RATE, framesPerFile: RATE, bext, ixml, ...options });
  const log = path.join(folder, 'A.LOG');
  writeLog(log, { dateCode: DATE_CODE, markers: [5000] });
  return { file, folder, log, bext };
}

const splitKind = (rec) => splitRecording({ files: [rec.file], outDir: rec.folder, log: rec.log, from: 0.5, select: [1, 2, 3] });

test('splitRecording: every output has the recording\'s bext with its own name and track, no chunk the recording lacks, fact unless PCM, EXTENSIBLE where the valid bits need it', async () => {
  const dir = tempDir();
  for (const kind of Object.keys(KINDS)) {
    const rec = makeKind(dir, kind);
    const result = await splitKind(rec);
    assert.strictEqual(result.ixml, rec.bext ? 'rewritten' : 'none', kind);
    for (const { channel, path: output } of result.files) {
      const list = chunks(fs.readFileSync(output));
      const ids = ['fmt ', ...(KINDS[kind].bitsPerSample === 32 ? ['fact'] : []), ...(rec.bext ? ['bext', 'iXML'] : []),
        'data', 'cue ', 'LIST'];
      assert.deepStrictEqual(list.map((c) => c.id), ids, `${kind}, channel ${channel}`);
      const [fmt] = list;
      const data = list.find((c) => c.id === 'data');
      const fact = list.find((c) => c.id === 'fact');
      if (fact) assert.strictEqual(fact.body.readUInt32LE(0), RATE / 2, kind);
      assert.deepStrictEqual(cuePositions(list), [1000], kind);
      assert.strictEqual(data.size, RATE / 2 * KINDS[kind].bitsPerSample / 8, kind);
      if (KINDS[kind].extensible) {
        assert.deepStrictEqual([fmt.size, fmt.body.readUInt16LE(0), fmt.body.readUInt16LE(14), fmt.body.readUInt16LE(16),
          fmt.body.readUInt16LE(18), fmt.body.readUInt32LE(20)], [40, 0xFFFE, 32, 22, 24, 1 << (channel - 1)], kind);
        assert.strictEqual(fmt.body.readUInt16LE(24), 1, kind);  // the sub-format: PCM
      } else {
        assert.deepStrictEqual([fmt.size, fmt.body.readUInt16LE(0)], [18, KINDS[kind].float ? 3 : 1], kind);
      }
      if (!rec.bext) continue;
      // The recording's bext byte for byte but for TimeReference and the description's lines.
      const expected = Buffer.from(rec.bext);
      expected.fill(0, 0, 256);
      expected.write(description(path.basename(output), [[channel, TRACKS[channel - 1]]]), 0, 'latin1');
      expected.writeBigUInt64LE(2190940753n + BigInt(RATE / 2), 338);
      assert.deepStrictEqual(list.find((c) => c.id === 'bext').body, expected, `${kind}, channel ${channel}`);
    }
  }
});

test('sox reads every output as mono of the right length', { skip: !toolPresent('sox', '--version') && 'sox is not installed' }, () => {
  const rec = makeRecording();
  run(rec);
  for (const channel of [1, 3, 8]) {
    const file = path.join(rec.out, `${STEM}_ch${channel}.WAV`);
    const info = (flag) => spawnSync('sox', ['--i', flag, file], { encoding: 'utf8' }).stdout.trim();
    assert.deepStrictEqual([info('-c'), info('-r'), info('-s'), info('-b')], ['1', String(RATE), '32000', '24'], file);
  }
});

test('ffprobe reads every output as mono of the right length with its markers',
  { skip: !toolPresent('ffprobe', '-version') && 'ffprobe is not installed' }, () => {
    const rec = makeRecording();
    run(rec);
    for (const channel of [1, 3, 8]) {
      const file = path.join(rec.out, `${STEM}_ch${channel}.WAV`);
      const r = spawnSync('ffprobe', ['-v', 'error', '-show_streams', '-show_chapters', '-of', 'json', file], { encoding: 'utf8' });
      assert.strictEqual(r.status, 0, r.stderr);
      const probe = JSON.parse(r.stdout);
      assert.strictEqual(probe.streams[0].channels, 1);
      assert.strictEqual(Number(probe.streams[0].duration_ts), 32000);
      assert.deepStrictEqual(probe.chapters.map((c) => c.tags.title), ['Marker 1', 'Marker 2', 'Marker 3', 'Marker 4']);
      assert.deepStrictEqual(probe.chapters.map((c) => Math.round(Number(c.start_time) * RATE)), [0, 1000, 22000, 31999]);
    }
  });

// The readers are programs of their own, run without a sanitizer build's preload (mediainfo
// hangs under it).
const readerEnv = { ...process.env };
delete readerEnv.LD_PRELOAD;
const readerRun = (tool, args) => spawnSync(tool, args, { encoding: 'utf8', env: readerEnv });
const installed = (tool) => !readerRun(tool, ['--version']).error;

// What each reader says of a file: { channels, frames, format }, and any warning it gives.
const READERS = {
  'sndfile-info': (file) => {
    const r = readerRun('sndfile-info', [file]);
    const field = (name) => (r.stdout.match(new RegExp(`^${name}\\s*:\\s*(\\S+)`, 'm')) || [])[1];
    // libsndfile marks what it finds wrong with ***; "unknown marker" is a chunk it does not know.
    const warnings = r.stdout.split('\n').filter((l) => /^\s*\*\*\*|Error|Warning/.test(l) && !/unknown marker/.test(l));
    return { view: { channels: Number(field('Channels')), frames: Number(field('Frames')), format: field('Format') },
      warnings: [...warnings, r.stderr].filter(Boolean) };
  },
  ffprobe: (file) => {
    const r = readerRun('ffprobe', ['-v', 'warning', '-show_entries', 'stream=codec_name,channels,duration_ts,bits_per_raw_sample',
      '-of', 'json', file]);
    const [stream = {}] = r.status === 0 ? JSON.parse(r.stdout).streams : [];
    return { view: { channels: stream.channels, frames: Number(stream.duration_ts),
      format: `${stream.codec_name}/${stream.bits_per_raw_sample}` }, warnings: [r.stderr].filter(Boolean) };
  },
  sox: (file) => {
    const r = readerRun('sox', ['--i', file]);
    const field = (name) => (r.stdout.match(new RegExp(`^${name}\\s*:\\s*(.*)$`, 'm')) || [])[1];
    return { view: { channels: Number(field('Channels')), frames: Number(((field('Duration') || '').match(/= (\d+) samples/) || [])[1]),
      format: field('Sample Encoding') }, warnings: [r.stderr].filter(Boolean) };
  },
  mediainfo: (file) => {
    const r = readerRun('mediainfo', ['--Inform=Audio;%SamplingCount%|%Channel(s)%|%Format%/%Format_Profile%/%BitDepth%', file]);
    const [frames, channels, format] = r.stdout.trim().split('|');
    return { view: { channels: Number(channels), frames: Number(frames), format }, warnings: [r.stderr].filter(Boolean) };
  },
};

// A reader that reads the recording right must read every output right: mono, its length, the
// recording's format, no warning. (ffprobe 5 takes the valid bits of a 24-in-32 file for its
// container and sox 14.4 refuses padded samples, in the recording as in its outputs.)
test('splitRecording: sndfile-info, ffprobe, sox and mediainfo read every output as they read the recording', async (t) => {
  const readers = Object.keys(READERS).filter(installed);
  if (readers.length === 0) return t.skip('none of the readers is installed');
  const dir = tempDir();
  for (const kind of Object.keys(KINDS)) {
    const rec = makeKind(dir, kind);
    const result = await splitKind(rec);
    for (const reader of readers) {
      const source = READERS[reader](rec.file).view;
      if (source.channels !== 3 || source.frames !== RATE) {
        t.diagnostic(`${reader} misreads the ${kind} recording itself (${JSON.stringify(source)}): not checked`);
        continue;
      }
      for (const { path: output } of result.files) {
        assert.deepStrictEqual(READERS[reader](output), { view: { ...source, channels: 1, frames: RATE / 2 }, warnings: [] },
          `${reader}, ${kind}, ${path.basename(output)}`);
      }
    }
  }
});
