'use strict';
// Checks a mono 24-bit output WAV against the generator's pattern: the data chunk's size, and its
// samples in a few windows (start, middle, end) so that a check costs milliseconds.
const fs = require('node:fs');
const { expectedSample } = require('./gen');

const WINDOW = 65536;  // frames per window

function findData(fd, size) {
  const head = Buffer.alloc(12);
  if (fs.readSync(fd, head, 0, 12, 0) < 12) throw new Error('shorter than a RIFF header');
  if (head.toString('latin1', 0, 4) !== 'RIFF' || head.toString('latin1', 8, 12) !== 'WAVE') {
    throw new Error('not RIFF/WAVE');
  }
  let pos = 12;
  const ch = Buffer.alloc(8);
  while (pos + 8 <= size) {
    fs.readSync(fd, ch, 0, 8, pos);
    const id = ch.toString('latin1', 0, 4);
    const len = ch.readUInt32LE(4);
    if (id === 'data') return { offset: pos + 8, bytes: len };
    pos += 8 + len + (len & 1);
  }
  throw new Error('no data chunk');
}

// Throws with a short reason when the file does not hold `frames` samples of `channel` (0-based).
function checkOutput(file, channel, frames, firstFrame = 0) {
  const fd = fs.openSync(file, 'r');
  try {
    const size = fs.fstatSync(fd).size;
    const { offset, bytes } = findData(fd, size);
    if (bytes !== frames * 3) throw new Error(`data chunk of ${bytes} bytes, expected ${frames * 3}`);
    if (offset + bytes > size) throw new Error(`file of ${size} bytes ends inside its data chunk`);
    const starts = [0, Math.floor(frames / 2), Math.max(0, frames - WINDOW)];
    const buf = Buffer.alloc(WINDOW * 3);
    for (const start of starts) {
      const n = Math.min(WINDOW, frames - start);
      fs.readSync(fd, buf, 0, n * 3, offset + start * 3);
      for (let i = 0; i < n; i++) {
        const got = buf[3 * i] | (buf[3 * i + 1] << 8) | (buf[3 * i + 2] << 16);
        const want = expectedSample(firstFrame + start + i, channel);
        if (got !== want) {
          throw new Error(`frame ${start + i}: 0x${got.toString(16)}, expected 0x${want.toString(16)}`);
        }
      }
    }
  } finally {
    fs.closeSync(fd);
  }
}

module.exports = { checkOutput };
