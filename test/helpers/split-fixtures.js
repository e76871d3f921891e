'use strict';
// Inputs for the Promise API, CLI and demo tests: a small session and a small recording with
// their split options, the raw call that makes the same cut, and long splits to cancel.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const session = require('./session');
const recording = require('./recording');
const { extract, extractT7X } = require('../..');

const RATE = 8000;
const CHANNELS = 4;
const SECONDS = 3;
const DATE_CODE = 0x56A163C0;  // 1 May 2023, 12:30:00
const STEM = 't7x_2023-05-01_12-30-00';

// Each channel its own ramp, so a swapped or shifted channel shows.
const sample = (channel, frame) => ((frame * (channel + 3) + channel * 1000) % 16000000) - 8000000;

function tempDir(t, label = 'split') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `extract-${label}-`));
  if (t) t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The names in a directory with each file's bytes.
function snapshot(dir) {
  const out = {};
  for (const name of fs.readdirSync(dir).sort()) {
    const p = path.join(dir, name);
    if (fs.statSync(p).isFile()) out[name] = fs.readFileSync(p);
  }
  return out;
}

const flagsText = (select, channels) =>
  JSON.stringify(Array.from({ length: channels }, (_, i) => (select.includes(i + 1) ? 1 : 0)));

const kinds = {
  session: {
    outputName: (channel, stem = '') => `${stem}Channel-${channel}.WAV`,
    // A 4-channel session of 3 seconds at 8 kHz in two files' worth of blocks.
    make(dir) {
      const file = path.join(dir, 'take.bin');
      session.writeSession(file, { channels: CHANNELS, frames: RATE * SECONDS, sample });
      return { files: [file], sampleRate: RATE, channels: CHANNELS };
    },
    // About a second of work with one thread: a sparse 32-channel session read for 60 seconds.
    makeLong(dir) {
      const file = path.join(dir, 'long.bin');
      session.writeSparseSessionFile(file, { channels: 32, frames: 0, sample, tailBlocks: 1 });
      return { files: [file], sampleRate: 48000, channels: 32, select: [1], to: 60, threads: 1 };
    },
    longName: 'Channel-1.WAV',
    raw(input, outDir, { from, to, select, threads }) {
      return extract(input.sampleRate, input.channels, threads, JSON.stringify(input.files),
        JSON.stringify([outDir + path.sep]), 0, JSON.stringify([from, to]), flagsText(select, input.channels));
    },
  },
  recording: {
    outputName: (channel) => `${STEM}_ch${channel}.WAV`,
    // A 4-channel 24-bit recording of 3 seconds at 8 kHz over two files, with bext, iXML and a
    // log holding the date and two markers.
    make(dir) {
      const files = [path.join(dir, 'REC1.WAV'), path.join(dir, 'REC2.WAV')];
      recording.writeRecording(files, {
        channels: CHANNELS, bitsPerSample: 24, sampleRate: RATE, framesPerFile: RATE * SECONDS / 2, sample,
        bext: recording.bextBody({ description: 'split test' }), ixml: Buffer.from('<BWFXML><NOTE>take 1</NOTE></BWFXML>'),
      });
      const log = path.join(dir, 'REC.LOG');
      recording.writeLog(log, { dateCode: DATE_CODE, markers: [RATE / 2, RATE * 2] });
      return { files, sampleRate: RATE, channels: CHANNELS, log };
    },
    // 600 seconds of one channel of a sparse recording (silence, cheap to read) is a long split.
    makeLong(dir) {
      const file = path.join(dir, 'LONG.WAV');
      recording.writeSparseRecording(file, { channels: 2, bitsPerSample: 16, sampleRate: 48000,
        dataBytes: 600 * 48000 * 4 });
      // Without a log or a bext date the outputs are named after the file's time.
      const when = new Date(2023, 4, 1, 12, 30, 0);
      fs.utimesSync(file, when, when);
      return { files: [file], sampleRate: 48000, channels: 2, select: [1], to: 600, threads: 1 };
    },
    longName: `${STEM}_ch1.WAV`,
    raw(input, outDir, { from, to, select, threads }) {
      return extractT7X(input.sampleRate, input.channels, threads, JSON.stringify(input.files),
        JSON.stringify([outDir + path.sep]), 0, JSON.stringify([from, to]), flagsText(select, input.channels),
        input.log || '');
    },
  },
};

module.exports = { kinds, tempDir, snapshot, sample, RATE, CHANNELS, SECONDS, DATE_CODE, STEM };
