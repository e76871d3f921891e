'use strict';
// Inputs that describe themselves: the Promise API takes a recording's format and length from its
// files, refuses what contradicts them, cuts a range at the end of the input, checks a session's
// file sizes; outputs past 4 GiB are RF64.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { splitSession, splitRecording, scanSession, scanRecording } = require('..');
const { waveFile, chunk, writeSparseRecording } = require('./helpers/recording');
const { writeSession, writeSparseSessionFile, FILE_BYTES } = require('./helpers/session');
const { kinds, tempDir, snapshot } = require('./helpers/split-fixtures');
const { windows } = require('./helpers/platform');

// Interleaved frames whose every sample differs from its neighbours: byte i of the audio is a
// hash of i, so a shifted or swapped channel shows.
function audioBytes(bytes, seed = 1) {
  const out = Buffer.alloc(bytes);
  for (let i = 0; i < bytes; i++) out[i] = (i * 131 + seed * 7 + (i >> 8)) & 0xff;
  return out;
}

// Channel c's bytes of interleaved frames.
function channelBytes(audio, channels, bytesPerSample, c) {
  const frames = Math.floor(audio.length / (channels * bytesPerSample));
  const out = Buffer.alloc(frames * bytesPerSample);
  for (let f = 0; f < frames; f++) {
    audio.copy(out, f * bytesPerSample, (f * channels + c) * bytesPerSample, (f * channels + c + 1) * bytesPerSample);
  }
  return out;
}

function dataOf(file) {
  for (let at = 12; at + 8 <= file.length;) {
    const id = file.toString('latin1', at, at + 4);
    const size = file.readUInt32LE(at + 4);
    if (id === 'data') return file.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  return null;
}

const RATE = 8000;
const recordings = [
  // [what, waveFile options (audio bytes given as a length), container, format, tag]
  ['PCM 16', { channels: 3, bitsPerSample: 16, audio: 3 * 2 * 800 }, 'RIFF', 'pcm', 1],
  ['PCM 24', { channels: 6, bitsPerSample: 24, audio: 6 * 3 * 500 }, 'RIFF', 'pcm', 1],
  ['PCM 32', { channels: 2, bitsPerSample: 32, audio: 2 * 4 * 700 }, 'RIFF', 'pcm', 1],
  ['PCM 8', { channels: 2, bitsPerSample: 8, audio: 2 * 901 }, 'RIFF', 'pcm', 1],
  ['float 32', { channels: 4, bitsPerSample: 32, format: 'float', audio: 4 * 4 * 600 }, 'RIFF', 'float', 3],
  ['EXTENSIBLE PCM 24', { channels: 8, bitsPerSample: 24, format: 'extensible-pcm', audio: 8 * 3 * 400 }, 'RIFF', 'pcm',
    0xFFFE],
  ['EXTENSIBLE float', { channels: 2, bitsPerSample: 32, format: 'extensible-float', audio: 2 * 4 * 300 }, 'RIFF',
    'float', 0xFFFE],
  ['RF64 with ds64 and a chunk after the audio', { channels: 2, bitsPerSample: 16, rf64: true, audio: 2 * 2 * 1000,
    after: [chunk('LIST', Buffer.from('INFOjunk'))] }, 'RF64', 'pcm', 1],
  ['a data size of 0: the audio runs to the end', { channels: 2, bitsPerSample: 16, dataSize: 0, audio: 2 * 2 * 1200 },
    'RIFF', 'pcm', 1],
  ['RF64 whose data chunk\'s 32-bit size disagrees with ds64: ds64 rules', { channels: 2, bitsPerSample: 16, rf64: true,
    dataSize: 1000, audio: 2 * 2 * 1000, after: [chunk('LIST', Buffer.from('INFOjunk'))] }, 'RF64', 'pcm', 1],
  ['an odd chunk written without its pad byte', { channels: 2, bitsPerSample: 16, audio: 2 * 2 * 500,
    before: [chunk('bext', Buffer.alloc(603, 0x41)).subarray(0, 8 + 603)] }, 'RIFF', 'pcm', 1],
];

test('recordings of every kind split whole with nothing but their files and a folder', async (t) => {
  const dir = tempDir(t, 'inputs');
  for (const [what, options, container, format, formatTag] of recordings) {
    const audio = audioBytes(options.audio, options.channels);
    const file = path.join(dir, 'REC.WAV');
    fs.writeFileSync(file, waveFile({ ...options, sampleRate: RATE, audio }));
    const out = fs.mkdtempSync(path.join(dir, 'out-'));
    const result = await splitRecording({ files: [file], outDir: out });
    const bytesPerSample = options.bitsPerSample / 8;
    const frames = options.audio / (options.channels * bytesPerSample);
    assert.deepStrictEqual(result.recording, { container, format, formatTag, bitsPerSample: options.bitsPerSample,
      sampleRate: RATE, channels: options.channels, frames, seconds: frames / RATE }, what);
    assert.deepStrictEqual(result.range, { from: 0, to: frames / RATE, startFrame: 0, endFrame: frames, cut: false }, what);
    assert.strictEqual(result.files.length, options.channels, what);
    for (const { channel, path: output } of result.files) {
      const data = dataOf(fs.readFileSync(output));
      assert.ok(data.equals(channelBytes(audio, options.channels, bytesPerSample, channel - 1)), `${what}: channel ${channel}`);
    }
  }
});

test('inputs that are not recordings, or of two formats, are refused naming the file; nothing is written', async (t) => {
  const dir = tempDir(t, 'inputs');
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  fs.writeFileSync(path.join(out, 'earlier.WAV'), 'an earlier output');
  const write = (name, bytes) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, bytes);
    return file;
  };
  const good = write('A.WAV', waveFile({ channels: 2, bitsPerSample: 16, sampleRate: RATE, audio: audioBytes(400) }));
  const other = (patch) => waveFile({ channels: 2, bitsPerSample: 16, sampleRate: RATE, audio: audioBytes(400), ...patch });
  const noFmt = Buffer.concat([Buffer.from('RIFF\0\0\0\0WAVE', 'latin1'), chunk('data', audioBytes(8))]);
  const overrun = chunk('bext', Buffer.alloc(10));
  overrun.writeUInt32LE(100000, 4);
  const rows = [
    // [what, files, message]
    ['a text file', [write('notes.txt', 'not a recording')], (f) => `Recording file ${f[0]} is not a WAV file`],
    ['an empty file', [write('empty.WAV', '')], (f) => `Recording file ${f[0]} is not a WAV file`],
    ['no fmt chunk', [write('nofmt.WAV', noFmt)], (f) => `Recording file ${f[0]} has no fmt chunk`],
    ['no data chunk', [write('nodata.WAV', other({}).subarray(0, 12 + 24))], (f) => `Recording file ${f[0]} has no data chunk`],
    ['a chunk running past the end before the data chunk', [write('overrun.WAV', other({ before: [overrun] }))],
      (f) => `Recording file ${f[0]} has a bext chunk that runs past the end of the file (at byte 36 it declares ` +
        `100000 bytes, ${fs.statSync(f[0]).size - 44} follow) and no data chunk before it`],
    ['a data chunk that holds nothing', [write('silent.WAV', other({ audio: Buffer.alloc(0) }))],
      (f) => `The recording holds no audio: ${f[0]}`],
    ['a later file at another rate', [good, write('B.WAV', other({ sampleRate: 44100 }))],
      (f) => `Recording file ${f[1]} holds 2 channels of 16-bit PCM at 44100 Hz, unlike ${f[0]} (2 channels of 16-bit PCM at ` +
        '8000 Hz): are they from two recordings?'],
    ['a later file of other channels', [good, write('C.WAV', other({ channels: 4 }))], (f) => `Recording file ${f[1]} holds 4 channels`],
    ['a later file that is not a WAV file', [good, write('D.WAV', 'text')], (f) => `Recording file ${f[1]} is not a WAV file`],
  ];
  const before = snapshot(out);
  for (const [what, files, message] of rows) {
    await assert.rejects(splitRecording({ files, outDir: out }), (err) => {
      assert.ok(err.message.startsWith(message(files)), `${what}: ${err.message}`);
      assert.strictEqual(err.path, files.find((f) => err.message.includes(`file ${f} `)) ?? files[0], what);
      assert.ok(!(err instanceof RangeError), what);
      return true;
    });
    assert.deepStrictEqual(snapshot(out), before, what);
  }
});

test('given values must match the recording; ranges are cut at its end or refused when they hold no frame', async (t) => {
  const dir = tempDir(t, 'inputs');
  // 6 channels at 48 kHz, 8.5 s in two files.
  const half = 6 * 3 * 48000 * 4.25;
  const files = ['R1.WAV', 'R2.WAV'].map((name, i) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, waveFile({ channels: 6, bitsPerSample: 24, sampleRate: 48000, audio: audioBytes(half, i) }));
    return file;
  });
  const base = { files, outDir: dir, select: [2] };
  const refusals = [
    [{ channels: 4 }, 'channels: the recording has 6 channels, 4 were given'],
    [{ channels: 1 }, 'channels: the recording has 6 channels, 1 was given'],
    [{ sampleRate: 44100 }, 'sampleRate: the recording is at 48000 Hz, 44100 was given'],
    [{ select: [7] }, 'select: channel 7 is outside 1..6'],
    [{ from: 9 }, 'from: 9 s starts at frame 432000, at or past the end of the recording at 0:00:08.500 (frame 408000)'],
    // Within half a frame of the end: the frame it rounds to is said.
    [{ from: 8.49999 }, 'from: 8.49999 s starts at frame 408000, at or past the end of the recording at 0:00:08.500 ' +
      '(frame 408000)'],
    [{ from: 0, to: 0.00001 }, 'to: the range from 0 s to 0.00001 s holds no frame at 48000 Hz'],
    [{ from: 2, to: 2.000001 }, 'to: the range from 2 s to 2.000001 s holds no frame at 48000 Hz'],
  ];
  for (const [patch, message] of refusals) {
    await assert.rejects(splitRecording({ ...base, ...patch }), (err) => {
      assert.ok(err instanceof RangeError, `${message}: ${err}`);
      assert.strictEqual(err.message, message);
      return true;
    });
  }
  assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['R1.WAV', 'R2.WAV']);

  // Matching values are taken; a range past the end ends there, and says so.
  const cut = await splitRecording({ ...base, sampleRate: 48000, channels: 6, from: 8, to: 3723.5 });
  assert.deepStrictEqual(cut.range, { from: 8, to: 8.5, startFrame: 384000, endFrame: 408000, cut: true });
  assert.strictEqual(cut.frames, 24000);
  assert.strictEqual(cut.files[0].bytes, fs.statSync(cut.files[0].path).size);
  assert.strictEqual(dataOf(fs.readFileSync(cut.files[0].path)).length, 24000 * 3);
});

test('a session: every file but the last is a full one; the end defaults to what the files hold', async (t) => {
  const dir = tempDir(t, 'inputs');
  const sample = (c, f) => (c * 1000 + f) % 0x7fffff;
  const full = path.join(dir, 'take1.bin');
  writeSparseSessionFile(full, { channels: 4, frames: 0, sample, tailBlocks: 1 });
  const short = path.join(dir, 'take2.bin');
  writeSession(short, { channels: 4, frames: 30000, sample });  // two blocks of 20,480 frames
  const options = { outDir: dir, sampleRate: 48000, channels: 4, select: [1] };

  await assert.rejects(splitSession({ ...options, files: [short, full] }), (err) => {
    assert.strictEqual(err.message, `Session file ${short} is ${fs.statSync(short).size} bytes, not a full session ` +
      `file (${FILE_BYTES} bytes): are files missing or out of order?`);
    assert.strictEqual(err.path, short);
    return true;
  });
  // From a second before the end (5,593.26 s) to the end, without saying where that is.
  const whole = await splitSession({ ...options, files: [full, short], from: 5592.26 });
  const frames = 13107 * 20480 + 2 * 20480;
  assert.deepStrictEqual(whole.session, { sampleRate: 48000, channels: 4, frames, seconds: frames / 48000 });
  const startFrame = Math.round(5592.26 * 48000);
  assert.deepStrictEqual(whole.range, { from: startFrame / 48000, to: frames / 48000, startFrame, endFrame: frames, cut: false });
  assert.strictEqual(whole.frames, frames - startFrame);
  const wav = fs.readFileSync(whole.files[0].path);
  assert.strictEqual(wav.length, 44 + 3 * (frames - startFrame));
});

test('an output folder that is missing is named as such', async (t) => {
  const dir = tempDir(t, 'inputs');
  const file = path.join(dir, 'A.WAV');
  fs.writeFileSync(file, waveFile({ channels: 1, bitsPerSample: 16, sampleRate: RATE, audio: audioBytes(100) }));
  const missing = path.join(dir, 'no', 'such');
  const below = path.join(file, 'sub');
  const rows = [
    // [outDir, message, code]
    [missing, `Output folder ${missing} does not exist`, 'ENOENT'],
    [file, `Output folder ${file} is not a folder`, 'ENOTDIR'],
    // Windows says a path through a file is not there.
    [below, `Output folder ${below} does not exist${windows ? '' : ': a file is in the way'}`, windows ? 'ENOENT' : 'ENOTDIR'],
  ];
  for (const [outDir, message, code] of rows) {
    await assert.rejects(splitRecording({ files: [file], outDir }), { message, code, path: outDir });
  }
});

function toolPresent(tool, flag) {
  const r = spawnSync(tool, [flag], { encoding: 'utf8' });
  return !r.error;
}

// The output below takes 4 GiB of the temporary folder for a few seconds.
function roomFor(bytes) {
  const { bavail, bsize } = fs.statfsSync(require('node:os').tmpdir());
  return bavail * bsize > bytes;
}

// 1.1 G frames of mono 32-bit float: just over 4 GiB of audio, from a sparse recording.
test('an output past 4 GiB is an RF64 file that ffprobe and sndfile-info read whole',
  { skip: (!toolPresent('ffprobe', '-version') && 'ffprobe is not installed') ||
    (!roomFor(6 * 2 ** 30) && 'less than 6 GiB free in the temporary folder') }, async (t) => {
    const dir = tempDir(t, 'inputs');
    const file = path.join(dir, 'DAY.WAV');
    const frames = 2 ** 30 + 4096;
    writeSparseRecording(file, { channels: 1, bitsPerSample: 32, sampleRate: 96000, dataBytes: frames * 4, declaredSize: 0 });
    const result = await splitRecording({ files: [file], outDir: dir });
    assert.strictEqual(result.frames, frames);
    const output = result.files[0].path;
    const head = Buffer.alloc(48);
    const fd = fs.openSync(output, 'r');
    fs.readSync(fd, head, 0, 48, 0);
    fs.closeSync(fd);
    const size = fs.statSync(output).size;
    assert.strictEqual(head.toString('latin1', 0, 4), 'RF64');
    assert.strictEqual(head.readUInt32LE(4), 0xFFFFFFFF);
    assert.strictEqual(head.toString('latin1', 8, 16), 'WAVEds64');
    assert.strictEqual(head.readBigUInt64LE(20), BigInt(size - 8));
    assert.strictEqual(head.readBigUInt64LE(28), BigInt(frames * 4));
    assert.strictEqual(head.readBigUInt64LE(36), BigInt(frames));

    const probe = spawnSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', output],
      { encoding: 'utf8' });
    assert.strictEqual(probe.status, 0, probe.stderr);
    const { streams, format } = JSON.parse(probe.stdout);
    assert.strictEqual(format.format_name, 'wav');
    assert.strictEqual(streams[0].channels, 1);
    assert.strictEqual(streams[0].sample_rate, '96000');
    assert.strictEqual(Number(streams[0].duration_ts), frames);
    if (toolPresent('sndfile-info', '--version')) {
      const info = spawnSync('sndfile-info', [output], { encoding: 'utf8' });
      assert.match(info.stdout, /RF64/);
      assert.match(info.stdout, new RegExp(`Frames\\s*:\\s*${frames}\\b`));
    }
    fs.rmSync(output);
  });

test('the probe hands over the first file\'s description, its bext and iXML bodies and where its chunks lie', async (t) => {
  const { probeRecording } = require('../lib/inputs');
  const dir = tempDir(t, 'inputs');
  const file = path.join(dir, 'A.WAV');
  const bext = Buffer.alloc(603, 0x42);
  const ixml = Buffer.from('<BWFXML><TRACK_LIST/></BWFXML>');
  fs.writeFileSync(file, waveFile({ channels: 2, bitsPerSample: 24, sampleRate: 48000, format: 'extensible-pcm',
    audio: audioBytes(6 * 10), before: [chunk('bext', bext)], after: [chunk('iXML', ixml)] }));
  const probe = await probeRecording(file);
  const dataOffset = 12 + 48 + 8 + 604 + 8;
  assert.deepStrictEqual({ ...probe, bext: undefined, ixml: undefined }, {
    path: file, container: 'RIFF', formatTag: 0xFFFE, sampleFormat: 'pcm', bitsPerSample: 24, sampleRate: 48000,
    channels: 2, blockAlign: 6, channelMask: 3, dataOffset, dataBytes: 60, dataRunsToEnd: false, dataSizeField: 60,
    dataDeclaredBytes: 60, strayAfterData: null, ds64TooShort: null, frames: 10, bext: undefined, ixml: undefined, fileBytes: fs.statSync(file).size,
    chunks: { fmt: [20, 40], bext: [12 + 48 + 8, 603], ixml: [dataOffset + 60 + 8, ixml.length], cue: null,
      adtl: null, info: null, others: [] },
  });
  assert.ok(Buffer.isBuffer(probe.bext) && probe.bext.equals(bext));
  assert.ok(Buffer.isBuffer(probe.ixml) && probe.ixml.equals(ixml));
  const plain = path.join(dir, 'B.WAV');
  fs.writeFileSync(plain, waveFile({ channels: 1, bitsPerSample: 16, sampleRate: 8000, audio: audioBytes(4) }));
  const bare = await probeRecording(plain);
  assert.deepStrictEqual([bare.bext, bare.ixml, bare.chunks.bext, bare.chunks.ixml], [null, null, null, null]);
});

// A FIFO blocks an open until a writer comes and a device's reads never end: both are refused at
// once, as inputs and as the log, by the Promise API and by the command.
test('an input or a log that is not a regular file is refused at once, naming it', {
  skip: process.platform === 'win32' && 'FIFOs and /dev are POSIX\'s',
}, async (t) => {
  const dir = tempDir(t, 'inputs');
  const fifo = path.join(dir, 'pipe.WAV');
  assert.strictEqual(spawnSync('mkfifo', [fifo]).status, 0);
  const rec = kinds.recording.make(dir);
  const session = kinds.session.make(dir);
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const bin = path.join(__dirname, '..', 'bin', 'extract.js');
  // The probe and the log reads answer with a Promise: what they read, they read off this thread.
  const { probeRecording } = require('../lib/inputs');
  const probing = probeRecording(fifo);
  assert.ok(probing instanceof Promise);
  await assert.rejects(probing, { message: `Unable to open recording file ${fifo}: it is not a regular file` });
  for (const other of [fifo, '/dev/zero']) {
    const rows = [
      // [what, Promise API call, command line, the file's role]
      ['a recording file', () => splitRecording({ files: [other], outDir: out, sampleRate: RATE, channels: 2 }),
        ['recording', other, '-o', out], 'recording file'],
      ['a later recording file', () => splitRecording({ files: [...rec.files, other], outDir: out }),
        ['recording', ...rec.files, other, '-o', out], 'recording file'],
      ['a session file', () => splitSession({ ...session, outDir: out, files: [other] }),
        ['session', other, '-o', out, '-r', String(session.sampleRate), '-c', String(session.channels)], 'session file'],
      ['the log', () => splitRecording({ files: rec.files, log: other, outDir: out }),
        ['recording', ...rec.files, '--log', other, '-o', out], 'log file'],
      ['the log to cut at', () => splitRecording({ files: rec.files, log: other, cuts: 'markers', outDir: out }),
        ['recording', ...rec.files, '--log', other, '--split-at-markers', '-o', out], 'log file'],
    ];
    for (const [what, split, args, role] of rows) {
      const message = `Unable to open ${role} ${other}: it is not a regular file`;
      await assert.rejects(split(), (err) => {
        assert.strictEqual(err.message, message, `${what} ${other}`);
        assert.strictEqual(err.path, other, `${what} ${other}`);
        return true;
      });
      if (other === fifo) {  // the command takes the same path for a device
        const r = spawnSync(process.execPath, [bin, ...args], { encoding: 'utf8', timeout: 20000 });
        assert.strictEqual(r.stderr, `extract: ${message}\n`, what);
        assert.strictEqual(r.status, 1, what);
      }
      assert.deepStrictEqual(fs.readdirSync(out), [], `${what} ${other}`);
    }
  }
});

// An input cut while it is read would give outputs padded with zeros (or shifted, across files):
// the split (or scan) fails naming it, and publishes nothing.
test('an input cut during the split or scan fails naming it', async (t) => {
  const calls = { split: { session: splitSession, recording: splitRecording }, scan: { session: scanSession, recording: scanRecording } };
  for (const run of ['split', 'scan']) {
    for (const kind of ['session', 'recording']) {
      const dir = tempDir(t, 'inputs');
      const input = kinds[kind].makeLong(dir);
      const out = path.join(dir, 'out');
      fs.mkdirSync(out);
      let cut = false;
      const onProgress = () => {
        if (!cut) fs.truncateSync(input.files[0], 0x8000);
        cut = true;
      };
      await assert.rejects(calls[run][kind]({ ...input, ...(run === 'split' ? { outDir: out } : {}), onProgress }), {
        message: `Unable to read ${kind} file ${input.files[0]}: it is shorter than when the ${run} began ` +
          `(changed during the ${run}?)`,
        code: 'EIO',
        path: input.files[0],
      }, `${run} ${kind}`);
      assert.deepStrictEqual(fs.readdirSync(out), [], `${run} ${kind}`);
    }
  }
});

// A file made 4 GiB long after a small header (a recorder's preallocation): its zeros are walked
// in large reads, and the chunk at their end is found as a step by step walk finds it.
test('a recording with 4 GiB of zeros after its audio probes whole', async (t) => {
  const { probeRecording } = require('../lib/inputs');
  const dir = tempDir(t, 'inputs');
  const file = path.join(dir, 'SPARSE.WAV');
  const head = waveFile({ channels: 2, bitsPerSample: 16, sampleRate: RATE, audio: audioBytes(400) });
  const body = '<BWFXML>at the end</BWFXML>';
  const ixml = chunk('iXML', Buffer.from(body));
  const size = head.length + 4 * 2 ** 30 + ixml.length;
  const fd = fs.openSync(file, 'w');
  try {
    fs.writeSync(fd, head, 0, head.length, 0);
    fs.ftruncateSync(fd, size);
    fs.writeSync(fd, ixml, 0, ixml.length, size - ixml.length);
  } finally {
    fs.closeSync(fd);
  }
  const probe = await probeRecording(file);
  assert.deepStrictEqual([probe.dataOffset, probe.dataBytes, probe.frames, probe.fileBytes], [44, 400, 100, size]);
  assert.deepStrictEqual(probe.chunks.ixml, [size - ixml.length + 8, body.length]);
  assert.strictEqual(probe.ixml.toString(), body);
});
