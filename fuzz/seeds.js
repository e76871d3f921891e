'use strict';
// Seed inputs for the fuzz targets, generated rather than stored.
const { writeRecording, writeLog, waveFile, chunk, cueChunk, adtlList, infoList } = require('../test/helpers/recording');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const listTexts = ['[1,0,1]', '["a","b"]', '[["a"]]', '[ "a" ]', '[12345678901]', '["a,b",]', '[', ']', ','];

// Small recordings made by the test helper: with and without bext/iXML, odd sizes, a trailer.
function recordingImages() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'extract-seeds-'));
  const images = [];
  const shapes = [
    { channels: 2, bitsPerSample: 24, framesPerFile: [40], bext: Buffer.alloc(602, 1), ixml: Buffer.from('<BWFXML/>') },
    { channels: 3, bitsPerSample: 16, framesPerFile: [33], bext: null, ixml: null, trailingChunk: Buffer.from('LIST\x04\x00\x00\x00INFO', 'latin1') },
    { channels: 1, bitsPerSample: 8, framesPerFile: [17], bext: Buffer.alloc(10), ixml: Buffer.from('x') },
  ];
  shapes.forEach((shape, i) => {
    const file = path.join(dir, `r${i}.wav`);
    writeRecording([file], { sampleRate: 8000, sample: (c, f) => (c * 31 + f) % 100, trailingChunk: null, ...shape });
    images.push(fs.readFileSync(file));
  });
  // RF64 with ds64, EXTENSIBLE float, and a data size of 0 followed by what looks like a chunk.
  images.push(waveFile({ channels: 2, bitsPerSample: 16, sampleRate: 8000, audio: Buffer.alloc(40, 3), rf64: true,
    after: [chunk('iXML', Buffer.from('<BWFXML/>'))] }));
  images.push(waveFile({ channels: 2, bitsPerSample: 32, sampleRate: 8000, audio: Buffer.alloc(32, 5),
    format: 'extensible-float' }));
  images.push(waveFile({ channels: 1, bitsPerSample: 16, sampleRate: 8000, audio: Buffer.alloc(20, 7), dataSize: 0,
    after: [chunk('bext', Buffer.alloc(9))] }));
  // The recording's own markers and text, and chunks no output carries.
  images.push(waveFile({ channels: 2, bitsPerSample: 16, sampleRate: 8000, audio: Buffer.alloc(40, 9),
    before: [chunk('JUNK', Buffer.alloc(6)), chunk('minf', Buffer.alloc(3))],
    after: [cueChunk([{ id: 1, position: 3 }, { id: 9, position: 1 }, { id: 1, position: 6 }]),
      adtlList([{ kind: 'labl', id: 1, text: 'odd' }, { kind: 'ltxt', id: 9, length: 4, text: 'r' },
        { kind: 'note', id: 9, text: 'n' }]), infoList({ INAM: 'x' }), chunk('LIST', Buffer.from('exif'))] }));
  const log = path.join(dir, 'rec.log');
  writeLog(log, { dateCode: 0x56A163C0, markers: [0, 5, 12, 3000] });
  const logImage = fs.readFileSync(log);
  fs.rmSync(dir, { recursive: true });
  return { images, logImage };
}

function seedsFor(target) {
  switch (target) {
    case 'list_scan_fuzz':
      return listTexts.map((t) => Buffer.from(t));
    case 'chunks_fuzz':
      return recordingImages().images;
    case 'log_fuzz': {
      const range = Buffer.alloc(16);
      range.writeBigUInt64LE(10n, 8);
      return [Buffer.concat([range, recordingImages().logImage])];
    }
    case 'recording_fuzz': {
      // Control bytes: channels, threads, start, length (2), selection, cut points (2).
      const { images, logImage } = recordingImages();
      // The third byte's bit 6: the Promise API's outputs, with the recording's own markers.
      return [3, 0x43].flatMap((start) => images.map((image) =>
        Buffer.concat([Buffer.from([1, 1, start, 20, 0, 0xff, 128, 240]), image, logImage])));
    }
    default:
      return [Buffer.alloc(0)];
  }
}

module.exports = { seedsFor };
