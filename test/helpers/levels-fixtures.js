'use strict';
// A 4-channel, one-second, 48 kHz recording of known levels, as a session and as recorder WAV
// files: digital silence, a -70 dBFS noise floor, a 1 kHz tone peaking at -20 dBFS, and a tone
// at -6.02 dBFS (half scale) in the second half only.
const path = require('node:path');
const session = require('./session');
const { writeRecording } = require('./recording');
const { ixmlDocument } = require('./ixml');

const RATE = 48000;
const FRAMES = 48000;
const NOISE = 10 ** (-70 / 20);

// Uniform in [-1, 1], the same for a frame every time; the extremes at frames 100 and 200.
function noise(frame) {
  if (frame === 100) return 1;
  if (frame === 200) return -1;
  return (Math.imul(frame + 1, 0x9e3779b1) >>> 0) / 2 ** 31 - 1;
}

const tone = (frame, amplitude) => amplitude * Math.sin((2 * Math.PI * frame) / 48);  // 1 kHz

// Channel k's sample at a frame, full scale 1.0.
function level(channel, frame) {
  switch (channel) {
    case 0: return 0;
    case 1: return NOISE * noise(frame);
    case 2: return tone(frame, 0.1);
    default: return frame < FRAMES / 2 ? 0 : tone(frame, 0.5);
  }
}

// dBFS of each channel: peak, RMS (a sine's RMS is 3.01 dB below its peak; uniform noise's 4.77).
const EXPECTED = [
  { peakDb: -Infinity, rmsDb: -Infinity, silent: true },
  { peakDb: -70, rmsDb: -74.77, silent: true },
  { peakDb: -20, rmsDb: -23.01, silent: false },
  { peakDb: -6.02, rmsDb: -12.04, silent: false },
];

// An integer sample of `bits` bits (signed; `unsigned` offsets 8-bit samples by 128).
function integer(value, bits, unsigned = false) {
  const full = 2 ** (bits - 1);
  const v = Math.max(-full, Math.min(full - 1, Math.round(value * full)));
  return unsigned ? v + full : v;
}

function writeLevelSession(dir) {
  const file = path.join(dir, 'levels.bin');
  session.writeSession(file, { channels: 4, frames: FRAMES, sample: (k, f) => integer(level(k, f), 24) });
  return { files: [file], sampleRate: RATE, channels: 4, to: 1 };
}

// The same as a recording over two files; the options pick the samples' coding, `tracks`
// ([{ channel, name }]) names tracks in its iXML.
function writeLevelRecording(dir, { bits = 24, float = false, extensible = false, tracks } = {}) {
  const files = [path.join(dir, 'LEV1.WAV'), path.join(dir, 'LEV2.WAV')];
  const unsigned = !float && bits === 8;
  writeRecording(files, { channels: 4, bitsPerSample: bits, sampleRate: RATE, framesPerFile: FRAMES / 2, float,
    unsigned, extensible, ixml: tracks ? Buffer.from(ixmlDocument({ tracks })) : null, sample: (k, f) => (float ? level(k, f) : integer(level(k, f), bits, unsigned)) });
  return { files, sampleRate: RATE, channels: 4, to: 1 };
}

module.exports = { RATE, FRAMES, EXPECTED, level, writeLevelSession, writeLevelRecording };
