'use strict';
// A record as lib/ hands it to the native splits and scans, every field given, for tests that call
// the `_split*` and `_scan*` functions directly. Its file is not there: a record the intake takes
// starts a run that fails on opening it, so a refusal is told apart from a run.
const os = require('node:os');
const path = require('node:path');

function nativeRecord(extra = {}) {
  const missing = path.join(os.tmpdir(), 'extract-native-record-none', 'R.WAV');
  return {
    files: [missing], outPrefix: `${path.dirname(missing)}${path.sep}`, sampleRate: 8000, channels: 2, threads: 1,
    select: [1, 2], startFrame: 0, endFrame: 1, durable: false, makeFolders: false, regions: false, levels: true,
    skipSilent: false, silenceDb: -60, points: 0, ...extra,
  };
}

module.exports = { nativeRecord };
