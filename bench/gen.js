'use strict';
// Input generator for the benchmark: one synthetic 32-channel recording written twice, as session
// files and as a Broadcast WAV recording spanning several files with its recorder log. The audio
// repeats every PERIOD frames, so one period is built in memory and written over and over with
// large writes. Every sample is a hash of its frame (within the period) and channel, so any
// output can be checked against expectedSample().
const fs = require('node:fs');
const path = require('node:path');

const CHANNELS = 32;
const RATE = 48000;
const SESSION_HEADER = 0x8000;
const SESSION_BLOCK = 0x50000;            // 81,920 four-byte slots
const SESSION_FILE_BLOCKS = 13107;        // blocks in every session file but the last
const FRAMES_PER_BLOCK = SESSION_BLOCK / 4 / CHANNELS;  // 2560 at 32 channels
const PERIOD = FRAMES_PER_BLOCK * 75;     // 192,000 frames, 4 s: a whole number of blocks
const WAV_FRAME = CHANNELS * 3;
const WAV_FILE_DATA_MAX = 2 ** 31;        // a recorder starts a new file before this
const DATE_CODE = 0x56A163C0;             // 2023-05-01 12:30:00
const GENERATOR_VERSION = 1;

function expectedSample(frame, channel) {
  const f = frame % PERIOD;
  return ((Math.imul(f + 1, 0x9E3779B1) ^ Math.imul(channel + 1, 0x85EBCA6B)) >>> 8) & 0xFFFFFF;
}

// One period of session payload (75 blocks) and of WAV data (192,000 frames of 96 bytes).
function buildPeriods() {
  const session = Buffer.allocUnsafe(PERIOD * CHANNELS * 4);
  const wav = Buffer.allocUnsafe(PERIOD * WAV_FRAME);
  let s = 0;
  let w = 0;
  for (let f = 0; f < PERIOD; f++) {
    for (let c = 0; c < CHANNELS; c++) {
      const v = expectedSample(f, c);
      session[s] = (f ^ (c * 37)) & 0xFF;  // the dropped low byte; never zero-only
      session[s + 1] = v & 0xFF;
      session[s + 2] = (v >>> 8) & 0xFF;
      session[s + 3] = v >>> 16;
      wav[w] = v & 0xFF;
      wav[w + 1] = (v >>> 8) & 0xFF;
      wav[w + 2] = v >>> 16;
      s += 4;
      w += 3;
    }
  }
  return { session, wav };
}

function writeAll(fd, buf, start, length) {
  let off = start;
  let left = length;
  while (left > 0) {
    const n = fs.writeSync(fd, buf, off, left);
    off += n;
    left -= n;
  }
}

// Writes `length` bytes of the periodic stream `period`, starting at stream byte `from`.
function writePeriodic(fd, period, from, length) {
  let pos = from % period.length;
  let left = length;
  while (left > 0) {
    const n = Math.min(left, period.length - pos);
    writeAll(fd, period, pos, n);
    left -= n;
    pos = 0;
  }
}

function sessionLayout(frames) {
  const blocks = Math.ceil(frames / FRAMES_PER_BLOCK);
  const files = [];
  for (let first = 0, i = 0; first < blocks; first += SESSION_FILE_BLOCKS, i++) {
    files.push({ name: `session-${String(i + 1).padStart(3, '0')}.bin`, firstBlock: first,
      blocks: Math.min(SESSION_FILE_BLOCKS, blocks - first) });
  }
  return files;
}

function recordingLayout(frames) {
  const dataBytes = frames * WAV_FRAME;
  const count = Math.max(2, Math.ceil(dataBytes / WAV_FILE_DATA_MAX));
  const files = [];
  let first = 0;
  for (let i = 0; i < count; i++) {
    const end = i === count - 1 ? frames : Math.floor((frames * (i + 1)) / count);
    files.push({ name: `REC${String(i + 1).padStart(3, '0')}.WAV`, firstFrame: first, frames: end - first });
    first = end;
  }
  return files;
}

function chunk(id, body) {
  const head = Buffer.alloc(8);
  head.write(id, 0, 'latin1');
  head.writeUInt32LE(body.length, 4);
  return body.length & 1 ? Buffer.concat([head, body, Buffer.alloc(1)]) : Buffer.concat([head, body]);
}

function bextBody(fileIndex) {
  const b = Buffer.alloc(602);
  b.write(`bench recording, file ${fileIndex + 1}`, 0, 'latin1');       // Description
  b.write('bench', 256, 'latin1');                                      // Originator
  b.write('BENCH0001', 288, 'latin1');                                  // OriginatorReference
  b.write('2023-05-01', 320, 'latin1');                                 // OriginationDate
  b.write('12:30:00', 330, 'latin1');                                   // OriginationTime
  b.writeBigUInt64LE(BigInt(12 * 3600 + 30 * 60) * BigInt(RATE), 338);  // TimeReference
  b.writeUInt16LE(1, 346);                                              // Version
  return b;
}

function ixmlBody(fileIndex) {
  const tracks = [];
  for (let c = 1; c <= CHANNELS; c++) {
    tracks.push(`<TRACK><CHANNEL_INDEX>${c}</CHANNEL_INDEX><NAME>Input ${c}</NAME></TRACK>`);
  }
  const xml = '<?xml version="1.0" encoding="UTF-8"?>\n<BWFXML><IXML_VERSION>1.5</IXML_VERSION>' +
    `<PROJECT>bench</PROJECT><TAKE>1</TAKE><FILE_SET_INDEX>${fileIndex + 1}</FILE_SET_INDEX>` +
    `<SPEED><FILE_SAMPLE_RATE>${RATE}</FILE_SAMPLE_RATE></SPEED>` +
    `<TRACK_LIST><TRACK_COUNT>${CHANNELS}</TRACK_COUNT>${tracks.join('')}</TRACK_LIST></BWFXML>\n`;
  return Buffer.from(xml, 'latin1');
}

function wavHeader(fileIndex, dataBytes) {
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0);                  // integer PCM
  fmt.writeUInt16LE(CHANNELS, 2);
  fmt.writeUInt32LE(RATE, 4);
  fmt.writeUInt32LE(RATE * WAV_FRAME, 8);
  fmt.writeUInt16LE(WAV_FRAME, 12);
  fmt.writeUInt16LE(24, 14);
  const chunks = Buffer.concat([chunk('fmt ', fmt), chunk('bext', bextBody(fileIndex)), chunk('iXML', ixmlBody(fileIndex))]);
  const head = Buffer.alloc(12);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE((4 + chunks.length + 8 + dataBytes + (dataBytes & 1)) >>> 0, 4);
  head.write('WAVE', 8, 'latin1');
  const dataHead = Buffer.alloc(8);
  dataHead.write('data', 0, 'latin1');
  dataHead.writeUInt32LE(dataBytes >>> 0, 4);
  return Buffer.concat([head, chunks, dataHead]);
}

// A recorder log: the start's date code, the marker count at 20 and the marker positions (in
// frames, at most 125) from 1052.
function logBytes(markers) {
  const b = Buffer.alloc(2048);
  b.writeUInt32LE(DATE_CODE, 0);
  b.writeUInt32LE(markers.length, 20);
  markers.forEach((position, i) => b.writeUInt32LE(position >>> 0, 1052 + 4 * i));
  return b;
}

function logFile(minutes) {
  // One marker a minute, the first half a minute in.
  const count = Math.min(125, Math.max(1, minutes));
  return logBytes(Array.from({ length: count }, (_, i) => (i * 60 + 30) * RATE));
}

// Writes both inputs for `minutes` of audio into dir. sparse: headers only, audio left as holes
// (zero samples), for the memory check where the content does not matter.
function generate(dir, minutes, { sparse = false, log = () => {} } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const frames = Math.round(minutes * 60 * RATE);
  const periods = sparse ? null : buildPeriods();
  const manifest = { version: GENERATOR_VERSION, minutes, sparse, frames, channels: CHANNELS, rate: RATE,
    session: { files: [], bytes: 0 }, recording: { files: [], bytes: 0, log: null } };

  for (const f of sessionLayout(frames)) {
    const p = path.join(dir, f.name);
    const payload = f.blocks * SESSION_BLOCK;
    const fd = fs.openSync(p, 'w');
    try {
      const header = Buffer.alloc(SESSION_HEADER);
      header.write('bench session file\n', 0, 'latin1');
      writeAll(fd, header, 0, header.length);
      if (sparse) fs.ftruncateSync(fd, SESSION_HEADER + payload);
      else writePeriodic(fd, periods.session, f.firstBlock * SESSION_BLOCK, payload);
    } finally {
      fs.closeSync(fd);
    }
    manifest.session.files.push(p);
    manifest.session.bytes += SESSION_HEADER + payload;
    log(`  wrote ${p} (${((SESSION_HEADER + payload) / 1e6).toFixed(0)} MB)`);
  }

  recordingLayout(frames).forEach((f, i) => {
    const p = path.join(dir, f.name);
    const dataBytes = f.frames * WAV_FRAME;
    const header = wavHeader(i, dataBytes);
    const fd = fs.openSync(p, 'w');
    try {
      writeAll(fd, header, 0, header.length);
      if (sparse) fs.ftruncateSync(fd, header.length + dataBytes);
      else writePeriodic(fd, periods.wav, f.firstFrame * WAV_FRAME, dataBytes);
    } finally {
      fs.closeSync(fd);
    }
    manifest.recording.files.push(p);
    manifest.recording.bytes += header.length + dataBytes;
    log(`  wrote ${p} (${((header.length + dataBytes) / 1e6).toFixed(0)} MB)`);
  });
  const logPath = path.join(dir, 'REC.LOG');
  fs.writeFileSync(logPath, logFile(Math.floor(minutes)));
  manifest.recording.log = logPath;
  fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify(manifest, null, 2));
  return manifest;
}

// The manifest of inputs already in dir when they match what is asked for, else null.
function existing(dir, minutes, sparse) {
  try {
    const m = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
    if (m.version !== GENERATOR_VERSION || m.minutes !== minutes || m.sparse !== sparse) return null;
    const files = [...m.session.files, ...m.recording.files, m.recording.log];
    let bytes = 0;
    for (const f of files) bytes += fs.statSync(f).size;
    if (bytes !== m.session.bytes + m.recording.bytes + fs.statSync(m.recording.log).size) return null;
    return m;
  } catch {
    return null;
  }
}

// Bytes the inputs for `minutes` take on disk (not sparse).
function inputBytes(minutes) {
  const frames = Math.round(minutes * 60 * RATE);
  const blocks = Math.ceil(frames / FRAMES_PER_BLOCK);
  const sessionFiles = Math.ceil(blocks / SESSION_FILE_BLOCKS);
  return sessionFiles * SESSION_HEADER + blocks * SESSION_BLOCK + frames * WAV_FRAME + 4096 * 8;
}

module.exports = { CHANNELS, RATE, DATE_CODE, expectedSample, generate, existing, inputBytes, logBytes };
