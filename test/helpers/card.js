'use strict';
// A small recorder's card for the card tests: twelve takes of a few hundred frames (single files,
// two and three files with their logs, files named in a run without bext, one without bext, one
// cut short, a session folder) beside what is no take (a broken WAV file, a stray text file, a
// link out of the card).
const fs = require('node:fs');
const path = require('node:path');
const { writeRecording, writeLog, bextBody, chunk } = require('./recording');
const { writeSession } = require('./session');
const { fieldDocument } = require('./ixml');
const { sample, RATE, DATE_CODE } = require('./split-fixtures');

const CHANNELS = 4;
const FRAMES = 400;
const SESSION = { sampleRate: RATE, channels: CHANNELS };
// Channel 4 holds digital silence, so that the summary counts sound and silent channels.
const withSilence = (channel, frame) => (channel === 3 ? 0 : sample(channel, frame));

// One take's files, each its own bext whose TimeReference continues the file before (`bext`: the
// first file's TimeReference, or null for none) and its own iXML (`ixml(i)`, or none).
function writeTake(dir, names, { bext = null, ixml = null, scene = 'S1', take = '1' } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const paths = names.map((n) => path.join(dir, n));
  paths.forEach((file, i) => {
    writeRecording([file], { channels: CHANNELS, bitsPerSample: 24, sampleRate: RATE, framesPerFile: FRAMES,
      sample: (c, f) => withSilence(c, f + i * FRAMES),
      bext: bext === null ? null : bextBody({ description: `sSCENE=${scene}\r\nsTAKE=${take}\r\n`,
        timeReference: BigInt(bext + i * FRAMES) }),
      ixml: ixml ? ixml(i) : null });
  });
  return paths;
}

/**
 * Writes the card into `root` (made) and returns { root, takes, listed, session } where takes
 * names each take's folder below the output folder with its files and the frames it holds, and
 * listed the paths that must be listed as no take.
 */
function writeCard(root, { outside } = {}) {
  const takes = [];
  const add = (folder, files, frames, extra = {}) => takes.push({ folder, files, frames, ...extra });
  const day = path.join(root, 'DAY1');
  for (let n = 1; n <= 5; n++) {
    const name = `A00${n}`;
    add(name, writeTake(day, [`${name}.WAV`], { bext: n * 1000000, scene: `S${n}`, take: String(n) }), FRAMES);
  }
  const deep = path.join(root, 'DAY2', 'DEEP');
  add('B001', writeTake(deep, ['B001.WAV'], { bext: 7000000 }), FRAMES);
  // Two files by bext TimeReference, three by iXML FILE_SET; each take's folder holds its log.
  const two = writeTake(path.join(root, 'TAKE2'), ['C001_1.WAV', 'C001_2.WAV'], { bext: 9000000 });
  writeLog(path.join(root, 'TAKE2', 'C001.LOG'), { dateCode: DATE_CODE, markers: [100] });
  add('C001_1', two, 2 * FRAMES, { log: path.join(root, 'TAKE2', 'C001.LOG') });
  const family = 'FAMILY0000000000000000000000003';
  const three = writeTake(path.join(root, 'TAKE3'), ['D001_A.WAV', 'D001_B.WAV', 'D001_C.WAV'],
    { ixml: (i) => fieldDocument({ name: `D001_${'ABC'[i]}.WAV`, uid: `UID${i}`, family, setIndex: 'ABC'[i],
      totalFiles: '3' }) });
  writeLog(path.join(root, 'TAKE3', 'D001.LOG'), { dateCode: DATE_CODE });
  add('D001_A', three, 3 * FRAMES, { log: path.join(root, 'TAKE3', 'D001.LOG') });
  // Without bext: two files in a run of one name's numbers, and a file alone.
  add('E_01', writeTake(path.join(root, 'RUN'), ['E_01.WAV', 'E_02.WAV']), 2 * FRAMES);
  add('PLAIN', writeTake(path.join(root, 'NOBEXT'), ['PLAIN.WAV']), FRAMES);
  // Cut short: the data chunk declares 10 frames more than the file holds.
  const [cut] = writeTake(path.join(root, 'SHORT'), ['CUT.WAV'], { bext: 20000000 });
  fs.truncateSync(cut, fs.statSync(cut).size - 10 * CHANNELS * 3);
  add('CUT', [cut], FRAMES - 10, { warning: 'DATA_CUT_SHORT' });
  // A session's raw file: neither its rate nor its channels are in it.
  fs.mkdirSync(path.join(root, 'SESSION'));
  const raw = path.join(root, 'SESSION', 'S001.bin');
  writeSession(raw, { channels: CHANNELS, frames: 2000, sample: withSilence });
  add('S001', [raw], Math.floor(81920 / CHANNELS), { kind: 'session' });

  // No takes: a WAV file without fmt, a text file, a link out of the card.
  const broken = path.join(root, 'DAY1', 'BROKEN.WAV');
  const body = Buffer.concat([Buffer.from('WAVE', 'latin1'), chunk('data', Buffer.alloc(12))]);
  const riff = Buffer.alloc(8);
  riff.write('RIFF', 0, 'latin1');
  riff.writeUInt32LE(body.length, 4);
  fs.writeFileSync(broken, Buffer.concat([riff, body]));
  const notes = path.join(root, 'notes.txt');
  fs.writeFileSync(notes, 'scene 1 was windy\n');
  const listed = [broken, notes];
  if (outside && process.platform !== 'win32') {  // symbolic links need a privilege there
    const link = path.join(root, 'elsewhere');
    fs.symlinkSync(outside, link);
    listed.push(link);
  }
  return { root, takes, listed, session: SESSION };
}

module.exports = { writeCard, writeTake, CHANNELS, FRAMES, SESSION };
