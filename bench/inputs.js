'use strict';
// The bench's inputs: generated once per length (or reused with --keep) and synced to the disk.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const gen = require('./gen');
const { fail } = require('./options');

function freeBytes(dir) {
  const s = fs.statfsSync(dir);
  return s.bavail * s.bsize;
}

// Generates the inputs of `minutes` into dir, or reuses the matching ones there; stops the bench
// first when the disk cannot hold them.
function prepareInputs(dir, minutes, sparse, keep) {
  const have = gen.existing(dir, minutes, sparse);
  if (have) {
    console.log(`inputs: reusing ${dir} (${minutes} min${sparse ? ', sparse' : ''})`);
    return { ...have, dir, reused: true };
  }
  fs.rmSync(dir, { recursive: true, force: true });
  const need = sparse ? 1e8 : gen.inputBytes(minutes);
  fs.mkdirSync(dir, { recursive: true });
  if (freeBytes(dir) < need * 1.05) fail(`not enough free disk in ${dir}: inputs need ${(need / 1e9).toFixed(1)} GB`);
  console.log(`inputs: generating ${minutes} min of 32-channel 48 kHz audio${sparse ? ' (sparse)' : ''} in ${dir}`);
  const t0 = Date.now();
  const m = gen.generate(dir, minutes, { sparse, log: console.log });
  spawnSync('sync');
  console.log(`inputs: written and synced in ${((Date.now() - t0) / 1000).toFixed(1)} s${keep ? ' (kept: --keep)' : ''}`);
  return { ...m, dir, reused: false };
}

module.exports = { freeBytes, prepareInputs };
