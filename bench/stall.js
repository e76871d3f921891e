'use strict';
// node bench/stall.js [--dir DIR]: how soon a split of a 5 GiB recording whose data size is not in
// its 32-bit field (0, 0xFFFFFFFF, or RF64's ds64) starts, and how soon an abort settles, at once
// and at the first report. Goals: the first report within 0.5 s, every abort settled within 1 s.
// The recordings are sparse (headers only) and removed afterwards.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { writeSparseRecording } = require('../test/helpers/recording');
const { splitRecording } = require('..');

const at = process.argv.indexOf('--dir');
const root = fs.mkdtempSync(path.join(at >= 0 ? path.resolve(process.argv[at + 1]) : os.tmpdir(), 'extract-stall-'));
const ms = (from) => Number(process.hrtime.bigint() - from) / 1e6;

const cases = [
  ['data size 0', { declaredSize: 0 }],
  ['data size 0xFFFFFFFF', { declaredSize: 0xFFFFFFFF }],
  ['RF64, size in ds64', { declaredSize: 0xFFFFFFFF, rf64: true }],
];

async function measure(file) {
  const options = { files: [file], outDir: root, select: [1], threads: 4 };
  // Abort at the first report: how long until it came, and until the abort settled.
  const ac = new AbortController();
  const started = process.hrtime.bigint();
  let reported = null;
  let firstReport = NaN;
  const split = splitRecording({ ...options, signal: ac.signal, onProgress: () => {
    if (reported) return;
    reported = process.hrtime.bigint();
    firstReport = ms(started);
    ac.abort();
  } });
  await split.then(() => { throw new Error('the split was not aborted'); }, (err) => { if (err.name !== 'AbortError') throw err; });
  const settledAfterReport = ms(reported);
  // Abort right after the call, before the first batch.
  const early = new AbortController();
  const call = process.hrtime.bigint();
  const second = splitRecording({ ...options, signal: early.signal });
  early.abort();
  await second.catch(() => {});
  return { firstReport, settledAfterReport, settledAtOnce: ms(call) };
}

(async () => {
  let ok = true;
  console.log('5 GiB recordings, 2 channels of 16 bits at 48 kHz, sparse; times in ms');
  console.log('case                      first report  abort settled (at report)  abort settled (at once)');
  try {
    for (const [name, options] of cases) {
      const file = path.join(root, 'BIG.WAV');
      writeSparseRecording(file, { channels: 2, bitsPerSample: 16, sampleRate: 48000, dataBytes: 5 * 2 ** 30, ...options });
      const r = await measure(file);
      fs.rmSync(file);
      const met = r.firstReport < 500 && r.settledAfterReport < 1000 && r.settledAtOnce < 1000;
      ok = ok && met;
      console.log(`${name.padEnd(24)}  ${r.firstReport.toFixed(1).padStart(12)}  ${r.settledAfterReport.toFixed(1).padStart(25)}  ` +
        `${r.settledAtOnce.toFixed(1).padStart(23)}  ${met ? 'met' : 'MISSED'}`);
    }
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
  process.exit(ok ? 0 : 1);
})();
