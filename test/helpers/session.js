'use strict';
// Session files for tests and demos: a 32,768-byte header, then blocks of 0x50000 bytes, each
// holding F = 81920 / C frames of C little-endian 32-bit slots. A slot carries its 24-bit sample
// in its upper three bytes and a junk low byte; the slots past F * C in a block are junk too.
const fs = require('node:fs');

const HEADER_BYTES = 0x8000;
const BLOCK_BYTES = 0x50000;
const SLOTS_PER_BLOCK = 81920;
const BLOCKS_PER_FILE = 13107;
const FILE_BYTES = HEADER_BYTES + BLOCKS_PER_FILE * BLOCK_BYTES;  // a full session file
const JUNK = 0xa5;

const framesPerBlock = (channels) => Math.floor(SLOTS_PER_BLOCK / channels);

// 24-bit two's-complement bits of a signed sample.
const sampleBits = (value) => value & 0xffffff;

// Blocks firstBlock .. firstBlock + count - 1 of a session, as bytes. Frames at or past
// `frames` (counted from the session's start) are zero slots.
function sessionBlocks({ channels, frames, sample, firstBlock = 0, count }) {
  const f = framesPerBlock(channels);
  const buffer = Buffer.alloc(count * BLOCK_BYTES, JUNK);
  for (let b = 0; b < count; b++) {
    const base = b * BLOCK_BYTES;
    for (let i = 0; i < f; i++) {
      const frame = (firstBlock + b) * f + i;
      for (let k = 0; k < channels; k++) {
        const at = base + 4 * (i * channels + k);
        const bits = frame < frames ? sampleBits(sample(k, frame)) : 0;
        buffer[at] = frame < frames ? (frame * 7 + k) & 0xff : 0;  // junk below the sample
        buffer[at + 1] = bits & 0xff;
        buffer[at + 2] = (bits >> 8) & 0xff;
        buffer[at + 3] = bits >> 16;
      }
    }
  }
  return buffer;
}

// One session file holding `frames` frames; the last block is padded to its full size.
function writeSession(path, { channels, frames, sample }) {
  const count = Math.ceil(frames / framesPerBlock(channels));
  fs.writeFileSync(path, Buffer.concat([Buffer.alloc(HEADER_BYTES, JUNK),
    sessionBlocks({ channels, frames, sample, count })]));
}

// A full-length first session file, sparse: only its last `tailBlocks` blocks hold data.
function writeSparseSessionFile(path, { channels, frames, sample, tailBlocks }) {
  const firstBlock = BLOCKS_PER_FILE - tailBlocks;
  const fd = fs.openSync(path, 'w');
  try {
    fs.ftruncateSync(fd, FILE_BYTES);
    fs.writeSync(fd, sessionBlocks({ channels, frames, sample, firstBlock, count: tailBlocks }), 0,
      tailBlocks * BLOCK_BYTES, HEADER_BYTES + firstBlock * BLOCK_BYTES);
  } finally {
    fs.closeSync(fd);
  }
}

// A later session file: blocks from the stream's block `firstBlock` on.
function writeSessionFileFrom(path, { channels, frames, sample, firstBlock, count }) {
  fs.writeFileSync(path, Buffer.concat([Buffer.alloc(HEADER_BYTES, JUNK),
    sessionBlocks({ channels, frames, sample, firstBlock, count })]));
}

// What an output should hold after its header: frames [start, end) of one channel, 24-bit
// little-endian, zeros for frames at or past `frames`.
function expectedSamples({ channel, start, end, frames, sample }) {
  const out = Buffer.alloc((end - start) * 3);
  for (let f = start; f < end && f < frames; f++) out.writeUIntLE(sampleBits(sample(channel, f)), (f - start) * 3, 3);
  return out;
}

// The 44-byte header of a 24-bit mono WAV file.
function wavHeader(sampleRate, dataBytes) {
  const h = Buffer.alloc(44);
  h.write('RIFF', 0, 'latin1');
  h.writeUInt32LE(36 + dataBytes, 4);
  h.write('WAVEfmt ', 8, 'latin1');
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(sampleRate, 24);
  h.writeUInt32LE(sampleRate * 3, 28);
  h.writeUInt16LE(3, 32);
  h.writeUInt16LE(24, 34);
  h.write('data', 36, 'latin1');
  h.writeUInt32LE(dataBytes, 40);
  return h;
}

module.exports = {
  HEADER_BYTES, BLOCK_BYTES, BLOCKS_PER_FILE, FILE_BYTES,
  framesPerBlock, writeSession, writeSparseSessionFile, writeSessionFileFrom, expectedSamples, wavHeader,
};
