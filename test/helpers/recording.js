'use strict';
// Makes small recorder recordings for the tests: multichannel Broadcast WAV files whose samples
// encode their channel and frame, and the recorder's fixed-layout log file.
const fs = require('node:fs');

// A RIFF chunk: id, little-endian body size, body, and a 0 pad byte after an odd body.
function chunk(id, body) {
  const header = Buffer.alloc(8);
  header.write(id, 0, 4, 'latin1');
  header.writeUInt32LE(body.length, 4);
  return Buffer.concat([header, body, Buffer.alloc(body.length & 1)]);
}

// A bext body of `size` bytes (602 is the format's fixed part) with a description (a recorder's
// is lines of sKEY=value, such as sFILENAME= and sTRKn=), Originator and OriginatorReference
// (32 bytes each from 256) and a TimeReference (u64 at body offset 338), where the body reaches them.
function bextBody({ size = 602, description = 'generated', timeReference = 0n, originator = '',
  originatorReference = '' } = {}) {
  const body = Buffer.alloc(size);
  body.write(description, 0, Math.min(256, size), 'latin1');
  if (size >= 320) {
    body.write(originator, 256, 32, 'latin1');
    body.write(originatorReference, 288, 32, 'latin1');
  }
  if (size >= 346) body.writeBigUInt64LE(BigInt(timeReference), 338);
  for (let i = 602; i < size; i++) body[i] = 0x41 + (i % 26);  // CodingHistory text
  return body;
}

// A `cue ` chunk: one point per { id, position } in frames (play-order position and sample offset
// alike, in the `data` chunk).
function cueChunk(points) {
  const body = Buffer.alloc(4 + 24 * points.length);
  body.writeUInt32LE(points.length, 0);
  points.forEach(({ id, position }, i) => {
    const at = 4 + 24 * i;
    body.writeUInt32LE(id, at);
    body.writeUInt32LE(position, at + 4);
    body.write('data', at + 8, 'latin1');
    body.writeUInt32LE(position, at + 20);
  });
  return chunk('cue ', body);
}

// A `LIST` chunk of type `adtl`: one entry per { kind: 'labl' | 'note' | 'ltxt', id, text, length }
// (length: an ltxt's sample length, its purpose "rgn "); text is stored with its NUL, as writers do.
function adtlList(entries) {
  const entry = ({ kind, id, text = '', length = 0 }) => {
    const fixed = Buffer.alloc(kind === 'ltxt' ? 20 : 4);
    fixed.writeUInt32LE(id, 0);
    if (kind === 'ltxt') {
      fixed.writeUInt32LE(length, 4);
      fixed.write('rgn ', 8, 'latin1');
    }
    return chunk(kind, Buffer.concat([fixed, Buffer.from(`${text}\0`, 'utf8')]));
  };
  return chunk('LIST', Buffer.concat([Buffer.from('adtl', 'latin1'), ...entries.map(entry)]));
}

// A `LIST` chunk of type `INFO` from { INAM: 'title', IART: 'artist', ... }, each text with its NUL.
function infoList(tags) {
  return chunk('LIST', Buffer.concat([Buffer.from('INFO', 'latin1'),
    ...Object.entries(tags).map(([id, text]) => chunk(id, Buffer.from(`${text}\0`, 'utf8')))]));
}

function frameCounts(framesPerFile, fileCount) {
  return Array.isArray(framesPerFile) ? framesPerFile : new Array(fileCount).fill(framesPerFile);
}

// Writes one WAV file per path. Frames count on across the files, so sample(channel, frame) gets
// the frame's index in the whole recording. bext and ixml (Buffers or null) go into every file
// ahead of `data`, then beforeData (whole chunks as bytes); trailingChunk (whole chunks as bytes, or
// null) follows `data`. With `float`
// the samples are IEEE floats (sample() gives full scale 1.0), with `unsigned` unsigned integers
// (8-bit PCM); `extensible` writes a WAVE_FORMAT_EXTENSIBLE fmt whose sub-format says which, with
// validBits (default: the container's) and channelMask.
function writeRecording(paths, { channels, bitsPerSample, sampleRate, framesPerFile, sample, bext = null,
  ixml = null, beforeData = [], trailingChunk = null, float = false, unsigned = false, extensible = false,
  validBits = bitsPerSample, channelMask = 0 }) {
  const bytesPerSample = bitsPerSample / 8;
  const counts = frameCounts(framesPerFile, paths.length);
  const files = [];
  let firstFrame = 0;
  paths.forEach((path, index) => {
    const frames = counts[index];
    const audio = Buffer.alloc(frames * channels * bytesPerSample);
    let at = 0;
    for (let f = 0; f < frames; f++) {
      for (let c = 0; c < channels; c++) {
        const value = sample(c, firstFrame + f);
        if (float && bytesPerSample === 4) audio.writeFloatLE(value, at);
        else if (float) audio.writeDoubleLE(value, at);
        else if (unsigned) audio.writeUIntLE(value, at, bytesPerSample);
        else audio.writeIntLE(value, at, bytesPerSample);
        at += bytesPerSample;
      }
    }
    const tag = float ? 3 : 1;
    const fmt = Buffer.alloc(extensible ? 40 : 16);
    fmt.writeUInt16LE(extensible ? 0xfffe : tag, 0);                  // PCM, float or extensible
    fmt.writeUInt16LE(channels, 2);
    fmt.writeUInt32LE(sampleRate, 4);
    fmt.writeUInt32LE(sampleRate * channels * bytesPerSample, 8);     // bytes per second
    fmt.writeUInt16LE(channels * bytesPerSample, 12);                 // block align
    fmt.writeUInt16LE(bitsPerSample, 14);
    if (extensible) {
      fmt.writeUInt16LE(22, 16);                                      // extension size
      fmt.writeUInt16LE(validBits, 18);
      fmt.writeUInt32LE(channelMask, 20);
      fmt.writeUInt32LE(tag, 24);                                     // sub-format GUID
      Buffer.from('00001000800000aa00389b71', 'hex').copy(fmt, 28);
    }
    const parts = [chunk('fmt ', fmt)];
    if (bext) parts.push(chunk('bext', bext));
    if (ixml) parts.push(chunk('iXML', ixml));
    parts.push(...beforeData);
    const headBytes = 12 + parts.reduce((n, p) => n + p.length, 0);
    parts.push(chunk('data', audio));
    if (trailingChunk) parts.push(trailingChunk);
    const body = Buffer.concat(parts);
    const riff = Buffer.alloc(12);
    riff.write('RIFF', 0, 'latin1');
    riff.writeUInt32LE(4 + body.length, 4);
    riff.write('WAVE', 8, 'latin1');
    fs.writeFileSync(path, Buffer.concat([riff, body]));
    files.push({ path, firstFrame, frames, dataOffset: headBytes + 8, dataBytes: audio.length });
    firstFrame += frames;
  });
  return { frames: firstFrame, files };
}

// The KSDATAFORMAT_SUBTYPE GUID of a format tag (PCM 1, IEEE float 3).
function subFormatGuid(tag) {
  const guid = Buffer.from('000000001000800000aa00389b71'.padStart(32, '0'), 'hex');
  guid.writeUInt16LE(tag, 0);
  return guid;
}

// A whole WAV file as bytes: `audio` (interleaved frames) in a data chunk, with a fmt chunk of
// the given format ('pcm', 'float', 'extensible-pcm', 'extensible-float'). rf64 writes the RF64
// form with a ds64 chunk (and 0xFFFFFFFF in the 32-bit sizes; ds64Bytes cuts its body short);
// dataSize overrides the data chunk's size field; before and after are whole chunks around the
// data chunk.
function waveFile({ channels, bitsPerSample, sampleRate, audio, format = 'pcm', rf64 = false, ds64Bytes = 28, dataSize,
  before = [], after = [] }) {
  const extensible = format.startsWith('extensible');
  const tag = format.endsWith('float') ? 3 : 1;
  const fmt = Buffer.alloc(extensible ? 40 : 16);
  fmt.writeUInt16LE(extensible ? 0xFFFE : tag, 0);
  fmt.writeUInt16LE(channels, 2);
  fmt.writeUInt32LE(sampleRate, 4);
  fmt.writeUInt32LE(sampleRate * channels * bitsPerSample / 8, 8);
  fmt.writeUInt16LE(channels * bitsPerSample / 8, 12);
  fmt.writeUInt16LE(bitsPerSample, 14);
  if (extensible) {
    fmt.writeUInt16LE(22, 16);                      // extension size
    fmt.writeUInt16LE(bitsPerSample, 18);           // valid bits
    fmt.writeUInt32LE(2 ** channels - 1, 20);       // channel mask
    subFormatGuid(tag).copy(fmt, 24);
  }
  const data = chunk('data', audio);
  if (rf64 || dataSize !== undefined) data.writeUInt32LE(dataSize === undefined ? 0xFFFFFFFF : dataSize >>> 0, 4);
  const list = Buffer.concat([chunk('fmt ', fmt), ...before, data, ...after]);
  if (!rf64) {
    const head = Buffer.alloc(12);
    head.write('RIFF', 0, 'latin1');
    head.writeUInt32LE(4 + list.length, 4);
    head.write('WAVE', 8, 'latin1');
    return Buffer.concat([head, list]);
  }
  const ds64 = Buffer.alloc(28);
  ds64.writeBigUInt64LE(BigInt(4 + 36 + list.length), 0);
  ds64.writeBigUInt64LE(BigInt(audio.length), 8);
  ds64.writeBigUInt64LE(BigInt(audio.length / (channels * bitsPerSample / 8)), 16);
  const head = Buffer.alloc(12);
  head.write('RF64', 0, 'latin1');
  head.writeUInt32LE(0xFFFFFFFF, 4);
  head.write('WAVE', 8, 'latin1');
  return Buffer.concat([head, chunk('ds64', ds64.subarray(0, ds64Bytes)), list]);
}

// A recording file of dataBytes bytes of silence, written sparse (only its header and trailer
// take disk space). declaredSize is the data chunk's 32-bit size field (default: dataBytes);
// rf64 makes it an RF64 file whose ds64 holds dataBytes; trailer (a whole chunk) follows the audio.
function writeSparseRecording(path, { channels, bitsPerSample, sampleRate, dataBytes, declaredSize = dataBytes,
  rf64 = false, trailer = null }) {
  const bytesPerSample = bitsPerSample / 8;
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0);
  fmt.writeUInt16LE(channels, 2);
  fmt.writeUInt32LE(sampleRate, 4);
  fmt.writeUInt32LE(sampleRate * channels * bytesPerSample, 8);
  fmt.writeUInt16LE(channels * bytesPerSample, 12);
  fmt.writeUInt16LE(bitsPerSample, 14);
  const parts = [];
  if (rf64) {
    const ds64 = Buffer.alloc(28);
    ds64.writeBigUInt64LE(BigInt(dataBytes) + 4n + 36n + 24n + 8n + BigInt(trailer ? trailer.length : 0), 0);
    ds64.writeBigUInt64LE(BigInt(dataBytes), 8);
    parts.push(chunk('ds64', ds64));
  }
  parts.push(chunk('fmt ', fmt));
  const dataHeader = Buffer.alloc(8);
  dataHeader.write('data', 0, 'latin1');
  dataHeader.writeUInt32LE(declaredSize >>> 0, 4);
  parts.push(dataHeader);
  const riff = Buffer.alloc(12);
  riff.write(rf64 ? 'RF64' : 'RIFF', 0, 'latin1');
  riff.writeUInt32LE(rf64 ? 0xFFFFFFFF : 0, 4);
  riff.write('WAVE', 8, 'latin1');
  const head = Buffer.concat([riff, ...parts]);
  const fd = fs.openSync(path, 'w');
  try {
    fs.writeSync(fd, head, 0, head.length, 0);
    if (trailer) fs.writeSync(fd, trailer, 0, trailer.length, head.length + dataBytes);
    fs.ftruncateSync(fd, head.length + dataBytes + (trailer ? trailer.length : 0));
  } finally {
    fs.closeSync(fd);
  }
  return { dataOffset: head.length };
}

// The log: date code at 0, marker count at 20 (markers.length unless `count` is given), marker
// positions from 1052 (at most 125), and room for the 19-byte text field at 1536.
function writeLog(path, { dateCode = 0, markers = [], count = markers.length }) {
  const log = Buffer.alloc(1536 + 19);
  log.writeUInt32LE(dateCode >>> 0, 0);
  log.writeUInt32LE(count >>> 0, 20);
  markers.slice(0, 125).forEach((position, i) => log.writeUInt32LE(position >>> 0, 1052 + 4 * i));
  fs.writeFileSync(path, log);
}

module.exports = { writeRecording, writeSparseRecording, waveFile, writeLog, chunk, bextBody, cueChunk, adtlList,
  infoList };
