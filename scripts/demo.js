'use strict';
// `npm start`: makes a short sample of each input kind, a session and a recorder recording, each
// channel a tone of its own, splits both through the `extract` command and shows what it wrote.
// Usage: node scripts/demo.js [FOLDER]   (default: demo-output/ in the package folder)
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { writeSession } = require('../test/helpers/session');
const { writeRecording, writeLog, bextBody } = require('../test/helpers/recording');

const root = path.resolve(__dirname, '..');
const folder = path.resolve(process.argv[2] || path.join(root, 'demo-output'));
const bin = path.join(root, 'bin', 'extract.js');
const RATE = 48000;

// Notes of a scale, one to a channel, so a listener can tell the channels apart.
const NOTES = [261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25];
const tone = (hz, amplitude) => (frame) => Math.round(amplitude * Math.sin((2 * Math.PI * hz * frame) / RATE));
const FULL_24 = 8388607;

function fresh(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// A path as short as it reads well: relative below the working folder, absolute elsewhere.
function show(p) {
  const relative = path.relative(process.cwd(), p);
  return relative && !relative.startsWith('..') ? relative : p;
}

function extract(args) {
  const child = spawnSync(process.execPath, [bin, ...args], { stdio: 'inherit' });
  if (child.status !== 0) {
    console.error(`demo: extract ${args[0]} failed (exit ${child.status ?? child.signal})`);
    process.exit(1);
  }
}

const inputs = fresh(path.join(folder, 'input'));
const sessionOut = fresh(path.join(folder, 'session'));
const recordingOut = fresh(path.join(folder, 'recording'));

// A session: 8 channels, 3 seconds, in one session file.
const sessionFile = path.join(inputs, 'session.bin');
const sessionTones = NOTES.map((hz) => tone(hz, FULL_24 / 2));
writeSession(sessionFile, { channels: 8, frames: 3 * RATE, sample: (channel, frame) => sessionTones[channel](frame) });
console.log(`Session: 8 channels of 3 s at ${RATE} Hz, channel 1 to 8 at ${NOTES.map(Math.round).join(', ')} Hz`);
console.log(`  input ${show(sessionFile)}`);
console.log(`$ extract session ${show(sessionFile)} -o ${show(sessionOut)} --rate ${RATE} --channels 8 --to 3`);
extract(['session', sessionFile, '-o', sessionOut, '--rate', String(RATE), '--channels', '8', '--to', '3']);

// A recording: 4 channels of 24 bits over two WAV files with bext and iXML, and a log with the
// date (1 May 2023, 12:30:00) and two markers.
const recordingFiles = [path.join(inputs, 'REC00001.WAV'), path.join(inputs, 'REC00002.WAV')];
const logFile = path.join(inputs, 'REC00001.LOG');
const recordingTones = [0, 2, 4, 7].map((note) => tone(NOTES[note] / 2, FULL_24 / 2));
writeRecording(recordingFiles, {
  channels: 4, bitsPerSample: 24, sampleRate: RATE, framesPerFile: 1.5 * RATE,
  sample: (channel, frame) => recordingTones[channel](frame),
  bext: bextBody({ description: 'extract demo recording' }),
  ixml: Buffer.from('<?xml version="1.0"?><BWFXML><PROJECT>extract demo</PROJECT></BWFXML>'),
});
writeLog(logFile, { dateCode: 0x56A163C0, markers: [RATE, 2 * RATE] });
console.log(`\nRecording: 4 channels of 3 s at ${RATE} Hz in two WAV files, ` +
  `channel 1 to 4 at ${[0, 2, 4, 7].map((n) => Math.round(NOTES[n] / 2)).join(', ')} Hz, markers at 1 s and 2 s`);
console.log(`  input ${recordingFiles.map(show).join(' ')}, log ${show(logFile)}`);
// Rate, channels and length come from the files.
console.log(`$ extract recording ${recordingFiles.map(show).join(' ')} --log ${show(logFile)} -o ${show(recordingOut)}`);
extract(['recording', ...recordingFiles, '--log', logFile, '-o', recordingOut]);

console.log(`\nDone. Open the files in ${show(sessionOut)} and ${show(recordingOut)} with any audio player: ` +
  'each channel is a tone of its own.');
