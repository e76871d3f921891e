'use strict';
// Run in a project that installed the packed tarball: splits a small generated session through
// require('extract') and, when given the command's path, checks the command's output too.
//   node smoke-split.js DIR                 writes DIR/session.bin and splits it into DIR/api/
//   node smoke-split.js DIR --check-command checks the files the command wrote into DIR/cli/
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const RATE = 8000;
const CHANNELS = 2;
const FRAMES = Math.floor(81920 / CHANNELS);  // one block
const sample = (c, f) => ((c + 1) * 100000 + f * 3) & 0xffffff;

function writeSession(file) {
  const bytes = Buffer.alloc(0x8000 + 0x50000, 0xa5);
  for (let f = 0; f < FRAMES; f++) {
    for (let c = 0; c < CHANNELS; c++) {
      const at = 0x8000 + 4 * (f * CHANNELS + c);
      bytes[at] = 0;
      bytes.writeUIntLE(sample(c, f), at + 1, 3);
    }
  }
  fs.writeFileSync(file, bytes);
}

function checkChannel(file, c, frames) {
  const wav = fs.readFileSync(file);
  assert.strictEqual(wav.toString('latin1', 0, 4), 'RIFF', file);
  assert.strictEqual(wav.length, 44 + 3 * frames, file);
  for (let f = 0; f < frames; f++) assert.strictEqual(wav.readUIntLE(44 + 3 * f, 3), sample(c, f), `${file} frame ${f}`);
}

async function main() {
  const dir = path.resolve(process.argv[2]);
  const frames = 5 * RATE;
  if (process.argv.includes('--check-command')) {
    for (let c = 0; c < CHANNELS; c++) checkChannel(path.join(dir, 'cli', `Channel-${c + 1}.WAV`), c, frames);
    console.log('extract command: ok');
    return;
  }
  const { splitSession } = require('extract');
  fs.mkdirSync(path.join(dir, 'api'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'cli'), { recursive: true });
  writeSession(path.join(dir, 'session.bin'));
  const result = await splitSession({ files: [path.join(dir, 'session.bin')], outDir: path.join(dir, 'api'),
    sampleRate: RATE, channels: CHANNELS, to: 5 });
  assert.strictEqual(result.files.length, CHANNELS);
  for (let c = 0; c < CHANNELS; c++) checkChannel(result.files[c].path, c, frames);
  console.log(`require('extract') on ${process.platform}-${process.arch}: ok`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
